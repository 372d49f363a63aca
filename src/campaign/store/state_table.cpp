#include "campaign/store/state_table.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace plumet {

const std::string_view kKeptStatesTable = "temp.recipient_states";
const std::string_view kKeptCountsTable = "temp.state_counts";
const std::string_view kKeptClassesTable = "temp.send_classes";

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
// The most rows the temporary cache is sized for.
constexpr std::int64_t kMostCachedRows = std::int64_t{1} << 36;

// The tokens whose word in the counting real sendings is "filtered", never accepted since.
constexpr std::string_view kFilteredTokensSql =
    "SELECT sf.token FROM sending_recipients sf JOIN sendings s3 ON s3.id = sf.sending_id WHERE sf.result = "
    "'filtered' AND s3.kind = 'real' AND s3.status NOT IN ('cancelled', 'error') AND NOT EXISTS (SELECT 1 FROM "
    "sending_recipients so JOIN sendings s4 ON s4.id = so.sending_id WHERE so.token = sf.token AND so.result = "
    "'ok' AND s4.kind IN ('real', 'legacy') AND s4.status <> 'cancelled')";

constexpr std::string_view kCreateTables =
    "DROP TABLE IF EXISTS temp.recipient_states; DROP TABLE IF EXISTS temp.state_counts; DROP TABLE IF EXISTS "
    "temp.send_classes; DROP TABLE IF EXISTS temp.states_touched;"
    // What the send selection reads of every row comes first.
    "CREATE TEMP TABLE recipient_states (id INTEGER PRIMARY KEY, reason INTEGER NOT NULL, dup INTEGER NOT NULL, "
    "highlight INTEGER, state TEXT NOT NULL, marked INTEGER NOT NULL, reset INTEGER NOT NULL, accepted INTEGER NOT "
    "NULL);"
    "CREATE INDEX temp.recipient_states_usable ON recipient_states (id, dup, highlight, reason) WHERE reason = 0;"
    "CREATE TEMP TABLE state_counts (state TEXT PRIMARY KEY, n INTEGER NOT NULL);"
    "CREATE TEMP TABLE send_classes (reason INTEGER NOT NULL, dup INTEGER NOT NULL, n INTEGER NOT NULL, PRIMARY KEY "
    "(reason, dup));"
    // The rows keep_states_of brings up to date, with their class and state before it.
    "CREATE TEMP TABLE states_touched (id INTEGER PRIMARY KEY, reason INTEGER NOT NULL, dup INTEGER NOT NULL, state "
    "TEXT NOT NULL);";
// While keep_states_of runs, plumet_kept_quiet() gives 1 (the change runs: the triggers that follow marks and
// added results do nothing), then 2 (the kept rows are written: their own triggers do nothing either); else 0.
constexpr std::string_view kChangeNotQuiet = "plumet_kept_quiet() = 0";
constexpr std::string_view kKeptNotQuiet = "plumet_kept_quiet() < 2";
// What an inserted row holds in `reason` until the trigger that keeps it has written it.
constexpr std::string_view kReasonNotYet = "-1";

// The send reason of a row from its state, whether it is marked as sent, the last reset of its mark and its
// newest acceptance: in the one-pass filling, and as an SQL expression of the same (each an SQL expression)
// for the triggers.
SendReason send_reason(std::string_view state, bool marked, std::int64_t reset, std::int64_t accepted) {
    if (state == "invalid") return SendReason::Invalid;
    if (state == "blacklist" || state == "bouncelist") return SendReason::Blocked;
    if (state == "filtered") return SendReason::Filtered;
    if (marked || accepted > reset) return SendReason::Sent;
    return SendReason::Usable;
}
std::string reason_sql(std::string_view state, std::string_view marked, std::string_view reset,
                       std::string_view accepted) {
    const std::string st(state);
    return "CASE WHEN " + st + " = 'invalid' THEN " + std::to_string(static_cast<int>(SendReason::Invalid)) +
           " WHEN " + st + " IN ('blacklist', 'bouncelist') THEN " +
           std::to_string(static_cast<int>(SendReason::Blocked)) + " WHEN " + st + " = 'filtered' THEN " +
           std::to_string(static_cast<int>(SendReason::Filtered)) + " WHEN " + std::string(marked) + " <> 0 OR " +
           std::string(accepted) + " > " + std::string(reset) + " THEN " +
           std::to_string(static_cast<int>(SendReason::Sent)) + " ELSE " +
           std::to_string(static_cast<int>(SendReason::Usable)) + " END";
}

// Whether an earlier row of `r` has its number and validity mark (a readable row only).
constexpr std::string_view kDuplicateSql =
    "(r.number_ok <> 0 AND EXISTS (SELECT 1 FROM main.recipients d WHERE d.msisdn = r.msisdn AND d.number_ok = "
    "r.number_ok AND d.id < r.id))";
// The newest real or legacy sending, not cancelled, that accepted `r` (0 for none).
constexpr std::string_view kAcceptedSql =
    "COALESCE((SELECT MAX(sa.sending_id) FROM main.sending_recipients sa JOIN main.sendings sx ON sx.id = "
    "sa.sending_id WHERE sa.token = r.token AND sa.result = 'ok' AND sx.kind IN ('real', 'legacy') AND sx.status <> "
    "'cancelled'), 0)";

// Recomputes what is kept of the recipients `r` that the condition selects (their reason follows from the rest,
// by its own trigger).
std::string refresh(std::string_view condition) {
    return "INSERT INTO recipient_states (id, state, dup, highlight, marked, reset, accepted, reason) SELECT r.id, " +
           std::string(kRowStateSql) + ", " + std::string(kDuplicateSql) +
           ", r.highlight, r.sent_marked_at IS NOT NULL, COALESCE(r.sent_reset, 0), " + std::string(kAcceptedSql) +
           ", " + std::string(kReasonNotYet) + " FROM main.recipients r WHERE " + std::string(condition) +
           " ON CONFLICT (id) DO UPDATE SET state = excluded.state, dup = excluded.dup, highlight = "
           "excluded.highlight, marked = excluded.marked, reset = excluded.reset, accepted = excluded.accepted WHERE "
           "state IS NOT "
           "excluded.state OR dup IS NOT excluded.dup OR highlight IS NOT excluded.highlight OR marked IS NOT "
           "excluded.marked OR reset IS NOT excluded.reset OR accepted IS NOT excluded.accepted;";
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
    const std::string reason = reason_sql("new.state", "new.marked", "new.reset", "new.accepted");
    std::string sql;
    // The reason follows the row's own columns.
    sql += trigger("states_reason_ins", "INSERT ON recipient_states", "new.reason IS NOT " + reason,
                   "UPDATE recipient_states SET reason = " + reason + " WHERE id = new.id;");
    sql += trigger("states_reason_upd", "UPDATE OF state, marked, reset, accepted ON recipient_states",
                   "new.reason IS NOT " + reason + " AND " + std::string(kKeptNotQuiet),
                   "UPDATE recipient_states SET reason = " + reason + " WHERE id = new.id;");
    // The counts follow the kept states. A row's class may move before its insertion is counted (the
    // triggers of one row run in no set order), so a class count is added to or taken from as an upsert.
    const auto add_class = [](std::string_view row, int delta) {
        const std::string x(row);
        return "INSERT INTO send_classes (reason, dup, n) VALUES (" + x + ".reason, " + x + ".dup, " +
               std::to_string(delta) + ") ON CONFLICT (reason, dup) DO UPDATE SET n = n + (" + std::to_string(delta) +
               ");";
    };
    sql += trigger("states_count_ins", "INSERT ON recipient_states", "",
                   "INSERT INTO state_counts (state, n) VALUES (new.state, 1) ON CONFLICT (state) DO UPDATE SET n = "
                   "n + 1; " + add_class("new", 1));
    sql += trigger("states_count_del", "DELETE ON recipient_states", "",
                   "UPDATE state_counts SET n = n - 1 WHERE state = old.state; " + add_class("old", -1));
    sql += trigger("states_count_upd", "UPDATE OF state ON recipient_states",
                   "old.state IS NOT new.state AND " + std::string(kKeptNotQuiet),
                   "UPDATE state_counts SET n = n - 1 WHERE state = old.state; INSERT INTO state_counts (state, n) "
                   "VALUES (new.state, 1) ON CONFLICT (state) DO UPDATE SET n = n + 1;");
    sql += trigger("states_class_upd", "UPDATE OF reason, dup ON recipient_states",
                   "(old.reason IS NOT new.reason OR old.dup IS NOT new.dup) AND " + std::string(kKeptNotQuiet),
                   add_class("old", -1) + " " + add_class("new", 1));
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
    sql += trigger("states_recipient_marks", "UPDATE OF highlight, sent_marked_at, sent_reset ON main.recipients",
                   std::string(kChangeNotQuiet) +
                       " AND (old.highlight IS NOT new.highlight OR (old.sent_marked_at IS NULL) IS NOT "
                       "(new.sent_marked_at IS NULL) OR COALESCE(old.sent_reset, 0) IS NOT COALESCE(new.sent_reset, 0))",
                   "UPDATE recipient_states SET highlight = new.highlight, marked = new.sent_marked_at IS NOT NULL, "
                   "reset = COALESCE(new.sent_reset, 0) WHERE id = new.id;");
    // Results.
    // An accepted result ends a "filtered" state, and otherwise can only make it the recipient's newest
    // acceptance: every other kept fact of the row is decided without it. So only a filtered row is computed
    // again; the others take the sending as their acceptance when it counts and is newer (their reason follows).
    sql += trigger("states_result_ins", "INSERT ON main.sending_recipients",
                   std::string(kChangeNotQuiet) +
                       " AND (new.result = 'filtered' OR (new.result = 'ok' AND EXISTS (SELECT 1 FROM main.recipients rr "
                       "JOIN recipient_states ks ON ks.id = rr.id WHERE rr.token = new.token AND ks.state = "
                       "'filtered')))",
                   refresh("r.token = new.token"));
    sql += trigger("states_result_ins_accepted", "INSERT ON main.sending_recipients",
                   std::string(kChangeNotQuiet) + " AND new.result = 'ok'",
                   "UPDATE recipient_states SET accepted = new.sending_id WHERE id IN (SELECT rr.id FROM "
                   "main.recipients rr WHERE rr.token = new.token) AND accepted < new.sending_id AND EXISTS (SELECT 1 "
                   "FROM main.sendings sx WHERE sx.id = new.sending_id AND sx.kind IN ('real', 'legacy') AND "
                   "sx.status <> 'cancelled');");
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

// Numbers with their validity marks, as a set: a number of 1 to 15 ASCII digits marked 1 (the shape of nearly
// every msisdn) is held as one integer of its digits and their count, in an open table of such integers, any
// other as the text of its mark, ":" and the number.
class NumberSet {
public:
    void reserve(std::size_t n) {
        std::size_t slots = 16;
        while (slots < 2 * n) slots *= 2;
        if (slots > slots_.size()) rehash(slots);
    }
    // Adds the number; false when it was there already.
    bool insert(std::int64_t mark, std::string_view number) {
        if (mark == 1 && !number.empty() && number.size() <= kMaxPackedDigits) {
            std::uint64_t value = 0;
            bool digits = true;
            for (const char c : number) {
                if (c < '0' || c > '9') {
                    digits = false;
                    break;
                }
                value = value * 10 + static_cast<std::uint64_t>(c - '0');
            }
            if (digits) return insert_packed(value | static_cast<std::uint64_t>(number.size()) << kCountShift);
        }
        char text[24];
        const auto end = std::to_chars(text, text + sizeof text, mark).ptr;
        key_.assign(text, end).append(":").append(number);
        return texts_.emplace(key_).second;
    }

private:
    // 10^15 < 2^50: the digits' value below bit 50, their count (never 0) above, so that no key is 0, the mark
    // of an empty slot.
    static constexpr std::size_t kMaxPackedDigits = 15;
    static constexpr int kCountShift = 50;

    static std::size_t slot_of(std::uint64_t key, std::size_t mask) {
        key ^= key >> 33;
        key *= 0xff51afd7ed558ccdULL;
        key ^= key >> 33;
        return static_cast<std::size_t>(key) & mask;
    }
    bool insert_packed(std::uint64_t key) {
        if (2 * (used_ + 1) > slots_.size()) rehash(std::max<std::size_t>(16, 2 * slots_.size()));
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = slot_of(key, mask);; i = (i + 1) & mask) {
            if (slots_[i] == key) return false;
            if (slots_[i] == 0) {
                slots_[i] = key;
                ++used_;
                return true;
            }
        }
    }
    void rehash(std::size_t slots) {
        std::vector<std::uint64_t> old(slots, 0);
        old.swap(slots_);
        const std::size_t mask = slots - 1;
        for (const std::uint64_t key : old) {
            if (key == 0) continue;
            std::size_t i = slot_of(key, mask);
            while (slots_[i] != 0) i = (i + 1) & mask;
            slots_[i] = key;
        }
    }

    std::vector<std::uint64_t> slots_;  // a power of two of them, at most half used
    std::size_t used_ = 0;
    TextSet texts_;
    std::string key_;
};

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

// The number of recipients the kept tables count.
std::int64_t count_kept(Store& store) {
    auto stmt = store.conn.cached("SELECT COALESCE(SUM(n), 0) FROM temp.state_counts");
    if (!stmt) return 0;
    auto row = stmt->step();
    const std::int64_t n = row && *row ? stmt->int64(0) : 0;
    stmt->reset();
    return n;
}

// The temporary database's page cache made large enough to hold what is kept of `rows` recipients (about 40
// bytes a row with the index of the usable ones) beside what it held before, so that filling and reading
// them never writes their pages out to the temporary file and reads them back. The cache only grows.
std::expected<void, std::string> hold_in_cache(Store& store, std::int64_t rows) {
    auto stmt = store.conn.prepare("PRAGMA temp.cache_size");
    if (!stmt) return std::unexpected(describe_store_error(stmt.error()));
    auto row = stmt->step();
    if (!row) return std::unexpected(describe_store_error(row.error()));
    const std::int64_t current = *row ? stmt->int64(0) : 0;
    stmt = {};
    // A negative size is in KiB, a positive one in pages (of 4 KiB by default).
    const std::int64_t current_kib = current < 0 ? -current : current * 4;
    // Ids far apart bound the rows loosely: the bound is kept within what the sum can hold.
    const std::int64_t wanted_kib = kBaseTempCacheKiB + std::clamp<std::int64_t>(rows, 0, kMostCachedRows) * 40 / 1024;
    if (wanted_kib <= current_kib) return {};
    return or_store_error(store.conn.exec("PRAGMA temp.cache_size = " + std::to_string(-wanted_kib)));
}

// For each recipient, the newest sending that accepted it (0 for none), counting the real and legacy sendings
// that were not cancelled: an array over the ids when they are dense enough (the highest id at most four
// times the number of recipients, past a few thousand), else a map. The results of each counting sending
// are read in token order (its primary key) and merged with one walk of the recipients' token index, so no
// result costs a look-up of its own.
class LatestAcceptance {
public:
    static std::expected<LatestAcceptance, std::string> read(Store& store, std::int64_t max_id) {
        LatestAcceptance out;
        std::vector<std::int64_t> counting;
        {
            auto stmt = store.conn.cached(
                "SELECT id FROM main.sendings WHERE kind IN ('real', 'legacy') AND status <> 'cancelled' ORDER BY id");
            if (!stmt) return std::unexpected(describe_store_error(stmt.error()));
            for (;;) {
                auto step = stmt->step();
                if (!step) return std::unexpected(describe_store_error(step.error()));
                if (!*step) break;
                counting.push_back(stmt->int64(0));
            }
        }
        if (counting.empty()) return out;
        {
            auto count = store.conn.cached("SELECT COUNT(*) FROM main.recipients");
            if (!count) return std::unexpected(describe_store_error(count.error()));
            auto row = count->step();
            if (!row) return std::unexpected(describe_store_error(row.error()));
            const std::int64_t listed = *row ? count->int64(0) : 0;
            count->reset();
            if (max_id >= 0 && max_id <= kDenseIds && max_id <= 4 * listed + 4096)
                out.dense_.assign(static_cast<std::size_t>(max_id) + 1, 0);
        }
        if (auto merged = out.merge(store, counting); !merged) return std::unexpected(merged.error());
        return out;
    }
    std::int64_t of(std::int64_t id) const {
        if (!dense_.empty())
            return id >= 0 && static_cast<std::uint64_t>(id) < dense_.size() ? dense_[static_cast<std::size_t>(id)] : 0;
        auto it = sparse_.find(id);
        return it == sparse_.end() ? 0 : it->second;
    }

private:
    static constexpr std::int64_t kDenseIds = 16'000'000;

    struct Stream {
        sql::Statement stmt;
        std::int64_t sending = 0;
        std::string_view token;  // the current result's token, valid until the next step
    };

    // Steps a stream to its next accepted result; false once it has none left.
    static std::expected<bool, std::string> advance(Stream& s) {
        auto step = s.stmt.step();
        if (!step) return std::unexpected(describe_store_error(step.error()));
        if (*step) s.token = s.stmt.text_view(0);
        return *step;
    }

    std::expected<void, std::string> merge(Store& store, const std::vector<std::int64_t>& counting) {
        std::vector<Stream> streams;
        streams.reserve(counting.size());
        for (const std::int64_t sending : counting) {
            auto stmt = store.conn.prepare(
                "SELECT token FROM main.sending_recipients WHERE sending_id = ?1 AND result = 'ok' ORDER BY token");
            if (!stmt) return std::unexpected(describe_store_error(stmt.error()));
            stmt->bind(1, sending);
            streams.push_back(Stream{std::move(*stmt), sending, {}});
        }
        // A min-heap of the streams that still have results, by their current token.
        std::vector<Stream*> heap;
        for (Stream& s : streams) {
            auto more = advance(s);
            if (!more) return std::unexpected(more.error());
            if (*more) heap.push_back(&s);
        }
        const auto later = [](const Stream* a, const Stream* b) { return a->token > b->token; };
        std::ranges::make_heap(heap, later);
        if (heap.empty()) return {};

        auto index = store.conn.prepare("SELECT token, id FROM main.recipients ORDER BY token");
        if (!index) return std::unexpected(describe_store_error(index.error()));
        while (!heap.empty()) {
            auto step = index->step();
            if (!step) return std::unexpected(describe_store_error(step.error()));
            if (!*step) break;
            const std::string_view token = index->text_view(0);
            // Results whose token comes before this recipient's belong to no recipient any more; those equal to
            // it are its acceptances.
            while (!heap.empty() && heap.front()->token <= token) {
                std::ranges::pop_heap(heap, later);
                Stream* s = heap.back();
                if (s->token == token) add(index->int64(1), s->sending);
                auto more = advance(*s);
                if (!more) return std::unexpected(more.error());
                if (*more) std::ranges::push_heap(heap, later);
                else heap.pop_back();
            }
        }
        return {};
    }

    void add(std::int64_t id, std::int64_t sending) {
        if (!dense_.empty()) {
            if (id >= 0 && static_cast<std::uint64_t>(id) < dense_.size()) {
                std::int64_t& latest = dense_[static_cast<std::size_t>(id)];
                latest = std::max(latest, sending);
            }
        } else {
            std::int64_t& latest = sparse_[id];
            latest = std::max(latest, sending);
        }
    }

    std::vector<std::int64_t> dense_;
    std::unordered_map<std::int64_t, std::int64_t> sparse_;
};

// The counts of a filling: recipients per state, and per send reason apart for those with an earlier row of
// their number.
struct FilledCounts {
    std::map<std::string, std::int64_t, std::less<>> states;
    std::array<std::array<std::int64_t, 2>, kSendReasons> classes{};
};

// The state codes of a filling (a blocked row's state is its block reason).
enum class FilledState : std::int64_t { Ok = 0, Invalid = 1, Duplicate = 2, Filtered = 3, Blocked = 4 };

// The state text of a filling's `code` (below), a blocked row's being `blocked`.
std::string state_of_code_sql(std::string_view blocked) {
    const auto when = [](FilledState state, std::string_view text) {
        return " WHEN " + std::to_string(static_cast<int>(state)) + " THEN '" + std::string(text) + "'";
    };
    return "CASE code & 7" + when(FilledState::Ok, "ok") + when(FilledState::Invalid, "invalid") +
           when(FilledState::Duplicate, "duplicate") + when(FilledState::Filtered, "filtered") + " ELSE " +
           std::string(blocked) + " END";
}

// Handed each recipient in id order by the filling's statement (id, number, validity mark, block reason,
// token, sent mark and last reset): its state code, whether an earlier row has its number and validity mark
// (any readable row), and its send reason, as `state | earlier << 3 | reason << 4`; the counts as it goes. The
// statement may ask about a row more than once: a row asked again gets the same answer.
class StateFiller final : public sql::RowVisitor {
public:
    StateFiller(const TextSet& filtered, const LatestAcceptance& accepted, std::int64_t top)
        : filtered_(filtered), accepted_(accepted) {
        seen_.reserve(static_cast<std::size_t>(std::clamp<std::int64_t>(top, 0, 1 << 24)));
    }

    std::int64_t visit(std::span<sqlite3_value* const> args) override {
        if (args.size() != 7) {
            out_of_step_ = true;
            return 0;
        }
        const std::int64_t id = sqlite3_value_int64(args[0]);
        if (asked_ && id == last_id_) return last_code_;
        // The first row of a number must come first: the statement walks the rows in id order.
        if (asked_ && id < last_id_) out_of_step_ = true;
        asked_ = true;
        last_id_ = id;

        const std::int64_t number_ok = sqlite3_value_int64(args[2]);
        FilledState state = FilledState::Invalid;
        std::string_view state_text = "invalid";
        bool earlier = false;
        if (number_ok != 0) {
            earlier = !seen_.insert(number_ok, sql::text_view(args[1]));
            if (sqlite3_value_type(args[3]) != SQLITE_NULL) {
                state = FilledState::Blocked;
                state_text = sql::text_view(args[3]);
            } else if (!filtered_.empty() && filtered_.contains(sql::text_view(args[4]))) {
                state = FilledState::Filtered;
                state_text = "filtered";
            } else if (earlier) {
                state = FilledState::Duplicate;
                state_text = "duplicate";
            } else {
                state = FilledState::Ok;
                state_text = "ok";
            }
        }
        const SendReason reason = send_reason(state_text, sqlite3_value_int64(args[5]) != 0,
                                              sqlite3_value_int64(args[6]), accepted_.of(id));
        ++counts_.classes[static_cast<std::size_t>(reason)][earlier ? 1 : 0];
        if (state == FilledState::Blocked) {
            auto it = counts_.states.find(state_text);
            if (it == counts_.states.end()) it = counts_.states.emplace(std::string(state_text), 0).first;
            ++it->second;
        } else {
            ++by_state_[static_cast<std::size_t>(state)];
        }
        last_code_ = static_cast<std::int64_t>(state) | (earlier ? 8 : 0) | static_cast<std::int64_t>(reason) << 4;
        return last_code_;
    }

    // Whether the statement handed the rows otherwise than one at a time in id order.
    bool out_of_step() const { return out_of_step_; }
    FilledCounts counts() const {
        FilledCounts out = counts_;
        out.states["ok"] += by_state_[static_cast<std::size_t>(FilledState::Ok)];
        out.states["invalid"] += by_state_[static_cast<std::size_t>(FilledState::Invalid)];
        out.states["duplicate"] += by_state_[static_cast<std::size_t>(FilledState::Duplicate)];
        out.states["filtered"] += by_state_[static_cast<std::size_t>(FilledState::Filtered)];
        return out;
    }

private:
    const TextSet& filtered_;
    const LatestAcceptance& accepted_;
    // The number and validity mark of every readable row met so far.
    NumberSet seen_;
    FilledCounts counts_;
    std::array<std::int64_t, 4> by_state_{};
    bool asked_ = false;
    bool out_of_step_ = false;
    std::int64_t last_id_ = 0;
    std::int64_t last_code_ = 0;
};

// Each recipient's newest acceptance, handed its id.
class AcceptanceOf final : public sql::RowVisitor {
public:
    explicit AcceptanceOf(const LatestAcceptance& accepted) : accepted_(accepted) {}
    std::int64_t visit(std::span<sqlite3_value* const> args) override {
        return args.empty() ? 0 : accepted_.of(sqlite3_value_int64(args[0]));
    }

private:
    const LatestAcceptance& accepted_;
};

// What is kept of every recipient, in one statement that walks the rows in id order. Its state: an invalid
// number; else the block reason; else filtered at a sending; else a duplicate when an earlier row has the
// same number and validity; else ok. Beside it whether an earlier row has its number (for any readable row),
// its highlight and sent marks, and its newest acceptance; the reason follows from those.
std::expected<FilledCounts, std::string> fill_states(Store& store) {
    auto filtered = filtered_tokens(store);
    if (!filtered) return std::unexpected(filtered.error());
    auto top = largest_id(store);
    if (!top) return std::unexpected(top.error());
    if (auto r = hold_in_cache(store, *top); !r) return std::unexpected(r.error());
    auto accepted = LatestAcceptance::read(store, *top);
    if (!accepted) return std::unexpected(accepted.error());

    auto fill = store.conn.prepare(
        "INSERT INTO temp.recipient_states (id, reason, dup, highlight, state, marked, reset, accepted) SELECT id, "
        "(code >> 4) & 7, (code >> 3) & 1, highlight, " + state_of_code_sql("block") +
        ", marked, reset, accepted FROM (SELECT r.id AS id, r.highlight AS highlight, r.block_reason "
        "AS block, r.sent_marked_at IS NOT NULL AS marked, COALESCE(r.sent_reset, 0) AS reset, plumet_visit(?2, r.id) "
        "AS accepted, plumet_visit(?1, r.id, r.msisdn, r.number_ok, r.block_reason, " +
        std::string(filtered->empty() ? "NULL" : "r.token") +
        ", r.sent_marked_at IS NOT NULL, COALESCE(r.sent_reset, 0)) AS code FROM main.recipients r ORDER BY r.id)");
    if (!fill) return std::unexpected(describe_store_error(fill.error()));
    StateFiller filler(*filtered, *accepted, *top);
    AcceptanceOf acceptance(*accepted);
    fill->bind(1, filler).bind(2, acceptance);
    auto filled = fill->run();
    filler.rethrow_failure();
    if (!filled) return std::unexpected(describe_store_error(filled.error()));
    if (filler.out_of_step()) return std::unexpected(describe_store_error("the recipients were not read in id order"));
    return filler.counts();
}

void give_kept_quiet(sqlite3_context* context, int, sqlite3_value**) {
    sqlite3_result_int(context, **static_cast<std::shared_ptr<int>*>(sqlite3_user_data(context)));
}

void drop_kept_quiet(void* level) { delete static_cast<std::shared_ptr<int>*>(level); }

// plumet_kept_quiet(), which the keeping triggers read, on the connection: the level lives beside the store (it
// outlives a move of it) and is 0 but while keep_states_of runs.
std::expected<void, std::string> install_kept_quiet(Store& store) {
    if (!store.kept_quiet) store.kept_quiet = std::make_shared<int>(0);
    auto* handed = new std::shared_ptr<int>(store.kept_quiet);
    const int rc = sqlite3_create_function_v2(store.conn.handle(), "plumet_kept_quiet", 0, SQLITE_UTF8 | SQLITE_DIRECTONLY,
                                              handed, give_kept_quiet, nullptr, nullptr, drop_kept_quiet);
    if (rc != SQLITE_OK) return std::unexpected(describe_store_error(store.conn.last_error()));
    return {};
}

// Creates (or empties) the tables, fills them in one pass and installs the keeping triggers, inside the
// caller's transaction.
std::expected<void, std::string> build_tables(Store& store) {
    if (auto r = store.conn.exec(kCreateTables); !r) return std::unexpected(describe_store_error(r.error()));
    auto counts = fill_states(store);
    if (!counts) return std::unexpected(counts.error());
    {
        auto insert = store.conn.prepare("INSERT INTO temp.state_counts (state, n) VALUES (?1, ?2)");
        if (!insert) return std::unexpected(describe_store_error(insert.error()));
        for (const auto& [state, n] : counts->states)
            if (auto r = insert->bind_all(state, n).run(); !r) return std::unexpected(describe_store_error(r.error()));
    }
    {
        auto insert = store.conn.prepare("INSERT INTO temp.send_classes (reason, dup, n) VALUES (?1, ?2, ?3)");
        if (!insert) return std::unexpected(describe_store_error(insert.error()));
        for (std::size_t reason = 0; reason < kSendReasons; ++reason)
            for (std::size_t dup = 0; dup < 2; ++dup) {
                insert->bind_all(static_cast<std::int64_t>(reason), static_cast<std::int64_t>(dup),
                                 counts->classes[reason][dup]);
                if (auto r = insert->run(); !r) return std::unexpected(describe_store_error(r.error()));
            }
    }
    if (auto r = install_kept_quiet(store); !r) return r;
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

// keep_states_of's statement over the rows of states_touched: their kept facts made again. ?1 is the sending
// whose results were added, ?2 whether it counts for an acceptance (real or legacy, not cancelled). The marks
// as the row has them; the sending as its newest acceptance where it accepted the row; the state worked out
// again only where the sending filtered the row or the row was filtered (an acceptance ends that); the number,
// its validity and its block reason did not move, so neither did the rest. Made first, from the touched rows
// outwards (CROSS JOIN keeps that order), then written row by row.
std::string touched_facts_sql() {
    return "WITH x AS MATERIALIZED (SELECT r.id AS id, r.highlight AS highlight, r.sent_marked_at IS NOT NULL AS "
           "marked, COALESCE(r.sent_reset, 0) AS reset, CASE WHEN ?2 AND res.result = 'ok' AND ks.accepted < ?1 THEN "
           "?1 ELSE ks.accepted END AS accepted, CASE WHEN ks.state = 'filtered' OR res.result = 'filtered' THEN " +
           std::string(kRowStateSql) +
           " ELSE ks.state END AS state FROM temp.states_touched t CROSS JOIN main.recipients r ON r.id = t.id CROSS "
           "JOIN temp.recipient_states ks ON ks.id = t.id LEFT JOIN main.sending_recipients res ON res.sending_id = ?1 "
           "AND res.token = r.token) UPDATE temp.recipient_states AS k SET highlight = x.highlight, marked = x.marked, "
           "reset = x.reset, accepted = x.accepted, state = x.state, reason = " +
           reason_sql("x.state", "x.marked", "x.reset", "x.accepted") + " FROM x WHERE k.id = x.id";
}

// The touched rows whose class or state moved, grouped by where they were and where they are.
constexpr std::string_view kTouchedMovesSql =
    "SELECT t.reason, t.dup, t.state, k.reason, k.dup, k.state, COUNT(*) FROM temp.states_touched t CROSS JOIN "
    "temp.recipient_states k ON k.id = t.id WHERE t.reason <> k.reason OR t.dup <> k.dup OR t.state <> k.state GROUP "
    "BY 1, 2, 3, 4, 5, 6";

// The counts moved by the difference between the touched rows' classes and states before and after.
std::expected<void, std::string> count_touched_moves(Store& store) {
    std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t> classes;
    std::map<std::string, std::int64_t, std::less<>> states;
    {
        auto moves = store.conn.cached(kTouchedMovesSql);
        if (!moves) return std::unexpected(describe_store_error(moves.error()));
        for (;;) {
            auto row = moves->step();
            if (!row) return std::unexpected(describe_store_error(row.error()));
            if (!*row) break;
            const std::int64_t n = moves->int64(6);
            classes[{moves->int64(0), moves->int64(1)}] -= n;
            classes[{moves->int64(3), moves->int64(4)}] += n;
            states[moves->text(2)] -= n;
            states[moves->text(5)] += n;
        }
    }
    for (const auto& [key, n] : classes) {
        if (n == 0) continue;
        auto stmt = store.conn.cached(
            "INSERT INTO temp.send_classes (reason, dup, n) VALUES (?1, ?2, ?3) ON CONFLICT (reason, dup) DO UPDATE SET "
            "n = n + excluded.n");
        if (!stmt) return std::unexpected(describe_store_error(stmt.error()));
        if (auto r = stmt->bind_all(key.first, key.second, n).run(); !r)
            return std::unexpected(describe_store_error(r.error()));
    }
    for (const auto& [state, n] : states) {
        if (n == 0) continue;
        auto stmt = store.conn.cached(
            "INSERT INTO temp.state_counts (state, n) VALUES (?1, ?2) ON CONFLICT (state) DO UPDATE SET n = n + "
            "excluded.n");
        if (!stmt) return std::unexpected(describe_store_error(stmt.error()));
        if (auto r = stmt->bind_all(state, n).run(); !r) return std::unexpected(describe_store_error(r.error()));
    }
    return or_store_error(store.conn.exec("DELETE FROM temp.states_touched"));
}

// Whether a sending counts for an acceptance.
std::expected<bool, std::string> counts_for_acceptance(Store& store, std::int64_t sending) {
    auto stmt = store.conn.cached(
        "SELECT EXISTS (SELECT 1 FROM main.sendings WHERE id = ?1 AND kind IN ('real', 'legacy') AND status <> "
        "'cancelled')");
    if (!stmt) return std::unexpected(describe_store_error(stmt.error()));
    auto row = stmt->bind(1, sending).step();
    if (!row) return std::unexpected(describe_store_error(row.error()));
    const bool counts = *row && stmt->int64(0) != 0;
    stmt->reset();
    return counts;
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

bool kept_states_follow(std::string_view column) {
    // The columns named by the "UPDATE OF" lists of the keeping's triggers on main.recipients.
    static constexpr std::string_view kFollowed[] = {"id",           "token",     "msisdn",         "number_ok",
                                                     "block_reason", "highlight", "sent_marked_at", "sent_reset"};
    return std::find(std::begin(kFollowed), std::end(kFollowed), column) != std::end(kFollowed);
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

namespace {

// The answers of the statement that writes the kept states of new rows: the id of the row at an index, and its
// code (as the filling's, `state | earlier << 3 | reason << 4`).
struct IdAt final : sql::RowVisitor {
    const std::vector<std::int64_t>* ids = nullptr;
    mutable bool outside = false;  // asked about an index that holds no new row
    std::int64_t visit(std::span<sqlite3_value* const> args) override {
        const auto i = index(args);
        return i ? (*ids)[*i] : 0;
    }
    std::optional<std::size_t> index(std::span<sqlite3_value* const> args) const {
        const std::int64_t i = args.empty() ? -1 : sqlite3_value_int64(args[0]);
        if (i >= 0 && static_cast<std::uint64_t>(i) < ids->size()) return static_cast<std::size_t>(i);
        outside = true;
        return std::nullopt;
    }
};
struct CodeAt final : sql::RowVisitor {
    const IdAt* at = nullptr;
    const std::vector<std::uint8_t>* codes = nullptr;
    std::int64_t visit(std::span<sqlite3_value* const> args) override {
        const auto i = at->index(args);
        return i ? (*codes)[*i] : 0;
    }
};

// The kept states of the new rows (ascending ids, no block reason, highlight, mark or acceptance) in one
// statement.
std::expected<void, std::string> write_new_rows(Store& store, const std::vector<std::int64_t>& ids,
                                                const std::vector<std::uint8_t>& codes) {
    if (ids.empty()) return {};
    auto insert = store.conn.prepare(
        "INSERT INTO temp.recipient_states (id, reason, dup, highlight, state, marked, reset, accepted) SELECT id, "
        "(code >> 4) & 7, (code >> 3) & 1, NULL, " + state_of_code_sql("NULL") +
        ", 0, 0, 0 FROM (WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i + 1 < ?3) SELECT "
        "plumet_visit(?1, i) AS id, plumet_visit(?2, i) AS code FROM k)");
    if (!insert) return std::unexpected(describe_store_error(insert.error()));
    IdAt id_at;
    id_at.ids = &ids;
    CodeAt code_at;
    code_at.at = &id_at;
    code_at.codes = &codes;
    insert->bind(1, id_at).bind(2, code_at).bind(3, static_cast<std::int64_t>(ids.size()));
    if (auto r = insert->run(); !r) return std::unexpected(describe_store_error(r.error()));
    if (id_at.outside) return std::unexpected(describe_store_error("a new row was read outside the insertion"));
    return {};
}

}  // namespace

struct AppendedStates::Rows {
    std::int64_t last_old = 0;  // the largest id before the insertion
    bool refill = false;        // a new row came out of order: the tables are filled again
    NumberSet seen;             // the numbers of the readable rows so far
    std::vector<std::int64_t> ids;
    std::vector<std::uint8_t> codes;
    std::int64_t ok = 0, invalid = 0, duplicate = 0;
};

AppendedStates::AppendedStates(Store& store) : store_(store) {}
AppendedStates::AppendedStates(AppendedStates&&) noexcept = default;
AppendedStates::~AppendedStates() = default;

std::expected<AppendedStates, std::string> AppendedStates::start(Store& store, std::size_t rows) {
    AppendedStates out(store);
    auto made = state_table_made(store);
    if (!made) return std::unexpected(made.error());
    if (!*made) return out;
    if (auto r = suspend_state_keeping(store); !r) return std::unexpected(r.error());
    auto top = largest_id(store);
    if (!top) return std::unexpected(top.error());

    auto kept = std::make_unique<Rows>();
    kept->last_old = *top;
    const std::size_t expected = std::min<std::size_t>(rows, std::size_t{1} << 24);
    kept->seen.reserve(expected);
    kept->ids.reserve(expected);
    kept->codes.reserve(expected);
    auto numbers = store.conn.prepare("SELECT number_ok, msisdn FROM main.recipients WHERE number_ok <> 0");
    if (!numbers) return std::unexpected(describe_store_error(numbers.error()));
    for (;;) {
        auto row = numbers->step();
        if (!row) return std::unexpected(describe_store_error(row.error()));
        if (!*row) break;
        kept->seen.insert(numbers->int64(0), numbers->text_view(1));
    }
    out.rows_ = std::move(kept);
    return out;
}

void AppendedStates::add(std::int64_t id, std::string_view msisdn, std::int64_t number_ok) {
    if (!rows_ || rows_->refill) return;
    Rows& k = *rows_;
    if (id <= (k.ids.empty() ? k.last_old : k.ids.back())) {
        k.refill = true;
        return;
    }
    FilledState state = FilledState::Ok;
    SendReason reason = SendReason::Usable;
    bool earlier = false;
    if (number_ok == 0) {
        state = FilledState::Invalid;
        reason = SendReason::Invalid;
        ++k.invalid;
    } else if (!k.seen.insert(number_ok, msisdn)) {
        state = FilledState::Duplicate;
        earlier = true;
        ++k.duplicate;
    } else {
        ++k.ok;
    }
    k.ids.push_back(id);
    k.codes.push_back(static_cast<std::uint8_t>(static_cast<int>(state) | (earlier ? 8 : 0) | static_cast<int>(reason) << 4));
}

std::expected<void, std::string> AppendedStates::finish() {
    if (!rows_) return {};
    Rows& k = *rows_;
    k.seen = NumberSet();
    if (!k.refill && !k.ids.empty()) {
        // A token is drawn at random for each new row: a result that bears one is all but impossible, and is
        // looked for over the results (each an index lookup among the recipients).
        auto borne = store_.conn.prepare(
            "SELECT EXISTS (SELECT 1 FROM main.sending_recipients sr CROSS JOIN main.recipients r ON r.token = "
            "sr.token WHERE r.id > ?1)");
        if (!borne) return std::unexpected(describe_store_error(borne.error()));
        borne->bind(1, k.last_old);
        auto row = borne->step();
        if (!row) return std::unexpected(describe_store_error(row.error()));
        k.refill = *row && borne->int64(0) != 0;
    }
    if (k.refill) return refill_tables(store_);
    if (auto r = hold_in_cache(store_, static_cast<std::int64_t>(k.ids.size()) + count_kept(store_)); !r)
        return std::unexpected(r.error());

    const std::int64_t before = store_.conn.total_changes();
    const auto written = [&]() -> std::expected<void, std::string> {
        if (auto r = write_new_rows(store_, k.ids, k.codes); !r) return r;
        auto states = store_.conn.prepare(
            "INSERT INTO temp.state_counts (state, n) VALUES (?1, ?2) ON CONFLICT (state) DO UPDATE SET n = n + "
            "excluded.n");
        if (!states) return std::unexpected(describe_store_error(states.error()));
        for (const auto& [state, n] : {std::pair<std::string_view, std::int64_t>{"ok", k.ok}, {"invalid", k.invalid},
                                       {"duplicate", k.duplicate}}) {
            if (n == 0) continue;
            if (auto r = states->bind_all(state, n).run(); !r) return std::unexpected(describe_store_error(r.error()));
        }
        auto classes = store_.conn.prepare(
            "INSERT INTO temp.send_classes (reason, dup, n) VALUES (?1, ?2, ?3) ON CONFLICT (reason, dup) DO UPDATE "
            "SET n = n + excluded.n");
        if (!classes) return std::unexpected(describe_store_error(classes.error()));
        for (const auto& [reason, dup, n] :
             {std::tuple{SendReason::Usable, false, k.ok}, std::tuple{SendReason::Usable, true, k.duplicate},
              std::tuple{SendReason::Invalid, false, k.invalid}}) {
            if (n == 0) continue;
            if (auto r = classes->bind_all(static_cast<std::int64_t>(reason), dup, n).run(); !r)
                return std::unexpected(describe_store_error(r.error()));
        }
        if (auto r = store_.conn.exec(keeping_triggers()); !r) return std::unexpected(describe_store_error(r.error()));
        return {};
    }();
    store_.kept_changes += store_.conn.total_changes() - before;
    return written;
}

std::expected<void, std::string> keep_states_of(Store& store, std::int64_t sending, std::span<const std::int64_t> ids,
                                               const std::function<std::expected<void, std::string>()>& change) {
    auto made = state_table_made(store);
    if (!made) return std::unexpected(made.error());
    if (!*made || !store.kept_quiet) return change();
    auto tx = sql::Transaction::begin(store.conn);
    if (!tx) return std::unexpected(describe_store_error(tx.error()));
    // However this ends, the triggers are back.
    struct Quiet {
        int& level;
        ~Quiet() { level = 0; }
    } quiet{*store.kept_quiet};
    quiet.level = 1;
    if (auto r = change(); !r) return r;
    quiet.level = 2;
    auto counts = counts_for_acceptance(store, sending);
    if (!counts) return std::unexpected(counts.error());
    // The writes to the kept tables are no change of the document.
    const std::int64_t before = store.conn.total_changes();
    auto kept = [&]() -> std::expected<void, std::string> {
        auto touch = store.conn.cached(
            "INSERT OR IGNORE INTO temp.states_touched (id, reason, dup, state) SELECT k.id, k.reason, k.dup, k.state "
            "FROM json_each(?1) j CROSS JOIN temp.recipient_states k ON k.id = j.value");
        if (!touch) return std::unexpected(describe_store_error(touch.error()));
        auto touched = touch->bind(1, json::Value(std::vector<std::int64_t>(ids.begin(), ids.end())).dump()).run();
        touch->reset();
        if (!touched) return std::unexpected(describe_store_error(touched.error()));
        static const std::string facts_sql = touched_facts_sql();
        auto facts = store.conn.cached(facts_sql);
        if (!facts) return std::unexpected(describe_store_error(facts.error()));
        auto made_again = facts->bind_all(sending, *counts).run();
        facts->reset();
        if (!made_again) return std::unexpected(describe_store_error(made_again.error()));
        return count_touched_moves(store);
    }();
    store.kept_changes += store.conn.total_changes() - before;
    if (!kept) return kept;
    return or_store_error(tx->commit());
}

}  // namespace plumet
