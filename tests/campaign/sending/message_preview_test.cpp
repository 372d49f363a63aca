// The recipient preview through its operation, on a real campaign (columns Nom and Prénom) in a temporary work
// folder: the navigation over the grid's current view, the message as each recipient receives it, and the
// failures; the send-date fields at a fixed moment through the function itself.
#include "campaign/sending/message_preview.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "campaign/message/merge_fields.h"
#include "campaign/message/sms_text.h"
#include "support/work_folder_fixture.h"

namespace plumet {
namespace {

using namespace std::chrono_literals;

// Three recipients cover the three kinds of number: French, Belgian and unreadable. Nom is stored
// in c1 and Prénom in c2. Most steps go through the JSON operations, as a caller would, while exec
// changes cells directly in the campaign. The base SetUp has to run first, because add_rows and
// exec need the campaign it prepares.
class MessagePreviewTest : public test_support::WorkFolderTest {
protected:
    void SetUp() override {
        WorkFolderTest::SetUp();
        ids_ = add_rows({{"06 00 00 00 01", "Dupont"}, {"+32 470 00 00 02", "Martin"}, {"pas un numéro", "Zola"}});
        // The two updates below index ids_, so a short list must stop the set-up here.
        ASSERT_EQ(ids_.size(), 3u);
        exec("UPDATE recipients SET c2 = 'Anne' WHERE id = " + std::to_string(ids_[0]));
        // This cell holds the text of a merge field, to show that a value put into a message is
        // not filled in a second time. Martin's c2 is left unset, which the function test relies
        // on.
        exec("UPDATE recipients SET c2 = '{{Nom}}' WHERE id = " + std::to_string(ids_[2]));
    }
    void set_message(const json::Value& message) {
        const json::Value r = answer("message_set", json::Value{{"message", message}});
        ASSERT_TRUE(r.contains("message")) << r.dump();
    }
    // Takes a JSON value and passes it on untouched, so that a test can send an index too large
    // for an int.
    json::Value preview(json::Value index) { return answer("message_preview", json::Value{{"index", index}}); }
    void view(const json::Value& spec) {
        const json::Value r = answer("view_set", json::Value{{"spec", spec}});
        ASSERT_FALSE(r.is_string()) << r.dump();
    }
    // Row ids in the order of insertion: Dupont, Martin, Zola. They stay valid when the view is
    // sorted or filtered, unlike an index.
    std::vector<std::int64_t> ids_;
};

TEST_F(MessagePreviewTest, TheIndexMovesOverTheCurrentViewAndStopsAtItsLastRow) {
    set_message(json::Value{{"text", "Bonjour {{Nom}}"}});
    // An index past the end answers with the last row and reports that row's own index: 7 gives 2.
    // The value 1u << 31 is one above the largest signed 32-bit number, so narrowing it would turn
    // it negative instead of stopping at 2.
    const std::vector<std::tuple<json::Value, std::uint64_t, std::string>> cases = {
        {0, 0, "Dupont"}, {1, 1, "Martin"}, {2, 2, "Zola"}, {7, 2, "Zola"}, {json::Value(1u << 31), 2, "Zola"}};
    for (const auto& [asked, index, name] : cases) {
        const json::Value p = preview(asked);
        ASSERT_TRUE(p.is_object()) << p.dump();
        EXPECT_EQ(p["index"], index) << asked;
        EXPECT_EQ(p["total"], 3) << asked;
        EXPECT_EQ(p["text"], "Bonjour " + name) << asked;
    }

    view(json::Value::parse(R"({"sortBy": "c1", "sortAsc": false})"));
    EXPECT_EQ(preview(0)["text"], "Bonjour Zola") << "the view's order";
    // Only Martin matches, so index 5 falls back to 0, the last row of a view of one. The small
    // letters of the search also find the capital M.
    view(json::Value::parse(R"({"search": "mart"})"));
    const json::Value one = preview(5);
    EXPECT_EQ(one["total"], 1);
    EXPECT_EQ(one["index"], 0);
    EXPECT_EQ(one["rowId"], ids_[1]);
    view(json::Value::parse(R"({"search": "personne"})"));
    EXPECT_EQ(preview(0), json::Value(nullptr)) << "an empty view";

    // An empty spec brings all the rows back. The row is then deleted by SQL without making the
    // view again, so the view still lists an id that has no recipient, and the answer is null as
    // for an empty view.
    view(json::Value::object());
    exec("DELETE FROM recipients WHERE id = " + std::to_string(ids_[0]));
    EXPECT_EQ(preview(0), json::Value(nullptr)) << "a row gone since the view was made";
    // A negative index is refused as a bad parameter; it is not brought back to 0.
    EXPECT_EQ(error_of("message_preview", json::Value{{"index", -1}}).rfind("Paramètres invalides : ", 0), 0u);
}

TEST_F(MessagePreviewTest, EachRecipientSeesItsOwnMessageSenderAndUnfilledFields) {
    // The new column is the third, which is why the next statement fills c3.
    ASSERT_TRUE(answer("column_add", json::Value{{"label", "Magasin"}}).is_object());
    exec("UPDATE recipients SET c3 = 'Lyon'");
    // { prénom } checks that spaces and case don't matter. Unknown and empty fields stay in the
    // text exactly as typed, spaces included.
    set_message(json::Value{{"sender", "{{Magasin}}"},
                            {"text", "Bonjour {{ prénom }} {{Inconnu}} {{ Inconnu }} {{}} {{ }} tel {{phone}}"}});

    const json::Value french = preview(0);
    const std::string french_text = "Bonjour Anne {{Inconnu}} {{ Inconnu }} {{}} {{ }} tel +33600000001\nSTOP au 36111";
    // The whole object is compared, so a key added to the answer fails here too. The analysis is
    // that of the final text, with the values filled in and the mention added. Inconnu is listed
    // once although it is written twice, and the empty fields are not listed.
    EXPECT_EQ(french, json::Value({{"index", 0}, {"total", 3}, {"rowId", ids_[0]}, {"phone", "06 00 00 00 01"},
                                   {"msisdn", "33600000001"}, {"country", "FR"}, {"state", "ok"}, {"sender", "Lyon"},
                                   {"text", french_text},
                                   {"analysis", serialize_sms_stats(analyze_sms(french_text, SmsEncoding::Auto))},
                                   {"unknown", {"Inconnu"}}}))
        << french.dump();

    // The mention follows the recipient's country: this one gets an address where the French one
    // gets a short number.
    const json::Value belgian = preview(1);
    EXPECT_TRUE(belgian["text"].get<std::string>().ends_with("+32470000002\nSTOP: " + std::string(opt_out_address())))
        << belgian.dump();
    EXPECT_EQ(belgian["unknown"], json::Value({"Inconnu"}));

    // Without a readable number there is no value for {{phone}}, so it joins the unknown fields.
    // Nom is listed as well, although it is a column, because the cell of Prénom put a literal
    // {{Nom}} into the text.
    const json::Value unreadable = preview(2);
    EXPECT_EQ(unreadable["msisdn"], "");
    EXPECT_EQ(unreadable["state"], "invalid");
    EXPECT_EQ(unreadable["text"].get<std::string>().substr(0, 12), "Bonjour {{No")
        << "a cell holding a merge field is put in as it is";
    EXPECT_EQ(unreadable["unknown"], json::Value({"Inconnu", "Nom", "phone"})) << unreadable.dump();

    set_message(json::Value{{"text", "Bonjour"}, {"encoding", "gsm"}});
    const json::Value plain = preview(0);
    EXPECT_EQ(plain["sender"], "") << "no sender: the short number";
    EXPECT_EQ(plain["text"], "Bonjour") << "no sender, no mention";
    EXPECT_EQ(plain["analysis"]["encoding"], "gsm");
}

TEST_F(MessagePreviewTest, FunctionsAndSendDatesAreComputedForThePreviewedRecipient) {
    // The rule looks at c2, which is filled for Anne and unset for Martin, so the two recipients
    // take different branches. The fields inside the chosen branch are filled in as well.
    ASSERT_TRUE(answer("functions_set", json::Value::parse(R"({"functions": [{"name": "Salut",
        "rules": [{"field": "c2", "op": "not_empty", "value": ""}], "ifTrue": "Chère {{Prénom}}",
        "ifFalse": "Bonjour {{Nom}}"}]})")).is_object());
    set_message(json::Value{{"text", "{{Salut}}, le {{date d'envoi}} à {{Heure d'envoi}}"}, {"strategy", "notification"}});
    // 10:15 UTC with an offset of one hour is 11:15 for the workstation, the time both texts must
    // show.
    const SendMoment moment{std::chrono::sys_days{std::chrono::year{2026} / 3 / 7} + 10h + 15min, 1h};
    const std::vector<std::string> expected = {"Chère Anne, le 07/03/2026 à 11:15", "Bonjour Martin, le 07/03/2026 à 11:15"};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Calls the function directly, because the request of the operation carries an index and
        // no moment.
        auto p = with_document([&](OpenDocument& doc) { return preview_message(doc.store, i, moment); });
        ASSERT_TRUE(p.has_value()) << p.error();
        // There are two levels to check: the outer one holds an error, the inner one is empty when
        // there is no recipient to show.
        ASSERT_TRUE(p->has_value());
        EXPECT_EQ((*p)->text, expected[i]);
        EXPECT_TRUE((*p)->unknown.empty());
    }

    // Saving clears the dirty flag first; otherwise a change made by the preview could not be told
    // from the earlier edits.
    save_to_file();
    ASSERT_EQ(answer("doc_info")["dirty"], false);
    // Only the first 14 bytes are compared, since the date and time that follow are not fixed
    // here.
    EXPECT_EQ(preview(1)["text"].get<std::string>().substr(0, 14), "Bonjour Martin");
    EXPECT_EQ(answer("doc_info")["dirty"], false) << "a preview changes nothing in the document";
}

TEST_F(MessagePreviewTest, WithoutCampaignOrWithAnUnreadableOneTheAnswerIsItsError) {
    // A campaign that is open but damaged and one that is closed give different errors. The table
    // has to be dropped while the campaign is still open.
    exec("DROP TABLE columns");
    EXPECT_TRUE(error_of("message_preview", json::Value{{"index", 0}}).starts_with("Erreur du fichier de campagne : "));
    close_campaign();
    EXPECT_EQ(error_of("message_preview", json::Value{{"index", 0}}), "Aucune campagne ouverte.");
}

}  // namespace
}  // namespace plumet
