// The checklist as a whole: the facts read from a document, the order of the points, their groups and labels
// in the interface language, their JSON form, and the warnings and errors handed to the steps.
#include "campaign/checklist/checklist.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "campaign/checklist/checklist_items.h"
#include "support/checklist_documents.h"
#include "support/messages.h"

namespace plumet {
namespace {

using test_support::ChecklistDocument;
using test_support::message_of;

// The figures add up over six rows: three mobiles, one recipient without first name or city, an
// invalid "12" and a repeat of the first mobile. Taking away the invalid one and the duplicate
// leaves 4 retained, which is also the number of destination counts and of rows handed back.
TEST(RunChecklist, FactsOfADocument) {
    ChecklistDocument d;
    d.message(message_of("ATELIER", "Bonjour {{Prénom}} {{Ville}} {{Inconnu}}", "auto", "commercial"));
    d.add_mobiles(3);
    d.add({"+33610000009"}, "N", "", "");
    d.add({"+33610000001", "12"});
    // The newer test, id 2, ended in error, so the text must come from id 1. Reading simply the
    // highest id would give "Echec".
    d.exec("INSERT INTO sendings (id, kind, campaign_name, status, requested_at, nb_requested, snapshot) VALUES "
           "(1, 'test', 'n', 'sent', 't', 1, '{\"text\": \"Avant\"}'), (2, 'test', 'n', 'error', 't', 1, "
           "'{\"text\": \"Echec\"}')");
    std::vector<SendRow> rows;
    // The reading has two options: the flag asks for the destination counts needed to price the
    // sending, and the pointer receives the retained rows. The pointer may be null, as in the
    // second call.
    auto c = run_checklist(d.store(), ChecklistReading{true, &rows});
    ASSERT_TRUE(c.has_value()) << c.error();
    EXPECT_EQ(c->selection.selected, 4);
    EXPECT_EQ(c->selection.invalid, 1);
    EXPECT_EQ(c->selection.duplicate, 1);
    EXPECT_EQ(c->counts.total, 6);
    EXPECT_EQ(c->counts.duplicate, 1);
    EXPECT_EQ(c->empty_fields, (std::vector<EmptyField>{{"Prénom", 1}, {"Ville", 1}}));
    EXPECT_EQ(c->unknown_fields, std::vector<std::string>{"Inconnu"});
    EXPECT_EQ(c->last_test_text, "Avant") << "a failed test does not count";
    EXPECT_EQ(c->destination_counts.size(), 4u);
    EXPECT_EQ(rows.size(), 4u);
    EXPECT_FALSE(c->list_link.has_value());

    auto without = run_checklist(d.store(), ChecklistReading{false, nullptr});
    ASSERT_TRUE(without.has_value());
    EXPECT_TRUE(without->destination_counts.empty()) << "nothing to price offline";

    // With the table gone the call gives an error and not a checklist of zeros, which could pass
    // for an empty list.
    d.exec("DROP TABLE recipients");
    EXPECT_FALSE(run_checklist(d.store()).has_value()) << "a failing read ends the run";
}

// Only a JSON text under "text" in the newest test's snapshot is the tested text: a number, a flag or anything
// else there tells nothing, so a message "5" is not told it was tested by a snapshot holding the number 5.
TEST(RunChecklist, TheNewestTestTextIsAJsonTextOnly) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {R"({"text": "5"})", "5"},    {R"({"text": 5})", std::nullopt},     {R"({"text": true})", std::nullopt},
        {R"({"text": 1.5})", std::nullopt}, {R"({"text": null})", std::nullopt}, {R"({"text": ["5"]})", std::nullopt},
        {R"({"sender": "X"})", std::nullopt},
    };
    for (const auto& [snapshot, expected] : cases) {
        // A new document for each case, because the inserted sendings always use ids 1 and 2.
        ChecklistDocument d;
        d.message(message_of(std::nullopt, "5", "auto", "notification"));
        d.add_mobiles(1);
        // The older test holds a perfectly usable "Avant". When the newest snapshot tells nothing,
        // the expected result is still no text: the reading does not fall back to an earlier test.
        d.exec("INSERT INTO sendings (id, kind, campaign_name, status, requested_at, nb_requested, snapshot) VALUES "
               "(1, 'test', 'n', 'sent', 't', 1, '{\"text\": \"Avant\"}'), (2, 'test', 'n', 'sent', 't', 1, '" +
               snapshot + "')");
        auto c = run_checklist(d.store());
        ASSERT_TRUE(c.has_value()) << c.error();
        EXPECT_EQ(c->last_test_text, expected) << snapshot << ": the newest test row decides";
    }
}

TEST(BuildChecklist, OrderGroupsAndLabelsInTheInterfaceLanguage) {
    // The facts are filled in by hand, without a document, so that as many points as possible
    // appear at once. For instance the single duplicate brings the "duplicates" point and
    // list_link brings "source".
    ChecklistContext c;
    c.message = message_of("ATELIER", "Bonjour https://bit.ly/x", "auto", "commercial");
    c.counts.total = 3;
    c.counts.duplicate = 1;
    c.selection.selected = 2;
    c.selection.invalid = 1;
    c.selection.landlines = 1;
    c.selection.territories.add("FR", 2);
    c.unknown_fields = {"X"};
    c.function_problems = {"Problème."};
    c.list_link = ListLinkFacts{"Fichier", "2026-01-01T00:00:00Z"};
    ChecklistApiAnswers answers;
    answers.user = json::Value::parse(R"({"Credits": 1, "Rates": []})");
    answers.senders = json::Value::parse(R"({"OK": ["ATELIER"]})");
    // A cost that could not be computed still gives its point, at the end of the list, so a failed
    // answer is not the same as an absent one.
    answers.cost = std::unexpected(std::string("échec"));
    c.destination_counts = {{"33610000001", "FR", 1, false}};

    set_interface_language(Language::French);
    const auto items = build_checklist(c, answers, "2026-01-11T10:00:00+01:00", ChecklistDocument::kMonday10Paris);
    std::vector<std::string> order;
    for (const ChecklistItem& item : items) order.push_back(item.id + "/" + item.group + "/" + item.label);
    // Points of one group need not be next to each other: "coverage" belongs to the recipients but
    // comes after "hours". Code that shows the groups has to gather them itself.
    EXPECT_EQ(order, (std::vector<std::string>{
                         "recipients/Destinataires/Destinataires retenus", "invalid/Destinataires/Numéros invalides",
                         "duplicates/Destinataires/Doublons", "landlines/Destinataires/Numéros de fixes",
                         "source/Destinataires/Liste reliée", "length/Message/Longueur",
                         "fields/Message/Champs de fusion", "functions/Message/Fonctions", "links/Message/Liens",
                         "sender/Message/Expéditeur", "stop/Message/Mention STOP", "test/Envoi/SMS de test",
                         "hours/Envoi/Horaires", "coverage/Destinataires/Destinations", "credits/Envoi/Crédit",
                         "cost/Envoi/Calcul du coût par l'API"}));

    // The language is a shared setting and not an argument of build_checklist, so the same facts
    // are built a second time. Groups and labels change with it, while the order stays.
    set_interface_language(Language::English);
    const auto english = build_checklist(c, answers, "2026-01-11T10:00:00+01:00", ChecklistDocument::kMonday10Paris);
    order.clear();
    for (const ChecklistItem& item : english) order.push_back(item.group + "/" + item.label);
    EXPECT_EQ(order, (std::vector<std::string>{
                         "Recipients/Recipients retained", "Recipients/Invalid numbers", "Recipients/Duplicates",
                         "Recipients/Landline numbers", "Recipients/Linked list", "Message/Length",
                         "Message/Merge fields", "Message/Functions", "Message/Links", "Message/Sender",
                         "Message/STOP mention", "Sending/Test SMS", "Sending/Hours", "Recipients/Destinations",
                         "Sending/Credit", "Sending/Cost computed by the API"}));

    // In English too each point goes to the step of its group.
    std::vector<std::string> steps;
    for (const ChecklistStep& s : map_items_to_steps(english)) steps.push_back(s.step + ":" + s.id);
    // Only 7 of the 16 points become steps, since those that are merely ok, informative or unknown
    // are left out. The step names stay the same in both languages although the groups they come
    // from are translated.
    EXPECT_EQ(steps, (std::vector<std::string>{"recipients:invalid", "message:fields", "message:functions",
                                               "message:links", "send:test", "send:hours", "recipients:coverage"}));
    // Put back because the setting outlives the test and others expect French texts.
    set_interface_language(Language::French);
}

// A text of blanks counts as empty. The "text" point then takes the place of "length", and even
// the forced Unicode encoding brings no point of its own.
TEST(BuildChecklist, AnEmptyTextHasNeitherLengthNorEncoding) {
    ChecklistContext c;
    c.message = message_of(std::nullopt, " ", "unicode", "notification");
    std::vector<std::string> ids;
    for (const ChecklistItem& item : build_checklist(c, {}, std::nullopt, ChecklistDocument::kMonday10Paris))
        ids.push_back(item.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"recipients", "text", "sender", "strategy", "test", "credits"}));
}

// The two optional fields are written as null and not left out, and an empty details list as [],
// so a reader of the JSON finds the same keys in each record.
TEST(ChecklistRecords, AbsentFixAndShowAreWrittenAsNull) {
    const ChecklistItem item = make_item("test", "Envoi", "SMS de test", ChecklistStatus::ok, "Bien.");
    EXPECT_EQ(json::to_value(item), json::Value::parse(R"({"id": "test", "group": "Envoi", "label": "SMS de test",
        "status": "ok", "summary": "Bien.", "details": [], "fix": null, "show": null})"));
    const ChecklistStep step{"send", "test", ChecklistStatus::warn, "Pas de test.", "test", std::nullopt};
    EXPECT_EQ(json::to_value(step), json::Value::parse(R"({"step": "send", "id": "test", "status": "warn",
        "summary": "Pas de test.", "fix": "test", "show": null})"));
}

// One number is invalid, no test was sent, and the clock is set a day before Monday, on a Sunday.
// No sending time is given, so the hours are judged on that clock.
TEST(ComputeSteps, TheWarningsAndErrorsOfTheOfflineChecklist) {
    ChecklistDocument d;
    d.message(message_of("ATELIER", "Bonjour", "auto", "commercial"));
    d.add({"12", "+33612345678"});
    const ChecklistContext c = d.facts();
    const auto items = build_checklist(c, {}, std::nullopt, ChecklistDocument::kMonday10Paris - std::chrono::hours(24));
    const auto steps = compute_steps(c, ChecklistDocument::kMonday10Paris - std::chrono::hours(24));
    // compute_steps must agree with the full checklist built without any API answer, since both
    // describe the same offline state.
    EXPECT_EQ(steps, map_items_to_steps(items));
    std::vector<std::string> ids;
    for (const ChecklistStep& s : steps) ids.push_back(s.step + ":" + s.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"recipients:invalid", "send:test", "send:hours"}))
        << "the unknown sender and credit are no warnings";
}

// French takes the singular for 0, 1 and -1, English for 1 alone. The exact rule takes it for 1
// alone whatever the language, hence a single column for it and a check under each language.
TEST(PluralRules, LanguageAndExact) {
    struct Case {
        std::int64_t n;
        bool language_fr, language_en, exact;
    };
    const std::vector<Case> cases = {
        {0, true, false, false}, {1, true, true, true}, {-1, true, false, false}, {2, false, false, false}};
    for (const Case& c : cases) {
        set_interface_language(Language::French);
        EXPECT_EQ(takes_singular(PluralRule::ByLanguage, c.n), c.language_fr) << c.n;
        EXPECT_EQ(takes_singular(PluralRule::Exact, c.n), c.exact) << c.n;
        set_interface_language(Language::English);
        EXPECT_EQ(takes_singular(PluralRule::ByLanguage, c.n), c.language_en) << c.n;
        EXPECT_EQ(takes_singular(PluralRule::Exact, c.n), c.exact) << c.n;
    }
    set_interface_language(Language::French);
}

}  // namespace
}  // namespace plumet
