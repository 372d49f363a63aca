/*
 * Brings each list up to date along one path: the stored state decides between an incremental and
 * a whole download, the records are read as they arrive, then one transaction writes them with the
 * new state. sync_blocklist drives this under a SyncClaim held for the whole run, and sync_one
 * handles one list. The download ends before store_list opens its transaction, so no write lock
 * waits on the network. The state row links one run to the next: last_id is where an incremental
 * download starts, full_at dates the last full reload, and details tells whether that reload came
 * with the details.
 */
#include "campaign/blocklists/sync.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

#include "campaign/blocklists/lists_db.h"
#include "i18n/i18n.h"
#include "webapi/webapi.h"

namespace plumet {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kFullReloadLifetime = 86'401;  // seconds during which downloads stay incremental
constexpr std::uint64_t kProgressStep = 1'000;

// Wall-clock time, because full_at is stored in the database and compared in later runs; a steady
// clock has no origin that two processes share.
std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string_view list_path(Kind kind) { return kind == Kind::Bouncelist ? "/bouncelist" : "/blacklist"; }

// The databases whose synchronisation runs in this process; paths compared component by component.
class RunningSyncs {
public:
    // The search and the insertion happen under one lock, so of two threads arriving with the same
    // path exactly one gets true. A caller that got false must not call remove, or it would free
    // the other's claim.
    bool try_add(const fs::path& path) {
        std::lock_guard lock(mutex_);
        if (std::find(paths_.begin(), paths_.end(), path) != paths_.end()) return false;
        paths_.push_back(path);
        return true;
    }
    void remove(const fs::path& path) {
        std::lock_guard lock(mutex_);
        std::erase(paths_, path);
    }

private:
    std::mutex mutex_;
    std::vector<fs::path> paths_;
};

// Built on first use and shared by every SyncClaim, which is what makes the exclusion hold across
// the threads of the process.
RunningSyncs& lists_sync_in_progress() {
    static RunningSyncs running;
    return running;
}

// Removes the path on every way out of a synchronisation.
class SyncClaim {
public:
    // held_ is computed from path_, not from the parameter, which has been moved from by then.
    // This relies on path_ being declared before held_, since members are initialised in the order
    // of their declaration.
    explicit SyncClaim(fs::path path) : path_(std::move(path)), held_(lists_sync_in_progress().try_add(path_)) {}
    ~SyncClaim() {
        // A claim that was refused leaves the path in place: it belongs to the synchronisation
        // still running.
        if (held_) lists_sync_in_progress().remove(path_);
    }
    // A copy would remove the path a second time, possibly while another run holds it.
    SyncClaim(const SyncClaim&) = delete;
    SyncClaim& operator=(const SyncClaim&) = delete;
    bool held() const { return held_; }

private:
    fs::path path_;
    bool held_;
};

// The columns of a state row, each of which may be NULL: a list whose first synchronisation failed
// has a row with an error and nothing else.
struct ListState {
    std::optional<std::int64_t> last_id;
    std::optional<std::int64_t> full_at;
    std::optional<std::int64_t> details;
};

// Three outcomes: an error when the database fails, an empty optional when the list has no row
// yet, else the row. The last two both lead on to a download; the first stops the list.
std::expected<std::optional<ListState>, std::string> read_state(sql::Connection& conn, Kind kind) {
    auto stmt = conn.prepare("SELECT last_id, full_at, details FROM state WHERE kind = ?1");
    if (!stmt) return std::unexpected(lists_db_error(stmt.error().message));
    stmt->bind_all(kind_text(kind));
    auto row = stmt->step();
    if (!row) return std::unexpected(lists_db_error(row.error().message));
    if (!*row) return std::optional<ListState>{};
    return ListState{stmt->optional_int64(0), stmt->optional_int64(1), stmt->optional_int64(2)};
}

// Whether the stored state allows an incremental download now.
bool incremental_allowed(const std::optional<ListState>& state, bool force, std::int64_t now) {
    // An incremental download needs both a last_id to start from and a full_at to measure the age
    // from. A row holding just an error has neither, so the list is fetched whole.
    if (force || !state || !state->last_id || !state->full_at) return false;
    const std::int64_t age = now - *state->full_at;
    return age >= 0 && age < kFullReloadLifetime;
}

// A full reload that changes many entries, and at least half as many as the other lists hold, is written with
// the page index and the counting set aside and made again after it: one sort of the entries in place of one
// step of the index and one count per entry taken out or written.
constexpr std::int64_t kBulkLeast = 4'096;

// Counts the entries to delete plus the records to write. With 3,000 held and 2,000 received there
// are 5,000 changes, above 4,096; if the other lists hold 9,000, then 10,000 >= 9,000 and the bulk
// way is taken, while with 12,000 the reload goes row by row.
std::expected<bool, std::string> reload_in_bulk(sql::Connection& conn, Kind kind, std::size_t records) {
    auto counts = conn.prepare(
        "SELECT COALESCE(SUM(CASE WHEN kind = ?1 THEN n END), 0), COALESCE(SUM(CASE WHEN kind <> ?1 THEN n END), 0) "
        "FROM list_counts");
    if (!counts) return false;  // a database of another schema: written row by row
    counts->bind_all(kind_text(kind));
    auto row = counts->step();
    if (!row) return std::unexpected(lists_db_error(row.error().message));
    if (!*row) return false;
    const std::int64_t changes = counts->int64(0) + static_cast<std::int64_t>(records);
    return changes >= kBulkLeast && changes * 2 >= counts->int64(1);
}

// The order in which the records are written: by number, so that the table is filled from one end; records of
// one number keep the answer's order (the last one written stays).
std::vector<std::uint32_t> number_order(const std::vector<BlocklistRecord>& records) {
    std::vector<std::uint32_t> order(records.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
    const auto by_number = [&](std::uint32_t a, std::uint32_t b) { return records[a].msisdn < records[b].msisdn; };
    // An answer already in order skips the sort. The sort must be stable: with two records of one
    // number, the upsert keeps the later one, and swapping them would keep the older values.
    if (!std::is_sorted(order.begin(), order.end(), by_number)) std::stable_sort(order.begin(), order.end(), by_number);
    return order;
}

// The records stored and the state written in one transaction.
std::expected<void, std::string> store_list(sql::Connection& conn, Kind kind, const FetchedList& fetched, bool full,
                                            std::int64_t new_last_id, ListsProgressHandle& progress) {
    const auto db_error = [](const sql::Error& e) { return lists_db_error(e.message); };
    auto tx = sql::Transaction::begin(conn);
    if (!tx) return std::unexpected(db_error(tx.error()));
    const std::string_view kind_name = kind_text(kind);
    const ListAnswer& answer = fetched.answer;
    bool bulk = false;
    if (full) {
        auto in_bulk = reload_in_bulk(conn, kind, answer.records.size());
        if (!in_bulk) return std::unexpected(in_bulk.error());
        if (*in_bulk) {
            // Suspended before the DELETE so that the removals are spared the upkeep too. The call
            // may answer false without failing; bulk then stays false, the rows are written in the
            // answer's order and nothing is resumed afterwards.
            auto suspended = suspend_entry_upkeep(conn);
            if (!suspended) return std::unexpected(db_error(suspended.error()));
            bulk = *suspended;
        }
        // Only a full reload empties the list first, which is how entries that have left the
        // account's list disappear here. An incremental run adds or updates and removes nothing.
        auto del = conn.prepare("DELETE FROM entries WHERE kind = ?1");
        if (!del) return std::unexpected(db_error(del.error()));
        if (auto r = del->bind_all(kind_name).run(); !r) return std::unexpected(db_error(r.error()));
    }
    {
        auto insert = conn.prepare(
            "INSERT INTO entries (kind, msisdn, id, added_at, source) VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT (kind, "
            "msisdn) DO UPDATE SET id = excluded.id, added_at = excluded.added_at, source = excluded.source");
        if (!insert) return std::unexpected(db_error(insert.error()));
        const std::size_t n = answer.records.size();
        // Left empty outside the bulk way, so order[j] may be read only when bulk is true.
        const std::vector<std::uint32_t> order = bulk ? number_order(answer.records) : std::vector<std::uint32_t>{};
        for (std::size_t j = 0; j < n; ++j) {
            const BlocklistRecord& r = answer.records[bulk ? order[j] : j];
            insert->bind(1, kind_name).bind(2, r.msisdn);
            if (r.has_id) insert->bind(3, r.id); else insert->bind(3, nullptr);
            if (r.has_added_at) insert->bind(4, r.added_at); else insert->bind(4, nullptr);
            // source is a position counted from 1 in answer.sources, 0 meaning none: a source of 3
            // reads sources[2].
            if (r.source != 0) insert->bind(5, answer.sources[r.source - 1]); else insert->bind(5, nullptr);
            if (auto ran = insert->run(); !ran) return std::unexpected(db_error(ran.error()));
            insert->reset();
            const std::uint64_t done = j + 1;
            // With 2,500 records, progress is set at 1,000, 2,000 and 2,500. An empty answer never
            // enters the loop and sets nothing.
            if (done % kProgressStep == 0 || done == n) progress.set_done(done);
        }
    }
    // Within the same transaction as the writes, so that the entries are never committed with
    // their index and counts still set aside.
    if (bulk)
        if (auto r = resume_entry_upkeep(conn, kind); !r) return std::unexpected(db_error(r.error()));
    // full_at and details are bound to NULL by an incremental run, and COALESCE then keeps the
    // stored values. Incremental runs therefore do not postpone the next full reload. Success also
    // clears the error of an earlier run.
    auto state = conn.prepare(
        "INSERT INTO state (kind, last_id, synced_at, full_at, error, details) VALUES (?1, ?2, ?3, ?4, NULL, ?5) "
        "ON CONFLICT(kind) DO UPDATE SET last_id = excluded.last_id, synced_at = excluded.synced_at, "
        "full_at = COALESCE(excluded.full_at, state.full_at), error = NULL, "
        "details = COALESCE(excluded.details, state.details)");
    if (!state) return std::unexpected(db_error(state.error()));
    const std::int64_t now = now_seconds();
    state->bind(1, kind_name).bind(2, new_last_id).bind(3, now);
    if (full) {
        state->bind(4, now).bind(5, std::int64_t{fetched.details == "1" ? 1 : 0});
    } else {
        state->bind(4, nullptr).bind(5, nullptr);
    }
    if (auto r = state->run(); !r) return std::unexpected(db_error(r.error()));
    // Lets go of the statement before the commit.
    state = {};
    if (auto r = tx->commit(); !r) return std::unexpected(db_error(r.error()));
    return {};
}

// One list: download (again in full when the web API starts giving the details), store.
std::expected<void, OpError> sync_one(const ApiAccess& access, sql::Connection& conn, Kind kind, bool force,
                                      ListsProgressHandle& progress) {
    progress.set_phase(kind, "download", 0);
    auto state = read_state(conn, kind);
    if (!state) return std::unexpected(OpError(std::move(state.error())));
    bool full = !incremental_allowed(*state, force, now_seconds());
    // The dereferences are valid because incremental_allowed returns true only when the row and
    // its last_id exist.
    std::int64_t request_last_id = full ? 0 : *(*state)->last_id;

    auto fetched = fetch_blocklist(access, kind, request_last_id);
    if (!fetched) return std::unexpected(std::move(fetched.error()));
    // Entries stored earlier lack the details, and an incremental answer would complete just the
    // new ones. The whole list is asked for once; full then makes store_list record details as 1,
    // so the next incremental run does not come here again. A NULL details also differs from 1.
    if (!full && fetched->details == "1" && (*state)->details != 1) {
        fetched->answer = ListAnswer{};  // released before the whole list comes
        fetched = fetch_blocklist(access, kind, 0);
        if (!fetched) return std::unexpected(std::move(fetched.error()));
        full = true;
        request_last_id = 0;
    }

    const std::vector<BlocklistRecord>& records = fetched->answer.records;
    progress.set_phase(kind, "store", records.size());
    // Starts from the requested id, so an empty incremental answer keeps the old mark and the mark
    // never goes back. From 500, records 501 and 503 give 503; records without an id do not count.
    std::int64_t new_last_id = request_last_id;
    for (const BlocklistRecord& r : records)
        if (r.has_id) new_last_id = std::max(new_last_id, r.id);
    if (auto stored = store_list(conn, kind, *fetched, full, new_last_id, progress); !stored)
        return std::unexpected(OpError(std::move(stored.error())));
    return {};
}

std::string sync_failure(Kind kind, std::string_view error) {
    if (kind == Kind::Bouncelist)
        return build_message("Synchronisation de la liste des numéros invalides (NPAI) impossible : {e}", {{"e", error}});
    return build_message("Synchronisation des désabonnés (STOP) impossible : {e}", {{"e", error}});
}

}  // namespace

// The callbacks refer to the local stream and out, so the reader must not be used after this
// function returns. Records reach out.answer only when finish succeeds, and the header value is
// added last.
std::expected<FetchedList, OpError> fetch_blocklist(const ApiAccess& access, Kind kind, std::int64_t last_id) {
    FetchedList out;
    // The answer is parsed as it arrives: only its records are held, never its text.
    ListAnswerStream stream;
    AnswerReader reader;
    reader.read = [&](std::string_view piece) { return stream.feed(piece); };
    reader.finish = [&] {
        auto answer = stream.finish();
        if (!answer) return false;
        out.answer = std::move(*answer);
        return true;
    };
    auto header = api_get_paged_read(access, list_path(kind), {{"lastid", std::to_string(last_id)}, {"details", "1"}},
                                     "x-plumet-details", reader);
    if (!header) return std::unexpected(std::move(header.error()));
    out.details = std::move(*header);
    return out;
}

std::expected<bool, OpError> sync_blocklist(const ApiAccess& access, const fs::path& db_path, bool force,
                                            ListsProgressHandle& progress) {
    // Declared before the connection, hence destroyed after it: the path is freed once the
    // connection object is gone.
    SyncClaim claim(db_path);
    if (!claim.held()) return false;
    auto conn = open_lists_db(db_path);
    if (!conn) return std::unexpected(OpError(std::move(conn.error())));

    for (Kind kind : {Kind::Blacklist, Kind::Bouncelist}) {
        auto done = sync_one(access, *conn, kind, force, progress);
        if (done) continue;
        // Returned before anything is written, so the state row does not show an error for a call
        // that is to be run again.
        if (done.error().is_auth_retry()) return std::unexpected(std::move(done.error()));
        const std::string error = done.error().message();
        // Touches the error column alone: last_id and full_at survive, so the next run can still
        // be incremental. The row keeps the bare error text, while the caller receives it wrapped
        // in the list's sentence.
        auto record = conn->prepare(
            "INSERT INTO state (kind, error) VALUES (?1, ?2) ON CONFLICT(kind) DO UPDATE SET error = excluded.error");
        if (!record) return std::unexpected(OpError(lists_db_error(record.error().message)));
        if (auto r = record->bind_all(kind_text(kind), error).run(); !r)
            return std::unexpected(OpError(lists_db_error(r.error().message)));
        return std::unexpected(OpError(sync_failure(kind, error)));
    }
    return true;
}

}  // namespace plumet
