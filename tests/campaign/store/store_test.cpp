/*
 * Tests a campaign store, an SQLite file that is created, checked on opening, edited and saved as
 * a copy, and the text folding that its queries can call. The tests of refused files follow one
 * path: a campaign or some other file is made, a raw connection alters it with plain SQL, and
 * open_store must answer with an exact message. The raw connection goes around the store's own
 * functions, which is how a damaged or foreign file can be made here at all. The fixture gives
 * each test its own directory, so no test sees another's files. The token test and two of the fold
 * tests need no file.
 */
#include "campaign/store/store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "campaign/store/columns.h"
#include "campaign/store/fold.h"
#include "campaign/store/schema.h"
#include "common/text.h"

namespace plumet {
namespace {

namespace fs = std::filesystem;

class StoreTest : public ::testing::Test {
protected:
    // The random token in the name keeps apart the directories of tests that run at the same time
    // or were cut off before their cleanup.
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("plumet_store_" + random_token());
        fs::create_directories(dir_);
    }
    // Runs after the locals of the test body are destroyed, so the stores and raw connections a
    // test opened are closed before their files go.
    void TearDown() override { fs::remove_all(dir_); }
    fs::path path(const std::string& name) const { return dir_ / name; }

    // A raw connection, for making files and looking inside them.
    static sql::Connection raw(const fs::path& p) { return std::move(*sql::Connection::open(p.string(), sql::Connection::kReadWrite)); }
    // Reads the first column of the first row as an integer, so the query must yield a row. A
    // COUNT does so even on an empty table, which is why the checks below are written as counts.
    static std::int64_t scalar(sql::Connection& c, const std::string& q) {
        auto s = c.prepare(q);
        EXPECT_TRUE(s.has_value()) << q;
        auto row = s->step();
        EXPECT_TRUE(row && *row) << q;
        return s->int64(0);
    }
    // Returns only the path: the Store is a local and is closed on return, so a test can then
    // alter the file through a raw connection and open it as a user would.
    fs::path new_campaign(const std::string& name) {
        auto store = create_store(path(name));
        EXPECT_TRUE(store.has_value()) << store.error();
        return path(name);
    }

    fs::path dir_;
};

TEST_F(StoreTest, FormatCheckRefusesWhatIsNotACampaign) {
    const std::string not_campaign = "Ce fichier n'est pas un fichier de campagne Plumet.";
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> make;
        std::string outcome;
    };
    // Each case writes a file, and `outcome` is the exact refusal or "ok". SQLite opens a file of
    // zero bytes as an empty database, so the "empty" case must be caught by the format check and
    // not by a failure of the engine to open it.
    const std::vector<Case> cases = {
        {"empty", [](const fs::path& p) { std::ofstream(p).flush(); }, not_campaign},
        {"text", [](const fs::path& p) { std::ofstream(p) << "Nom;Téléphone\nDupont;0612345678\n"; }, not_campaign},
        {"other app",
         [](const fs::path& p) { (void)raw(p).exec("CREATE TABLE notes (t TEXT); INSERT INTO notes VALUES ('x');"); },
         not_campaign},
        {"sibling",
         [](const fs::path& p) { (void)raw(p).exec("PRAGMA application_id = 1363955249; PRAGMA user_version = 7;"); },
         "Ce fichier est une campagne Quillon (e\u2011mails) : ouvrez-le avec Quillon."},
        {"newer",
         [](const fs::path& p) {
             // Starts from a real schema, so that the version alone sets the file apart: a new
             // campaign carries user_version 1, and 2 must be refused as newer, not as a foreign
             // file.
             auto c = raw(p);
             (void)create_schema(c);
             (void)c.exec("PRAGMA user_version = 2;");
         },
         "Ce fichier a été créé par une version plus récente de Plumet : mettez l'application à jour pour l'ouvrir."},
        {"version 0",
         [](const fs::path& p) {
             // The same real schema with its version put down to 0: unlike a higher version, this
             // one opens.
             auto c = raw(p);
             (void)create_schema(c);
             (void)c.exec("PRAGMA user_version = 0;");
         },
         "ok"},
    };
    for (const auto& c : cases) {
        const fs::path p = path(c.name + ".plumet");
        c.make(p);
        auto store = open_store(p);
        // Success is turned into the word "ok", so one comparison covers both ways: a file that
        // opens when it should not shows up as "ok" against the expected message.
        EXPECT_EQ(store ? "ok" : store.error(), c.outcome) << c.name;
    }
}

TEST_F(StoreTest, NewCampaignHoldsTheSchemaAndStartsClean) {
    auto store = create_store(path("new.plumet"));
    ASSERT_TRUE(store.has_value()) << store.error();
    auto& c = store->conn;
    EXPECT_EQ(scalar(c, "PRAGMA application_id"), 1347177777);
    EXPECT_EQ(scalar(c, "PRAGMA user_version"), 1);
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM meta"), 3);
    // A single count checks all the defaults at once: it is 1 only if every condition holds for
    // the row with id 1. The NULL columns need IS NULL, since a comparison with = NULL is never
    // true in SQL.
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM message WHERE id = 1 AND text = '' AND encoding = 'auto' AND strategy = "
                        "'commercial' AND allow_reply = 0 AND vocalization = 1 AND sender IS NULL AND updated_at IS NULL"),
              1);
    // The count above looks only at id 1; this one shows that there is no other message row.
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM message"), 1);
    // Counts cannot be negative, so a sum of 0 means that each of the three tables is empty.
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM recipients") + scalar(c, "SELECT COUNT(*) FROM settings") +
                  scalar(c, "SELECT COUNT(*) FROM sendings"),
              0);
    // SQLite keeps this setting per connection and not in the file, so this checks the connection
    // that create_store hands back. Without it the ON DELETE rules would do nothing.
    EXPECT_EQ(scalar(c, "PRAGMA foreign_keys"), 1);
    EXPECT_FALSE(has_unsaved_changes(*store));
    auto created_by = c.prepare("SELECT value FROM meta WHERE key = 'created_by'");
    ASSERT_TRUE(created_by && *created_by->step());
    EXPECT_EQ(created_by->text(0), "Plumet Desktop 8.0.1");
    // Written straight through the connection, without any store function, and still it must count
    // as an unsaved change until mark_saved is called.
    EXPECT_TRUE(c.exec("UPDATE message SET text = 'x'").has_value());
    EXPECT_TRUE(has_unsaved_changes(*store));
    mark_saved(*store);
    EXPECT_FALSE(has_unsaved_changes(*store));
}

TEST_F(StoreTest, ConstraintsAndCascades) {
    auto store = create_store(path("c.plumet"));
    ASSERT_TRUE(store.has_value());
    auto& c = store->conn;
    // The common start of an insert, left open so that each case can add its own columns before
    // the closing parenthesis. It fills the columns the cases share, so a refusal points to the
    // column that the case adds.
    const std::string row = "INSERT INTO recipients (token, phone, msisdn, country, number_ok, created_at, updated_at";
    // Each statement breaks one rule: a second message row under a new id or the same one, a
    // highlight just outside its range at 0 and 11, a label code of 11, and words that are not
    // among the allowed ones for a block reason, a kind of sending and an encoding. The tokens t1
    // to t3 differ, so a repeated token cannot be the cause of a refusal.
    const std::vector<std::string> bad_statements = {"INSERT INTO message (id) VALUES (2)", "INSERT INTO message (id) VALUES (1)",
                            (row + ", highlight) VALUES ('t1','p','m','FR',1,'a','b',0)"),
                            (row + ", highlight) VALUES ('t2','p','m','FR',1,'a','b',11)"),
                            (row + ", block_reason) VALUES ('t3','p','m','FR',1,'a','b','stop')"),
                            "INSERT INTO highlight_labels VALUES (11, 'x')",
                            "INSERT INTO sendings (kind, campaign_name, status, requested_at, nb_requested) VALUES "
                            "('draft','n','s','r',1)",
                            "UPDATE message SET encoding = 'GSM'"};
    for (const std::string& bad : bad_statements) {
        EXPECT_FALSE(c.exec(bad).has_value()) << bad;
    }
    // The counterpart of the refusals above: the same start of the insert with highlight 10, the
    // upper bound, and an allowed block reason goes in. This shows that the refused rows failed on
    // their added value and not on the shared part.
    ASSERT_TRUE(c.exec(row + ", highlight, block_reason) VALUES ('t4','p','m','FR',1,'a','b',10,'bouncelist')").has_value());
    // One sending with one row in each of the three tables that hang on it, so that the count
    // after the deletion would show a row left behind in any of them.
    ASSERT_TRUE(c.exec("INSERT INTO sendings (id, kind, campaign_name, status, requested_at, nb_requested) VALUES "
                       "(1,'real','n','sent','2026-01-01',1);"
                       "INSERT INTO sending_recipients VALUES (1,'t4','p','ok',NULL,0.05);"
                       "INSERT INTO statuses VALUES (1,'t4','delivered',NULL,NULL,NULL,NULL);"
                       "INSERT INTO replies VALUES (1,'t4','336','STOP','2026-01-02');")
                    .has_value());
    // Only the parent row is deleted here; the three dependent rows must go by the cascades of the
    // schema.
    ASSERT_TRUE(c.exec("DELETE FROM sendings WHERE id = 1").has_value());
    EXPECT_EQ(scalar(c, "SELECT (SELECT COUNT(*) FROM sending_recipients) + (SELECT COUNT(*) FROM statuses) + "
                        "(SELECT COUNT(*) FROM replies)"),
              0);
}

TEST_F(StoreTest, RecipientColumnNamesAreChecked) {
    // A user column is named by a lower-case c followed by digits and nothing else. The cases miss
    // that in turn: another word, no digits, a letter after the digits, an upper-case C, and a
    // sign.
    for (const std::string name : {"note", "c", "c1a", "C1", "c-1"}) {
        const fs::path p = new_campaign("bad_" + random_token() + ".plumet");
        // The quotes are needed to make the column at all: bare, c-1 would be a syntax error here
        // and the test would stop before the check it is meant for.
        ASSERT_TRUE(raw(p).exec("ALTER TABLE recipients ADD COLUMN \"" + name + "\" TEXT").has_value());
        auto store = open_store(p);
        ASSERT_FALSE(store.has_value()) << name;
        EXPECT_EQ(store.error(), "Ce fichier de campagne est endommagé ou a été modifié (colonne « " + name +
                                     " » inattendue) : ouverture refusée.");
    }
    const fs::path ok = new_campaign("ok.plumet");
    // Both names fit the pattern, 0 included. Neither has a row in the columns table, and the file
    // still opens; the other way round, a row without its column, is refused in the test of
    // altered tables below.
    ASSERT_TRUE(raw(ok).exec("ALTER TABLE recipients ADD COLUMN c0 TEXT; ALTER TABLE recipients ADD COLUMN c123 TEXT").has_value());
    EXPECT_TRUE(open_store(ok).has_value());
}

TEST_F(StoreTest, FilesWithObjectsOfTheirOwnAreRefusedAndNothingOfThemRuns) {
    struct Case {
        std::string sql, name;
    };
    // The first five cases add an object of another name. The others drop an index of the schema
    // and make it again under its own name with another definition, so comparing names alone would
    // let them through. In each case the message must name the object.
    const std::vector<Case> cases = {
        {"CREATE TRIGGER evil AFTER UPDATE ON message BEGIN INSERT INTO meta VALUES ('pwned', 'yes'); END;", "evil"},
        {"CREATE TRIGGER sneaky BEFORE INSERT ON recipients BEGIN DELETE FROM settings; END;", "sneaky"},
        {"CREATE VIEW peek AS SELECT * FROM recipients;", "peek"},
        {"CREATE TABLE extra (x TEXT);", "extra"},
        {"CREATE INDEX my_index ON recipients (phone);", "my_index"},
        // An index of the format's name made otherwise: every insert of a second row of the same number fails.
        {"DROP INDEX recipients_msisdn; CREATE UNIQUE INDEX recipients_msisdn ON recipients (msisdn);",
         "recipients_msisdn"},
        {"DROP INDEX recipients_country; CREATE UNIQUE INDEX recipients_country ON recipients (phone);",
         "recipients_country"},
        {"DROP INDEX statuses_token; CREATE INDEX statuses_token ON statuses (state, token);", "statuses_token"},
        {"DROP INDEX sending_recipients_filtered; CREATE INDEX sending_recipients_filtered ON sending_recipients "
         "(token) WHERE length(phone) > 0;",
         "sending_recipients_filtered"},
    };
    for (const auto& c : cases) {
        // The file takes the name of the object, which lets the end of the test find evil.plumet
        // again.
        const fs::path p = new_campaign(c.name + ".plumet");
        ASSERT_TRUE(raw(p).exec(c.sql).has_value()) << c.sql;
        auto store = open_store(p);
        ASSERT_FALSE(store.has_value()) << c.name;
        EXPECT_EQ(store.error(), "Ce fichier de campagne contient un élément inattendu (« " + c.name +
                                     " ») : ouverture refusée.");
    }
    // Looks through a raw connection, since open_store refuses this file. The trigger "evil" adds
    // its meta row after any update of message, so a count of 0 shows that the refused opening did
    // not set it off.
    auto c = raw(path("evil.plumet"));
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM meta WHERE key = 'pwned'"), 0);
}

// Tables with the format's names but other columns: every statement of the program would meet an engine
// error on them (a renamed phone, a user column without its cells, an id that makes "c-1" in SQL).
TEST_F(StoreTest, TablesWhoseColumnsDifferFromTheFormatAreRefused) {
    // Two wordings for two faults: this one for a column that the format or the columns table
    // calls for but that is missing or declared otherwise, the next for a column that nothing
    // calls for.
    const std::string altered = "absente ou changée";
    const std::string unexpected = "inattendue";
    struct Case {
        std::string sql;
        std::string column;  // the one the refusal names
        std::string kind;
    };
    // A rename is reported by the column that is now missing, so phone renamed to c99 names phone,
    // although c99 would be a fitting name. For user columns the type and constraints count too:
    // c8 as INTEGER and c9 as TEXT NOT NULL are both refused. A row in columns with id 7 calls for
    // a column c7, and its absence is reported under that name.
    const std::vector<Case> cases = {
        {"ALTER TABLE recipients RENAME COLUMN phone TO telephone", "phone", altered},
        {"ALTER TABLE recipients RENAME COLUMN phone TO c99", "phone", altered},
        {"ALTER TABLE meta RENAME COLUMN value TO v", "value", altered},
        {"DROP TABLE settings; CREATE TABLE settings (key TEXT PRIMARY KEY, value ANY NOT NULL) STRICT", "value",
         altered},
        {"DROP TABLE test_numbers; CREATE TABLE test_numbers (phone TEXT NOT NULL) STRICT", "phone", altered},
        {"DROP TABLE highlight_labels; CREATE TABLE highlight_labels (code INTEGER PRIMARY KEY, label TEXT) STRICT",
         "label", altered},
        {"ALTER TABLE highlight_labels ADD COLUMN color TEXT", "color", unexpected},
        {"INSERT INTO columns (id, label, merge_key, position) VALUES (7, 'Ville', 'ville', 3)", "c7", altered},
        {"UPDATE columns SET id = -1 WHERE id = 1", "c-1", altered},
        {"ALTER TABLE recipients ADD COLUMN c8 INTEGER;"
         "INSERT INTO columns (id, label, merge_key, position) VALUES (8, 'Age', 'age', 3)",
         "c8", altered},
        {"ALTER TABLE recipients ADD COLUMN c9 TEXT NOT NULL DEFAULT ''", "c9", altered},
        // Generated columns are hidden from the plain list of columns, not from a copy of the table.
        {"ALTER TABLE recipients ADD COLUMN c10 TEXT AS (phone) VIRTUAL", "c10", altered},
        {"ALTER TABLE recipients ADD COLUMN shadow TEXT AS ('x') VIRTUAL", "shadow", unexpected},
        {"ALTER TABLE settings ADD COLUMN shadow TEXT AS (key) VIRTUAL", "shadow", unexpected},
    };
    for (const Case& c : cases) {
        const fs::path p = path("altered_" + random_token() + ".plumet");
        ASSERT_TRUE(create_store(p, {"Nom", "Prénom"}).has_value());
        ASSERT_TRUE(raw(p).exec(c.sql).has_value()) << c.sql;
        auto store = open_store(p);
        ASSERT_FALSE(store.has_value()) << c.sql;
        EXPECT_EQ(store.error(), "Ce fichier de campagne est endommagé ou a été modifié (colonne « " + c.column +
                                     " » " + c.kind + ") : ouverture refusée.")
            << c.sql;
        // Runs the format check by itself on a raw connection and expects the same message, so the
        // refusal is shown to come from what the file holds and not from another step of
        // open_store.
        auto file = raw(p);
        auto checked = check_campaign_format(file);
        ASSERT_FALSE(checked.has_value()) << "the file itself is refused";
        EXPECT_EQ(checked.error(), store.error());
    }
    // The columns the program adds and drops keep a file of the format.
    const fs::path ok = path("edited.plumet");
    {
        // The inner block closes the store before the file is opened again, so the last check
        // reads what a deletion and an addition of columns left on disk.
        auto store = create_store(ok, {"Nom", "Prénom", "Ville"});
        ASSERT_TRUE(store.has_value());
        ASSERT_TRUE(delete_column(*store, 2).has_value());
        ASSERT_TRUE(add_column(*store, "Code").has_value());
    }
    EXPECT_TRUE(open_store(ok).has_value());
}

// Ids and id marks past the range of a campaign are refused at the opening; at the bound the file opens, and
// the next column is refused, so that what is saved always opens again.
TEST_F(StoreTest, IdsOutOfRangeAreRefused) {
    const std::string refusal =
        "Ce fichier de campagne est endommagé ou a été modifié (numérotation hors limites) : ouverture refusée.";
    // What follows for each file: the opening fails, the opening works and a column can be added,
    // or the opening works but the addition is refused.
    enum class Then { refused, adds, cannot_add };
    struct Case {
        std::string sql;
        Then then;
    };
    // The last_column_id cases close in on the bound 4503599627370496: one above is refused at the
    // opening, the bound itself opens but leaves no id for a new column, and one below still
    // leaves room for one. The mark must be a whole number from end to end, so '12abc' and the
    // empty text are refused, as is a value of twenty digits that does not fit 64 bits. The last
    // two cases put the large id in a row instead of a mark.
    const std::vector<Case> cases = {
        {"INSERT INTO meta (key, value) VALUES ('last_column_id', '9223372036854775807')", Then::refused},
        {"INSERT INTO meta (key, value) VALUES ('last_column_id', '4503599627370497')", Then::refused},
        {"INSERT INTO meta (key, value) VALUES ('last_column_id', '4503599627370496')", Then::cannot_add},
        {"INSERT INTO meta (key, value) VALUES ('last_column_id', '4503599627370495')", Then::adds},
        {"INSERT INTO meta (key, value) VALUES ('last_column_id', '-1')", Then::refused},
        {"INSERT INTO meta (key, value) VALUES ('last_column_id', '12abc')", Then::refused},
        {"INSERT INTO meta (key, value) VALUES ('last_column_id', '')", Then::refused},
        {"INSERT INTO meta (key, value) VALUES ('last_sending_id', '99999999999999999999')", Then::refused},
        {"INSERT INTO meta (key, value) VALUES ('last_sending_id', '41')", Then::adds},
        {"ALTER TABLE recipients ADD COLUMN c9223372036854775807 TEXT; INSERT INTO columns (id, label, merge_key, "
         "position) VALUES (9223372036854775807, 'Loin', 'loin', 3)",
         Then::refused},
        {"INSERT INTO sendings (id, kind, campaign_name, status, requested_at, nb_requested) VALUES "
         "(9223372036854775807, 'real', 'n', 'sent', 't', 1)",
         Then::refused},
    };
    for (const Case& c : cases) {
        const fs::path p = path("ids_" + random_token() + ".plumet");
        ASSERT_TRUE(create_store(p, {"Nom", "Prénom"}).has_value());
        ASSERT_TRUE(raw(p).exec(c.sql).has_value()) << c.sql;
        auto store = open_store(p);
        if (c.then == Then::refused) {
            ASSERT_FALSE(store.has_value()) << c.sql;
            EXPECT_EQ(store.error(), refusal) << c.sql;
            continue;
        }
        ASSERT_TRUE(store.has_value()) << c.sql << ": " << store.error();
        auto added = add_column(*store, "Encore");
        if (c.then == Then::adds) {
            EXPECT_TRUE(added.has_value()) << c.sql << ": " << added.error();
        } else {
            ASSERT_FALSE(added.has_value()) << c.sql;
            EXPECT_EQ(added.error(), "La numérotation de cette campagne est épuisée.");
            // Nom and Prénom only: the refused addition must not leave a row in columns without
            // its column, as the next opening would reject that.
            EXPECT_EQ(scalar(store->conn, "SELECT COUNT(*) FROM columns"), 2);
        }
        *store = Store{};
        EXPECT_TRUE(open_store(p).has_value()) << c.sql << ": the file opens again";
    }
}

TEST_F(StoreTest, SaveWritesACompactCopy) {
    auto store = create_store(path("a.plumet"));
    ASSERT_TRUE(store.has_value());
    ASSERT_TRUE(store->conn.exec("UPDATE message SET text = 'Bonjour'").has_value());
    // The change to the message was made after the store was created and never marked as saved, so
    // the copy shows that the current contents are written.
    ASSERT_TRUE(save_store_to(*store, path("copy.plumet")).has_value());
    auto copy = open_store(path("copy.plumet"));
    ASSERT_TRUE(copy.has_value()) << copy.error();
    auto text = copy->conn.prepare("SELECT text FROM message");
    ASSERT_TRUE(text && *text->step());
    EXPECT_EQ(text->text(0), "Bonjour");
    // The engine refuses to write over an existing database.
    auto again = save_store_to(*store, path("copy.plumet"));
    ASSERT_FALSE(again.has_value());
    // Only the start is compared; what follows it is left open.
    EXPECT_TRUE(again.error().starts_with("Enregistrement impossible : ")) << again.error();
    // The byte FF cannot occur in UTF-8. Such a path gets its own message, without the start that
    // a failed write has.
    EXPECT_EQ(save_store_to(*store, path("bad\xFF.plumet")).error(), "Chemin de fichier non pris en charge.");
}

TEST(RandomToken, ShapeAndSpread) {
    std::set<std::string> seen;
    for (int i = 0; i < 2000; ++i) {
        const std::string t = random_token();
        // A token is the letter d and twenty characters from a to z and 0 to 9, 21 in all.
        ASSERT_EQ(t.size(), 21u);
        ASSERT_EQ(t[0], 'd');
        for (char ch : t.substr(1)) ASSERT_TRUE((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9')) << t;
        seen.insert(t);
    }
    // A set keeps one copy of equal values, so it holds 2000 only if no token came up twice.
    EXPECT_EQ(seen.size(), 2000u);
}

TEST(FoldText, LowerCaseAndFoldedLatinLettersKeepingEverythingElse) {
    struct Case {
        std::string in, out;
    };
    // Letters with an accent lose it, and some become two letters: Æ gives ae, ß gives ss, Œ gives
    // oe. Others are only lowered, such as Ð to ð and Ł to ł. A capital sigma at the end of a word
    // becomes σ and not the final form ς, so the result does not hang on the place in the word.
    // Spaces and punctuation stay, and a byte that is not UTF-8 comes back as it was.
    const std::vector<Case> cases = {
        {"", ""},
        {"  Élodie  DUPONT, 3 rue ", "  elodie  dupont, 3 rue "},
        {"ÀÁÂÃÄÅàáâãäåÆæÇç", "aaaaaaaaaaaaaeaecc"},
        {"ÈÉÊËèéêëÌÍÎÏìíîïÑñ", "eeeeeeeeiiiiiiiinn"},
        {"ÒÓÔÕÖØòóôõöøÙÚÛÜùúûü", "oooooooooooouuuuuuuu"},
        {"ÝýÿŸßŒœ", "yyyyssoeoe"},
        {"Ð Þ ð þ × ÷", "ð þ ð þ × ÷"},
        {"ΣΑΣ Ωμέγα", "σασ ωμέγα"},
        {"İ", "i\xCC\x87"},  // one character lowers to two
        {"¿Qué? ¡Sí! «N°»", "¿que? ¡si! «n°»"},
        {"Ł Ź Ć", "ł ź ć"},
        {"a\xFF", "a\xFF"},
    };
    for (const auto& c : cases) EXPECT_EQ(fold_text(c.in), c.out) << c.in;
}

// The fold in one pass with the UTF-8 check answers as the check and the fold apart: on every ASCII
// character in runs of eight and in shorter tails, on the letters, on each form of a text that is not UTF-8,
// and after what the buffer already holds.
TEST(FoldText, OnePassAgreesWithTheCheckAndTheFold) {
    std::string every_ascii;
    // Starts at 0, so the text holds a NUL byte; push_back keeps it, where building from a C
    // string would stop there.
    for (int c = 0; c < 128; ++c) every_ascii.push_back(static_cast<char>(c));
    // Some lengths are chosen for work in runs of eight. substr(1, 77) is nine runs and a tail of
    // five, shifted by one character. "@AZ[`az{" is exactly one run, made of the ends of both
    // letter ranges and the characters just outside them. "12345678\xC3\x89" puts an É right after
    // a full run, and "ABCDEFGH\xC3(" puts a broken one there.
    const std::vector<std::string> cases = {
        "",
        every_ascii,
        every_ascii.substr(1, 77),
        "@AZ[`az{",
        "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789",
        "SAINT-ÉTIENNE 42000 Élodie@Example.ORG",
        "ÀÁÂÃÄÅàáâãäåÆæÇçÐÞ×÷ßŒœŸ",
        "ΣΑΣ Ωμέγα İ Ł",
        "12345678\xC3\x89",
        "\xC3",                 // cut short
        "ABCDEFGH\xC3(",        // a continuation missing
        "\xC0\x80",            // overlong
        "\xE0\x80\xAF",       // overlong
        "\xED\xA0\x80",       // a surrogate
        "\xF4\x90\x80\x80",  // past U+10FFFF
        "\xF8\x88\x80\x80\x80",
        "abc\x80",              // a lone continuation
        "\xFF",
        "\xEF\xBF\xBF\xF0\x9F\x98\x80",  // the last of a plane and an emoji
    };
    for (const std::string& in : cases) {
        // The buffer starts out filled, so a function that overwrites instead of appending fails
        // the comparison.
        std::string out = "kept|";
        const bool valid = append_folded_if_valid(out, in);
        EXPECT_EQ(valid, is_valid_utf8(in)) << in;
        if (valid) EXPECT_EQ(out, "kept|" + fold_text(in)) << in;
        // For a text that is not UTF-8 only the earlier contents are promised: what may stand
        // after them is not checked.
        EXPECT_EQ(out.substr(0, 5), "kept|") << in;
    }
}

TEST_F(StoreTest, TheFoldFunctionInSql) {
    auto store = create_store(path("f.plumet"));
    ASSERT_TRUE(store.has_value());
    // Functions of this kind belong to a connection and not to the file, so the query also shows
    // that create_store has made plumet_fold known on this one. The CAST makes a value of type
    // text whose second byte is not UTF-8.
    auto q = store->conn.prepare(
        "SELECT plumet_fold(NULL), plumet_fold(12), plumet_fold(1.5), plumet_fold(x'00ff'), plumet_fold('Éa'), "
        "plumet_fold(CAST(x'61ff' AS TEXT))");
    ASSERT_TRUE(q && *q->step());
    // NULL, an integer, a real and a blob each give an empty text. The type is checked as well,
    // because reading a NULL as text could look just as empty.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(q->column_type(i), SQLITE_TEXT) << i;
        EXPECT_EQ(q->text(i), "") << i;
    }
    EXPECT_EQ(q->text(4), "ea");
    // This differs from fold_text, which gives back "a\xFF" unchanged in the test above.
    EXPECT_EQ(q->text(5), "") << "text that is not UTF-8 folds to nothing";
}

}  // namespace
}  // namespace plumet
