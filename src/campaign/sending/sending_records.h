// The sending records of a campaign: one `sendings` row per request posted to the web API's send service
// (the rows of one send action share the id of their first row as their group), the web API's word for each
// recipient of an answer in `sending_recipients`, and the workstation's test numbers.
//
// What these functions guarantee:
// - every change of several statements is one transaction (a savepoint inside the caller's transaction):
//   a request's status, its counts and its result rows are written together or not at all, so no failure
//   leaves accepted recipients without their "ok" row; the counts are made from the result rows stored
//   under the request, in that same transaction;
// - a request that failed after it may have reached the web API has its recipients marked as sent in the
//   transaction that records its "error" row, so that they are not sent to twice; a failure of that marking
//   fails the recording;
// - a sending id is never given twice in a document, even after the latest rows were deleted: the highest id
//   given is kept in the meta fact "last_sending_id" (the already-sent rule compares sending ids with the
//   id in force when a recipient's sent mark was reset);
// - the test numbers are replaced in one transaction.
// All run on the operation's worker under the document lock; every failure is the store's error text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "campaign/sending/send_plan.h"
#include "campaign/sending/send_request.h"
#include "campaign/store/store.h"
#include "model/json/record.h"
#include "model/message_records.h"
#include "model/sending_answers.h"

namespace plumet {

// A new `sendings` row, born "pending".
struct NewSending {
    std::optional<std::int64_t> group;  // none for the first request of a sending: it heads its own group
    std::string kind;                   // "test", "real" or "legacy"
    std::string campaign_name;
    std::string requested_at;  // UTC, to the second, with "Z"; the same for every row of a group
    std::optional<std::string> scheduled_for;  // the batch's send time, none for a batch that leaves at once
    std::int64_t nb_requested = 0;
    std::int64_t batch_index = 1;  // among all the requests of the group, from 1
    std::int64_t batch_count = 1;
    std::optional<json::Value> snapshot;
};

// One result row: the list of the answer it came from ("ok", "invalid" or "filtered") and its entry.
struct SendingResultRow {
    std::string result;
    SendRecipientResult entry;
};

// What a test or real sending keeps of itself with each of its rows: the message as sent, the filters of the
// selection and, for a plan of two batches or more, the batch settings.
json::Value sending_snapshot(const Message& message, const Filters& filters, const Batches& batches,
                             std::size_t batch_count);

// The number of requests of a plan: each batch in requests of at most kMaxRecipientsPerRequest.
std::int64_t count_requests(const SchedulePlan& plan);

// The new row's id.
std::expected<std::int64_t, std::string> insert_sending(Store& store, const NewSending& sending);

// The answer of a request: its status ("error" with an error sentence, else "empty" without a sending
// identifier, else "scheduled" for a request with a send time, else "sent"), identifier, cost, error, result
// rows (for one token the first list wins in the order ok, invalid, filtered) and the counts of the rows
// stored. For an unconfirmed response, the tokens of the request's rows are marked as sent as well.
std::expected<void, std::string> record_send_result(Store& store, std::int64_t sending_id,
                                                    const SendResponse& response, bool has_send_time,
                                                    std::span<const std::string> request_tokens = {});

// A request that was never posted, or refused: its row and results go.
std::expected<void, std::string> delete_sending(Store& store, std::int64_t sending_id);

// A converted old sending: status "sent", the accepted count given, the invalid and filtered counts of the
// rows stored, and the rows.
std::expected<void, std::string> mark_sending_sent(Store& store, std::int64_t sending_id, std::int64_t nb_ok,
                                                   std::span<const SendingResultRow> rows);

// Inserts the rows in order, each once per token (INSERT OR IGNORE), all or none.
std::expected<void, std::string> insert_sending_recipients(Store& store, std::int64_t sending_id,
                                                           std::span<const SendingResultRow> rows);

// Before a real request leaves, its recipients (by id) that carry no sent mark are held: marked as sent with
// `mark` (the sending's request time, to the second, which a mark set by hand, to the millisecond, never
// equals), so that a program killed before the answer is recorded never sends them again. The hold is
// bookkeeping, not an edit: it never enters the undo history. All or none.
std::expected<void, std::string> hold_request_rows(Store& store, std::span<const std::int64_t> ids,
                                                   std::string_view mark);
// The hold taken off the rows that still carry `mark` exactly (a row marked again by hand meanwhile keeps its
// mark); out of the undo history too.
std::expected<void, std::string> release_request_rows(Store& store, std::span<const std::int64_t> ids,
                                                      std::string_view mark);
// The ids of the recipients of these tokens, for those a recipient has.
std::expected<std::vector<std::int64_t>, std::string> recipient_ids(Store& store, std::span<const std::string> tokens);

// Every row, newest first.
std::expected<std::vector<SendingRecord>, std::string> list_sendings(Store& store);

// The test numbers as stored, in the order they were given.
std::expected<std::vector<std::string>, std::string> load_test_numbers(Store& store);
// Each text trimmed, empty ones dropped, a repeated number stored once; nothing is written when the list is
// the stored one.
std::expected<void, std::string> save_test_numbers(Store& store, const std::vector<std::string>& phones);

}  // namespace plumet
