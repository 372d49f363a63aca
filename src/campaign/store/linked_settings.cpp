#include "campaign/store/linked_settings.h"

#include "campaign/store/columns.h"
#include "campaign/store/document_data.h"

namespace plumet {

std::expected<std::optional<ListSource>, std::string> get_list_source(Store& store) {
    auto value = get_setting(store, "listSource");
    if (!value) return std::unexpected(value.error());
    if (!*value) return std::optional<ListSource>{};
    return list_source_from_setting(json::to_compact_text(**value));
}

std::expected<void, std::string> set_list_source(Store& store, const std::optional<ListSource>& link) {
    if (link) return set_setting(store, "listSource", serialize_list_source(*link));
    auto stmt = store.conn.cached("DELETE FROM settings WHERE key = 'listSource'");
    if (!stmt) return std::unexpected(describe_store_error(stmt.error()));
    return or_store_error(stmt->run());
}

std::expected<std::vector<MergeFunction>, std::string> read_functions_setting(Store& store) {
    auto value = get_setting(store, "functions");
    if (!value) return std::unexpected(value.error());
    if (!*value || !(*value)->is_array()) return std::vector<MergeFunction>{};
    return json::from_value<std::vector<MergeFunction>>(**value).value_or(std::vector<MergeFunction>{});
}

std::expected<std::vector<MergeFunction>, std::string> load_functions(Store& store, std::int64_t deleted_column) {
    auto functions = read_functions_setting(store);
    if (!functions) return functions;
    const std::string cell = cell_column_name(deleted_column);
    bool changed = false;
    for (auto& function : *functions)
        for (auto& rule : function.rules)
            if (rule.field == cell) {
                rule.field.clear();
                changed = true;
            }
    if (changed)
        if (auto r = set_setting(store, "functions", json::to_value(*functions)); !r) return std::unexpected(r.error());
    return functions;
}

}  // namespace plumet
