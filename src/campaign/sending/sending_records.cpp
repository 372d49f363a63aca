/*
 * Keeps the record of each sending in the store, from the request to its results, and the list of
 * test numbers. insert_sending writes a 'pending' row and returns its id; record_send_result, or
 * mark_sending_sent, later stores the results under that id and sets the status and counts of the
 * row. Those two and insert_sending_recipients store their rows through insert_rows, which counts
 * on the transaction they open. The rows held for a request are marked and unmarked apart from
 * this, with the undo log's update logging held. Store failures come back as text, and a
 * transaction left without its commit is rolled back.
 */
#include "campaign/sending/sending_records.h"

#include <utility>

#include "campaign/store/marks.h"
#include "campaign/store/schema.h"
#include "campaign/store/undo.h"
#include "common/text.h"

namespace plumet {
namespace {


// The next id: above every row there is and every id ever given.
constexpr std::string_view kInsertSendingSql =
    "INSERT INTO sendings (id, group_id, kind, campaign_name, status, requested_at, scheduled_for, nb_requested, "
    "batch_index, batch_count, snapshot) VALUES (MAX((SELECT COALESCE(MAX(id), 0) FROM sendings), (SELECT "
    "COALESCE(MAX(CAST(value AS INTEGER)), 0) FROM meta WHERE key = 'last_sending_id')) + 1, ?1, ?2, ?3, "
    "'pending', ?4, ?5, ?6, ?7, ?8, ?9)";

// Raises the stored id, never lowers it. The values are text, hence the casts: as text '9' would
// rank above '10'. With sendings up to 7 and the last one deleted, the table's highest id is 6 but
// the kept one is still 7, so the next sending gets 8.
constexpr std::string_view kKeepHighestIdSql =
    "INSERT INTO meta (key, value) VALUES ('last_sending_id', ?1) ON CONFLICT(key) DO UPDATE SET value = "
    "excluded.value WHERE CAST(meta.value AS INTEGER) < CAST(excluded.value AS INTEGER)";

// The counts from the rows stored under the sending.
constexpr std::string_view kStoredCountSql =
    "(SELECT COUNT(*) FROM sending_recipients WHERE sending_id = ?1 AND result = '";

// Closes the quote and the parenthesis that kStoredCountSql leaves open. The result is pasted into
// the SQL as it stands, so pass only fixed words; ?1 must be the sending's id in the statement
// that takes the count in.
std::string stored_count(std::string_view result) {
    return std::string(kStoredCountSql) + std::string(result) + "')";
}

// The rows go first into a table of the connection's own, one statement a row, then into the results in one
// statement: the results have triggers, and each statement of a transaction that fires some keeps a copy of
// every page it changes, so that one statement a row would copy the token index's pages over and over. They
// go in token order (the first row of a token still wins), so that the new keys are appended.
std::expected<void, std::string> insert_rows(Store& store, std::int64_t sending_id,
                                             std::span<const SendingResultRow> rows) {
    // Returns before the temporary table is made or any change counted.
    if (rows.empty()) return {};
    const std::int64_t before = store.conn.total_changes();
    // The rows staged are no change of the document; the results they make are.
    const auto staged = [&]() -> std::expected<void, std::string> {
        // The table outlives the call, on its connection, so later calls find it made and must
        // find it empty: hence the DELETE at the end. seq numbers the rows in the order they are
        // staged.
        if (auto r = store.conn.exec("CREATE TEMP TABLE IF NOT EXISTS results_in (seq INTEGER PRIMARY KEY, token TEXT "
                                     "NOT NULL, phone TEXT NOT NULL, result TEXT NOT NULL, reason TEXT, cost REAL)");
            !r)
            return store_error(r.error());
        auto stmt = store.conn.cached("INSERT INTO temp.results_in (token, phone, result, reason, cost) VALUES (?1, ?2, "
                                      "?3, ?4, ?5)");
        if (!stmt) return store_error(stmt.error());
        for (const SendingResultRow& row : rows) {
            stmt->bind_all(row.entry.token, row.entry.phone, row.result, row.entry.reason, row.entry.cost);
            if (auto r = stmt->run(); !r) return store_error(r.error());
            // A statement that has been stepped takes no new values until it is reset.
            stmt->reset();
        }
        return {};
    }();
    // Counted before the failure check, so that rows staged ahead of a failure are in it too. For
    // 3 rows this adds 3 and the DELETE below 3 more; what the insert between them changes is left
    // out of kept_changes on purpose.
    store.kept_changes += store.conn.total_changes() - before;
    if (!staged) return staged;
    auto insert = store.conn.cached(
        "INSERT OR IGNORE INTO sending_recipients (sending_id, token, phone, result, reason, cost) SELECT ?1, token, "
        "phone, result, reason, cost FROM temp.results_in ORDER BY token, seq");
    if (!insert) return store_error(insert.error());
    // The outcome is held, not returned yet: the staged rows must be cleared whether or not the
    // insert worked, or the next call would store them under another sending.
    auto inserted = insert->bind(1, sending_id).run();
    insert->reset();
    const std::int64_t cleared_from = store.conn.total_changes();
    auto cleared = store.conn.exec("DELETE FROM temp.results_in");
    store.kept_changes += store.conn.total_changes() - cleared_from;
    // The insert's failure is reported ahead of one of the clearing, which comes after it.
    if (!inserted) return store_error(inserted.error());
    return or_store_error(std::move(cleared));
}

// The order of the lists matters: insert_rows keeps the first row of a token, so a token listed
// under both ok and invalid is stored as ok.
std::vector<SendingResultRow> result_rows(const SendResponse& response) {
    std::vector<SendingResultRow> rows;
    rows.reserve(response.ok.size() + response.invalid.size() + response.filtered.size());
    for (const auto& [result, list] : {std::pair<const char*, const std::vector<SendRecipientResult>*>{"ok", &response.ok},
                                       {"invalid", &response.invalid},
                                       {"filtered", &response.filtered}})
        for (const SendRecipientResult& entry : *list) rows.push_back(SendingResultRow{result, entry});
    return rows;
}

// Sets sent_marked_at to `to` on the rows of these ids whose mark is `from` (NULL when from is none), in one
// statement of one transaction, with the undo log's update logging held.
std::expected<void, std::string> set_marks_unlogged(Store& store, std::span<const std::int64_t> ids,
                                                    std::optional<std::string_view> from,
                                                    std::optional<std::string_view> to) {
    if (ids.empty()) return {};
    // The ids travel as one JSON array in a single parameter, so the statement's text stays the
    // same, and can be cached, for any number of ids.
    const std::string list = json::Value(std::vector<std::int64_t>(ids.begin(), ids.end())).dump();
    return without_update_logging(store, [&]() -> std::expected<void, std::string> {
        // Two texts, since a comparison with = never matches NULL: without a mark to look for, the
        // condition has to be IS NULL.
        auto stmt = store.conn.cached(
            from ? "UPDATE recipients SET sent_marked_at = ?2 WHERE id IN (SELECT value FROM json_each(?1)) AND "
                   "sent_marked_at = ?3"
                 : "UPDATE recipients SET sent_marked_at = ?2 WHERE id IN (SELECT value FROM json_each(?1)) AND "
                   "sent_marked_at IS NULL");
        if (!stmt) return store_error(stmt.error());
        stmt->bind(1, list);
        stmt->bind(2, to);
        // Only the first of the two texts has a ?3.
        if (from) stmt->bind(3, *from);
        return or_store_error(stmt->run());
    });
}

}  // namespace

// Marks only the rows that have no mark yet; the others keep theirs and this is no failure. With
// ids 1, 2 and 3, where 2 already has mark A, holding with B marks 1 and 3.
std::expected<void, std::string> hold_request_rows(Store& store, std::span<const std::int64_t> ids,
                                                   std::string_view mark) {
    return set_marks_unlogged(store, ids, std::nullopt, mark);
}

// Undoes hold_request_rows when given the same mark: only rows that still have exactly this mark
// go back to NULL. In the example above, releasing B clears 1 and 3 and leaves A on 2.
std::expected<void, std::string> release_request_rows(Store& store, std::span<const std::int64_t> ids,
                                                      std::string_view mark) {
    return set_marks_unlogged(store, ids, mark, std::nullopt);
}

// The ids follow the order of the tokens, but a token without a recipient is skipped: the result
// can be shorter, so don't pair the two by position.
std::expected<std::vector<std::int64_t>, std::string> recipient_ids(Store& store, std::span<const std::string> tokens) {
    std::vector<std::int64_t> ids;
    if (tokens.empty()) return ids;
    auto stmt = store.conn.cached("SELECT id FROM recipients WHERE token = ?1");
    if (!stmt) return store_error(stmt.error());
    for (const std::string& token : tokens) {
        auto row = stmt->bind(1, token).step();
        if (!row) return store_error(row.error());
        if (*row) ids.push_back(stmt->int64(0));
        stmt->reset();
    }
    return ids;
}

// The message's own fields form the top level, with the filters beside them under their key. The
// batches are added from two batches on, so a snapshot without that key is of a sending in one
// piece.
json::Value sending_snapshot(const Message& message, const Filters& filters, const Batches& batches,
                             std::size_t batch_count) {
    json::Value snapshot = json::to_value(message);
    snapshot["filters"] = json::to_value(filters);
    if (batch_count >= 2) snapshot["batches"] = json::to_value(batches);
    return snapshot;
}

// Each slot is rounded up on its own, as a request never spans two slots. Were the maximum 100,
// slots of 150 and 50 would need 2 + 1 = 3 requests, though 200 together would fit in 2. An empty
// slot adds none.
std::int64_t count_requests(const SchedulePlan& plan) {
    std::int64_t requests = 0;
    for (const BatchSlot& slot : plan)
        requests += static_cast<std::int64_t>((slot.count + kMaxRecipientsPerRequest - 1) / kMaxRecipientsPerRequest);
    return requests;
}

// The row, its group and the highest id given are written in one transaction, so no id is returned
// unless all three are stored.
std::expected<std::int64_t, std::string> insert_sending(Store& store, const NewSending& sending) {
    auto tx = sql::Transaction::begin(store.conn);
    if (!tx) return store_error(tx.error());
    std::optional<std::string> snapshot;
    if (sending.snapshot) snapshot = sending.snapshot->dump();
    auto insert = store.conn.cached(kInsertSendingSql);
    if (!insert) return store_error(insert.error());
    insert->bind_all(sending.group, sending.kind, sending.campaign_name, sending.requested_at,
                     sending.scheduled_for, sending.nb_requested, sending.batch_index, sending.batch_count,
                     snapshot);
    if (auto r = insert->run(); !r) return store_error(r.error());
    insert = {};
    // Read straight after the insert: the one into meta below can replace the connection's last
    // rowid.
    const std::int64_t id = store.conn.last_insert_rowid();
    if (id > kMaxStoredId) return std::unexpected(ids_exhausted_message());  // rolled back
    // A sending given no group gets its own id as group. This takes a second statement because the
    // id is only worked out by the insert.
    if (!sending.group) {
        auto group = store.conn.cached("UPDATE sendings SET group_id = id WHERE id = ?1");
        if (!group) return store_error(group.error());
        if (auto r = group->bind(1, id).run(); !r) return store_error(r.error());
    }
    // Kept apart from the row so that the id is not given again once delete_sending has removed
    // it.
    auto keep = store.conn.cached(kKeepHighestIdSql);
    if (!keep) return store_error(keep.error());
    if (auto r = keep->bind(1, std::to_string(id)).run(); !r) return store_error(r.error());
    keep = {};
    if (auto r = tx->commit(); !r) return store_error(r.error());
    return id;
}

// Stores the answer to a request under its sending: result rows, status, counts, cost and error,
// all or nothing.
std::expected<void, std::string> record_send_result(Store& store, std::int64_t sending_id,
                                                    const SendResponse& response, bool has_send_time,
                                                    std::span<const std::string> request_tokens) {
    // The first case that holds wins: an error counts even when there is a sending id, and without
    // an id the status is 'empty' even when a send time was set.
    const char* status = response.error ? "error" : !response.sending_id ? "empty" : has_send_time ? "scheduled" : "sent";
    auto tx = sql::Transaction::begin(store.conn);
    if (!tx) return store_error(tx.error());
    // Must come before the update, whose counts are read from the stored rows. A token listed
    // twice as ok is thus counted once, unlike with the sizes of the response's lists.
    if (auto r = insert_rows(store, sending_id, result_rows(response)); !r) return r;
    static const std::string update = "UPDATE sendings SET api_sending_id = ?2, status = ?3, nb_ok = " +
                                      stored_count("ok") + ", nb_invalid = " + stored_count("invalid") +
                                      ", nb_filtered = " + stored_count("filtered") +
                                      ", total_cost = ?4, error = ?5 WHERE id = ?1";
    auto stmt = store.conn.cached(update);
    if (!stmt) return store_error(stmt.error());
    stmt->bind_all(sending_id, response.sending_id, status, response.total_cost, response.error);
    if (auto r = stmt->run(); !r) return store_error(r.error());
    stmt = {};
    // For an unconfirmed response, every token of the request is marked, whatever the response
    // lists. The marks share the transaction: if they fail, the result is not stored either.
    if (response.unconfirmed && !request_tokens.empty()) {
        auto marked = mark_recipients_sent(store, std::vector<std::string>(request_tokens.begin(), request_tokens.end()));
        if (!marked) return std::unexpected(marked.error());
    }
    if (auto r = tx->commit(); !r) return store_error(r.error());
    return {};
}

// An id without a row is no failure: the statement then deletes nothing.
std::expected<void, std::string> delete_sending(Store& store, std::int64_t sending_id) {
    auto stmt = store.conn.cached("DELETE FROM sendings WHERE id = ?1");
    if (!stmt) return store_error(stmt.error());
    return or_store_error(stmt->bind(1, sending_id).run());
}

// Here nb_ok is the caller's figure and may differ from the number of ok rows stored; the filtered
// and invalid counts still come from the rows, which is why these are inserted first.
std::expected<void, std::string> mark_sending_sent(Store& store, std::int64_t sending_id, std::int64_t nb_ok,
                                                   std::span<const SendingResultRow> rows) {
    auto tx = sql::Transaction::begin(store.conn);
    if (!tx) return store_error(tx.error());
    if (auto r = insert_rows(store, sending_id, rows); !r) return r;
    static const std::string update = "UPDATE sendings SET status = 'sent', nb_ok = ?2, nb_filtered = " +
                                      stored_count("filtered") + ", nb_invalid = " + stored_count("invalid") +
                                      " WHERE id = ?1";
    auto stmt = store.conn.cached(update);
    if (!stmt) return store_error(stmt.error());
    if (auto r = stmt->bind_all(sending_id, nb_ok).run(); !r) return store_error(r.error());
    stmt = {};
    return or_store_error(tx->commit());
}

// Adds result rows only: the status and counts on the sending's own row stay as they were.
std::expected<void, std::string> insert_sending_recipients(Store& store, std::int64_t sending_id,
                                                           std::span<const SendingResultRow> rows) {
    auto tx = sql::Transaction::begin(store.conn);
    if (!tx) return store_error(tx.error());
    if (auto r = insert_rows(store, sending_id, rows); !r) return r;
    return or_store_error(tx->commit());
}

// Newest first. The reads below go by position, so a change to the SELECT's columns must be made
// to their indexes too. A row without a group is listed as its own group.
std::expected<std::vector<SendingRecord>, std::string> list_sendings(Store& store) {
    auto stmt = store.conn.cached(
        "SELECT id, COALESCE(group_id, id), kind, campaign_name, api_sending_id, status, requested_at, "
        "scheduled_for, nb_requested, nb_ok, nb_invalid, nb_filtered, total_cost, error, batch_index, batch_count, "
        "statuses_at FROM sendings ORDER BY id DESC");
    if (!stmt) return store_error(stmt.error());
    std::vector<SendingRecord> out;
    for (;;) {
        auto row = stmt->step();
        if (!row) return store_error(row.error());
        if (!*row) break;
        SendingRecord r;
        r.id = stmt->int64(0);
        r.group_id = stmt->int64(1);
        r.kind = stmt->display_text(2);
        r.campaign_name = stmt->display_text(3);
        r.api_sending_id = stmt->optional_display_text(4);
        r.status = stmt->display_text(5);
        r.requested_at = stmt->display_text(6);
        r.scheduled_for = stmt->optional_display_text(7);
        r.nb_requested = stmt->int64(8);
        r.nb_ok = stmt->optional_int64(9);
        r.nb_invalid = stmt->optional_int64(10);
        r.nb_filtered = stmt->optional_int64(11);
        // A NULL cost stays none, distinct from a cost of 0.
        if (!stmt->is_null(12)) r.total_cost = stmt->real(12);
        r.error = stmt->optional_display_text(13);
        r.batch_index = stmt->optional_int64(14);
        r.batch_count = stmt->optional_int64(15);
        r.statuses_at = stmt->optional_display_text(16);
        out.push_back(std::move(r));
    }
    return out;
}

// In rowid order, the order in which save_test_numbers hands them over; it compares lists in that
// order.
std::expected<std::vector<std::string>, std::string> load_test_numbers(Store& store) {
    auto stmt = store.conn.cached("SELECT phone FROM test_numbers WHERE phone IS NOT NULL ORDER BY rowid");
    if (!stmt) return store_error(stmt.error());
    std::vector<std::string> out;
    for (;;) {
        auto row = stmt->step();
        if (!row) return store_error(row.error());
        if (!*row) break;
        out.push_back(stmt->text(0));
    }
    return out;
}

// Replaces the whole list. Numbers are trimmed and blank ones dropped, while order and repeats are
// kept: " A ", "" and "B" are stored as "A" and "B".
std::expected<void, std::string> save_test_numbers(Store& store, const std::vector<std::string>& phones) {
    std::vector<std::string> wanted;
    for (const std::string& phone : phones)
        if (std::string_view t = trim_white_space(phone); !t.empty()) wanted.emplace_back(t);
    auto stored = load_test_numbers(store);
    if (!stored) return std::unexpected(stored.error());
    // The same list in the same order writes nothing, so saving it again makes no change to the
    // document. A mere reordering does count as a change.
    if (*stored == wanted) return {};
    auto tx = sql::Transaction::begin(store.conn);
    if (!tx) return store_error(tx.error());
    // Deleted and filled again in one transaction, so a failure on the way leaves the former list
    // in place.
    if (auto r = store.conn.exec("DELETE FROM test_numbers"); !r) return store_error(r.error());
    if (auto r = insert_test_numbers(store, wanted); !r) return r;
    return or_store_error(tx->commit());
}

}  // namespace plumet
