/*
 * Builds the map from number to list out of the local database, with three queries on one
 * connection: whether a list was ever synchronised, how many entries there are, then the entries
 * themselves.
 */
#include "campaign/blocklists/list_marks.h"

#include <system_error>

#include "campaign/blocklists/lists_db.h"

namespace plumet {

std::expected<std::optional<BlocklistCache>, std::string> load_blocklist_numbers(const std::filesystem::path& db_path) {
    std::error_code ec;
    (void)std::filesystem::status(db_path, ec);
    // An empty optional is a success that means "no lists", which callers must tell apart from the
    // error text.
    if (ec || !std::filesystem::exists(db_path, ec)) return std::optional<BlocklistCache>{};
    auto conn = open_lists_db(db_path);
    if (!conn) return std::unexpected(conn.error());

    // One synchronised list is enough for the entries of both to be loaded.
    auto synced = conn->prepare("SELECT COUNT(*) FROM state WHERE synced_at IS NOT NULL");
    if (!synced) return std::unexpected(lists_db_error(synced.error().message));
    auto row = synced->step();
    if (!row) return std::unexpected(lists_db_error(row.error().message));
    if (!*row || synced->int64(0) == 0) return std::optional<BlocklistCache>{};

    auto count = conn->prepare("SELECT COUNT(*) FROM entries");
    if (!count) return std::unexpected(lists_db_error(count.error().message));
    row = count->step();
    if (!row) return std::unexpected(lists_db_error(row.error().message));
    BlocklistCache map;
    // Only a size hint: a number on both lists takes two rows but one place.
    map.reserve(static_cast<std::size_t>(count->int64(0)));

    auto stmt = conn->prepare("SELECT kind, msisdn FROM entries");
    if (!stmt) return std::unexpected(lists_db_error(stmt.error().message));
    for (;;) {
        row = stmt->step();
        if (!row) return std::unexpected(lists_db_error(row.error().message));
        if (!*row) break;
        const bool stop = stmt->text_view(0) == "blacklist";
        // true: the NPAI list; a STOP row wins over an NPAI row of the same number.
        auto [it, inserted] = map.try_emplace(stmt->text(1), !stop);
        // NPAI then STOP: the stored true becomes false here. STOP then NPAI: try_emplace leaves
        // the false alone.
        if (!inserted && stop) it->second = false;
    }
    return std::optional<BlocklistCache>(std::move(map));
}

}  // namespace plumet
