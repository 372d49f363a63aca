// The recipient points of the checklist on documents made by the tests: who is retained and why the others
// are not, invalid numbers, duplicates, French landlines and the list's source, in French and in English.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "campaign/store/linked_settings.h"
#include "support/checklist_documents.h"

namespace plumet {
namespace {

using test_support::ChecklistDocument;
using test_support::PointCase;

// Links the document to a list, for the rows that test the "source" point. The date shown is
// last_sync when there is one, otherwise linked_at. An ISO time such as 2025-03-04T10:00:00Z reads
// 04/03/2025 in French and 03/04/2025 in English, while "2025-3-4" and the impossible 30 February
// are shown as they were stored.
void link_list(ChecklistDocument& d, const std::string& linked_at, std::optional<std::string> last_sync) {
    ListSource link;
    link.label = "Adhérents";
    SourceCsv csv;
    csv.path = "/tmp/adherents.csv";
    link.origin = FileOrigin{csv};
    link.linked_at = linked_at;
    link.last_sync = std::move(last_sync);
    // ASSERT_TRUE needs a function that returns void, and on failure it leaves this helper only:
    // the row that called it goes on and then fails on its expected line.
    ASSERT_TRUE(set_list_source(d.store(), link).has_value());
}

TEST(RecipientItems, EachPointInBothLanguages) {
    // Shared by two rows, so that the "recipients" and "invalid" points are judged on the same
    // document.
    const auto invalid_and_blocked = [](ChecklistDocument& d) {
        d.add({"12", "34"});
        d.add_mobiles(1);
        // Runs after both additions and reaches only the readable number, because "12" and "34" do
        // not have number_ok = 1. The result is 2 invalid and 1 blocked, with nobody left to
        // retain.
        d.exec("UPDATE recipients SET block_reason = 'blacklist' WHERE number_ok = 1");
    };
    // A row gives its name, the steps that prepare the document, the id of a point, then its
    // expected line in French and in English. A line starts with the level and the target in
    // brackets, then the summary, then the details, each after " | ". A lone "-" is expected where
    // the checklist has nothing to say on that point.
    test_support::expect_point_lines({
        {"an empty list", [](ChecklistDocument&) {}, "recipients",
         "error [recipients/import] La liste est vide : importez vos destinataires (page Destinataires, « Importer »).",
         "error [recipients/import] The list is empty: import your recipients (Recipients page, “Import”)."},
        {"three recipients already sent",
         [](ChecklistDocument& d) {
             d.add_mobiles(3);
             // With no WHERE clause the three recipients are all marked, so nothing is left to
             // send and the point is an info, not the error of a list without usable numbers.
             d.exec("UPDATE recipients SET sent_marked_at = '2026-01-01T10:00:00Z'");
         },
         "recipients", "info [/] Rien de plus à envoyer : 3 destinataires ont déjà reçu la campagne.",
         "info [/] Nothing more to send: 3 recipients already received the campaign."},
        {"one recipient already sent",
         [](ChecklistDocument& d) {
             d.add_mobiles(1);
             d.exec("UPDATE recipients SET sent_marked_at = '2026-01-01T10:00:00Z'");
         },
         "recipients", "info [/] Rien de plus à envoyer : 1 destinataire a déjà reçu la campagne.",
         "info [/] Nothing more to send: 1 recipient already received the campaign."},
        {"the only number is unreadable", [](ChecklistDocument& d) { d.add({"12"}); }, "recipients",
         "error [recipients/] Pas encore de numéro valide : saisissez ou corrigez le numéro de téléphone (page "
         "Destinataires).",
         "error [recipients/] No valid number yet: enter or correct the phone number (Recipients page)."},
        {"...and the invalid point leaves it to the first", [](ChecklistDocument& d) { d.add({"12"}); }, "invalid", "-",
         "-"},
        {"two unreadable numbers", [](ChecklistDocument& d) { d.add({"12", "34"}); }, "recipients",
         "error [recipients/] Aucun numéro valide dans la liste : saisissez ou corrigez les numéros de téléphone (page "
         "Destinataires).",
         "error [recipients/] No valid number in the list: enter or correct the phone numbers (Recipients page)."},
        {"invalid and blocked numbers, nobody retained",
         invalid_and_blocked,
         "recipients",
         "error [/] Aucun destinataire de la liste ne peut recevoir le message : 2 numéros invalides, 1 désabonnés "
         "(STOP) ou NPAI. | 2 numéros invalides | 1 désabonnés (STOP) ou NPAI",
         "error [/] No recipient of the list can receive the message: 2 invalid numbers, 1 unsubscribed (STOP) or "
         "invalid (NPAI). | 2 invalid numbers | 1 unsubscribed (STOP) or invalid (NPAI)"},
        {"...with the invalid point in the plural",
         invalid_and_blocked,
         "invalid",
         "warn [invalid/clean] 2 numéros invalides : ils ne recevront rien. Pour les corriger ou les retirer : "
         "Destinataires, « Vérifier / nettoyer ».",
         "warn [invalid/clean] 2 invalid numbers: they will receive nothing. To correct or remove them: Recipients, "
         "“Check / clean”."},
        {"filters that retain nobody",
         [](ChecklistDocument& d) {
             d.add_mobiles(2);
             // Neither of the two mobiles is given colour 4, so the filter keeps 0 of 2. Both
             // numbers are valid and unsent, which is why the error points to the filters and not
             // to the list.
             d.setting("filters", json::Value{{"colors", {4}}});
         },
         "recipients",
         "error [send/filters] Aucun destinataire n'est retenu par les filtres actuels : assouplissez-les dans Filtres "
         "& envoi.",
         "error [send/filters] The current filters retain no recipient: loosen them in Filters & sending."},
        {"retained recipients with every other reason once",
         [](ChecklistDocument& d) {
             // The document ends up with 6 rows, and each is counted once: 2 retained, 1 invalid,
             // 1 duplicate, 1 already sent and 1 left out by the filters. A change to one of these
             // steps shifts the other counts.
             d.add_mobiles(4);
             // The first number repeats one made by add_mobiles and becomes the duplicate; "12" is
             // the invalid one.
             d.add({"+33610000001", "12"});
             // The stored number has no leading "+", so the condition is written without it.
             d.exec("UPDATE recipients SET sent_marked_at = '2026-01-01T10:00:00Z' WHERE msisdn = '33610000004'");
             // Numbers 1, 2 and 3 are still eligible at this point; a limit of 2 leaves one of
             // them out.
             d.setting("filters", json::Value{{"limit", 2}});
         },
         "recipients",
         "ok [send/] 2 destinataires | 1 numéro invalide | 1 doublon | 1 déjà envoyé | 1 écarté par les filtres",
         "ok [send/] 2 recipients | 1 invalid number | 1 duplicate | 1 already sent | 1 left out by the filters"},
        {"one invalid number among retained ones",
         [](ChecklistDocument& d) {
             d.add_mobiles(2);
             d.add({"12"});
         },
         "invalid",
         "warn [invalid/clean] 1 numéro invalide : il ne recevra rien. Pour le corriger ou le retirer : Destinataires, "
         "« Vérifier / nettoyer ».",
         "warn [invalid/clean] 1 invalid number: it will receive nothing. To correct or remove it: Recipients, “Check "
         "/ clean”."},
        {"a duplicate", [](ChecklistDocument& d) { d.add({"+33610000001", "+33610000001"}); }, "duplicates",
         "info [recipients/] 1 doublon écarté : un seul SMS par numéro.",
         "info [recipients/] 1 duplicate left out: a single SMS per number."},
        {"duplicates allowed",
         [](ChecklistDocument& d) {
             // Of two identical rows the first is kept, so the count is 1 duplicate and not 2.
             d.add({"+33610000001", "+33610000001"});
             d.setting("filters", json::Value{{"allowDuplicates", true}});
         },
         "duplicates", "-", "-"},
        {"no landline", [](ChecklistDocument& d) { d.add_mobiles(2); }, "landlines", "-", "-"},
        {"a landline reached by a voice call", [](ChecklistDocument& d) { d.add({"+33123456789"}); }, "landlines",
         "info [message/vocalization] 1 numéro de fixe en France métropolitaine : il recevra le message en appel "
         "vocal.",
         "info [message/vocalization] 1 landline number in mainland France: it will receive the message as a voice "
         "call."},
        {"two landlines without the voice call",
         [](ChecklistDocument& d) {
             // The two numbers differ in their last digit, so neither is set aside as a duplicate
             // and the count stays at 2.
             d.add({"+33123456789", "+33123456780"});
             Message m;
             m.text = "Bonjour";
             // Turned off explicitly: the row before sets no message and still expects the voice
             // call. Without it the landlines get nothing, and the point goes from info to warn.
             m.vocalization = false;
             d.message(m);
         },
         "landlines",
         "warn [message/vocalization] 2 numéros de fixes en France métropolitaine : ils ne recevront rien. Pour les "
         "joindre en appel vocal, cochez « Appel vocal pour les numéros fixes français » (page Message).",
         "warn [message/vocalization] 2 landline numbers in mainland France: they will receive nothing. To reach them "
         "by voice call, tick “Voice call for French landlines” (Message page)."},
        {"a list linked and synchronised", [](ChecklistDocument& d) { link_list(d, "2025-01-01T00:00:00Z", "2025-03-04T10:00:00Z"); },
         "source", "info [recipients/] Liste reliée à « Adhérents » (mise à jour : 04/03/2025).",
         "info [recipients/] List linked to “Adhérents” (updated: 03/04/2025)."},
        {"a list linked, a short date", [](ChecklistDocument& d) { link_list(d, "2025-3-4", std::nullopt); }, "source",
         "info [recipients/] Liste reliée à « Adhérents » (mise à jour : 2025-3-4).",
         "info [recipients/] List linked to “Adhérents” (updated: 2025-3-4)."},
        {"a list linked, a date that does not exist", [](ChecklistDocument& d) { link_list(d, "2025-02-30T10:00:00Z", std::nullopt); },
         "source", "info [recipients/] Liste reliée à « Adhérents » (mise à jour : 2025-02-30T10:00:00Z).",
         "info [recipients/] List linked to “Adhérents” (updated: 2025-02-30T10:00:00Z)."},
    });
}

TEST(RecipientItems, AnEmptyListHasOnlyTheFirstRecipientPoint) {
    ChecklistDocument d;
    // No account answers and no planned time are given, and the current time is fixed, so the
    // result does not depend on the day the test runs.
    const std::vector<ChecklistItem> items = build_checklist(d.facts(), {}, std::nullopt, ChecklistDocument::kMonday10Paris);
    std::vector<std::string> recipients;
    // Collects the whole group instead of looking up known ids, so a point added to an empty list
    // by mistake would show up in the comparison.
    for (const ChecklistItem& item : items)
        if (item.group == "Destinataires") recipients.push_back(item.id);
    EXPECT_EQ(recipients, std::vector<std::string>{"recipients"});
}

// Fills the context by hand, which avoids inserting over a thousand recipients. The counts need
// not agree with each other (2,500 duplicates for a total of 1,234), since only the wording of the
// summaries is compared.
TEST(RecipientItems, LargeCountsAreGroupedByThousands) {
    ChecklistContext c;
    c.counts.total = 1234;
    c.selection.selected = 1234;
    c.counts.duplicate = 2500;
    // The summaries are written in the language in force when build_checklist runs, so the
    // language is set first and the items are built again after each change.
    set_interface_language(Language::French);
    auto items = build_checklist(c, {}, std::nullopt, ChecklistDocument::kMonday10Paris);
    // The escape takes exactly four hexadecimal digits, so this reads as a narrow no-break space
    // followed by 234. An ordinary space in its place would fail the comparison.
    EXPECT_EQ(test_support::find_point(items, "recipients")->summary, "1\u202F234 destinataires");
    EXPECT_EQ(test_support::find_point(items, "duplicates")->summary, "2\u202F500 doublons écartés : un seul SMS par numéro.");
    set_interface_language(Language::English);
    items = build_checklist(c, {}, std::nullopt, ChecklistDocument::kMonday10Paris);
    EXPECT_EQ(test_support::find_point(items, "recipients")->summary, "1,234 recipients");
    // The language is shared by the whole test program; French is put back for the tests that run
    // afterwards.
    set_interface_language(Language::French);
}

}  // namespace
}  // namespace plumet
