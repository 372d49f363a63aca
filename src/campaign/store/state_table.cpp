#include "campaign/store/state_table.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <unordered_set>
#include <vector>

namespace plumet {

const std::string_view kKeptStatesTable = "temp.recipient_states";
const std::string_view kKeptCountsTable = "temp.state_counts";

const std::string_view kRowStateSql =
    "CASE WHEN r.number_ok = 0 THEN 'invalid' WHEN r.block_reason IS NOT NULL THEN r.block_reason WHEN EXISTS "
    "(SELECT 1 FROM main.sending_recipients sf JOIN main.sendings s3 ON s3.id = sf.sending_id WHERE sf.token = "
    "r.token AND sf.result = 'filtered' AND s3.kind = 'real' AND s3.status NOT IN ('cancelled', 'error')) AND NOT "
    "EXISTS (SELECT 1 FROM main.sending_recipients so JOIN main.sendings s4 ON s4.id = so.sending_id WHERE so.token "
    "= r.token AND so.result = 'ok' AND s4.kind IN ('real', 'legacy') AND s4.status <> 'cancelled') THEN "
    "'filtered' WHEN EXISTS (SELECT 1 FROM main.recipients d WHERE d.msisdn = r.msisdn AND d.number_ok = "
    "r.number_ok AND d.id < r.id) THEN 'duplicate' ELSE 'ok' END";

namespace {

// A recomputation by the triggers of one changed row (its state, and the rows of its number before and after)
// costs about as much as this many rows of the one-pass filling; below kRefillLeastRows changed rows the
// triggers always do.
constexpr std::int64_t kRowRecomputeCost = 8;
constexpr std::int64_t kRefillLeastRows = 2'000;
// The temporary database's own page cache besides the kept states (SQLite's default).
constexpr std::int64_t kBaseTempCacheKiB = 2'000;

// The tokens whose word in the counting real sendings is "filtered", never accepted since.
constexpr std::string_view kFilteredTokensSql =
    "SELECT sf.token FROM sending_recipients sf JOIN sendings s3 ON s3.id = sf.sending_id WHERE sf.result = "
    "'filtered' AND s3.kind = 'real' AND s3.status NOT IN ('cancelled', 'error') AND NOT EXISTS (SELECT 1 FROM "
    "sending_recipients so JOIN sendings s4 ON s4.id = so.sending_id WHERE so.token = sf.token AND so.result = "
    "'ok' AND s4.kind IN ('real', 'legacy') AND s4.status <> 'cancelled')";

constexpr std::string_view kCreateTables =
    "DROP TABLE IF EXISTS temp.recipient_states; DROP TABLE IF EXISTS temp.state_counts;"
    "CREATE TEMP TABLE recipient_states (id INTEGER PRIMARY KEY, state TEXT NOT NULL);"
    "CREATE TEMP TABLE state_counts (state TEXT PRIMARY KEY, n INTEGER NOT NULL);";

// Recomputes the kept state of the recipients `r` that the condition selects.
std::string refresh(std::string_view condition) {
    return "INSERT INTO recipient_states (id, state) SELECT r.id, " + std::string(kRowStateSql) +
           " FROM main.recipients r WHERE " + std::string(condition) +
           " ON CONFLICT (id) DO UPDATE SET state = excluded.state WHERE state IS NOT excluded.state;";
}

// The first row after `row` (new or old) of the same number and validity.
std::string next_of_same_number(std::string_view row) {
    const std::string x(row);
    return "r.id = (SELECT n.id FROM main.recipients n WHERE n.msisdn = " + x + ".msisdn AND n.number_ok = " + x +
           ".number_ok AND n.id > " + x + ".id ORDER BY n.id LIMIT 1)";
}

// The recipients of the results of a sending that can move a state.
std::string results_of(std::string_view sending_ids) {
    return "r.token IN (SELECT sr.token FROM main.sending_recipients sr WHERE sr.sending_id IN (" +
           std::string(sending_ids) + ") AND sr.result IN ('ok', 'filtered'))";
}

std::string trigger(std::string_view name, std::string_view event, std::string_view when,
                    const std::string& body) {
    std::string sql = "CREATE TEMP TRIGGER IF NOT EXISTS " + std::string(name) + " AFTER " + std::string(event);
    if (!when.empty()) sql += " WHEN " + std::string(when);
    return sql + " BEGIN " + body + " END;";
}

std::string keeping_triggers() {
    constexpr std::string_view kMoved =
        "(old.id <> new.id OR old.msisdn IS NOT new.msisdn OR old.number_ok IS NOT new.number_ok)";
    // A sending counts for "filtered" unless cancelled or failed, and for "ok" unless cancelled.
    constexpr std::string_view kSendingMoved =
        "old.id <> new.id OR old.kind IS NOT new.kind OR (old.status IN ('cancelled', 'error')) IS NOT "
        "(new.status IN ('cancelled', 'error')) OR (old.status = 'cancelled') IS NOT (new.status = 'cancelled')";
    std::string sql;
    // The counts follow the kept states.
    sql += trigger("states_count_ins", "INSERT ON recipient_states", "",
                   "INSERT INTO state_counts (state, n) VALUES (new.state, 1) ON CONFLICT (state) DO UPDATE SET n = "
                   "n + 1;");
    sql += trigger("states_count_del", "DELETE ON recipient_states", "",
                   "UPDATE state_counts SET n = n - 1 WHERE state = old.state;");
    sql += trigger("states_count_upd", "UPDATE OF state ON recipient_states", "",
                   "UPDATE state_counts SET n = n - 1 WHERE state = old.state; INSERT INTO state_counts (state, n) "
                   "VALUES (new.state, 1) ON CONFLICT (state) DO UPDATE SET n = n + 1;");
    // Recipients.
    sql += trigger("states_recipient_ins", "INSERT ON main.recipients", "", refresh("r.id = new.id"));
    sql += trigger("states_recipient_ins_next", "INSERT ON main.recipients", "new.number_ok <> 0",
                   refresh(next_of_same_number("new")));
    sql += trigger("states_recipient_del", "DELETE ON main.recipients", "",
                   "DELETE FROM recipient_states WHERE id = old.id;");
    sql += trigger("states_recipient_del_next", "DELETE ON main.recipients", "old.number_ok <> 0",
                   refresh(next_of_same_number("old")));
    sql += trigger("states_recipient_upd", "UPDATE OF id, token, msisdn, number_ok, block_reason ON main.recipients",
                   "", "DELETE FROM recipient_states WHERE id = old.id AND old.id <> new.id; " + refresh("r.id = new.id"));
    sql += trigger("states_recipient_upd_old_next", "UPDATE OF id, msisdn, number_ok ON main.recipients",
                   "old.number_ok <> 0 AND " + std::string(kMoved), refresh(next_of_same_number("old")));
    sql += trigger("states_recipient_upd_new_next", "UPDATE OF id, msisdn, number_ok ON main.recipients",
                   "new.number_ok <> 0 AND " + std::string(kMoved), refresh(next_of_same_number("new")));
    // Results.
    sql += trigger("states_result_ins", "INSERT ON main.sending_recipients", "new.result IN ('ok', 'filtered')",
                   refresh("r.token = new.token"));
    sql += trigger("states_result_del", "DELETE ON main.sending_recipients", "old.result IN ('ok', 'filtered')",
                   refresh("r.token = old.token"));
    sql += trigger("states_result_upd", "UPDATE OF sending_id, token, result ON main.sending_recipients",
                   "old.result IN ('ok', 'filtered') OR new.result IN ('ok', 'filtered')",
                   refresh("r.token IN (old.token, new.token)"));
    // Sendings (their results, when the engine does not cascade a deletion, are left without a sending).
    sql += trigger("states_sending_ins", "INSERT ON main.sendings", "", refresh(results_of("new.id")));
    sql += trigger("states_sending_del", "DELETE ON main.sendings", "", refresh(results_of("old.id")));
    sql += trigger("states_sending_upd", "UPDATE OF id, kind, status ON main.sendings", kSendingMoved,
                   refresh(results_of("old.id, new.id")));
    return sql;
}

// A set of texts that finds a string_view without making a string of it.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};
using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

std::expected<TextSet, std::string> filtered_tokens(Store& store) {
    auto stmt = store.conn.prepare(kFilteredTokensSql);
    if (!stmt) return std::unexpected(describe_store_error(stmt.error()));
    TextSet tokens;
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(describe_store_error(row.error()));
        if (!*row) break;
        tokens.emplace(stmt->text_view(0));
    }
    return tokens;
}

// The largest id, which bounds the number of recipients: the size of the set of numbers before the pass.
std::expected<std::int64_t, std::string> largest_id(Store& store) {
    auto stmt = store.conn.cached("SELECT COALESCE(MAX(id), 0) FROM main.recipients");
    if (!stmt) return std::unexpected(describe_store_error(stmt.error()));
    auto row = stmt->step();
    if (!row) return std::unexpected(describe_store_error(row.error()));
    const std::int64_t n = *row ? stmt->int64(0) : 0;
    stmt->reset();
    return n;
}

// The temporary database's page cache made large enough to hold the kept states of `rows` recipients (about
// 16 bytes a row) beside what it held before, so that filling and reading them never writes their pages out
// to the temporary file and reads them back. The cache only grows.
std::expected<void, std::string> hold_in_cache(Store& store, std::int64_t rows) {
    auto stmt = store.conn.prepare("PRAGMA temp.cache_size");
    if (!stmt) return std::unexpected(describe_store_error(stmt.error()));
    auto row = stmt->step();
    if (!row) return std::unexpected(describe_store_error(row.error()));
    const std::int64_t current = *row ? stmt->int64(0) : 0;
    stmt = {};
    // A negative size is in KiB, a positive one in pages (of 4 KiB by default).
    const std::int64_t current_kib = current < 0 ? -current : current * 4;
    const std::int64_t wanted_kib = kBaseTempCacheKiB + rows * 16 / 1024;
    if (wanted_kib <= current_kib) return {};
    return or_store_error(store.conn.exec("PRAGMA temp.cache_size = " + std::to_string(-wanted_kib)));
}

// Every recipient's state in one pass in id order: an invalid number; else the block reason; else filtered
// at a sending; else a duplicate when an earlier row has the same number and validity; else ok.
std::expected<std::map<std::string, std::int64_t, std::less<>>, std::string> fill_states(Store& store) {
    auto filtered = filtered_tokens(store);
    if (!filtered) return std::unexpected(filtered.error());
    const bool any_filtered = !filtered->empty();
    auto top = largest_id(store);
    if (!top) return std::unexpected(top.error());
    if (auto r = hold_in_cache(store, *top); !r) return std::unexpected(r.error());
    auto rows = store.conn.prepare(any_filtered
                                       ? "SELECT id, msisdn, number_ok, block_reason, token FROM main.recipients ORDER BY id"
                                       : "SELECT id, msisdn, number_ok, block_reason FROM main.recipients ORDER BY id");
    if (!rows) return std::unexpected(describe_store_error(rows.error()));
    auto insert = store.conn.prepare("INSERT INTO temp.recipient_states (id, state) VALUES (?1, ?2)");
    if (!insert) return std::unexpected(describe_store_error(insert.error()));

    std::map<std::string, std::int64_t, std::less<>> counts;
    std::int64_t n_ok = 0, n_invalid = 0, n_duplicate = 0, n_filtered = 0;
    // The validity mark, ":" and the number of every readable row met so far.
    TextSet seen;
    seen.reserve(static_cast<std::size_t>(std::clamp<std::int64_t>(*top, 0, 1 << 24)));
    std::string key;
    std::string block;
    for (;;) {
        auto row = rows->step();
        if (!row) return std::unexpected(describe_store_error(row.error()));
        if (!*row) break;
        const std::int64_t number_ok = rows->int64(2);
        std::string_view state;
        if (number_ok == 0) {
            state = "invalid";
            ++n_invalid;
        } else {
            char mark[24];
            const auto end = std::to_chars(mark, mark + sizeof mark, number_ok).ptr;
            key.assign(mark, end).append(":").append(rows->text_view(1));
            const bool first = seen.emplace(key).second;
            if (!rows->is_null(3)) {
                block.assign(rows->text_view(3));
                state = block;
                ++counts[block];
            } else if (any_filtered && filtered->contains(rows->text_view(4))) {
                state = "filtered";
                ++n_filtered;
            } else if (!first) {
                state = "duplicate";
                ++n_duplicate;
            } else {
                state = "ok";
                ++n_ok;
            }
        }
        if (auto r = insert->bind(1, rows->int64(0)).bind(2, state).run(); !r)
            return std::unexpected(describe_store_error(r.error()));
    }
    counts["ok"] += n_ok;
    counts["invalid"] += n_invalid;
    counts["duplicate"] += n_duplicate;
    counts["filtered"] += n_filtered;
    return counts;
}

// Creates (or empties) both tables, fills them in one pass and installs the keeping triggers, inside the
// caller's transaction.
std::expected<void, std::string> build_tables(Store& store) {
    if (auto r = store.conn.exec(kCreateTables); !r) return std::unexpected(describe_store_error(r.error()));
    auto counts = fill_states(store);
    if (!counts) return std::unexpected(counts.error());
    {
        auto insert = store.conn.prepare("INSERT INTO temp.state_counts (state, n) VALUES (?1, ?2)");
        if (!insert) return std::unexpected(describe_store_error(insert.error()));
        for (const auto& [state, n] : *counts)
            if (auto r = insert->bind_all(state, n).run(); !r) return std::unexpected(describe_store_error(r.error()));
    }
    if (auto r = store.conn.exec(keeping_triggers()); !r) return std::unexpected(describe_store_error(r.error()));
    return {};
}

// build_tables, its writes to the kept tables counted as no change of the document.
std::expected<void, std::string> refill_tables(Store& store) {
    const std::int64_t before = store.conn.total_changes();
    auto built = build_tables(store);
    store.kept_changes += store.conn.total_changes() - before;
    return built;
}

}  // namespace

std::expected<bool, std::string> state_table_made(Store& store) {
    auto stmt = store.conn.cached(
        "SELECT EXISTS (SELECT 1 FROM temp.sqlite_master WHERE type = 'table' AND name = 'recipient_states')");
    if (!stmt) return std::unexpected(describe_store_error(stmt.error()));
    auto row = stmt->step();
    if (!row) return std::unexpected(describe_store_error(row.error()));
    const bool made = *row && stmt->int64(0) != 0;
    stmt->reset();
    return made;
}

std::expected<void, std::string> ensure_state_table(Store& store) {
    auto made = state_table_made(store);
    if (!made) return std::unexpected(made.error());
    if (*made) return {};
    auto tx = sql::Transaction::begin(store.conn);
    if (!tx) return std::unexpected(describe_store_error(tx.error()));
    if (auto r = refill_tables(store); !r) return r;
    return or_store_error(tx->commit());
}

std::expected<void, std::string> suspend_state_keeping(Store& store) {
    auto made = state_table_made(store);
    if (!made) return std::unexpected(made.error());
    if (!*made) return {};
    std::vector<std::string> names;
    {
        auto stmt = store.conn.prepare(
            "SELECT name FROM temp.sqlite_master WHERE type = 'trigger' AND name GLOB 'states_*'");
        if (!stmt) return std::unexpected(describe_store_error(stmt.error()));
        for (;;) {
            auto row = stmt->step();
            if (!row) return std::unexpected(describe_store_error(row.error()));
            if (!*row) break;
            names.emplace_back(stmt->text_view(0));
        }
    }
    for (const std::string& name : names)
        if (auto r = store.conn.exec("DROP TRIGGER temp.\"" + name + "\""); !r)
            return std::unexpected(describe_store_error(r.error()));
    return {};
}

std::expected<void, std::string> refill_state_table(Store& store) {
    auto made = state_table_made(store);
    if (!made) return std::unexpected(made.error());
    if (!*made) return {};
    return refill_tables(store);
}

std::expected<bool, std::string> suspend_state_keeping_for(Store& store, std::int64_t rows) {
    if (rows < kRefillLeastRows) return false;
    auto made = state_table_made(store);
    if (!made) return std::unexpected(made.error());
    if (!*made) return false;
    auto stmt = store.conn.cached("SELECT COALESCE(SUM(n), 0) FROM temp.state_counts");
    if (!stmt) return std::unexpected(describe_store_error(stmt.error()));
    auto row = stmt->step();
    if (!row) return std::unexpected(describe_store_error(row.error()));
    const std::int64_t listed = *row ? stmt->int64(0) : 0;
    stmt->reset();
    if (rows * kRowRecomputeCost < listed) return false;
    if (auto r = suspend_state_keeping(store); !r) return std::unexpected(r.error());
    return true;
}

}  // namespace plumet
