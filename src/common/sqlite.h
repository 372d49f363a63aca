// Thin RAII wrappers over the SQLite C interface: a connection with a small cache of prepared statements,
// statements with typed binding and reading, and a transaction that rolls back unless committed.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <exception>
#include <expected>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace plumet::sql {

// The engine's own error text for a failed call (what "{e}" of the store messages holds).
struct Error {
    std::string message;
    int code = SQLITE_ERROR;
};

template <class T = void>
using Result = std::expected<T, Error>;

// The terms joined by an SQL operator as a balanced tree of parentheses, "((a OR b) OR (c OR d))": the depth of
// the expression grows with the logarithm of the number of terms, never past the engine's depth limit as a flat
// chain "a OR b OR c ..." does (one level per term). No terms give the empty text.
std::string balanced_join(std::span<const std::string> terms, std::string_view separator);

class Connection;
struct ConnectionState;

// A call from a statement to the program, row by row: the SQL function plumet_visit(?N, ...) hands its other
// arguments to the visitor bound to the parameter ?N (Statement::bind) and gives the visitor's answer (in a
// WHERE clause, 0 leaves the row out). A visitor that throws fails the statement; rethrow_failure() then
// throws the same again. Every connection has the function; only the program can bind a visitor to it (an
// SQL text cannot make one), and neither the schema of a file nor its triggers or views can call it.
class RowVisitor {
public:
    virtual std::int64_t visit(std::span<sqlite3_value* const> args) = 0;
    void rethrow_failure() const {
        if (failure_) std::rethrow_exception(failure_);
    }
    void keep_failure(std::exception_ptr failure) { failure_ = std::move(failure); }

protected:
    ~RowVisitor() = default;

private:
    std::exception_ptr failure_;
};

// A value handed to a visitor, read as text in place ("" for NULL): valid until the visitor returns.
std::string_view text_view(sqlite3_value* value);

// A prepared statement. It must not outlive its connection.
class Statement {
public:
    Statement() = default;
    Statement(Statement&& other) noexcept { *this = std::move(other); }
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Binding by 1-based index.
    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    Statement& bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
    Statement& bind(int index, double value);
    Statement& bind(int index, std::string_view value);
    Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
    Statement& bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
    Statement& bind(int index, std::nullptr_t);
    // The visitor that plumet_visit(?index, ...) calls; it must outlive the statement's steps.
    Statement& bind(int index, RowVisitor& visitor);
    template <class T>
    Statement& bind(int index, const std::optional<T>& value) {
        return value ? bind(index, *value) : bind(index, nullptr);
    }
    // Binds the values to ?1, ?2, ... in order.
    template <class... A>
    Statement& bind_all(const A&... values) {
        int i = 0;
        (bind(++i, values), ...);
        return *this;
    }

    // One step: true when a row is available, false when done.
    Result<bool> step();
    // Runs to completion, ignoring rows.
    Result<> run();
    void reset();

    bool is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
    int column_type(int col) const { return sqlite3_column_type(stmt_, col); }
    std::int64_t int64(int col) const { return sqlite3_column_int64(stmt_, col); }
    double real(int col) const { return sqlite3_column_double(stmt_, col); }
    // The column's text ("" for NULL), read in place: valid until the next step, reset or end of the
    // statement, or another reading of the same column as another type.
    std::string_view text_view(int col) const;
    std::string text(int col) const { return std::string(text_view(col)); }
    std::optional<std::string> optional_text(int col) const;
    // The column's text made valid UTF-8 for showing it ("" for NULL): each byte that does not begin a
    // well-formed character reads as U+FFFD. A file written by another program may hold any bytes in a TEXT
    // column; what is read this way is for display and answers only, never to be written back as the stored
    // value (the stored bytes stay until the user changes the value).
    std::string display_text(int col) const;
    std::optional<std::string> optional_display_text(int col) const;
    std::optional<std::int64_t> optional_int64(int col) const;
    int column_count() const { return sqlite3_column_count(stmt_); }

    sqlite3_stmt* handle() const { return stmt_; }
    explicit operator bool() const { return stmt_ != nullptr; }

private:
    friend class Connection;
    Statement(sqlite3_stmt* stmt, ConnectionState* state, std::string cache_key)
        : stmt_(stmt), state_(state), cache_key_(std::move(cache_key)) {}
    void release();

    sqlite3_stmt* stmt_ = nullptr;
    ConnectionState* state_ = nullptr;
    std::string cache_key_;  // not empty for a statement taken from the cache: it goes back there
};

class Connection {
public:
    static constexpr int kReadWrite = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                                      SQLITE_OPEN_NOMUTEX;
    static constexpr int kReadOnly = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

    // Whether the program's own SQL function (plumet_visit) is callable from the connection's statements.
    enum class ProgramFunctions { Registered, None };

    // Opens with the engine's defensive settings: no trusted schema, defensive mode, no views. `vfs` names the
    // engine's file layer to use (none: its default). A file only read from (another campaign, a recent one)
    // gets no function of the program's.
    static Result<Connection> open(const std::string& path, int flags, const char* vfs = nullptr,
                                   ProgramFunctions functions = ProgramFunctions::Registered);

    Connection();
    Connection(Connection&&) noexcept;
    Connection& operator=(Connection&&) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // Runs a batch of statements without parameters.
    Result<> exec(std::string_view sql);
    // A new statement, finalised when it goes away.
    Result<Statement> prepare(std::string_view sql);
    // A statement from the connection's cache (16 at most), reset and unbound when it goes away.
    Result<Statement> cached(std::string_view sql);

    std::int64_t total_changes() const;
    std::int64_t last_insert_rowid() const;
    bool in_transaction() const;
    Error last_error() const;
    sqlite3* handle() const;
    explicit operator bool() const { return state_ != nullptr; }

    static constexpr std::size_t kCacheSize = 16;

private:
    explicit Connection(std::unique_ptr<ConnectionState> state);

    std::unique_ptr<ConnectionState> state_;
};

// BEGIN DEFERRED at construction; COMMIT with commit(); ROLLBACK at destruction unless committed, when the
// connection is still inside a transaction. Begun inside a transaction of the connection, it is a savepoint
// of that transaction instead: commit() releases it into the outer transaction, and the destruction without
// commit rolls back only what was done since it began.
class Transaction {
public:
    static Result<Transaction> begin(Connection& conn);
    Transaction(Transaction&& other) noexcept
        : conn_(std::exchange(other.conn_, nullptr)), nested_(other.nested_) {}
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction();
    Result<> commit();

private:
    Transaction(Connection& conn, bool nested) : conn_(&conn), nested_(nested) {}
    void roll_back();
    Connection* conn_;
    bool nested_;
};

}  // namespace plumet::sql
