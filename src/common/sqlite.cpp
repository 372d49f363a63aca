/*
 * Wraps an SQLite connection, its statements and its transactions. A Connection owns a
 * ConnectionState, which holds the handle and the idle cached statements; cached() takes a
 * statement out of that list and Statement::release puts it back. A Statement keeps a plain
 * pointer to the state, so a cached one must go away before its connection does. Transaction runs
 * its SQL through Connection::exec and becomes a savepoint when a transaction is already open.
 */
#include "common/sqlite.h"

#include <algorithm>

#include "common/text.h"

namespace plumet::sql {

namespace {

// Needs at least one term: an empty span would recurse without end, which balanced_join prevents.
// Halving keeps the nesting logarithmic, where a flat chain of ORs gets one level deeper per term
// and can hit SQLite's expression depth limit. With " OR ", the terms a, b, c give "(a OR (b OR
// c))".
void append_balanced(std::string& out, std::span<const std::string> terms, std::string_view separator) {
    if (terms.size() == 1) {
        out += terms.front();
        return;
    }
    const std::size_t half = terms.size() / 2;
    out += '(';
    append_balanced(out, terms.first(half), separator);
    out += separator;
    append_balanced(out, terms.subspan(half), separator);
    out += ')';
}

}  // namespace

std::string balanced_join(std::span<const std::string> terms, std::string_view separator) {
    std::string out;
    if (!terms.empty()) append_balanced(out, terms, separator);
    return out;
}

// Lives behind a unique_ptr, so its address stays the same when the Connection moves and the
// pointers held by statements remain valid.
struct ConnectionState {
    sqlite3* db = nullptr;
    // Idle cached statements, most recently used first.
    std::list<std::pair<std::string, sqlite3_stmt*>> cache;

    // Idle statements are finalized before the close. sqlite3_close_v2 puts off the real close
    // until statements still held elsewhere are finalized too.
    ~ConnectionState() {
        for (auto& entry : cache) sqlite3_finalize(entry.second);
        if (db) sqlite3_close_v2(db);
    }
};

namespace {

Error error_of(sqlite3* db) {
    // sqlite3_open_v2 leaves a null handle when it cannot allocate one, so there is no connection
    // to ask for a message.
    if (!db) return Error{"out of memory", SQLITE_NOMEM};
    return Error{sqlite3_errmsg(db), sqlite3_extended_errcode(db)};
}

// SQLite hands a bound pointer back only under the same type string, so bind and visit_row share
// this one; any other argument yields null.
constexpr const char* kRowVisitorType = "plumet::sql::RowVisitor";

void visit_row(sqlite3_context* context, int argc, sqlite3_value** argv) {
    auto* visitor = argc > 0 ? static_cast<RowVisitor*>(sqlite3_value_pointer(argv[0], kRowVisitorType)) : nullptr;
    if (!visitor) {
        sqlite3_result_error(context, "plumet_visit: no visitor bound", -1);
        return;
    }
    // The visitor itself is left out: plumet_visit(?1, a, b) passes a and b on.
    const std::span<sqlite3_value* const> args(argv + 1, static_cast<std::size_t>(argc - 1));
    try {
        sqlite3_result_int64(context, visitor->visit(args));
    } catch (...) {
        // An exception must not unwind through SQLite's C frames, so it is kept in the visitor and
        // the statement fails with an SQL error instead.
        visitor->keep_failure(std::current_exception());
        sqlite3_result_error(context, "plumet_visit: the visitor failed", -1);
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Statement

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        // The statement held so far goes back to its own cache, or is finalized, before the other
        // one is taken over.
        release();
        stmt_ = std::exchange(other.stmt_, nullptr);
        state_ = std::exchange(other.state_, nullptr);
        cache_key_ = std::move(other.cache_key_);
        other.cache_key_.clear();
    }
    return *this;
}

Statement::~Statement() { release(); }

void Statement::release() {
    if (!stmt_) return;
    // An empty key marks a statement from prepare(), which is never cached.
    if (cache_key_.empty() || !state_) {
        sqlite3_finalize(stmt_);
    } else {
        sqlite3_reset(stmt_);
        // A reset keeps the bindings, so they are cleared apart; otherwise the next user of this
        // SQL would inherit old values or a visitor pointer.
        sqlite3_clear_bindings(stmt_);
        state_->cache.emplace_front(std::move(cache_key_), stmt_);
        // Returned statements enter at the front, so the one at the back has been idle longest and
        // is finalized first.
        while (state_->cache.size() > Connection::kCacheSize) {
            sqlite3_finalize(state_->cache.back().second);
            state_->cache.pop_back();
        }
    }
    stmt_ = nullptr;
    state_ = nullptr;
    cache_key_.clear();
}

Statement& Statement::bind(int index, std::int64_t value) {
    sqlite3_bind_int64(stmt_, index, value);
    return *this;
}

Statement& Statement::bind(int index, double value) {
    sqlite3_bind_double(stmt_, index, value);
    return *this;
}

Statement& Statement::bind(int index, std::string_view value) {
    // SQLITE_TRANSIENT makes SQLite copy the text at once, so the view need not outlive this call.
    sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    return *this;
}

Statement& Statement::bind(int index, std::nullptr_t) {
    sqlite3_bind_null(stmt_, index);
    return *this;
}

std::string_view text_view(sqlite3_value* value) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
    // The text is fetched before its byte count, because the fetch may convert the value: the
    // integer 42 becomes "42", 2 bytes. NULL gives an empty view.
    return text ? std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(value))) : std::string_view{};
}

Statement& Statement::bind(int index, RowVisitor& visitor) {
    // Only the pointer is bound, without a destructor: the visitor stays the caller's and must
    // live as long as the statement may run with it.
    sqlite3_bind_pointer(stmt_, index, &visitor, kRowVisitorType, nullptr);
    return *this;
}

Result<bool> Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // The error is read before the reset, while it still belongs to the failed step.
    Error e = error_of(sqlite3_db_handle(stmt_));
    sqlite3_reset(stmt_);
    return std::unexpected(std::move(e));
}

// Steps to the end and drops any rows. The statement is reset either way, here or in step() on
// failure, and keeps its bindings, so it can be bound anew and run again.
Result<> Statement::run() {
    for (;;) {
        auto r = step();
        if (!r) return std::unexpected(r.error());
        if (!*r) break;
    }
    sqlite3_reset(stmt_);
    return {};
}

void Statement::reset() { sqlite3_reset(stmt_); }

// The view points into SQLite's memory and ends with the next step or reset, or a conversion of
// the column. NULL and empty text look alike here; optional_text tells them apart.
std::string_view Statement::text_view(int col) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    if (!p) return {};
    return std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
}

std::optional<std::string> Statement::optional_text(int col) const {
    if (is_null(col)) return std::nullopt;
    return text(col);
}

std::string Statement::display_text(int col) const {
    const std::string_view bytes = text_view(col);
    // Pure ASCII is already valid UTF-8 and is copied as it is; one byte from 0x80 up sends the
    // whole text through lossy_utf8.
    for (const char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80) return lossy_utf8(bytes);
    return std::string(bytes);
}

std::optional<std::string> Statement::optional_display_text(int col) const {
    if (is_null(col)) return std::nullopt;
    return display_text(col);
}

std::optional<std::int64_t> Statement::optional_int64(int col) const {
    if (is_null(col)) return std::nullopt;
    return int64(col);
}

// ---------------------------------------------------------------------------------------------------------
// Connection

Connection::Connection() = default;
Connection::Connection(std::unique_ptr<ConnectionState> state) : state_(std::move(state)) {}
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;
Connection::~Connection() = default;

Result<Connection> Connection::open(const std::string& path, int flags, const char* vfs, ProgramFunctions functions) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, flags, vfs);
    auto state = std::make_unique<ConnectionState>();
    // The state takes the handle before the result is checked, since a failed open usually leaves
    // one that must still be closed.
    state->db = db;
    if (rc != SQLITE_OK) return std::unexpected(error_of(db));
    // From here on result codes are the extended ones, so the rc reported by exec matches what
    // error_of reads.
    sqlite3_extended_result_codes(db, 1);
    // A campaign file comes from outside: nothing in its schema is trusted, and the file itself may not be
    // corrupted through the connection.
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    // Statements that read a view of the file's schema fail from here on.
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    // -1 accepts any number of arguments. SQLITE_DIRECTONLY limits plumet_visit to top-level SQL,
    // so a trigger or view in the file cannot call it.
    if (functions == ProgramFunctions::Registered &&
        sqlite3_create_function_v2(db, "plumet_visit", -1, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr, visit_row,
                                   nullptr, nullptr, nullptr) != SQLITE_OK)
        return std::unexpected(error_of(db));
    return Connection(std::move(state));
}

std::int64_t Connection::total_changes() const { return sqlite3_total_changes64(state_->db); }
std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(state_->db); }
bool Connection::in_transaction() const { return state_ && !sqlite3_get_autocommit(state_->db); }
sqlite3* Connection::handle() const { return state_ ? state_->db : nullptr; }
Error Connection::last_error() const { return error_of(handle()); }

Result<> Connection::exec(std::string_view sql) {
    // sqlite3_exec needs NUL-terminated text, which a view does not promise. It runs several
    // statements separated by ";", as roll_back needs, and stops at the first failure.
    const std::string text(sql);
    char* message = nullptr;
    const int rc = sqlite3_exec(state_->db, text.c_str(), nullptr, nullptr, &message);
    if (rc == SQLITE_OK) return {};
    Error e{message ? message : sqlite3_errmsg(state_->db), rc};
    sqlite3_free(message);
    return std::unexpected(std::move(e));
}

Result<Statement> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(state_->db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK)
        return std::unexpected(error_of(state_->db));
    return Statement(stmt, state_.get(), {});
}

Result<Statement> Connection::cached(std::string_view sql) {
    auto& cache = state_->cache;
    auto it = std::find_if(cache.begin(), cache.end(), [&](const auto& e) { return e.first == sql; });
    if (it != cache.end()) {
        // The entry leaves the list while in use, so a second request for the same SQL meanwhile
        // compiles another statement instead of sharing this one's position and bindings.
        Statement s(it->second, state_.get(), std::move(it->first));
        cache.erase(it);
        return s;
    }
    sqlite3_stmt* stmt = nullptr;
    // The persistent flag tells SQLite that the statement will be kept for long, so that it spares
    // its small lookaside memory.
    if (sqlite3_prepare_v3(state_->db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                           nullptr) != SQLITE_OK)
        return std::unexpected(error_of(state_->db));
    return Statement(stmt, state_.get(), std::string(sql));
}

// ---------------------------------------------------------------------------------------------------------
// Transaction

Result<Transaction> Transaction::begin(Connection& conn) {
    const bool nested = conn.in_transaction();
    // Nested levels share one savepoint name and SQLite acts on the newest of that name, so the
    // innermost transaction must end first. DEFERRED takes no lock until the first read or write.
    if (auto r = conn.exec(nested ? "SAVEPOINT nested_transaction" : "BEGIN DEFERRED"); !r)
        return std::unexpected(r.error());
    return Transaction(conn, nested);
}

// ROLLBACK TO undoes the changes but leaves the savepoint open, hence the RELEASE after it.
void Transaction::roll_back() {
    if (!conn_->in_transaction()) return;  // the engine already rolled the whole transaction back
    (void)conn_->exec(nested_ ? "ROLLBACK TO nested_transaction; RELEASE nested_transaction" : "ROLLBACK");
}

Result<> Transaction::commit() {
    if (auto r = conn_->exec(nested_ ? "RELEASE nested_transaction" : "COMMIT"); !r) {
        // A COMMIT refused because the database is busy leaves the transaction open, so it is
        // rolled back here. A null conn_ then marks it as ended for the destructor.
        roll_back();
        conn_ = nullptr;
        return r;
    }
    conn_ = nullptr;
    return {};
}

// Leaving the scope without commit(), by an early return or an exception, undoes the work.
Transaction::~Transaction() {
    if (conn_) roll_back();
}

}  // namespace plumet::sql
