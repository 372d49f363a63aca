#include "campaign/store/quick_search.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "campaign/store/columns.h"
#include "campaign/store/fold.h"

namespace plumet {
namespace {

std::string_view text_of(sqlite3_value* value) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(value));
    return {p ? p : "", static_cast<std::size_t>(sqlite3_value_bytes(value))};
}

void search(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (argc < 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    const std::string_view needle = text_of(argv[0]);
    // instr() tries the needle only where a character starts: in a valid text, a needle that starts inside a
    // character never matches, and any other match starts a character.
    if (!needle.empty() && (static_cast<unsigned char>(needle[0]) & 0xC0) == 0x80) {
        sqlite3_result_int(ctx, 0);
        return;
    }
    if (needle.empty()) {
        sqlite3_result_int(ctx, 1);
        return;
    }
    auto& text = *static_cast<std::string*>(sqlite3_user_data(ctx));
    text.clear();
    for (int i = 1; i < argc; ++i) {
        if (i > 1) text.push_back('\x01');
        if (sqlite3_value_type(argv[i]) == SQLITE_NULL) {
            if (i == 1) {  // no phone: no text at all
                sqlite3_result_int(ctx, 0);
                return;
            }
            continue;
        }
        if (!append_folded_if_valid(text, text_of(argv[i]))) {  // plumet_fold's empty text
            sqlite3_result_int(ctx, 0);
            return;
        }
    }
    sqlite3_result_int(ctx, std::string_view(text).find(needle) != std::string_view::npos ? 1 : 0);
}

}  // namespace

sql::Result<> register_quick_search_function(sql::Connection& conn) {
    auto* buffer = new std::string();
    buffer->reserve(4096);
    // On failure SQLite calls the destructor itself.
    const int rc = sqlite3_create_function_v2(conn.handle(), "plumet_search", -1,
                                              SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, buffer, search,
                                              nullptr, nullptr, delete_text_buffer);
    if (rc != SQLITE_OK) return std::unexpected(conn.last_error());
    return {};
}

std::string quick_search_sql(const std::string& needle, const std::vector<Column>& columns) {
    // One argument a cell while they fit in a call (the needle and the phone beside them); past that, each
    // argument is a run of cells already joined by U+0001, folded alike.
    constexpr std::size_t kMostCellArguments = 120;
    const std::size_t per_run = (columns.size() + kMostCellArguments - 1) / kMostCellArguments;
    std::string out = "plumet_search(" + needle + ", r.phone";
    if (per_run <= 1) {
        for (const Column& c : columns) out += ", r." + cell_column_name(c.id);
    } else {
        for (std::size_t from = 0; from < columns.size(); from += per_run) {
            std::vector<std::string> cells;
            for (std::size_t k = from; k < std::min(columns.size(), from + per_run); ++k)
                cells.push_back("COALESCE(r." + cell_column_name(columns[k].id) + ", '')");
            out += ", " + sql::balanced_join(cells, " || char(1) || ");
        }
    }
    out += ")";
    return out;
}

}  // namespace plumet
