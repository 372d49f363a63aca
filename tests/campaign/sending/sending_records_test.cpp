// The sending records of a campaign: groups of requests, the status of each answered request with its counts
// and result rows, all written together or not at all (failures injected by temporary triggers), the marks
// that protect the recipients of an unconfirmed request, sending ids never given twice, the rows of converted
// sendings, and the test numbers.
#include "campaign/sending/sending_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "campaign/sending/send_selection.h"
#include "campaign/store/document_data.h"
#include "campaign/store/undo.h"
#include "support/store_fixture.h"

namespace plumet {
namespace {

// Without a group the request opens one of its own. The index counts from 1, so a sending of one
// request is 1 of 1.
NewSending request(std::optional<std::int64_t> group, std::int64_t index, std::int64_t count, std::string kind = "real") {
    NewSending s;
    s.group = group;
    s.kind = std::move(kind);
    s.campaign_name = "Soldes";
    s.requested_at = "2026-03-01T10:00:00Z";
    s.nb_requested = 2;
    s.batch_index = index;
    s.batch_count = count;
    return s;
}

// The error of a result, "" for a success.
template <class T>
std::string error_text(const std::expected<T, std::string>& r) {
    return r ? std::string() : r.error();
}

SendRecipientResult entry(std::string token, std::string phone = "33600000000") {
    return SendRecipientResult{std::move(token), std::move(phone), std::nullopt, std::nullopt};
}

class SendingRecordsTest : public test_support::CampaignTest {
protected:
    // A failed insert gives 0, which is not an id of any request here, as the first one gets 1.
    std::int64_t insert(const NewSending& s) {
        auto id = insert_sending(store_, s);
        EXPECT_TRUE(id.has_value()) << id.error();
        return id.value_or(0);
    }
    // "status nb_ok/nb_invalid/nb_filtered" of a row, and its result rows as "token:result" in token order.
    std::string row_text(std::int64_t id) {
        // NULL counts show as "-", which tells a request not yet answered ("pending -/-/-") from
        // one answered with nobody ("error 0/0/0").
        return query("SELECT status || ' ' || COALESCE(nb_ok, '-') || '/' || COALESCE(nb_invalid, '-') || '/' || "
                     "COALESCE(nb_filtered, '-') FROM sendings WHERE id = " + std::to_string(id));
    }
    std::string results_text(std::int64_t id) {
        // The rows are sorted in the inner query because group_concat by itself promises no order.
        // COALESCE turns the NULL it gives for no rows into "".
        return query("SELECT COALESCE(group_concat(token || ':' || result, ' '), '') FROM (SELECT token, result FROM "
                     "sending_recipients WHERE sending_id = " + std::to_string(id) + " ORDER BY token)");
    }
    // Goes through the real selection, so the tests check what the next sending would leave out
    // rather than the columns behind it. A failure gives -1, which matches no expected count.
    std::int64_t already_sent() {
        auto selection = select_send_rows(store_, Filters{});
        EXPECT_TRUE(selection.has_value()) << selection.error();
        return selection ? selection->counts.already_sent : -1;
    }
};

TEST_F(SendingRecordsTest, TheRequestsOfASendingShareTheIdOfTheFirstAndAreListedNewestFirst) {
    // The id returned for the first request is passed as the group of the two others, so the first
    // has to be inserted before them.
    const std::int64_t first = insert(request(std::nullopt, 1, 3));
    NewSending second = request(first, 2, 3);
    // The time is written with an offset and must come back as the same text, not converted to
    // UTC.
    second.scheduled_for = "2026-03-01T12:00:00+01:00";
    const Message message{"PROMO", "Bonjour", "auto", "commercial", false, true};
    second.snapshot = sending_snapshot(message, Filters{}, Batches{true, 2, 60}, 2);
    insert(second);
    insert(request(first, 3, 3));
    // This row has the latest id but the oldest date, and it is expected first: the list runs by
    // id, not by request time.
    exec("INSERT INTO sendings (id, kind, campaign_name, status, requested_at, nb_requested) VALUES (10, 'legacy', "
         "'Ancien', 'sent', '2020-01-01T00:00:00Z', 1)");

    auto listed = list_sendings(store_);
    ASSERT_TRUE(listed.has_value()) << listed.error();
    ASSERT_EQ(listed->size(), 4u);
    EXPECT_EQ((*listed)[0].id, 10);
    EXPECT_EQ((*listed)[0].group_id, 10) << "a row without group is its own group";
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_EQ((*listed)[i].group_id, first);
        EXPECT_EQ((*listed)[i].status, "pending");
        // Newest first, positions 1 to 3 hold requests 3, 2 and 1, hence 4 - i.
        EXPECT_EQ((*listed)[i].batch_index, std::optional<std::int64_t>(4 - static_cast<std::int64_t>(i)));
        EXPECT_EQ((*listed)[i].batch_count, std::optional<std::int64_t>(3));
        EXPECT_EQ((*listed)[i].nb_ok, std::nullopt);
    }
    EXPECT_EQ((*listed)[2].scheduled_for, std::optional<std::string>("2026-03-01T12:00:00+01:00"));
    EXPECT_EQ(json::Value::parse(query("SELECT snapshot FROM sendings WHERE batch_index = 2")),
              json::Value::parse(R"({"sender": "PROMO", "text": "Bonjour", "encoding": "auto", "strategy": "commercial",
                  "allowReply": false, "vocalization": true, "filters": {"allowDuplicates": false, "colors": [],
                  "colorNone": false, "rules": [], "any": false, "limit": null},
                  "batches": {"enabled": true, "size": 2, "intervalMinutes": 60}})"));
    EXPECT_FALSE(sending_snapshot(message, Filters{}, Batches{}, 1).contains("batches")) << "one batch";
    // Each entry is divided and rounded up by itself: the single recipient of the last one takes a
    // request of its own instead of filling up one of the others.
    EXPECT_EQ(count_requests({{2500, std::nullopt}, {2500, "x"}, {1, "y"}}), 7) << "3 + 3 + 1 requests";
}

TEST_F(SendingRecordsTest, TheAnswerGivesTheStatusAndTheCountsOfTheRowsStored) {
    struct Case {
        const char* name;
        SendResponse response;
        bool has_send_time;
        std::string expected_row;
        std::string expected_results;
    };
    SendResponse accepted;
    accepted.sending_id = "api-1";
    accepted.total_cost = 0.25;
    accepted.ok = {entry("a"), entry("b")};
    accepted.filtered = {entry("c")};
    // Without an identifier the request counts as "empty", even though the answer does name
    // recipients.
    SendResponse nobody;  // no identifier
    nobody.invalid = {entry("a")};
    nobody.filtered = {entry("b")};
    SendResponse twice;  // a token in two lists: the first list wins, and the counts follow the rows stored
    twice.sending_id = "api-2";
    twice.ok = {entry("a"), entry("a")};
    twice.filtered = {entry("a"), entry("b")};
    // The error decides over everything else: despite an identifier, and a send time in its case
    // below, the status is "error". The counts become 0 and not NULL, as the request was answered.
    SendResponse failed;
    failed.error = "Délai dépassé";
    failed.sending_id = "api-3";
    const std::vector<Case> cases = {
        {"accepted, at once", accepted, false, "sent 2/0/1", "a:ok b:ok c:filtered"},
        {"accepted, with a send time", accepted, true, "scheduled 2/0/1", "a:ok b:ok c:filtered"},
        {"no identifier: empty, its rows still stored", nobody, false, "empty 0/1/1", "a:invalid b:filtered"},
        {"the same token twice", twice, false, "sent 1/0/1", "a:ok b:filtered"},
        {"an error sentence", failed, true, "error 0/0/0", ""},
    };
    for (const Case& c : cases) {
        const std::int64_t id = insert(request(std::nullopt, 1, 1));
        auto recorded = record_send_result(store_, id, c.response, c.has_send_time);
        ASSERT_TRUE(recorded.has_value()) << c.name << ": " << recorded.error();
        EXPECT_EQ(row_text(id), c.expected_row) << c.name;
        EXPECT_EQ(results_text(id), c.expected_results) << c.name;
    }
    auto listed = list_sendings(store_);
    ASSERT_TRUE(listed.has_value());
    // The list is newest first, so back() is the first case recorded and front() the last one, the
    // error.
    EXPECT_EQ(listed->back().api_sending_id, std::optional<std::string>("api-1"));
    EXPECT_EQ(listed->back().total_cost, std::optional<double>(0.25));
    EXPECT_EQ(listed->front().error, std::optional<std::string>("Délai dépassé"));
    EXPECT_FALSE(store_.conn.in_transaction());
}

// A failure between the status and the result rows, either way round, leaves the request as it was:
// "pending", without counts and without rows; nobody is left accepted without the "ok" row.
TEST_F(SendingRecordsTest, AFailureInTheMiddleOfTheRecordingLeavesTheRequestPending) {
    SendResponse accepted;
    accepted.sending_id = "api-1";
    accepted.ok = {entry("a"), entry("b")};
    // RAISE(ABORT) fails the statement with the given text, which must reach the caller after the
    // usual prefix. The first trigger lets "a" in and stops at "b"; the second stops the change of
    // status. In both cases whatever was already written has to be taken back.
    const std::vector<std::pair<const char*, std::string>> faults = {
        {"the result rows fail after the first",
         "CREATE TEMP TRIGGER fault BEFORE INSERT ON main.sending_recipients WHEN NEW.token = 'b' BEGIN SELECT "
         "RAISE(ABORT, 'disque plein'); END"},
        {"the status update fails after the rows",
         "CREATE TEMP TRIGGER fault BEFORE UPDATE OF status ON main.sendings BEGIN SELECT RAISE(ABORT, 'disque "
         "plein'); END"},
    };
    for (const auto& [name, trigger] : faults) {
        const std::int64_t id = insert(request(std::nullopt, 1, 1));
        // Set up after the insert and dropped before the checks, so that only the recording meets
        // the fault.
        exec(trigger);
        auto recorded = record_send_result(store_, id, accepted, false);
        EXPECT_EQ(error_text(recorded), "Erreur du fichier de campagne : disque plein") << name;
        exec("DROP TRIGGER temp.fault");
        EXPECT_EQ(row_text(id), "pending -/-/-") << name;
        EXPECT_EQ(results_text(id), "") << name;
        EXPECT_FALSE(store_.conn.in_transaction()) << name;
        // The same record is used again. A row left over from the failed attempt, or a status
        // already changed, would show in this second try.
        ASSERT_TRUE(record_send_result(store_, id, accepted, false).has_value()) << "recorded once it can be";
        EXPECT_EQ(row_text(id), "sent 2/0/0") << name;
    }
}

TEST_F(SendingRecordsTest, TheRecipientsOfAnUnconfirmedRequestAreMarkedWithItsRecord) {
    const std::string a = add_row(1, "33611111111");
    const std::string b = add_row(2, "33622222222");
    // The third recipient is not among the tokens and must stay unmarked; the count of 2 further
    // down shows it.
    add_row(3, "33633333333");
    SendResponse unconfirmed;
    unconfirmed.error = "Le serveur ne répond pas";
    unconfirmed.unconfirmed = true;
    const std::vector<std::string> tokens = {a, b};

    std::int64_t id = insert(request(std::nullopt, 1, 1));
    // The fault now lies in the recipients table, so the error row must be undone because of a
    // failure in another table. Otherwise the request would be closed while its recipients could
    // be chosen again.
    exec("CREATE TEMP TRIGGER fault BEFORE UPDATE OF sent_marked_at ON main.recipients BEGIN SELECT RAISE(ABORT, "
         "'disque plein'); END");
    EXPECT_EQ(error_text(record_send_result(store_, id, unconfirmed, false, tokens)),
              "Erreur du fichier de campagne : disque plein")
        << "a failed marking fails the recording";
    exec("DROP TRIGGER temp.fault");
    EXPECT_EQ(row_text(id), "pending -/-/-") << "no error row without its marks";
    EXPECT_EQ(already_sent(), 0);

    ASSERT_TRUE(record_send_result(store_, id, unconfirmed, false, tokens).has_value());
    EXPECT_EQ(row_text(id), "error 0/0/0");
    EXPECT_EQ(query("SELECT COUNT(*) FROM recipients WHERE sent_marked_at IS NOT NULL"), "2");
    EXPECT_EQ(already_sent(), 2) << "the next sending leaves them out";

    SendResponse refused;  // a failure known not to have reached the web API marks nobody
    refused.error = "Refusé";
    id = insert(request(std::nullopt, 1, 1));
    // Clears the marks of the first part, so that the final 0 speaks of this request alone. The
    // same tokens are passed again: it is the unconfirmed flag that decides whether they are
    // marked.
    exec("UPDATE recipients SET sent_marked_at = NULL");
    ASSERT_TRUE(record_send_result(store_, id, refused, false, tokens).has_value());
    EXPECT_EQ(already_sent(), 0);
}

// A real request's recipients are held as sent while it is out; the hold is bookkeeping: it leaves nothing in
// the undo history, touches no row already sent, and its release leaves a row marked by hand meanwhile as it is.
TEST_F(SendingRecordsTest, HoldsOfARequestOutStayOutOfTheUndoHistoryAndSpareHandMarks) {
    // The triggers are what writes edits to temp.undolog; without them the comparisons of its size
    // below would prove nothing.
    ASSERT_TRUE(install_undo_triggers(store_).has_value());
    add_row(1, "33611111111");
    add_row(2, "33622222222");
    add_row(3, "33633333333");
    exec("UPDATE recipients SET sent_marked_at = '2026-01-01T08:00:00.000Z' WHERE id = 3");
    ASSERT_TRUE(record_undo_step(store_).has_value());
    // Taken as a starting point, since the setup may already have logged edits of its own.
    const std::string logged = query("SELECT COUNT(*) FROM temp.undolog");

    const std::vector<std::int64_t> ids = {1, 2, 3};
    // The mark is the request's own time, and the release is given the same text to recognise its
    // holds. Row 3 is among the ids but already has a mark, which stays as it was.
    ASSERT_TRUE(hold_request_rows(store_, ids, "2026-03-01T10:00:00Z").has_value());
    EXPECT_EQ(query("SELECT group_concat(COALESCE(sent_marked_at, '-'), ' ') FROM (SELECT sent_marked_at FROM "
                    "recipients ORDER BY id)"),
              "2026-03-01T10:00:00Z 2026-03-01T10:00:00Z 2026-01-01T08:00:00.000Z");
    EXPECT_EQ(already_sent(), 3);
    EXPECT_EQ(query("SELECT COUNT(*) FROM temp.undolog"), logged) << "the hold is not an edit to undo";

    // A different time makes this mark distinct from the hold: the release must clear row 1 and
    // leave row 2.
    exec("UPDATE recipients SET sent_marked_at = '2026-03-01T10:00:01.250Z' WHERE id = 2");  // marked by hand
    ASSERT_TRUE(release_request_rows(store_, ids, "2026-03-01T10:00:00Z").has_value());
    EXPECT_EQ(query("SELECT group_concat(COALESCE(sent_marked_at, '-'), ' ') FROM (SELECT sent_marked_at FROM "
                    "recipients ORDER BY id)"),
              "- 2026-03-01T10:00:01.250Z 2026-01-01T08:00:00.000Z");
    EXPECT_EQ(query("SELECT COUNT(*) FROM temp.undolog"), std::to_string(std::stoi(logged) + 1))
        << "only the hand mark was logged";
}

// The already-sent rule compares sending ids with the id in force when a recipient's sent mark was reset: an
// id given again after the latest rows were deleted would hide a later sending.
TEST_F(SendingRecordsTest, ASendingIdIsNeverGivenAgain) {
    const std::string a = add_row(1, "33611111111");
    EXPECT_EQ(insert(request(std::nullopt, 1, 1)), 1);
    EXPECT_EQ(insert(request(std::nullopt, 1, 1)), 2);
    const std::int64_t third = insert(request(std::nullopt, 1, 1));
    // The reset is at 3, the greatest id at that moment. If the ids were given again after the two
    // deletions, the next one would be 2, not greater than 3, and its acceptance would be ignored.
    exec("UPDATE recipients SET sent_reset = (SELECT MAX(id) FROM sendings)");  // the mark reset now
    ASSERT_TRUE(delete_sending(store_, third).has_value());
    ASSERT_TRUE(delete_sending(store_, 2).has_value());

    const std::int64_t next = insert(request(std::nullopt, 1, 1));
    EXPECT_EQ(next, 4);
    SendResponse accepted;
    accepted.sending_id = "api-4";
    accepted.ok = {entry(a)};
    ASSERT_TRUE(record_send_result(store_, next, accepted, false).has_value());
    EXPECT_EQ(already_sent(), 1) << "accepted after the reset";
    // A request without a group is given its own new id as group, not that of a deleted one.
    EXPECT_EQ(query("SELECT group_id FROM sendings WHERE id = 4"), "4");
}

TEST_F(SendingRecordsTest, DeletionTakesTheResultsAndConvertedSendingsCountTheirRows) {
    const std::int64_t id = insert(request(std::nullopt, 1, 1, "legacy"));
    // "b" comes twice under the same result: the first entry is stored, with its reason and cost,
    // and the second is dropped, so one filtered row is counted.
    std::vector<SendingResultRow> rows = {{"ok", entry("a")},
                                          {"filtered", {"b", "33622222222", "STOP", 0.0}},
                                          {"filtered", entry("b")},
                                          {"invalid", entry("c")}};
    // The accepted count of 5 is kept although only one "ok" row is given: a converted sending can
    // know how many were accepted without having a row for each.
    ASSERT_TRUE(mark_sending_sent(store_, id, 5, rows).has_value());
    EXPECT_EQ(row_text(id), "sent 5/1/1") << "ok as given; the others from the rows stored";
    EXPECT_EQ(query("SELECT reason || ' ' || cost FROM sending_recipients WHERE token = 'b'"), "STOP 0.0");

    ASSERT_TRUE(insert_sending_recipients(store_, id, {}).has_value()) << "an empty list";
    exec("CREATE TEMP TRIGGER fault BEFORE INSERT ON main.sending_recipients WHEN NEW.token = 'e' BEGIN SELECT "
         "RAISE(ABORT, 'disque plein'); END");
    // "d" goes in before "e" fails, so its absence afterwards shows that the whole list was taken
    // back.
    const std::vector<SendingResultRow> more = {{"ok", entry("d")}, {"ok", entry("e")}};
    EXPECT_FALSE(insert_sending_recipients(store_, id, more).has_value());
    EXPECT_EQ(results_text(id), "a:ok b:filtered c:invalid") << "all or none";

    ASSERT_TRUE(delete_sending(store_, id).has_value());
    EXPECT_EQ(query("SELECT COUNT(*) FROM sending_recipients"), "0");
    EXPECT_EQ(list_sendings(store_)->size(), 0u);
}

TEST_F(SendingRecordsTest, TestNumbersAreReplacedInOneTransaction) {
    // A failed load gives "?", which no expected list contains, so it can't pass for an empty one.
    const auto stored = [&] { return load_test_numbers(store_).value_or(std::vector<std::string>{"?"}); };
    // Numbers are trimmed and empty ones dropped before duplicates are looked for, so the first
    // and last entries count as one. Spaces inside a number stay as typed, and so does the order.
    ASSERT_TRUE(save_test_numbers(store_, {" 06 12 34 56 78 ", "", "0699999999", "06 12 34 56 78"}).has_value());
    EXPECT_EQ(stored(), (std::vector<std::string>{"06 12 34 56 78", "0699999999"}));

    // total_changes counts the rows written by the connection, so deleting and inserting the same
    // list again would show here even though the stored list looked the same.
    const std::int64_t before = store_.conn.total_changes();
    ASSERT_TRUE(save_test_numbers(store_, {"06 12 34 56 78\t", " 0699999999"}).has_value());
    EXPECT_EQ(store_.conn.total_changes(), before) << "the stored list: nothing written";

    exec("CREATE TEMP TRIGGER fault BEFORE INSERT ON main.test_numbers WHEN NEW.phone = '0700000000' BEGIN SELECT "
         "RAISE(ABORT, 'disque plein'); END");
    // The first number can be stored and the second can't. By then the old list may already have
    // been deleted, so it survives only if the whole replacement is undone.
    EXPECT_EQ(error_text(save_test_numbers(store_, {"0611111111", "0700000000"})),
              "Erreur du fichier de campagne : disque plein");
    EXPECT_EQ(stored(), (std::vector<std::string>{"06 12 34 56 78", "0699999999"})) << "the old list stays";
    exec("DROP TRIGGER temp.fault");

    ASSERT_TRUE(save_test_numbers(store_, {"0700000000", "0611111111"}).has_value());
    EXPECT_EQ(stored(), (std::vector<std::string>{"0700000000", "0611111111"})) << "in the order given";
    // An empty list is a valid one: it clears the stored numbers instead of being taken as nothing
    // to save.
    ASSERT_TRUE(save_test_numbers(store_, {}).has_value());
    EXPECT_EQ(stored(), std::vector<std::string>{});
}

}  // namespace
}  // namespace plumet
