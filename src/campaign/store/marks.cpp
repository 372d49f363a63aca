/*
 * Carries out bulk operations on recipients and the personal data around them. The marking
 * functions filter their updates with the shared sent condition, so the counts they return are
 * rows really changed. The listing functions only read. Anonymising is the one with a strict
 * order: secure deletion on, rows erased and committed, undo log emptied, secure deletion
 * restored, file rebuilt, view refreshed.
 */
#include "campaign/store/marks.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "campaign/store/columns.h"
#include "campaign/store/edits.h"
#include "campaign/store/rows.h"
#include "campaign/store/undo.h"
#include "campaign/store/view.h"
#include "common/text.h"

namespace plumet {
namespace {


// Limits how many full rows are in memory at once: 2500 ids are read as 1000, 1000 and 500.
constexpr std::size_t kNumberSlice = 1000;

// Turns the engine's secure deletion on for every schema of the connection (freed content is overwritten with
// zeros) and puts the previous setting back when it goes away.
class SecureDeletion {
public:
    // The old setting is read before the new one is applied. On failure no object exists, so
    // nothing is put back.
    static std::expected<SecureDeletion, std::string> begin(sql::Connection& conn) {
        auto stmt = conn.prepare("PRAGMA secure_delete");
        if (!stmt) return store_error(stmt.error());
        auto row = stmt->step();
        if (!row) return store_error(row.error());
        const std::int64_t previous = *row ? stmt->int64(0) : 0;
        stmt = {};
        if (auto r = conn.exec("PRAGMA secure_delete = 1"); !r) return store_error(r.error());
        return SecureDeletion(conn, previous);
    }
    // The source loses its connection, so that only the final owner restores the setting when
    // destroyed.
    SecureDeletion(SecureDeletion&& other) noexcept
        : conn_(std::exchange(other.conn_, nullptr)), previous_(other.previous_) {}
    SecureDeletion& operator=(SecureDeletion&&) = delete;
    ~SecureDeletion() {
        if (conn_) (void)conn_->exec("PRAGMA secure_delete = " + std::to_string(previous_));
    }

private:
    SecureDeletion(sql::Connection& conn, std::int64_t previous) : conn_(&conn), previous_(previous) {}
    sql::Connection* conn_;
    std::int64_t previous_;
};

// The erased rows were logged by the delete trigger: the log is emptied and the history with it.
std::expected<void, std::string> forget_undo_history(Store& store) {
    // Read while the log still has its entries. The max below then keeps the store's mark from
    // moving backwards.
    auto mark = current_undo_mark(store);
    if (!mark) return std::unexpected(mark.error());
    if (auto r = store.conn.exec("DELETE FROM temp.undolog"); !r) return store_error(r.error());
    store.undo_steps.clear();
    store.redo_steps.clear();
    // A saved position refers to the history just cleared, so it can't be kept.
    store.saved_position.reset();
    store.undo_mark = std::max(store.undo_mark, *mark);
    return {};
}

}  // namespace

// All tokens are marked in one transaction, or none. A token that matches no row, or whose row
// already counts as sent, adds nothing to the total.
std::expected<std::int64_t, std::string> mark_recipients_sent(Store& store, const std::vector<std::string>& tokens) {
    auto tx = sql::Transaction::begin(store.conn);
    if (!tx) return store_error(tx.error());
    auto stmt = store.conn.prepare("UPDATE recipients AS r SET sent_marked_at = " + std::string(kNowSql) +
                                   ", updated_at = " + std::string(kNowSql) + " WHERE r.token = ?1 AND NOT " +
                                   std::string(kSentConditionSql));
    if (!stmt) return store_error(stmt.error());
    std::int64_t total = 0;
    for (const std::string& token : tokens) {
        if (auto r = stmt->bind(1, token).run(); !r) return store_error(r.error());
        // SQLite reports the changes of the latest statement alone, so the count is added after
        // each run.
        total += sqlite3_changes64(store.conn.handle());
    }
    stmt = {};
    if (auto r = tx->commit(); !r) return store_error(r.error());
    return total;
}

// Clearing the mark is not enough, since recorded sendings count too: sent_reset takes the highest
// sending id so far. If that is 42, sendings up to 42 stop counting for the row and a later one
// counts again. With no sendings it is 0.
std::expected<std::int64_t, std::string> set_recipients_sent(Store& store, const Target& target, bool sent) {
    auto ids = resolve_target_ids(store, target);
    if (!ids) return std::unexpected(ids.error());
    const std::string now(kNowSql);
    const std::string sql =
        sent ? "UPDATE recipients AS r SET sent_marked_at = " + now + ", updated_at = " + now +
                   " WHERE r.id = ?1 AND NOT " + std::string(kSentConditionSql)
             : "UPDATE recipients AS r SET sent_marked_at = NULL, sent_reset = (SELECT COALESCE(MAX(id), 0) FROM "
               "sendings), updated_at = " +
                   now + " WHERE r.id = ?1 AND " + std::string(kSentConditionSql);
    return run_for_each_id(store, sql, *ids, [](sql::Statement& s, std::int64_t id) { s.bind(1, id); });
}

// Numbers are compared as msisdn, so two rows whose phones are written differently but share an
// msisdn give one entry, at the place of the first.
std::expected<std::vector<std::string>, std::string> list_target_numbers(Store& store, const Target& target) {
    auto ids = resolve_target_ids(store, target);
    if (!ids) return std::unexpected(ids.error());
    std::vector<std::string> numbers;
    std::unordered_set<std::string> seen;
    for (std::size_t from = 0; from < ids->size(); from += kNumberSlice) {
        const auto begin = ids->begin() + static_cast<std::ptrdiff_t>(from);
        const std::vector<std::int64_t> slice(begin, begin + static_cast<std::ptrdiff_t>(
                                                                 std::min(kNumberSlice, ids->size() - from)));
        auto rows = read_recipient_rows(store, slice);
        if (!rows) return std::unexpected(rows.error());
        for (RecipientRow& row : *rows) {
            if (row.state == RecipientState::invalid || row.msisdn.empty()) continue;
            // The set takes its own copy first; only then may the string be moved into the result.
            if (seen.insert(row.msisdn).second) numbers.push_back(std::move(row.msisdn));
        }
    }
    return numbers;
}

std::expected<std::vector<std::string>, std::string> list_column_values(Store& store, std::int64_t column_id,
                                                                        std::int64_t limit) {
    // An unknown column is refused here, before its id is used to build a column name in the SQL,
    // where a name can't be a bound parameter.
    if (auto found = find_column(store, column_id); !found) return std::unexpected(found.error());
    const std::string c = cell_column_name(column_id);
    // With Nice and Lyon three times each and Paris five times, the order is Paris, Lyon, Nice:
    // the value itself settles equal counts.
    auto stmt = store.conn.prepare("SELECT " + c + " FROM recipients WHERE " + c + " IS NOT NULL AND " + c +
                                   " <> '' GROUP BY " + c + " ORDER BY COUNT(*) DESC, " + c + " LIMIT ?1");
    if (!stmt) return store_error(stmt.error());
    stmt->bind(1, limit);
    std::vector<std::string> values;
    for (;;) {
        auto row = stmt->step();
        if (!row) return store_error(row.error());
        if (!*row) break;
        values.push_back(stmt->display_text(0));
    }
    return values;
}

// One failing insert undoes the whole batch. Phones are trimmed before the insert, so copies that
// differ only in outer blanks count as the same number.
std::expected<void, std::string> insert_test_numbers(Store& store, const std::vector<std::string>& phones) {
    auto tx = sql::Transaction::begin(store.conn);
    if (!tx) return store_error(tx.error());
    auto stmt = store.conn.prepare("INSERT OR IGNORE INTO test_numbers (phone) VALUES (?1)");
    if (!stmt) return store_error(stmt.error());
    for (const std::string& phone : phones)
        if (auto r = stmt->bind(1, trim_white_space(phone)).run(); !r) return store_error(r.error());
    stmt = {};
    return or_store_error(tx->commit());
}

// Once the inner transaction has committed, a later failure still returns an error although the
// recipients are already gone.
std::expected<std::int64_t, std::string> anonymize_document(Store& store) {
    std::int64_t deleted = 0;
    {
        auto secure = SecureDeletion::begin(store.conn);
        if (!secure) return std::unexpected(secure.error());
        {
            auto tx = sql::Transaction::begin(store.conn);
            if (!tx) return store_error(tx.error());
            if (auto r = store.conn.exec("DELETE FROM recipients"); !r) return store_error(r.error());
            // Must be read right here: the statements that follow replace the engine's change
            // count.
            deleted = sqlite3_changes64(store.conn.handle());
            // The rows of sendings and replies stay, with only their personal text blanked.
            // Anonymising again moves the stored date forward.
            if (auto r = store.conn.exec(
                    "UPDATE sending_recipients SET phone = ''; UPDATE replies SET from_number = '', message = ''; "
                    "DELETE FROM test_numbers; INSERT INTO meta (key, value) VALUES ('anonymized_at', " +
                    std::string(kNowSql) + ") ON CONFLICT(key) DO UPDATE SET value = excluded.value");
                !r)
                return store_error(r.error());
            if (auto r = tx->commit(); !r) return store_error(r.error());
        }
        // Done while secure deletion is still on, because the log holds copies of the erased
        // values.
        if (auto r = forget_undo_history(store); !r) return std::unexpected(r.error());
    }
    // Free pages and the write-ahead log may still hold what was there before: the file is rebuilt from its
    // live content and the log emptied into it.
    if (auto r = store.conn.exec("VACUUM; PRAGMA wal_checkpoint(TRUNCATE);"); !r) return store_error(r.error());
    if (auto r = refresh_view(store); !r) return std::unexpected(r.error());
    return deleted;
}

}  // namespace plumet
