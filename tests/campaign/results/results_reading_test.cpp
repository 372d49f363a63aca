// The stored results read back: the summaries per send group, one group's numbers page by page with their state
// filter, and the replies, with the recipients' first-column values and the rows deleted since.
#include "campaign/results/results_reading.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/operation_results.h"
#include "support/store_fixture.h"

namespace plumet {
namespace {

// Every test reads one seeded store through the functions under test, so the expected numbers
// below all trace back to SetUp. A changed row there shifts totals, page contents and reply order
// in several tests at once.
class ResultsReading : public test_support::CampaignTest {
protected:
    // The order matters: Nom comes first, so the N1, N2... values stored in c1 are what the tests
    // expect as the first value, until one of them swaps the positions.
    std::vector<std::string> labels() const override { return {"Nom", "Ville"}; }

    // Group 1: three batches (rows 1 to 3) of 10 accepted numbers (d1 to d10; d11 and d12 refused), 5 delivered
    // and 2 pending; d1 replied three times, d2 once; recipient 10 deleted since. Group 4: one cancelled
    // sending. Sendings 5 to 7: an error, a pending real one and a test, none of which makes a group.
    void SetUp() override {
        CampaignTest::SetUp();
        for (int i = 1; i <= 12; ++i)
            add_row(i, "3361000000" + std::to_string(i), true, ", c1, c2", ", 'N" + std::to_string(i) + "', 'V'");
        add_sending(1, "real", "sent", "2026-02-01T10:00:00Z");
        add_sending(2, "real", "sent", "2026-01-31T09:00:00Z", "'2026-02-02T10:00:00Z'");
        add_sending(3, "real", "scheduled", "2026-02-01T10:00:00Z", "'2026-02-01T12:00:00Z'");
        // There is no WHERE, so this must run while only sendings 1 to 3 exist. Moved after the
        // later add_sending calls, it would pull the cancelled, failed, pending and test sendings
        // into group 1.
        exec("UPDATE sendings SET group_id = 1, campaign_name = 'Printemps ' || id, nb_ok = 4, total_cost = 0.25");
        // Overrides the values just set for sending 3: accepted counts become 4 + 4 + 2 = 10, and
        // the cost sums to 0.25 + 0.25 with one NULL left out.
        exec("UPDATE sendings SET nb_ok = 2, total_cost = NULL, statuses_at = '2026-02-03T08:00:00Z' WHERE id = 3");
        exec("UPDATE sendings SET statuses_at = '2026-02-04T08:00:00Z' WHERE id = 1");
        // Tokens d1 to d4 go to sending 1, d5 to d8 to sending 2 and d9 to d12 to sending 3, where
        // only d9 and d10 are accepted, in line with its nb_ok of 2.
        for (int i = 1; i <= 12; ++i)
            add_result(i <= 4 ? 1 : i <= 8 ? 2 : 3, "d" + std::to_string(i), i <= 10 ? "ok" : i == 11 ? "invalid" : "filtered");
        // d4, d8 and d10 are accepted but get no status row, which is what the "none" filter looks
        // for.
        exec("INSERT INTO statuses (sending_id, token, state, label) VALUES (1, 'd1', 'delivered', 'Remis'), "
             "(1, 'd2', 'delivered', NULL), (1, 'd3', 'pending', NULL), (2, 'd5', 'delivered', NULL), "
             "(2, 'd6', 'delivered', NULL), (2, 'd7', 'pending', NULL), (3, 'd9', 'delivered', NULL)");
        // The STOP reply has an empty time, to fix where such a reply is sorted.
        exec("INSERT INTO replies (sending_id, token, from_number, message, received_at) VALUES "
             "(1, 'd1', '+33610000001', 'Oui', '2026-02-01 11:00:00'), (1, 'd1', '+33610000001', 'Encore', '2026-02-01 "
             "12:00:00'), (3, 'd1', '+33610000001', 'STOP', ''), (2, 'd2', '+33610000002', 'Non', '2026-02-01 13:00:00')");
        add_sending(4, "real", "cancelled", "2026-03-01T10:00:00Z");
        add_sending(5, "real", "error");
        add_sending(6, "real", "pending");
        add_sending(7, "test", "sent");
        add_result(4, "d10", "ok");
        exec("INSERT INTO replies (sending_id, token, from_number, message, received_at) VALUES "
             "(4, 'd10', '+336100000010', 'Qui êtes-vous ?', '2026-03-01 11:00:00'), (7, 'd1', '+33610000001', 'Test', "
             "'2026-03-02 09:00:00')");
        // Runs last, so the results and the reply of d10 are stored first and then outlive their
        // recipient.
        exec("DELETE FROM recipients WHERE id = 10");
    }

    ResultDetails details(std::optional<std::string> state, std::int64_t offset = 0, std::int64_t limit = 1000,
                          std::int64_t group = 1) {
        // A failed read is reported without stopping the test, and the caller gets an empty
        // result. The default limit of 1000 is far above the ten accepted numbers, so calls
        // without a limit see them all.
        auto d = list_result_details(store_, group, state, offset, limit);
        EXPECT_TRUE(d) << d.error();
        return d.value_or(ResultDetails{});
    }
};

TEST_F(ResultsReading, OneSummaryPerSendGroupNewestFirst) {
    auto groups = summarize_send_groups(store_);
    ASSERT_TRUE(groups) << groups.error();
    ASSERT_EQ(groups->size(), 2u) << "errors, pending and test sendings make no group; a cancelled one does";
    // Sending 4 holds an accepted result for d10, yet sent is expected to be 0. Its one reply
    // still counts although the recipient is gone.
    EXPECT_EQ(to_json((*groups)[0]).value(), json::Value::parse(R"({
        "groupId":4,"campaignName":"n","requestedAt":"2026-03-01T10:00:00Z","scheduledFor":null,"batches":1,
        "statusesAt":null,
        "counts":{"sent":0,"delivered":0,"pending":0,"failed":0,"unknown":0,"replies":1,"repliers":1,"cost":0.0}})"));
    // Delivered and pending add up to 7 of 10: the three numbers without a status appear in no
    // other counter, not even unknown. Four replies come from two tokens, hence two repliers.
    EXPECT_EQ(to_json((*groups)[1]).value(), json::Value::parse(R"({
        "groupId":1,"campaignName":"Printemps 1","requestedAt":"2026-01-31T09:00:00Z",
        "scheduledFor":"2026-02-01T12:00:00Z","batches":3,"statusesAt":"2026-02-03T08:00:00Z",
        "counts":{"sent":10,"delivered":5,"pending":2,"failed":0,"unknown":0,"replies":4,"repliers":2,"cost":0.5}})"))
        << "the smallest of each text, the oldest refresh, sums without the NULLs";
}

TEST_F(ResultsReading, ADocumentWithoutRealSendingsHasNoGroup) {
    exec("DELETE FROM sendings WHERE kind = 'real'");
    auto groups = summarize_send_groups(store_);
    ASSERT_TRUE(groups) << groups.error();
    EXPECT_TRUE(groups->empty());
}

TEST_F(ResultsReading, DetailsListTheAcceptedNumbersBySendingThenRecipient) {
    const ResultDetails all = details(std::nullopt);
    EXPECT_EQ(all.total, 10);
    ASSERT_EQ(all.rows.size(), 10u) << "refused and filtered numbers never appear";
    EXPECT_EQ(to_json(all.rows[0]).value(), json::Value::parse(R"({"rowId":1,"phone":"p","state":"delivered",
        "label":"Remis","sentAt":null,"updatedAt":null,"firstValue":"N1"})"));
    // Index 6 is d7: four rows of sending 1 come first, then d5 and d6 of sending 2.
    EXPECT_EQ(to_json(all.rows[6]).value(), json::Value::parse(R"({"rowId":7,"phone":"p","state":"pending",
        "label":null,"sentAt":null,"updatedAt":null,"firstValue":"N7"})"));
    // Sending 3 fills the last two places. The missing row id sorts ahead of 9, so d10 precedes
    // d9.
    EXPECT_EQ(all.rows[8].row_id, std::nullopt) << "recipient 10 was deleted: first in its sending";
    EXPECT_EQ(all.rows[8].first_value, "");
    EXPECT_EQ(all.rows[9].row_id, 9);

    struct Case {
        std::optional<std::string> state;
        std::int64_t total;
        const char* why;
    };
    const Case cases[] = {
        {"none", 3, "numbers without a status: d4, d8, d10"},
        {"delivered", 5, ""},
        {"pending", 2, ""},
        {"failed", 0, ""},
        {"Delivered", 10, "any other text filters nothing"},
        {"x' OR 1=1 --", 10, "nor does a text made to look like SQL"},
    };
    // Each case must set a state, since the failure message dereferences it.
    for (const Case& c : cases) EXPECT_EQ(details(c.state).total, c.total) << *c.state << " " << c.why;
    for (const ResultRow& r : details("none").rows) EXPECT_EQ(r.state, std::nullopt);
}

TEST_F(ResultsReading, DetailsArePagedByTheDatabaseWithTheirTotal) {
    const ResultDetails all = details(std::nullopt);
    const ResultDetails page = details(std::nullopt, 3, 4);
    EXPECT_EQ(page.total, 10) << "the total does not depend on the page";
    ASSERT_EQ(page.rows.size(), 4u);
    // Offset 3 and limit 4 give d4 to d7, so the page crosses from sending 1 into sending 2.
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(page.rows[i], all.rows[3 + i]);
    EXPECT_TRUE(details(std::nullopt, 10, 5).rows.empty());
    EXPECT_EQ(details(std::nullopt, 0, 5, 99).total, 0) << "a group that does not exist";
}

TEST_F(ResultsReading, TheFirstColumnIsTheListsFirstInItsOrderOrNone) {
    // Swaps the two columns, so Ville comes first and its value V replaces N1.
    exec("UPDATE columns SET position = CASE id WHEN 1 THEN 2 ELSE 1 END");
    EXPECT_EQ(details(std::nullopt).rows[0].first_value, "V");
    // Only the column definitions go. With none left to pick, both readers must give an empty
    // first value and still return their rows.
    exec("DELETE FROM columns");
    EXPECT_EQ(details(std::nullopt).rows[0].first_value, "");
    auto replies = list_replies(store_, 1);
    ASSERT_TRUE(replies) << replies.error();
    EXPECT_EQ(replies->front().first_value, "");
}

TEST_F(ResultsReading, RepliesNewestFirstOfOneGroupOrOfAll) {
    auto group = list_replies(store_, 1);
    ASSERT_TRUE(group) << group.error();
    std::vector<std::string> messages;
    for (const ReplyRow& r : *group) messages.push_back(r.message);
    EXPECT_EQ(messages, (std::vector<std::string>{"Non", "Encore", "Oui", "STOP"})) << "an empty time comes last";
    EXPECT_EQ(to_json(group->front()).value(), json::Value::parse(R"({"rowId":2,"fromNumber":"+33610000002",
        "message":"Non","receivedAt":"2026-02-01 13:00:00","firstValue":"N2"})"));

    // Without a group the list takes in group 1's four replies, the cancelled sending's one and
    // the test sending's one, which no group would show.
    auto all = list_replies(store_, std::nullopt);
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 6u) << "every reply stored, the test sending's included";
    EXPECT_EQ((*all)[0].message, "Test");
    EXPECT_EQ(to_json((*all)[1]).value(), json::Value::parse(R"({"rowId":null,"fromNumber":"+336100000010",
        "message":"Qui êtes-vous ?","receivedAt":"2026-03-01 11:00:00","firstValue":""})"))
        << "a reply from a recipient deleted since";
}

}  // namespace
}  // namespace plumet
