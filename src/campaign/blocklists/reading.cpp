/*
 * Answers read requests on the local lists with SQL over a connection opened for each call through
 * open_lists_db, which also creates a missing file and its schema. A search is turned once into an
 * optional number; with_filter and bind_query_params must both receive that same value, since one
 * writes the ?2 that the other binds. Rows are stepped until none is left, and the first database
 * error is returned as text in place of the rows gathered so far. Page entries are formatted for
 * display, while export rows keep their stored values.
 */
#include "campaign/blocklists/reading.h"

#include "campaign/blocklists/lists_db.h"
#include "campaign/message/phone_numbers.h"
#include "common/utc_time.h"
#include "model/page_bounds.h"

namespace plumet {
namespace {

namespace fs = std::filesystem;

// The search as a filter: the number parse_phone_lenient reads in it, none when it reads none.
std::optional<std::string> search_filter(std::string_view search) { return parse_phone_lenient(search); }

// Matches the digits anywhere in the number, not only at its start: "612" finds "33612345678". It
// starts with AND, so it can only follow a WHERE clause.
constexpr std::string_view kFilterSql = " AND instr(msisdn, ?2) > 0";
// Keep the expressions and directions the same as in the index entries_newest, or SQLite has to
// sort the list for each page. With ids 7, NULL and 12 the order is 12, 7, NULL; msisdn settles
// ties, such as between local entries that all count as 0.
constexpr std::string_view kPageOrderSql = " ORDER BY COALESCE(id, 0) DESC, msisdn";

// Binds the kind, then the searched number when there is a filter.
void bind_query_params(sql::Statement& stmt, Kind kind, const std::optional<std::string>& filter) {
    stmt.bind(1, kind_text(kind));
    if (filter) stmt.bind(2, *filter);
}

// The filter goes between head and tail because ORDER BY and LIMIT must come after the WHERE
// conditions.
std::string with_filter(std::string_view head, const std::optional<std::string>& filter, std::string_view tail = {}) {
    std::string sql(head);
    if (filter) sql += kFilterSql;
    sql += tail;
    return sql;
}

// The number is moved into the entry last, since the display form and the country are read from it
// first.
BlocklistEntry entry_of(std::string msisdn, std::optional<std::int64_t> added_at, std::optional<std::string> source) {
    BlocklistEntry e;
    e.display = format_phone(msisdn);
    e.country = phone_country(msisdn);
    if (added_at) e.added_at = utc_stamp(static_cast<std::time_t>(*added_at));
    e.source = std::move(source);
    e.msisdn = std::move(msisdn);
    return e;
}

// The statement must hold ?2 exactly when a filter is given.
std::expected<std::int64_t, std::string> count_of(sql::Connection& conn, const std::string& sql, Kind kind,
                                                  const std::optional<std::string>& filter) {
    auto stmt = conn.prepare(sql);
    if (!stmt) return std::unexpected(lists_db_error(stmt.error().message));
    bind_query_params(*stmt, kind, filter);
    auto row = stmt->step();
    if (!row) return std::unexpected(lists_db_error(row.error().message));
    return *row ? stmt->int64(0) : 0;
}

// The number of entries of the list: the kept count, else (a database of a newer schema without it) counted.
std::expected<std::int64_t, std::string> list_size(sql::Connection& conn, Kind kind) {
    // A failed prepare is not reported: like a missing row for this kind, it leads to the full
    // count below. A failed step is returned as an error.
    if (auto stmt = conn.prepare("SELECT n FROM list_counts WHERE kind = ?1")) {
        stmt->bind(1, kind_text(kind));
        auto row = stmt->step();
        if (!row) return std::unexpected(lists_db_error(row.error().message));
        if (*row) return stmt->int64(0);
    }
    return count_of(conn, "SELECT COUNT(*) FROM entries WHERE kind = ?1", kind, std::nullopt);
}

std::expected<BlocklistStatus, std::string> read_blocklist_kind_status(sql::Connection& conn, Kind kind) {
    BlocklistStatus status;
    status.kind = kind;
    auto count = list_size(conn, kind);
    if (!count) return std::unexpected(count.error());
    status.count = static_cast<std::uint64_t>(*count);
    auto stmt = conn.prepare("SELECT synced_at, error FROM state WHERE kind = ?1");
    if (!stmt) return std::unexpected(lists_db_error(stmt.error().message));
    stmt->bind_all(kind_text(kind));
    auto row = stmt->step();
    if (!row) return std::unexpected(lists_db_error(row.error().message));
    // A list with no state row still gets a status, with its count and neither date nor error.
    if (*row) {
        if (auto at = stmt->optional_int64(0)) status.synced_at = utc_stamp(static_cast<std::time_t>(*at));
        status.error = stmt->optional_text(1);
    }
    return status;
}

}  // namespace

// Ordering by number within one kind follows the primary key, so no sort is needed. The whole list
// is held in memory.
std::expected<std::vector<BlocklistRow>, std::string> read_blocklist_entries(const fs::path& db_path, Kind kind) {
    auto conn = open_lists_db(db_path);
    if (!conn) return std::unexpected(conn.error());
    auto stmt = conn->prepare("SELECT msisdn, added_at, source FROM entries WHERE kind = ?1 ORDER BY msisdn");
    if (!stmt) return std::unexpected(lists_db_error(stmt.error().message));
    stmt->bind_all(kind_text(kind));
    std::vector<BlocklistRow> rows;
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(lists_db_error(row.error().message));
        if (!*row) break;
        rows.push_back(BlocklistRow{stmt->text(0), stmt->optional_int64(1), stmt->optional_text(2)});
    }
    return rows;
}

std::expected<BlocklistPage, std::string> page_blocklist(const fs::path& db_path, Kind kind, std::string_view search,
                                                         std::int64_t offset, std::int64_t limit) {
    auto conn = open_lists_db(db_path);
    if (!conn) return std::unexpected(conn.error());
    const std::optional<std::string> filter = search_filter(search);
    BlocklistPage page;
    // Without a filter the kept count avoids reading the list; with one, the matching rows have to
    // be counted.
    auto total = filter ? count_of(*conn, with_filter("SELECT COUNT(*) FROM entries WHERE kind = ?1", filter), kind, filter)
                        : list_size(*conn, kind);
    if (!total) return std::unexpected(total.error());
    page.total = *total;

    // Only integers are joined into the SQL text here. A limit of 50 at offset 100 gives " LIMIT
    // 50 OFFSET 100", the 101st to 150th matches.
    const std::string bounds =
        " LIMIT " + std::to_string(page_limit(limit)) + " OFFSET " + std::to_string(page_offset(offset));
    // The joined tail is a temporary, which lives until with_filter has copied it into the
    // statement text.
    auto stmt = conn->prepare(with_filter("SELECT msisdn, added_at, source FROM entries WHERE kind = ?1", filter,
                                          std::string(kPageOrderSql) + bounds));
    if (!stmt) return std::unexpected(lists_db_error(stmt.error().message));
    bind_query_params(*stmt, kind, filter);
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(lists_db_error(row.error().message));
        // An offset past the last match ends here at once: the page has no entries but keeps its
        // total.
        if (!*row) break;
        page.entries.push_back(entry_of(stmt->text(0), stmt->optional_int64(1), stmt->optional_text(2)));
    }
    return page;
}

// Shares the filter and order of page_blocklist, so for unchanged data the numbers come in the
// sequence the pages show.
std::expected<std::vector<std::string>, std::string> list_blocklist_numbers(const fs::path& db_path, Kind kind,
                                                                            std::string_view search) {
    auto conn = open_lists_db(db_path);
    if (!conn) return std::unexpected(conn.error());
    const std::optional<std::string> filter = search_filter(search);
    auto stmt = conn->prepare(with_filter("SELECT msisdn FROM entries WHERE kind = ?1", filter, kPageOrderSql));
    if (!stmt) return std::unexpected(lists_db_error(stmt.error().message));
    bind_query_params(*stmt, kind, filter);
    std::vector<std::string> numbers;
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(lists_db_error(row.error().message));
        if (!*row) break;
        numbers.push_back(stmt->text(0));
    }
    return numbers;
}

std::expected<std::vector<BlocklistStatus>, std::string> read_lists_status(const fs::path& db_path) {
    auto conn = open_lists_db(db_path);
    if (!conn) return std::unexpected(conn.error());
    std::vector<BlocklistStatus> out;
    for (Kind kind : {Kind::Blacklist, Kind::Bouncelist}) {
        auto status = read_blocklist_kind_status(*conn, kind);
        // A failure on either list fails the whole call, so a caller never receives the status of
        // one list alone.
        if (!status) return std::unexpected(status.error());
        out.push_back(std::move(*status));
    }
    return out;
}

}  // namespace plumet
