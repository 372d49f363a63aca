#include "campaign/store/recipient_statuses.h"

#include "campaign/store/finder.h"

namespace plumet {
namespace {

constexpr std::string_view kNoRecipientRow = "query returned no rows";

}  // namespace


std::expected<std::map<std::int64_t, std::string>, std::string> read_recipient_statuses(
    Store& store, const std::vector<std::int64_t>& ids) {
    std::map<std::int64_t, std::string> states;
    if (ids.empty()) return states;
    auto stmt = store.conn.prepare("SELECT r.id, " + std::string(kLastStatusSql) + " FROM recipients r WHERE r.id = ?1");
    if (!stmt) return std::unexpected(describe_store_error(stmt.error()));
    for (std::int64_t id : ids) {
        auto row = stmt->bind(1, id).step();
        if (!row) return std::unexpected(describe_store_error(row.error()));
        // A row the statement does not find is the store's failure, like any other of its reading.
        if (!*row) return std::unexpected(describe_store_error(kNoRecipientRow));
        if (!stmt->is_null(1)) states[id] = stmt->text(1);
        stmt->reset();
    }
    return states;
}

}  // namespace plumet
