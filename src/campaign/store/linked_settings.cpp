/*
 * Keeps the optional list-source link as JSON in the settings table, where a missing row means no
 * link.
 */
#include "campaign/store/linked_settings.h"

#include "campaign/store/document_data.h"

namespace plumet {

std::expected<std::optional<ListSource>, std::string> get_list_source(Store& store) {
    auto value = get_setting(store, "listSource");
    if (!value) return std::unexpected(value.error());
    if (!*value) return std::optional<ListSource>{};
    // The setting arrives as a parsed value, while the link's reader takes text.
    return list_source_from_setting(json::to_compact_text(**value));
}

std::expected<void, std::string> set_list_source(Store& store, const std::optional<ListSource>& link) {
    if (link) return set_setting(store, "listSource", serialize_list_source(*link));
    // Deleting when no link is stored removes nothing and still succeeds.
    auto stmt = store.conn.cached("DELETE FROM settings WHERE key = 'listSource'");
    if (!stmt) return std::unexpected(describe_store_error(stmt.error()));
    return or_store_error(stmt->run());
}

}  // namespace plumet
