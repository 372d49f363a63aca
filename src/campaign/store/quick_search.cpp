#include "campaign/store/quick_search.h"

#include <string_view>
#include <vector>

#include "campaign/store/columns.h"

namespace plumet {

const std::string_view kSearchTextsTable = "temp.search_texts";

namespace {

std::string_view text_of(sqlite3_value* value) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(value));
    return {p ? p : "", static_cast<std::size_t>(sqlite3_value_bytes(value))};
}

void contains(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    const std::string_view text = text_of(argv[0]);
    const std::string_view needle = text_of(argv[1]);
    // instr() tries the needle only where a character starts: in a valid text, a needle that starts inside a
    // character never matches, and any other match starts a character.
    const bool starts_a_character = needle.empty() || (static_cast<unsigned char>(needle[0]) & 0xC0) != 0x80;
    sqlite3_result_int(ctx, starts_a_character && text.find(needle) != std::string_view::npos ? 1 : 0);
}

// The folded text of the search over row `r`: the phone and every cell, U+0001 between them.
std::string folded_text_sql(const std::vector<Column>& columns) {
    std::vector<std::string> parts{"r.phone"};
    for (const Column& c : columns) parts.push_back("COALESCE(r." + cell_column_name(c.id) + ", '')");
    return "plumet_fold(" + sql::balanced_join(parts, " || char(1) || ") + ")";
}

// The columns the texts are made of, in their order.
std::string column_signature(const std::vector<Column>& columns) {
    std::string out;
    for (const Column& c : columns) {
        if (!out.empty()) out += ',';
        out += std::to_string(c.id);
    }
    return out;
}

constexpr std::string_view kCreate =
    "CREATE TEMP TABLE IF NOT EXISTS search_texts (id INTEGER PRIMARY KEY, text TEXT NOT NULL, msisdn TEXT NOT "
    "NULL);"
    "CREATE TEMP TABLE IF NOT EXISTS search_dirty (id INTEGER PRIMARY KEY);"
    "CREATE TEMP TABLE IF NOT EXISTS search_columns (columns TEXT NOT NULL);"
    "CREATE TEMP TRIGGER IF NOT EXISTS search_dirty_ins AFTER INSERT ON main.recipients BEGIN INSERT OR IGNORE "
    "INTO search_dirty (id) VALUES (new.id); END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS search_dirty_del AFTER DELETE ON main.recipients BEGIN INSERT OR IGNORE "
    "INTO search_dirty (id) VALUES (old.id); END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS search_dirty_upd AFTER UPDATE ON main.recipients BEGIN INSERT OR IGNORE "
    "INTO search_dirty (id) VALUES (old.id), (new.id); END;";

std::expected<std::int64_t, std::string> count_of(Store& store, const std::string& sql) {
    auto stmt = store.conn.prepare(sql);
    if (!stmt) return std::unexpected(describe_store_error(stmt.error()));
    auto row = stmt->step();
    if (!row) return std::unexpected(describe_store_error(row.error()));
    return *row ? stmt->int64(0) : 0;
}

// The statements that bring the texts up to date: all of them made again, or only the noted rows.
std::expected<std::string, std::string> refresh_sql(Store& store, const std::vector<Column>& columns) {
    const std::string text = folded_text_sql(columns);
    const std::string signature = column_signature(columns);
    auto made = count_of(store, "SELECT COUNT(*) FROM temp.sqlite_schema WHERE type = 'table' AND name = 'search_columns'");
    if (!made) return std::unexpected(made.error());
    bool whole = *made == 0;
    if (!whole) {
        auto same = count_of(store, "SELECT COUNT(*) FROM temp.search_columns WHERE columns = '" + signature + "'");
        if (!same) return std::unexpected(same.error());
        whole = *same == 0;
    }
    if (!whole) {
        auto noted = count_of(store, "SELECT COUNT(*) FROM temp.search_dirty");
        if (!noted) return std::unexpected(noted.error());
        if (*noted == 0) return std::string();
        auto rows = count_of(store, "SELECT COUNT(*) FROM temp.search_texts");
        if (!rows) return std::unexpected(rows.error());
        // Past a quarter of the list, one pass over every row costs less than as many lookups.
        whole = *noted * 4 > *rows;
        if (!whole)
            return "INSERT OR REPLACE INTO temp.search_texts (id, text, msisdn) SELECT r.id, " + text +
                   ", r.msisdn FROM main.recipients r WHERE r.id IN (SELECT id FROM temp.search_dirty); DELETE FROM "
                   "temp.search_texts WHERE id IN (SELECT d.id FROM temp.search_dirty d WHERE NOT EXISTS (SELECT 1 "
                   "FROM main.recipients r WHERE r.id = d.id)); DELETE FROM temp.search_dirty;";
    }
    return std::string(kCreate) +
           "DELETE FROM temp.search_texts; INSERT INTO temp.search_texts (id, text, msisdn) SELECT r.id, " + text +
           ", r.msisdn FROM main.recipients r ORDER BY r.id; DELETE FROM temp.search_dirty; DELETE FROM "
           "temp.search_columns; INSERT INTO temp.search_columns (columns) VALUES ('" +
           signature + "');";
}

}  // namespace

sql::Result<> register_quick_search_function(sql::Connection& conn) {
    const int rc = sqlite3_create_function_v2(conn.handle(), "plumet_contains", 2,
                                              SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                              contains, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(conn.last_error());
    return {};
}

std::expected<void, std::string> prepare_search_texts(Store& store, const std::vector<Column>& columns) {
    auto sql = refresh_sql(store, columns);
    if (!sql) return std::unexpected(sql.error());
    if (sql->empty()) return {};
    // The kept texts are no change of the document.
    const std::int64_t before = store.conn.total_changes();
    auto r = store.conn.exec("SAVEPOINT search_texts; " + *sql + " RELEASE search_texts;");
    if (!r) (void)store.conn.exec("ROLLBACK TO search_texts; RELEASE search_texts;");
    store.kept_changes += store.conn.total_changes() - before;
    return or_store_error(std::move(r));
}

}  // namespace plumet
