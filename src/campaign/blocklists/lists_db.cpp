#include "campaign/blocklists/lists_db.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

#include "common/text.h"
#include "i18n/i18n.h"

namespace plumet {
namespace {

namespace fs = std::filesystem;

// The table definitions. The page of a list is read newest first (by the web API's id, local additions as
// id 0, then by number): the index keeps that order so that a page is read without sorting the list.
constexpr std::string_view kTableDefinitions = R"sql(
-- One row per number and list.
CREATE TABLE IF NOT EXISTS entries (
  kind TEXT NOT NULL,       -- "blacklist" or "bouncelist"
  msisdn TEXT NOT NULL,     -- international digits without "+"
  id INTEGER,               -- the web API's id of the entry; NULL for an entry added here
  added_at INTEGER,         -- Unix seconds (UTC); NULL when unknown
  source TEXT,              -- "sms", "detected", "manual", another lower-case text, or NULL
  PRIMARY KEY (kind, msisdn)
) WITHOUT ROWID;
-- One row per list synchronised (or whose synchronisation failed) at least once.
CREATE TABLE IF NOT EXISTS state (
  kind TEXT PRIMARY KEY,
  last_id INTEGER,          -- highest entry id held after the last successful synchronisation
  synced_at INTEGER,        -- Unix seconds of the last successful synchronisation
  full_at INTEGER,          -- Unix seconds of the last successful full reload
  error TEXT,               -- the last failure; NULL after a success
  details INTEGER           -- 1 when the last full reload's answer said it carried every detail
);
)sql";

// The page index, made with the tables (and kept out of a write of most of a table's entries, then made again).
constexpr std::string_view kPageIndexDefinition =
    "CREATE INDEX IF NOT EXISTS entries_newest ON entries (kind, COALESCE(id, 0) DESC, msisdn);";

// The number of entries of each list, kept by triggers so that a page need not count the list: exact whatever
// writes the entries (a REPLACE included, the connections running with recursive triggers). Made, and filled
// from the entries, with the schema or where a database of this version was created without it.
constexpr std::string_view kCountsTableDefinition = R"sql(
CREATE TABLE IF NOT EXISTS list_counts (kind TEXT PRIMARY KEY, n INTEGER NOT NULL) WITHOUT ROWID;
INSERT OR REPLACE INTO list_counts (kind, n)
  SELECT k.kind, (SELECT COUNT(*) FROM entries e WHERE e.kind = k.kind)
  FROM (SELECT 'blacklist' AS kind UNION ALL SELECT 'bouncelist' UNION SELECT DISTINCT kind FROM entries) k;
)sql";
constexpr std::string_view kCountingTriggers = R"sql(
CREATE TRIGGER IF NOT EXISTS entries_counted_ins AFTER INSERT ON entries BEGIN
  INSERT INTO list_counts (kind, n) VALUES (new.kind, 1) ON CONFLICT (kind) DO UPDATE SET n = n + 1;
END;
CREATE TRIGGER IF NOT EXISTS entries_counted_del AFTER DELETE ON entries BEGIN
  UPDATE list_counts SET n = n - 1 WHERE kind = old.kind;
END;
CREATE TRIGGER IF NOT EXISTS entries_counted_upd AFTER UPDATE OF kind ON entries WHEN old.kind IS NOT new.kind BEGIN
  UPDATE list_counts SET n = n - 1 WHERE kind = old.kind;
  INSERT INTO list_counts (kind, n) VALUES (new.kind, 1) ON CONFLICT (kind) DO UPDATE SET n = n + 1;
END;
)sql";

// Whether the last of the counting objects is there (they are made together).
std::expected<bool, std::string> has_counting(sql::Connection& conn) {
    auto stmt = conn.prepare("SELECT 1 FROM sqlite_master WHERE type = 'trigger' AND name = 'entries_counted_upd'");
    if (!stmt) return std::unexpected(lists_db_error(stmt.error().message));
    auto row = stmt->step();
    if (!row) return std::unexpected(lists_db_error(row.error().message));
    return *row;
}

constexpr std::size_t kLongestFileName = 255;

bool kept_as_is(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// Switching a new file to the write-ahead journal answers "busy" at once, without the busy handler, while
// another connection opens the same file: tried again for as long as the busy handler would wait.
sql::Result<> set_write_ahead_journal(sql::Connection& conn) {
    using namespace std::chrono_literals;
    const auto give_up = std::chrono::steady_clock::now() + 5s;
    for (;;) {
        auto r = conn.exec("PRAGMA journal_mode = WAL;");
        if (r || (r.error().code & 0xff) != SQLITE_BUSY || std::chrono::steady_clock::now() >= give_up) return r;
        std::this_thread::sleep_for(5ms);
    }
}

std::expected<int, std::string> read_user_version(sql::Connection& conn) {
    auto stmt = conn.prepare("PRAGMA user_version");
    if (!stmt) return std::unexpected(lists_db_error(stmt.error().message));
    auto row = stmt->step();
    if (!row) return std::unexpected(lists_db_error(row.error().message));
    return *row ? static_cast<int>(stmt->int64(0)) : 0;
}

// Creates a missing database file with the owner's rights only; an existing file is left as it is.
std::expected<void, std::string> create_private_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return {};
    }
    if (errno == EEXIST) return {};
    return std::unexpected(lists_db_error(std::strerror(errno)));
}

}  // namespace

std::string_view kind_text(Kind kind) { return kind == Kind::Bouncelist ? "bouncelist" : "blacklist"; }

std::string lists_db_error(std::string_view error) {
    return build_message("Copie locale des listes : {e}", {{"e", error}});
}

std::string account_file_name(std::string_view account) {
    bool plain = !account.empty();
    for (char c : account) plain = plain && kept_as_is(c);
    std::string out;
    out.reserve(account.size() * 3 + 3);
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (char c : account) {
        if (plain || kept_as_is(c)) {
            out.push_back(c);
            continue;
        }
        const auto b = static_cast<unsigned char>(c);
        out.push_back('_');
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0x0F]);
    }
    out += ".db";
    return out;
}

std::expected<fs::path, std::string> account_lists_path(const fs::path& work_dir, std::string_view account) {
    if (trim_white_space(account).empty())
        return std::unexpected(build_message("Compte inconnu : connectez-vous pour consulter les listes."));
    const std::string name = account_file_name(account);
    if (name.size() > kLongestFileName) return std::unexpected(build_message("Identifiant de compte trop long."));
    const fs::path parent = work_dir.parent_path();
    const fs::path folder = (parent.empty() ? work_dir : parent) / "lists";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(build_message("Dossier des listes inaccessible : {e}", {{"e", ec.message()}}));
    return folder / name;
}

fs::path lists_backup_dir(const fs::path& db_path) {
    const fs::path parent = db_path.parent_path();
    return (parent.empty() ? db_path : parent) / "Sauvegardes";
}

std::expected<sql::Connection, std::string> open_lists_db(const fs::path& db_path) {
    if (auto created = create_private_file(db_path); !created) return std::unexpected(created.error());
    auto conn = sql::Connection::open(db_path.string(), sql::Connection::kReadWrite);
    if (!conn) return std::unexpected(lists_db_error(conn.error().message));
    sqlite3_busy_timeout(conn->handle(), 5000);
    // A row a REPLACE takes out goes through the delete triggers, so that the counts stay exact.
    if (auto r = conn->exec("PRAGMA recursive_triggers = ON;"); !r)
        return std::unexpected(lists_db_error(r.error().message));
    if (auto r = set_write_ahead_journal(*conn); !r) return std::unexpected(lists_db_error(r.error().message));

    auto version = read_user_version(*conn);
    if (!version) return std::unexpected(version.error());
    if (*version > kListsSchemaVersion) return std::move(*conn);
    if (*version == kListsSchemaVersion) {
        auto counting = has_counting(*conn);
        if (!counting) return std::unexpected(counting.error());
        // A database of this version with the page index and the counting is not written.
        if (*counting) return std::move(*conn);
    }

    if (auto r = conn->exec("BEGIN IMMEDIATE"); !r) return std::unexpected(lists_db_error(r.error().message));
    const auto fail = [&](std::string text) -> std::expected<sql::Connection, std::string> {
        if (conn->in_transaction()) (void)conn->exec("ROLLBACK");
        return std::unexpected(std::move(text));
    };
    version = read_user_version(*conn);
    if (!version) return fail(version.error());
    std::string batch;
    if (*version < kListsSchemaVersion) {
        batch = "DROP TABLE IF EXISTS entries; DROP TABLE IF EXISTS state; DROP TABLE IF EXISTS list_counts; ";
        batch += kTableDefinitions;
        batch += kPageIndexDefinition;
        batch += kCountsTableDefinition;
        batch += kCountingTriggers;
        batch += " PRAGMA user_version = " + std::to_string(kListsSchemaVersion) + ";";
    } else if (*version == kListsSchemaVersion) {
        // Made before the page index or the counting (looked for again inside the transaction).
        auto counting = has_counting(*conn);
        if (!counting) return fail(counting.error());
        if (!*counting) {
            batch = kPageIndexDefinition;
            batch += kCountsTableDefinition;
            batch += kCountingTriggers;
        }
    }
    if (!batch.empty())
        if (auto r = conn->exec(batch); !r) return fail(lists_db_error(r.error().message));
    if (auto r = conn->exec("COMMIT"); !r) return fail(lists_db_error(r.error().message));
    return std::move(*conn);
}

sql::Result<bool> suspend_entry_upkeep(sql::Connection& conn) {
    auto version = conn.prepare("PRAGMA user_version");
    if (!version) return std::unexpected(version.error());
    auto row = version->step();
    if (!row) return std::unexpected(row.error());
    // A database of a newer schema may keep its entries otherwise: it is written row by row.
    if (!*row || version->int64(0) != kListsSchemaVersion) return false;
    version = {};
    if (auto r = conn.exec("DROP INDEX IF EXISTS entries_newest; DROP TRIGGER IF EXISTS entries_counted_ins; "
                           "DROP TRIGGER IF EXISTS entries_counted_del; DROP TRIGGER IF EXISTS entries_counted_upd;");
        !r)
        return std::unexpected(r.error());
    return true;
}

sql::Result<> resume_entry_upkeep(sql::Connection& conn, Kind kind) {
    std::string batch(kPageIndexDefinition);
    batch += kCountingTriggers;
    if (auto r = conn.exec(batch); !r) return r;
    auto count = conn.prepare(
        "INSERT OR REPLACE INTO list_counts (kind, n) VALUES (?1, (SELECT COUNT(*) FROM entries WHERE kind = ?1))");
    if (!count) return std::unexpected(count.error());
    return count->bind_all(kind_text(kind)).run();
}

}  // namespace plumet
