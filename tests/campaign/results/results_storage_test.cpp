// The delivery state of a status record, the sendings a refresh asks about, and the statuses and replies of one
// sending stored: accepted tokens only, labels in the interface language, all or nothing, the saved state kept.
#include "campaign/results/results_storage.h"

#include <gtest/gtest.h>

#include <string>

#include "i18n/i18n.h"
#include "support/store_fixture.h"

namespace plumet {
namespace {

// A record is read in two steps: a StatusState that exactly matches a known lower-case state is
// the answer, otherwise an integer StatusCode decides. In the rows below 10 gives delivered, 30
// gives failed, 0, 20 and 40 give pending, and other values give unknown. So "Delivered" with code
// 10 is delivered through its code, not its text.
TEST(ReadDeliveryState, StateTextFirstThenCodeElseUnknown) {
    struct Case {
        const char* record;
        std::string_view state;
        // May be empty where the record speaks for itself; the failure message prints the record
        // in front of it.
        const char* why;
    };
    const Case cases[] = {
        {R"({"StatusState":"delivered","StatusCode":30})", kDelivered, "the state text wins over the code"},
        {R"({"StatusState":"failed"})", kFailed, "a state without a code"},
        {R"({"StatusState":"Delivered","StatusCode":10})", kDelivered, "another case is no state: the code decides"},
        {R"({"StatusState":"Delivered","StatusCode":11})", kUnknown, "codes between the known ones are unknown"},
        {R"({"StatusState":"cancelled","StatusCode":0})", kPending, "0 is pending"},
        {R"({"StatusCode":20})", kPending, ""},
        {R"({"StatusCode":30})", kFailed, ""},
        {R"({"StatusCode":40})", kPending, ""},
        {R"({"StatusCode":41})", kUnknown, "above 40"},
        {R"({"StatusCode":-10})", kUnknown, "negative"},
        {R"({"StatusCode":10.0})", kUnknown, "a fractional form is no integer"},
        {R"({"StatusCode":"10"})", kUnknown, "a text is no integer"},
        {R"({"StatusState":5})", kUnknown, "a state that is not a text"},
        {R"({})", kUnknown, "nothing"},
        {R"([{"StatusState":"delivered"}])", kUnknown, "not an object"},
        {R"(null)", kUnknown, "no record"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(read_delivery_state(json::Value::parse(c.record)), c.state) << c.record << " " << c.why;
}

// Starts from one real sending whose tokens d1 and d2 were accepted and whose d3 was refused, in a
// document without unsaved changes. The tests rely on that split, because statuses are stored for
// accepted tokens while replies are stored for refused ones too.
class ResultsStorage : public test_support::CampaignTest {
protected:
    void SetUp() override {
        CampaignTest::SetUp();
        // The expected labels and error texts are in French unless a test switches the language
        // itself.
        set_interface_language(Language::French);
        // Builds 33610000001 to 33610000004. The sendings below use three results at most, so row
        // 4 is free for the edit that makes the document dirty.
        for (int i = 1; i <= 4; ++i) add_row(i, "3361000000" + std::to_string(i));
        add_sending(1, "real", "sent");
        add_result(1, "d1", "ok");
        add_result(1, "d2", "ok");
        add_result(1, "d3", "invalid");
        // Comes after the inserts so that they belong to the saved state;
        // StoringResultsKeepsTheSavedStateAsItWas begins by asserting that nothing is unsaved.
        mark_saved(store_);
    }
    // The language is shared by the whole process, so the switch to English in one test must not
    // reach the next.
    void TearDown() override {
        set_interface_language(Language::French);
        CampaignTest::TearDown();
    }
    // Stores an answer that is expected to succeed and gives the count of stored elements. An
    // error is reported as a failure and then read as 0, so a test that expects 0 cannot pass
    // because of an error. The error text is evaluated only when the expectation fails, which
    // matters because a successful result holds no error.
    std::uint64_t statuses(const std::string& answer, std::int64_t sending = 1) {
        auto stored = store_statuses(store_, sending, json::Value::parse(answer), "2026-03-01T14:05:09Z");
        EXPECT_TRUE(stored) << stored.error();
        return stored.value_or(0);
    }
    // Same contract as statuses(), fixed to sending 1; the count is of new replies, not of
    // elements read.
    std::uint64_t replies(const std::string& answer) {
        auto stored = store_replies(store_, 1, json::Value::parse(answer));
        EXPECT_TRUE(stored) << stored.error();
        return stored.value_or(0);
    }
    // Every status row as "token state code label sent updated", by token.
    std::vector<std::string> status_rows() {
        std::vector<std::string> rows;
        // In SQL a NULL joined to a text makes the whole text NULL, so the nullable columns are
        // replaced by the word NULL first. This also keeps a missing value distinct from an empty
        // one.
        auto s = store_.conn.prepare(
            "SELECT token || ' ' || state || ' ' || COALESCE(code, 'NULL') || ' [' || COALESCE(label, 'NULL') || '] ' "
            "|| COALESCE(sent_at, 'NULL') || ' ' || COALESCE(updated_at, 'NULL') FROM statuses ORDER BY token");
        while (s && s->step().value_or(false)) rows.push_back(s->text(0));
        return rows;
    }
};

// A sending is listed when it is real, has a web-API identifier and is sent, pending or scheduled.
// Sendings 2 to 7 each break one of these conditions, and 8, 9 and 10 cover the three accepted
// statuses.
TEST_F(ResultsStorage, OnlyTheSendingsThatCanHaveResultsAreListed) {
    exec("UPDATE sendings SET api_sending_id = 'a1' WHERE id = 1");
    add_sending(2, "test", "sent");
    add_sending(3, "legacy", "sent");
    add_sending(4, "real", "sent");  // no web-API identifier
    add_sending(5, "real", "cancelled");
    add_sending(6, "real", "error");
    add_sending(7, "real", "empty");
    add_sending(8, "real", "pending");
    add_sending(9, "real", "scheduled");
    add_sending(10, "real", "sent");
    // Every added sending but 4 receives an identifier, so 2, 3, 5, 6 and 7 can be left out for
    // their kind or status alone.
    exec("UPDATE sendings SET api_sending_id = 'a' || id WHERE id > 1 AND id <> 4");
    // Row 8 is the first of its group and is not given a group_id here; it must be found by its
    // own id, and 9 and 10 by their group_id.
    exec("UPDATE sendings SET group_id = 8 WHERE id IN (9, 10)");

    auto all = list_sendings_to_refresh(store_, std::nullopt);
    ASSERT_TRUE(all) << all.error();
    EXPECT_EQ(*all, (std::vector<SendingToRefresh>{{1, "a1"}, {8, "a8"}, {9, "a9"}, {10, "a10"}}));
    auto group = list_sendings_to_refresh(store_, 8);
    ASSERT_TRUE(group);
    EXPECT_EQ(*group, (std::vector<SendingToRefresh>{{8, "a8"}, {9, "a9"}, {10, "a10"}})) << "the group's first row too";
    // A group that does not exist is an empty list, not an error.
    auto none = list_sendings_to_refresh(store_, 99);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST_F(ResultsStorage, StatusesOfAcceptedTokensAreStoredAndReplacedOnTheNextRefresh) {
    // Two of the eight elements count. D1 fails because tokens are compared with their case, 5 is
    // no text, and the last two are no objects. For d2 the code 10.0 is no integer, so the state
    // is unknown and the code NULL; its blank French label gives way to "Sent", and its blank time
    // becomes NULL.
    EXPECT_EQ(statuses(R"([
        {"Token":"d1","StatusState":"delivered","StatusCode":10,"StatusDescFr":"  Remis ","StatusDesc":"Delivered",
         "SentOn":" 2026-03-01 10:00:00 ","StatusUpdatedOn":"2026-03-01 10:00:05"},
        {"Token":"d2","StatusCode":10.0,"StatusDescFr":"   ","StatusDesc":"Sent","SentOn":"  "},
        {"Token":"d3","StatusState":"delivered"},
        {"Token":"d9","StatusState":"delivered"},
        {"Token":"D1","StatusState":"delivered"},
        {"Token":5}, "d1", null
    ])"),
              2u);
    EXPECT_EQ(status_rows(), (std::vector<std::string>{
                                 "d1 delivered 10 [  Remis ] 2026-03-01 10:00:00 2026-03-01 10:00:05",
                                 "d2 unknown NULL [Sent] NULL NULL",
                             }))
        << "refused (d3) and unknown tokens are skipped; labels are kept untrimmed, times trimmed";
    EXPECT_EQ(query("SELECT statuses_at FROM sendings WHERE id = 1"), "2026-03-01T14:05:09Z");

    set_interface_language(Language::English);
    // d1 is written as failed, then as pending, and each write counts. The row is replaced whole:
    // the times of the first refresh become NULL because the new element has none. d2 is absent
    // from this answer and keeps its earlier row.
    EXPECT_EQ(statuses(R"([{"Token":"d1","StatusCode":30,"StatusDescFr":"Échec","StatusDesc":"Failed"},
                           {"Token":"d1","StatusCode":20,"StatusDescFr":"En attente","StatusDesc":" "}])"),
              2u)
        << "an element given twice counts twice";
    EXPECT_EQ(status_rows(), (std::vector<std::string>{
                                 "d1 pending 20 [En attente] NULL NULL",
                                 "d2 unknown NULL [Sent] NULL NULL",
                             }))
        << "the later element wins; a blank English text falls back to the French one";
}

// The refresh time says that the sending was asked about, not that something was stored, so it is
// written even when the count is 0.
TEST_F(ResultsStorage, ASendingWithoutAcceptedNumbersOrAnAnswerThatIsNoListStillGetsItsRefreshTime) {
    add_sending(2, "real", "sent");
    add_result(2, "d4", "filtered");
    EXPECT_EQ(statuses(R"([{"Token":"d4","StatusState":"delivered"}])", 2), 0u);
    EXPECT_EQ(query("SELECT statuses_at FROM sendings WHERE id = 2"), "2026-03-01T14:05:09Z");
    // A single object is not unwrapped into a list of one, although d1 is an accepted token.
    EXPECT_EQ(statuses(R"({"Token":"d1","StatusState":"delivered"})"), 0u);
    EXPECT_EQ(query("SELECT statuses_at FROM sendings WHERE id = 1"), "2026-03-01T14:05:09Z");
    EXPECT_EQ(query("SELECT COUNT(*) FROM statuses"), "0");
}

TEST_F(ResultsStorage, RepliesAreStoredOnceWhateverTheirToken) {
    // The reply of d3 is kept although its number was refused, and so is that of the unknown token
    // zz. The two zz replies are equal because a missing time and a blank one both become an empty
    // text. The last four elements have no usable token and are skipped, which leaves three.
    const std::string answer = R"([
        {"Token":"d1","From":"+33610000001","Message":"Oui","ReceivedOn":" 2026-03-01 11:00:00 "},
        {"Token":"d3","From":"+33610000003","Message":"Non","ReceivedOn":"2026-03-01 11:05:00"},
        {"Token":"zz","Message":"Sans numéro"},
        {"Token":"zz","Message":"Sans numéro","ReceivedOn":"  "},
        {"Token":"","Message":"sans jeton"}, {"Message":"sans jeton"}, {"Token":7}, "d1"
    ])";
    EXPECT_EQ(replies(answer), 3u) << "a reply without a time read twice is one reply";
    // The missing sender and time must be empty texts here: a NULL in either column would make the
    // joined text NULL, and group_concat would drop the zz row.
    EXPECT_EQ(query("SELECT group_concat(token || '|' || from_number || '|' || message || '|' || received_at, ';') "
                    "FROM (SELECT * FROM replies ORDER BY token)"),
              "d1|+33610000001|Oui|2026-03-01 11:00:00;d3|+33610000003|Non|2026-03-01 11:05:00;zz||Sans numéro|");
    EXPECT_EQ(replies(answer), 0u) << "nothing new the second time";
    // The helper also requires success, so null is an answer with nothing in it rather than an
    // error.
    EXPECT_EQ(replies("null"), 0u) << "a failed call stores nothing";
    EXPECT_EQ(query("SELECT COUNT(*) FROM replies"), "3");
}

TEST_F(ResultsStorage, StoringResultsKeepsTheSavedStateAsItWas) {
    ASSERT_FALSE(has_unsaved_changes(store_));
    // Results arriving from the web API are written to the store without making the user's
    // document look edited.
    statuses(R"([{"Token":"d1","StatusState":"delivered"}])");
    replies(R"([{"Token":"d1","Message":"Oui"}])");
    EXPECT_FALSE(has_unsaved_changes(store_)) << "a clean document stays clean";

    exec("UPDATE recipients SET phone = '+33610000009' WHERE id = 4");
    ASSERT_TRUE(has_unsaved_changes(store_));
    // The opposite risk: keeping the state must not amount to marking the document saved, which
    // would hide the edit of row 4.
    statuses(R"([{"Token":"d2","StatusState":"delivered"}])");
    replies(R"([{"Token":"d2","Message":"Non"}])");
    EXPECT_TRUE(has_unsaved_changes(store_)) << "a dirty one stays dirty";
}

TEST_F(ResultsStorage, AFailureMidwayStoresNothingOfThatSending) {
    // Gives d1 an older row and the sending an older refresh time, so that a partial write would
    // show as a change to one of them.
    statuses(R"([{"Token":"d1","StatusState":"pending"}])");
    exec("UPDATE sendings SET statuses_at = 'before' WHERE id = 1");
    // A temporary trigger belongs to the connection and not to the campaign file. It refuses d2,
    // which follows d1 in the list, so a d1 already replaced has to be rolled back.
    exec("CREATE TEMP TRIGGER fail_d2 BEFORE INSERT ON statuses WHEN NEW.token = 'd2' BEGIN SELECT RAISE(ABORT, 'disque "
         "plein'); END");
    // Called directly because the statuses() helper treats an error as a test failure.
    auto failed = store_statuses(store_, 1,
                                 json::Value::parse(R"([{"Token":"d1","StatusState":"delivered"},{"Token":"d2"}])"), "after");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Erreur du fichier de campagne : disque plein");
    EXPECT_EQ(status_rows(), std::vector<std::string>{"d1 pending NULL [NULL] NULL NULL"}) << "d1 is not replaced";
    EXPECT_EQ(query("SELECT statuses_at FROM sendings WHERE id = 1"), "before");

    exec("CREATE TEMP TRIGGER fail_reply BEFORE INSERT ON replies WHEN NEW.message = 'b' BEGIN SELECT RAISE(ABORT, "
         "'disque plein'); END");
    // Message a is accepted by the trigger and b is not; the count of 0 below shows that a was
    // rolled back with it.
    auto refused = store_replies(store_, 1, json::Value::parse(R"([{"Token":"d1","Message":"a"},{"Token":"d1","Message":"b"}])"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Erreur du fichier de campagne : disque plein");
    EXPECT_EQ(query("SELECT COUNT(*) FROM replies"), "0");
    // A transaction left open by either failure would make SQLite refuse the next BEGIN on this
    // connection.
    EXPECT_FALSE(store_.conn.in_transaction());
}

}  // namespace
}  // namespace plumet
