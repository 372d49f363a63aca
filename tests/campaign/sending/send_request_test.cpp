// The send request: bodies checked against the golden files of tests/fixtures/sending (a real planned
// request with a sender, merge functions, value forms and send dates; a test request without sender), the
// duplicates flag read from the send filters, and the web API's answer read back to the rows' tokens.
#include "campaign/sending/send_request.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "campaign/store/document_data.h"
#include "campaign/store/merge_document.h"
#include "support/store_fixture.h"

namespace plumet {
namespace {

// The fixture path starts from the PLUMET_SOURCE_DIR macro, not from the directory the test is run
// in. A file that can't be opened leaves the text empty, so the failure then shows at the parse or
// in the comparison rather than here.
json::Value golden(const std::string& name) {
    std::ifstream in(std::string(PLUMET_SOURCE_DIR) + "/tests/fixtures/sending/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return json::Value::parse(text.str());
}

class SendRequestTest : public test_support::CampaignTest {
protected:
    // The order of the labels fixes the columns: Nom is c1, Prénom is c2 and Ville is c3, which
    // the SQL fragments and the rule on "c1" below rely on.
    std::vector<std::string> labels() const override { return {"Nom", "Prénom", "Ville"}; }

    // An ASSERT in a helper returns from the helper only, so a failed save is reported but the
    // calling test goes on.
    void store_message(const Message& m) { ASSERT_TRUE(save_message(store_, m).has_value()); }
    // The streamed error() is evaluated only when the expectation fails, which matters because
    // error() may not be called on a result that holds a value. After a failure the test continues
    // with empty prepared functions.
    PreparedFunctions prepare(const std::string& text) {
        StoreMergeDocument document(store_);
        auto prepared = evaluate_functions(document, text, std::nullopt);
        EXPECT_TRUE(prepared.has_value()) << prepared.error();
        return prepared.value_or(PreparedFunctions{});
    }
    // Takes the text from the message stored in the document to evaluate its functions, then hands
    // those to the builder. A test therefore stores its message, and the settings it depends on,
    // before calling this.
    json::Value body(std::span<const SendRow> rows, std::string_view name, bool test,
                     std::optional<std::string_view> at) {
        const PreparedFunctions prepared = prepare(load_message(store_)->text);
        auto b = build_send_request(store_, rows, name, test, at, prepared);
        EXPECT_TRUE(b.has_value()) << b.error();
        return b.value_or(json::Value());
    }
};

TEST_F(SendRequestTest, ARealPlannedRequestWithASenderFunctionsAndValueForms) {
    // The last two arguments extend the column list and the value list of the insert and must stay
    // in step. Row 2 leaves c2 out, which matches the empty second value given for it in the rows
    // below.
    add_row(1, "33611111111", true, ", c1, c2, c3", ", 'Martin', 'Anne', 'Saint-Étienne'");
    add_row(2, "33622222222", true, ", c1, c3", ", 'Durand', 'Lyon'");
    // The rule's value is in lower case while row 1 holds 'Martin', and ifTrue itself contains a
    // merge field, so the function's result still has a {{Nom}} to deal with.
    ASSERT_TRUE(set_setting(store_, "functions", json::Value::parse(R"([{"name": "Civilité", "rules": [{"field":
        "c1", "op": "equals", "value": "martin"}], "ifTrue": "M. {{Nom}}", "ifFalse": "Madame"}])")).has_value());
    ASSERT_TRUE(set_setting(store_, "filters", json::Value{{"allowDuplicates", true}}).has_value());
    // The text and the campaign name written decomposed: the body has them composed.
    store_message({"ATELIER", "Bonjour {{prénom}}, {{Civilité}} a\u0300 {{url:Ville}} le {{Date d'envoi}}",
                   "unicode", "notification", true, false});
    const std::vector<SendRow> rows = {{1, "d1", "33611111111", "FR", {"Martin", "Anne", "Saint-Étienne"}},
                                       {2, "d2", "33622222222", "FR", {"Durand", "", "Lyon"}}};
    // The send moment is fixed so that the expected date doesn't follow the day of the run. Noon
    // UTC also falls on 14 March in local times from UTC-12 to UTC+11.
    EXPECT_EQ(body(rows, "Soire\u0301e", false, "2025-03-14T12:00:00Z"), golden("real_scheduled_request.json"));
}

TEST_F(SendRequestTest, ATestRequestWithoutSenderAllowsDuplicatesAndHasNoSendTime) {
    // The stored flag is false while the test request is to allow duplicates, so the flag in the
    // body can't have come from the filters.
    ASSERT_TRUE(set_setting(store_, "filters", json::Value{{"allowDuplicates", false}}).has_value());
    store_message({std::nullopt, "Code {{Nom}}", "auto", "commercial", true, true});
    // A test row belongs to no recipient of the document, hence no id; its token is what ties the
    // answer back to it.
    const std::vector<SendRow> rows = {{std::nullopt, "t1", "33699999999", "FR", {"Martin", "Anne", "Lyon"}}};
    EXPECT_EQ(body(rows, "Essai", true, std::nullopt), golden("test_request.json"));
}

TEST_F(SendRequestTest, TheDuplicatesFlagAndTheSendMomentOfARealRequest) {
    store_message({std::nullopt, "Le {{Date d'envoi}}", "auto", "commercial", false, true});
    const std::vector<SendRow> rows = {{1, "d1", "33611111111", "FR", {"Martin"}}};  // fewer values than columns
    json::Value none = body(rows, "C", false, std::nullopt);
    EXPECT_EQ(none["Options"]["AllowDuplicates"], false) << "no filters";
    EXPECT_FALSE(none["Options"].contains("ScheduledDateTime"));
    // Nom is present although the text doesn't use it, while Prénom and Ville, for which the row
    // has no value, are absent. The equality is exact, so an extra key would fail too.
    EXPECT_EQ(none["Recipients"][0]["MetaData"],
              json::Value({{"Nom", "Martin"}, {"Date d'envoi", send_date_values(send_moment_now()).texts[0]}}))
        << "the current local date";
    // No sender gives no key at all rather than a null one, and the "auto" encoding adds no key
    // either.
    EXPECT_EQ(none["Message"], json::Value({{"Text", "Le {{Date d'envoi}}"}, {"AllowReply", false}}));

    // The stored value is a string where an object is expected: it reads as duplicates not
    // allowed, and the request is still built.
    ASSERT_TRUE(set_setting(store_, "filters", json::Value("tous")).has_value());
    EXPECT_EQ(body(rows, "C", false, std::nullopt)["Options"]["AllowDuplicates"], false) << "unreadable filters";
    EXPECT_EQ(body(rows, "C", false, "demain")["Options"]["ScheduledDateTime"], "demain") << "passed unchanged";

    // Prepared while the settings table still exists, so that the error expected below can only
    // come from build_send_request itself.
    const PreparedFunctions prepared = prepare("");
    exec("DROP TABLE settings");
    // Searching backwards from position 0 matches at the very start only, so this checks the
    // prefix and leaves the database's own wording free.
    EXPECT_EQ(build_send_request(store_, rows, "C", false, std::nullopt, prepared).error().rfind(
                  "Erreur du fichier de campagne : ", 0),
              0u);
    EXPECT_TRUE(build_send_request(store_, rows, "C", true, std::nullopt, prepared).has_value())
        << "a test request reads no filters";
}

// "token phone reason cost" of each result.
std::vector<std::string> results_text(const std::vector<SendRecipientResult>& list) {
    std::vector<std::string> out;
    // A missing reason or cost shows as "-". The cost goes through the JSON writer, which keeps a
    // decimal on whole numbers: 1 is written "1.0".
    for (const SendRecipientResult& r : list)
        out.push_back(r.token + " " + r.phone + " " + r.reason.value_or("-") + " " +
                      (r.cost ? json::Value(*r.cost).dump() : "-"));
    return out;
}

TEST(SendResponse, EntriesAreTiedToTheirRowsByTokenNumberOrDigits) {
    // Rows 2 and 3 share a number, so an entry that carries only that number can't name its row by
    // itself; the order of the entries decides.
    const std::vector<SendRow> rows = {{1, "ta", "33611111111", "FR", {}},
                                       {2, "tb", "33622222222", "FR", {}},
                                       {3, "tc", "33622222222", "FR", {}},  // the same number twice
                                       {4, "td", "33644444444", "FR", {}}};
    // The leading plus signs of an MSISDN are dropped, while a PhoneNumber is kept as written.
    // "zz" is kept though no row has that token, and its cost, a string, reads as none. "06 11"
    // matches no row, even by its digits, and is dropped.
    const json::Value answer = json::Value::parse(R"({
        "SendingId": 123456, "TotalCost": 2,
        "OK": [{"MSISDN": "+33611111111", "Cost": 0.5},
               {"MSISDN": "33622222222", "Cost": 1},
               {"Token": "zz", "PhoneNumber": "+33 6 99", "Cost": "1"}],
        "Invalid": [{"PhoneNumber": "+33 6 44 44 44 44"}, {"MSISDN": "33900000000"}, "x"],
        "Filtered": [{"MSISDN": "++33622222222", "FilteredReason": "STOP"}, {"PhoneNumber": "06 11"}]})");
    // RequestTokens remembers the rows already answered across the three lists: the OK entry of
    // 33622222222 takes "tb", so the Filtered one gets "tc". That is why each parse in these tests
    // is given a new one.
    const SendResponse r = parse_send_response(answer, RequestTokens(rows));
    EXPECT_EQ(r.sending_id, std::optional<std::string>("123456"));
    EXPECT_EQ(r.total_cost, 2.0);
    EXPECT_EQ(results_text(r.ok), (std::vector<std::string>{"ta 33611111111 - 0.5", "tb 33622222222 - 1.0",
                                                            "zz +33 6 99 - -"}));
    EXPECT_EQ(results_text(r.invalid), (std::vector<std::string>{"td +33 6 44 44 44 44 - -"}))
        << "found through its digits; an unknown number and a non-object dropped";
    EXPECT_EQ(results_text(r.filtered), (std::vector<std::string>{"tc 33622222222 STOP -"}))
        << "the second row of a number gets the second entry";
    EXPECT_EQ(r.error, std::nullopt);
    EXPECT_FALSE(r.unconfirmed);

    // The first entry names "tb" by token, so the second, which has only the number, must pass
    // over "tb" and take "tc".
    const json::Value named = json::Value::parse(
        R"({"SendingId": "s", "OK": [{"Token": "tb", "MSISDN": "33622222222"}, {"MSISDN": "33622222222"}]})");
    EXPECT_EQ(results_text(parse_send_response(named, RequestTokens(rows)).ok),
              (std::vector<std::string>{"tb 33622222222 - -", "tc 33622222222 - -"}))
        << "a row answered by its token is not given to a later entry of its number";
}

TEST(SendResponse, MalformedAnswersReadAsEmpty) {
    const std::vector<SendRow> rows = {{1, "ta", "33611111111", "FR", {}}};
    struct Case {
        const char* answer;
        std::optional<std::string> id;
        double cost;
        std::size_t ok;
    };
    // A value of the wrong type counts as absent: an empty or null id, a cost in quotes, an object
    // where a list belongs, a number as MSISDN. The rest of the answer is still read, as in the
    // fourth case, where an entry is kept without a sending id. A numeric id becomes text.
    const std::vector<Case> cases = {
        {R"([1, 2])", std::nullopt, 0, 0},
        {R"("OK")", std::nullopt, 0, 0},
        {R"({"SendingId": "", "TotalCost": "3", "OK": {"MSISDN": "33611111111"}})", std::nullopt, 0, 0},
        {R"({"SendingId": null, "OK": [{"MSISDN": "33611111111"}]})", std::nullopt, 0, 1},
        {R"({"SendingId": 12.5, "TotalCost": 0.25})", "12.5", 0.25, 0},
        {R"({"SendingId": "abc", "OK": [{"MSISDN": 33611111111}]})", "abc", 0, 0},
    };
    for (const Case& c : cases) {
        const SendResponse r = parse_send_response(json::Value::parse(c.answer), RequestTokens(rows));
        EXPECT_EQ(r.sending_id, c.id) << c.answer;
        EXPECT_EQ(r.total_cost, c.cost) << c.answer;
        EXPECT_EQ(r.ok.size(), c.ok) << c.answer;
        EXPECT_TRUE(r.invalid.empty() && r.filtered.empty()) << c.answer;
    }
}

}  // namespace
}  // namespace plumet
