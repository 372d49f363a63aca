// Old campaign files converted into new documents: what the new campaign holds, the report, and that a failure
// leaves nothing behind and the old file untouched.
#include "campaign/legacy/legacy.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "campaign/store/columns.h"
#include "i18n/i18n.h"
#include "support/campaign_files.h"
#include "support/legacy_fixtures.h"

namespace plumet {
namespace {

namespace fs = std::filesystem;
using test_support::TempFolder;

// Each row of the query as its columns joined by "|", NULL written "~".
std::vector<std::string> rows_of(sql::Connection& conn, const std::string& query) {
    std::vector<std::string> out;
    auto stmt = conn.prepare(query);
    // EXPECT and an early return take the place of ASSERT, which gtest allows only in functions
    // returning void.
    EXPECT_TRUE(stmt.has_value()) << query;
    if (!stmt) return out;
    while (true) {
        auto row = stmt->step();
        EXPECT_TRUE(row.has_value()) << query;
        // Ends on an error as well as after the last row. The error was recorded just above, and
        // without the break the loop would not end.
        if (!row || !*row) break;
        std::string line;
        for (int c = 0; c < stmt->column_count(); ++c) {
            if (c) line += "|";
            line += stmt->is_null(c) ? "~" : stmt->text(c);
        }
        out.push_back(std::move(line));
    }
    return out;
}

// Builds a recipient by hand; the highlight, the sent mark and the two block flags keep their
// defaults unless a test sets them.
LegacyRecipient recipient(std::int64_t number, std::string phone, std::vector<std::string> values) {
    LegacyRecipient r;
    r.recipient_id = number;
    r.phone = std::move(phone);
    r.values = std::move(values);
    return r;
}

class LegacyConversionTest : public ::testing::Test {
protected:
    // The expected errors and the names the conversion makes up, such as "Envoi du" or "(ancienne
    // colonne)", are French, so the language is fixed before each test.
    void SetUp() override { set_interface_language(Language::French); }
    // Also runs after a failed ASSERT, so a document kept in doc_ is closed before its folder
    // goes. A test that does not hand its document to doc_ must close it itself.
    void TearDown() override {
        if (doc_) close_document(std::move(*doc_));
    }

    // Converts the fixture; the report, with the new document kept in doc_.
    LegacyReport convert(const std::string& fixture) {
        // On failure doc_ is left as it was and an empty report returned, which is why the tests
        // check doc_ before they query it.
        auto made = import_legacy_document(work_, test_support::legacy_fixture(fixture));
        if (!made) {
            ADD_FAILURE() << fixture << ": " << made.error();
            return {};
        }
        // emplace would destroy an earlier document without going through close_document, so a
        // test that converts several files must close and empty doc_ first.
        doc_.emplace(std::move(made->first));
        return made->second;
    }
    // Needs a document in doc_; the query helpers below all go through it.
    sql::Connection& conn() { return doc_->store.conn; }
    std::vector<std::string> query(const std::string& sql) { return rows_of(conn(), sql); }
    std::string message_text() { return test_support::scalar_text(conn(), "SELECT text FROM message"); }
    std::vector<std::string> labels() { return query("SELECT label FROM columns ORDER BY position, id"); }
    // "name|requested|planned|requested/ok/filtered/invalid|status|kind" of each sending, in id order.
    std::vector<std::string> sendings() {
        // The four counts are joined into one column, so "4/2/1/1" reads as four requested, two
        // ok, one filtered and one invalid.
        return query(
            "SELECT campaign_name, requested_at, scheduled_for, nb_requested || '/' || nb_ok || '/' || nb_filtered "
            "|| '/' || nb_invalid, status, kind FROM sendings ORDER BY id");
    }

    TempFolder dir_{"plumet_legacy"};
    // Built from dir_, so it must stay declared after it: members are initialised in order of
    // declaration.
    fs::path work_ = dir_ / "data" / "work";
    std::optional<OpenDocument> doc_;
};

TEST_F(LegacyConversionTest, AFullCampaignComesOverWithItsReport) {
    const fs::path source = test_support::legacy_fixture("full.sms");
    // Taken before the conversion and compared after it, byte for byte.
    const std::string before = test_support::file_bytes(source);
    const LegacyReport report = convert("full.sms");
    ASSERT_TRUE(doc_);
    EXPECT_EQ(test_support::file_bytes(source), before) << "the old file is only read";
    // The new document has no file yet. It only suggests one beside the source, with the same stem
    // and the new extension.
    EXPECT_EQ(doc_->path, std::nullopt);
    EXPECT_EQ(doc_->suggested_path, source.parent_path() / "full.plumet");

    // The fixture's made-up mobiles (06 39 98 ...) read as numbers of Mayotte's plan that are not in service:
    // every number is invalid, and an invalid number is never counted as a duplicate.
    const json::Value expected = json::Value::parse(R"js({
        "rows": 12,
        "columns": ["Prénom", "Nom", "Genre", "Code postal", "Ville", "Age", "Prenom (2)", "Phone (ancienne colonne)"],
        "renamed": [["Prenom", "Prenom (2)"], ["Phone", "Phone (ancienne colonne)"]],
        "invalid": 12, "duplicate": 0, "highlighted": 7, "unknownColors": 1, "blacklist": 2, "bouncelist": 2,
        "alreadySent": 3, "sendings": 5, "message": true,
        "unconvertedFields": ["[$Inconnu$]", "[*Nom*]", "[FUNCTION_Inconnue]", "[__RecipientId]"],
        "functions": 15, "functionsToRedo": ["Jeune", "Mixte", "Inconnu", "Jokers", "Vide"],
        "testNumbers": 10, "stopRuleChanged": true, "skippedRows": 0})js");
    // Some counts can be traced in the model. Seven recipients have a known colour, and number 2,
    // with 255, is the unknown one. Numbers 3, 5 and 7 are already sent: each has an old mark and
    // an ok row. Numbers 4 and 8 have marks too, but their messages were filtered and invalid.
    EXPECT_EQ(serialize_legacy_report(report), expected) << serialize_legacy_report(report).dump(1);
    EXPECT_EQ(labels(), report.columns) << "the default columns are gone";

    // Recipients in old-number order, trimmed phones, blank cells left empty, highlights and block reasons.
    EXPECT_EQ(query("SELECT phone, COALESCE(c3, '') || ' ' || COALESCE(c4, ''), highlight, block_reason, source "
                    "FROM recipients ORDER BY id"),
              (std::vector<std::string>{
                  "0639980002|Jules Fictif|~|~|full.sms",        "0639980003|Anaïs Témoin|2|blacklist|full.sms",
                  "0639980004|Hugo Exemple|3|bouncelist|full.sms", "0639980005|Lucie Essai|1|~|full.sms",
                  "0639980006|Inès Modèle|~|blacklist|full.sms",   "0639980007|Théo Brouillon|10|~|full.sms",
                  "0639980008|Zoé L'Essai|~|~|full.sms",           "06 39 98 00 05|Lucie Doublon|~|~|full.sms",
                  "0639980010|Noël Dupont-Fictif|8|~|full.sms",    "0639980011|Chloé Parisienne|9|bouncelist|full.sms",
                  "0639980020|Paul Sansnuméro|~|~|full.sms",       "12345|Léa Numérofaux|7|~|full.sms",
              }));
    // The model holds empty texts for these two cells; the conversion stores NULL instead.
    EXPECT_EQ(test_support::scalar(conn(), "SELECT COUNT(*) FROM recipients WHERE phone = '0639980010' AND c7 IS NULL "
                                           "AND c8 IS NULL"),
              1)
        << "Null Ville and Age give empty cells";

    // One sending per lot, in the order in which the lots first appear in the log, each named
    // after the day of its time. An unknown time is an empty text, while an unknown planned time
    // is NULL. The last sending has no lot: it gathers old sent marks that no ok row accounts for,
    // here number 7.
    EXPECT_EQ(sendings(), (std::vector<std::string>{
                              "Envoi du 2021-06-01|2021-06-01T08:00:00|2021-06-01T07:55:00|4/2/1/1|sent|legacy",
                              "Envoi du 2021-06-15|2021-06-15T09:32:00|2021-06-15T09:00:00|4/2/1/1|sent|legacy",
                              "Envoi du ||~|1/1/0/0|sent|legacy",
                              "Envoi du 2021-07-01|2021-07-01T10:00:00|~|1/1/0/0|sent|legacy",
                              "Envois de l'ancienne version||~|1/1/0/0|sent|legacy",
                          }));
    // The old lot name survives in the snapshot alone, as the sending is named after its date.
    EXPECT_EQ(query("SELECT snapshot FROM sendings ORDER BY id LIMIT 1"),
              (std::vector<std::string>{R"({"legacy":{"lot":"LOT-A"}})"}));
    // Each logged message with the recipient it went to, or a token of its own for an unknown recipient.
    EXPECT_EQ(query("SELECT sr.sending_id, sr.phone, sr.result, COALESCE(sr.reason, ''), COALESCE(r.phone, 'none') "
                    "FROM sending_recipients sr LEFT JOIN recipients r ON r.token = sr.token "
                    "ORDER BY sr.sending_id, sr.phone"),
              (std::vector<std::string>{
                  "1|0639980003|ok||0639980003", "1|0639980005|ok||0639980005",
                  "1|0639980006|filtered|Blacklist|0639980006", "1|0639980008|invalid||0639980008",
                  "2|0639980002|ok||0639980002", "2|0639980004|filtered|Bouncelist|0639980004",
                  "2|0639980011|invalid||0639980011", "2|0639980099|ok||none",
                  "3|0639980010|ok||0639980010", "4|0639980030|ok||none", "5|0639980007|ok||0639980007",
              }));

    // The double parentheses and the brackets both become placeholders. {{Date}} is the campaign's
    // own function of that name, which wins over the send date, while the year has no such
    // function and becomes {{Année d'envoi}}. [VILLE] stays because the plain form compares exact
    // case.
    EXPECT_EQ(message_text(),
              "Bonjour {{Prénom}} {{Nom}}, {{Civilite}} ! Votre agence de {{Ville}} ({{Code postal}}) vous attend. "
              "Suivi : https://exemple.invalid/r?v={{url:Ville}}&u={{url:Ville}}&c={{url:Civilite}}&n={{base64:Nom}}"
              "&t={{phone}} Le {{Date}} ({{Année d'envoi}}) ; {{Parisien}} [VILLE] [$Inconnu$] [*Nom*] [*Nom*] "
              "[__RecipientId] [FUNCTION_Inconnue]");
    // allow_reply is 0 although the old mailing permitted replies, because the campaign has its
    // own sender.
    EXPECT_EQ(query("SELECT sender, encoding, strategy, allow_reply, vocalization FROM message"),
              (std::vector<std::string>{"EXEMPLE|unicode|notification|0|0"}));

    const json::Value functions = json::Value::parse(
        test_support::scalar_text(conn(), "SELECT value FROM settings WHERE key = 'functions'"));
    // Must stop the test on failure, since the checks below use fixed positions.
    ASSERT_EQ(functions.size(), 15u);
    std::vector<std::string> names;
    for (const json::Value& f : functions) names.push_back(f["name"]);
    // The colon and braces of "Total:{x}" become blanks and the outer ones go, which leaves two
    // blanks in "Total  x". The second Civilite clashes with the first, and ville with the column
    // Ville, so each gets a suffix.
    EXPECT_EQ(names, (std::vector<std::string>{"Civilite", "Lyonnais", "Jeune", "Mixte", "Total  x",
                                               "Civilite (fonction)", "Date", "Parisien", "Nordiste", "Associes",
                                               "Inconnu", "Jokers", "Vide", "Age egal", "ville (fonction)"}));
    // An OR condition sets "any". Column ids start at 3, so Ville, the fifth column, is c7. Merge
    // fields in the two results are rewritten as in the message.
    EXPECT_EQ(functions[1], json::Value::parse(R"({"name": "Lyonnais", "any": true,
        "rules": [{"field": "c7", "op": "equals", "value": "Lyon"}, {"field": "c7", "op": "equals", "value": "Villeurbanne"}],
        "ifTrue": "Bonjour {{Prénom}} de la métropole", "ifFalse": "Bonjour {{Prénom}}"})"));
    // Rules cannot express "<", so the old condition is kept as text beside an empty rule list,
    // and the function is reported as one to redo.
    EXPECT_EQ(functions[2]["legacyCondition"], "[Age] < 30");
    EXPECT_EQ(functions[2]["rules"], json::Value::array());
    EXPECT_EQ(functions[2]["ifFalse"], "");
    // c6 is Code postal. A rule that takes no value still carries an empty one.
    EXPECT_EQ(functions[4]["rules"], json::Value::parse(R"([{"field": "c7", "op": "equals", "value": "Nice"},
        {"field": "c6", "op": "not_empty", "value": ""}])"));
    EXPECT_EQ(functions[4]["ifTrue"], "{{base64:Nom}}");
    EXPECT_EQ(functions[4]["ifFalse"], "{{Civilite}}");
    EXPECT_EQ(functions[6]["ifTrue"], "{{Année d'envoi}}");
    // The old name was Prenom; results follow the renamed column, not the similar Prénom.
    EXPECT_EQ(functions[8]["ifTrue"], "{{Prenom (2)}}");
    EXPECT_EQ(functions[8]["ifFalse"], "[$Inconnu$]") << "left as written, and not in the report";
    // The rule too points at the renamed column: c9 is the seventh, Prenom (2).
    EXPECT_EQ(functions[9]["rules"][2], json::Value::parse(R"({"field": "c9", "op": "equals", "value": "Lulu"})"));
    // The key is present only on a function whose condition did not convert, so its presence can
    // serve as the test for that.
    EXPECT_FALSE(functions[0].contains("legacyCondition"));

    // The old filters are stored unchanged, the legacyField part included.
    EXPECT_EQ(json::Value::parse(test_support::scalar_text(conn(), "SELECT value FROM settings WHERE key = 'filters'")),
              json::Value::parse(
                  R"({"colors":[1,3,10],"colorNone":true,"limit":50,"legacyField":{"text":"Ville","data":"Lyon"}})"));
    // Ten labels from eleven old colours: the entry for 255 has no code and is dropped.
    EXPECT_EQ(query("SELECT code || ' ' || label FROM highlight_labels ORDER BY code"),
              (std::vector<std::string>{"1 Rappeler", "2 Client fidèle", "3 Prospect", "4 À relancer", "5 Partenaire",
                                        "6 Bénévole", "7 Fournisseur", "8 Ancien client", "9 Presse", "10 Divers"}));
    EXPECT_EQ(test_support::scalar(conn(), "SELECT COUNT(*) FROM test_numbers"), 10);
    EXPECT_EQ(query("SELECT key || '=' || value FROM meta WHERE key LIKE 'legacy%' ORDER BY key"),
              (std::vector<std::string>{"legacy_guid={6B0F2A4C-19D3-4E57-9A21-3C5D7E8F9A0B}",
                                        "legacy_source=full.sms", "legacy_user=UTIL-000042"}));
}

TEST_F(LegacyConversionTest, OddValueKindsAndTheirSendingHistory) {
    const LegacyReport report = convert("kinds.sms");
    ASSERT_TRUE(doc_);
    EXPECT_EQ(report.rows, 6u);
    // The stop flag or the mark 2 puts a recipient on the blacklist, ahead of anything that points
    // to the bouncelist. Number 2 has the stop flag and the mark 4, yet counts here; with number 3
    // and two of the unnumbered rows that makes four.
    EXPECT_EQ(report.blacklist, 4u);
    // Number 1, the one recipient with the npai flag and no reason to be blacklisted.
    EXPECT_EQ(report.bouncelist, 1u);
    EXPECT_EQ(report.highlighted, 2u);
    // Number 1 has the colour value 2, which matches no known colour; it is not taken for the
    // highlight code 2.
    EXPECT_EQ(report.unknown_colors, 1u);
    // Number 3, whose old mark is 1. Number 1 has an ok row but no mark, so it does not count.
    EXPECT_EQ(report.already_sent, 1);
    // Five log entries give four sendings, because the test message of 9 June is left out. Status
    // 0 counts as ok, 1 as invalid, 2 and 4 as filtered. Number 3 was filtered in its lot but
    // marked as sent, hence the fifth sending.
    EXPECT_EQ(sendings(), (std::vector<std::string>{
                              "Envoi du 05/06/2021|05/06/2021|2021-06-05T08:00:00|1/1/0/0|sent|legacy",
                              "Envoi du 2021-06-01|2021-06-01T08:00:00|~|1/0/1/0|sent|legacy",
                              "Envoi du ||~|1/0/0/1|sent|legacy",
                              "Envoi du ||2021-06-20T12:00:00|1/0/1/0|sent|legacy",
                              "Envois de l'ancienne version||~|1/1/0/0|sent|legacy",
                          }));
    EXPECT_EQ(message_text(), "Valeur {{Texte}} et {{Double}}, tarif {{Montant}}.");
    // With no sender of its own the campaign keeps its permission to reply, unlike the full one.
    EXPECT_EQ(query("SELECT COALESCE(sender, '~'), encoding, strategy, allow_reply, vocalization FROM message"),
              (std::vector<std::string>{"~|gsm|commercial|1|1"}));
    // Texte is the fourteenth column once the six internal ones starting with "__" are set aside;
    // ids start at 3, which gives c16.
    EXPECT_EQ(json::Value::parse(test_support::scalar_text(conn(), "SELECT value FROM settings WHERE key = 'functions'")),
              json::Value::parse(R"([{"name": "42", "any": false, "ifTrue": "3,75", "ifFalse": "FAUX",
                  "rules": [{"field": "c16", "op": "equals", "value": "42"}]}])"));
    EXPECT_EQ(query("SELECT code || ' ' || label FROM highlight_labels"), (std::vector<std::string>{"1 1,5"}));
}

// Every readable fixture converts: its columns, recipients, message, functions and sendings.
TEST_F(LegacyConversionTest, EveryReadableFixtureConverts) {
    // An empty column list skips the comparison with fixed names; the labels in the document are
    // still compared with the report.
    struct Case {
        std::string fixture;
        std::vector<std::string> columns;
        std::size_t rows;
        std::string message_start;  // empty: no message
        std::uint64_t functions;
        std::uint64_t sendings;
        std::uint64_t skipped;
    };
    const std::vector<std::string> minimal = {"Prénom", "Nom"};
    const std::vector<std::string> accents = {"Prénom", "Société", "Adresse", "Ville", "Remarque", "Œuvre"};
    const std::string bonjour = "Bonjour {{Prénom}} {{Nom}}, votre rendez-vous d'essai est confirmé";
    const std::vector<Case> cases = {
        {"minimal.sms", minimal, 3, bonjour, 0, 0, 0},
        {"bare.sms", minimal, 3, "", 0, 0, 0},
        {"minimal-accdb.sms", minimal, 3, bonjour, 0, 0, 0},
        {"nested.sms", minimal, 3, "", 0, 0, 0},
        {"cp437-name.sms", minimal, 3, bonjour, 0, 0, 0},
        {"big-message.sms", minimal, 3, "Début du message {{Prénom}}. ", 0, 0, 0},
        // Fields without a column of that name stay as written (and are not listed: no old special form).
        {"two-db.sms", {"Base"}, 2, "Bonjour [Prénom] [Nom], votre", 0, 0, 0},
        {"encrypted-first.sms", {"Base"}, 2, "Bonjour [Prénom] [Nom], votre", 0, 0, 0},
        {"damaged-row.sms", {"Nom"}, 3, "Bonjour [Prénom] {{Nom}}, votre", 0, 0, 1},
        {"encodings.sms", accents, 4, "Bonjour {{Prénom}},\nLa fête des mères approche", 0, 0, 0},
        {"encodings-utf8bom.sms", accents, 4, "Bonjour {{Prénom}} 😀 ! Votre colis ✓", 0, 0, 0},
        {"encodings-utf16.sms", accents, 4, "Bonjour {{Prénom}}, message enregistré en UTF-16", 0, 0, 0},
        {"kinds.sms", {}, 6, "Valeur {{Texte}}", 1, 5, 0},
        {"kinds-accdb2016.sms", {}, 6, "Valeur {{Texte}}", 1, 5, 0},
        {"full.sms", {}, 12, "Bonjour {{Prénom}} {{Nom}}, {{Civilite}}", 15, 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        // exchange empties doc_ before the close, so a failed conversion leaves it empty for the
        // check below, and TearDown does not close the same document twice.
        if (doc_) close_document(std::move(*std::exchange(doc_, std::nullopt)));
        const LegacyReport report = convert(c.fixture);
        // convert() has already recorded the failure; the other fixtures can still be checked.
        if (!doc_) continue;
        if (!c.columns.empty()) {
            EXPECT_EQ(report.columns, c.columns);
        }
        EXPECT_EQ(labels(), report.columns);
        EXPECT_EQ(report.rows, c.rows);
        EXPECT_EQ(test_support::scalar(conn(), "SELECT COUNT(*) FROM recipients"), static_cast<std::int64_t>(c.rows));
        EXPECT_EQ(report.message, !c.message_start.empty());
        EXPECT_TRUE(message_text().starts_with(c.message_start)) << message_text().substr(0, 80);
        // Each text starts with an empty prefix, so the check above proves nothing for these
        // fixtures and the message must be compared in full.
        if (c.message_start.empty()) {
            EXPECT_EQ(message_text(), "");
        }
        EXPECT_EQ(report.functions, c.functions);
        EXPECT_EQ(report.sendings, c.sendings);
        EXPECT_EQ(test_support::scalar(conn(), "SELECT COUNT(*) FROM sendings"), static_cast<std::int64_t>(c.sendings));
        EXPECT_EQ(report.skipped_rows, c.skipped);
        // The folder cannot be expected to be empty while the new document is open; what must be
        // gone is the temporary database taken from the old file.
        for (const std::string& name : test_support::entries(work_))
            EXPECT_FALSE(name.starts_with("reprise-")) << name << ": the extracted database is removed";
    }
}

TEST_F(LegacyConversionTest, TheSecondDatabaseOfAnArchiveIsNotTaken) {
    convert("two-db.sms");
    ASSERT_TRUE(doc_);
    // Both databases have two rows and a column Base, so the cell text is what tells which one was
    // read.
    EXPECT_EQ(query("SELECT phone || ' ' || c3 FROM recipients ORDER BY id"),
              (std::vector<std::string>{"0639980501 Base A", "0639980502 Base A"}));
}

TEST_F(LegacyConversionTest, ABrokenFileLeavesNothingInTheWorkFolder) {
    // Each expected text is a prefix: those that end in a colon are followed by a detail that the
    // test does not fix. An archive whose one database is encrypted gets the same answer as an
    // archive without any.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"broken-nodb.sms", "Cette archive ne contient pas de base de campagne (edb.edb)."},
        {"broken-encrypted-only.sms", "Cette archive ne contient pas de base de campagne (edb.edb)."},
        {"broken-notaccess.sms", "Ce fichier n'est pas une campagne Plumet lisible : "},
        {"broken-noaddresses.sms", "Cette base ne contient pas de liste de destinataires (table ADDRESSES)."},
        {"broken-truncated.sms", "« broken-truncated.sms » est incomplet : "},
    };
    for (const auto& [fixture, error] : cases) {
        // Calls the import directly, as convert() would turn the expected error into a test
        // failure.
        auto made = import_legacy_document(work_, test_support::legacy_fixture(fixture));
        ASSERT_FALSE(made.has_value()) << fixture;
        EXPECT_TRUE(made.error().starts_with(error)) << fixture << ": " << made.error();
        EXPECT_TRUE(test_support::entries(work_).empty()) << fixture;
    }
}

// An old campaign with more columns than a campaign may hold is refused while the new document is written,
// and the new document is closed: no working copy or side file stays. One at the limit converts.
TEST_F(LegacyConversionTest, AFailureMidwayLeavesNoNewDocument) {
    // One width far above the limit, one just past it, and the limit itself, which must pass.
    for (const std::size_t width : {std::size_t{2100}, kMaxColumns + 1, kMaxColumns}) {
        LegacyCampaign campaign;
        for (std::size_t i = 0; i < width; ++i) campaign.columns.push_back("Colonne " + std::to_string(i));
        // One value for many columns: a recipient may have fewer values than there are columns.
        campaign.recipients.push_back(recipient(1, "0639980001", {"premier"}));
        auto made = create_converted_document(work_, campaign, dir_ / "large.sms");
        if (width == kMaxColumns) {
            ASSERT_TRUE(made.has_value()) << made.error();
            EXPECT_EQ(made->second.columns.size(), kMaxColumns);
            // This document is not in doc_, so it has to be closed here, which also leaves the
            // folder empty for a later round.
            close_document(std::move(made->first));
            continue;
        }
        ASSERT_FALSE(made.has_value()) << width;
        EXPECT_EQ(made.error(), "Une campagne ne peut pas avoir plus de " + std::to_string(kMaxColumns) + " colonnes.");
        EXPECT_TRUE(test_support::entries(work_).empty()) << width;
    }
}

// Column and function names made unique, from a model built here.
// Which recipients count as sent once the history is written: a mark of the old file (1 to 4) keeps what the
// sendings give; without one, a recipient that a logged "ok" counts as sent is unmarked, and the others are
// left alone (no reset point).
TEST_F(LegacyConversionTest, OnlyTheOldSentMarksCountAsSent) {
    LegacyCampaign campaign;
    campaign.columns = {"Nom"};
    // number, phone, old mark, status of its logged message (none: -1)
    const std::vector<std::tuple<std::int64_t, std::string, std::int64_t, std::int64_t>> cases = {
        {1, "0639980001", 0, 0},  {2, "0639980002", 0, 2},  {3, "0639980003", 0, -1}, {4, "0639980004", 1, -1},
        {5, "0639980005", 1, 0},  {6, "0639980006", 3, 0},  {7, "0639980007", 3, 1},  {8, "0639980008", 5, 0},
    };
    for (const auto& [number, phone, mark, status] : cases) {
        LegacyRecipient r = recipient(number, phone, {"n" + std::to_string(number)});
        r.sent_state = mark;
        campaign.recipients.push_back(std::move(r));
        // A status of -1 means no log entry at all for this recipient.
        if (status < 0) continue;
        LegacyLog log;
        log.recipient_id = number;
        // All entries share one lot, so the log gives a single sending.
        log.lot = "A";
        log.to = phone;
        log.status = status;
        campaign.logs.push_back(std::move(log));
    }
    auto made = create_converted_document(work_, campaign, dir_ / "envois.sms");
    ASSERT_TRUE(made.has_value()) << made.error();
    doc_.emplace(std::move(made->first));
    // Number 4 has a mark and no log entry, so the sending made from the old marks supplies its
    // ok. Number 7 has a mark, but its message was invalid and the mark 3 does not add it to that
    // sending.
    EXPECT_EQ(made->second.already_sent, 3) << "numbers 4, 5 and 6";
    // The reset value is the id of the last sending, 2. Numbers 1 and 8 have an ok row without a
    // valid mark, as 5 is outside 1 to 4, so their history up to there is set aside. Number 2 was
    // filtered and number 3 has no entry, so there is nothing to reset.
    EXPECT_EQ(query("SELECT c3 || ':' || COALESCE(sent_reset, '~') FROM recipients ORDER BY id"),
              (std::vector<std::string>{"n1:2", "n2:~", "n3:~", "n4:~", "n5:~", "n6:~", "n7:~", "n8:2"}))
        << "the two sendings: lot A, then the old marks without an ok row";
}

TEST_F(LegacyConversionTest, NamesAreMadeUniqueWithoutCaseAccentsOrBlanks) {
    LegacyCampaign campaign;
    // Three spellings of one name, a clash with the built-in phone, and two blank names, in an
    // order that shows the first holder keeps its name.
    campaign.columns = {"Ville", "ville", " Ville ", "Phone", "", "  ", "Nom"};
    // Eight values for seven columns, with a blank one in second place.
    campaign.recipients.push_back(recipient(1, "0639980001", {"Lyon", "  ", "Paris", "x", "y", "z", "Essai", "trop"}));
    // Two names that become equal only after cleaning, a repeat, and clashes with a column and
    // with the built-in phone. Four have an empty condition.
    for (const auto& [name, sql] : std::vector<std::pair<std::string, std::string>>{
             {"Total:{x}", "[Ville] = 'Lyon'"}, {"Total  x", ""}, {"Total  x", ""}, {"Nom", ""}, {"phone", ""}}) {
        LegacyFunction function;
        function.name = name;
        function.sql = sql;
        campaign.functions.push_back(std::move(function));
    }
    campaign.sender = "EXEMPLE";
    campaign.allow_reply = true;
    auto made = create_converted_document(work_, campaign, dir_ / "noms.sms");
    ASSERT_TRUE(made.has_value()) << made.error();
    doc_.emplace(std::move(made->first));
    const LegacyReport& report = made->second;
    EXPECT_EQ(report.columns, (std::vector<std::string>{"Ville", "ville (2)", "Ville (3)", "Phone (ancienne colonne)",
                                                        "Colonne", "Colonne (2)", "Nom"}));
    // The old name is listed as it was, blanks included, so " Ville " can be told apart from
    // "Ville". Columns that keep their name are not listed.
    EXPECT_EQ(report.renamed, (std::vector<std::pair<std::string, std::string>>{{"ville", "ville (2)"},
                                                                               {" Ville ", "Ville (3)"},
                                                                               {"Phone", "Phone (ancienne colonne)"},
                                                                               {"", "Colonne"},
                                                                               {"  ", "Colonne (2)"}}));
    EXPECT_EQ(query("SELECT COALESCE(c3, '~') || COALESCE(c4, '~') || COALESCE(c5, '~') || c9 FROM recipients"),
              (std::vector<std::string>{"Lyon~ParisEssai"}))
        << "a blank value leaves its cell empty and a value past the columns is dropped";
    const json::Value functions = json::Value::parse(
        test_support::scalar_text(conn(), "SELECT value FROM settings WHERE key = 'functions'"));
    std::vector<std::string> names;
    for (const json::Value& f : functions) names.push_back(f["name"]);
    // The first clash adds "(fonction)" and the next one a number that starts at 3, since the
    // first two names count as one and two.
    EXPECT_EQ(names, (std::vector<std::string>{"Total  x", "Total  x (fonction)", "Total  x (fonction 3)",
                                               "Nom (fonction)", "phone (fonction)"}));
    // [Ville] points at the first column, which kept the name, and not at one of its renamed
    // twins.
    EXPECT_EQ(functions[0]["rules"], json::Value::parse(R"([{"field": "c3", "op": "equals", "value": "Lyon"}])"));
    // An empty condition cannot become a rule, so these functions must be redone; they are listed
    // under their new names.
    EXPECT_EQ(report.functions_to_redo,
              (std::vector<std::string>{"Total  x (fonction)", "Total  x (fonction 3)", "Nom (fonction)",
                                        "phone (fonction)"}));
    EXPECT_EQ(query("SELECT sender, allow_reply FROM message"), (std::vector<std::string>{"EXEMPLE|0"}))
        << "replies are not allowed with a sender of one's own";
    // The campaign has no identifier and no user, so their keys are left out instead of being
    // stored empty.
    EXPECT_EQ(query("SELECT key FROM meta WHERE key LIKE 'legacy%'"), (std::vector<std::string>{"legacy_source"}));
    // Without log entries or old sent marks no sending is created, not even the one that gathers
    // the marks.
    EXPECT_EQ(report.sendings, 0u);
}

}  // namespace
}  // namespace plumet
