/*
 * Lets the merge-function code work on an open store by forwarding each call to the store's own
 * functions, holding nothing but a reference to that store.
 */
#include "campaign/store/merge_document.h"

#include "campaign/store/columns.h"
#include "campaign/store/document_data.h"
#include "campaign/store/finder.h"

namespace plumet {

std::expected<std::vector<Column>, std::string> StoreMergeDocument::columns() { return load_columns(store_); }

std::expected<std::optional<json::Value>, std::string> StoreMergeDocument::functions_setting() {
    return get_setting(store_, "functions");
}

std::expected<void, std::string> StoreMergeDocument::store_functions_setting(const json::Value& value) {
    return set_setting(store_, "functions", value);
}

std::expected<std::unordered_set<std::int64_t>, std::string> StoreMergeDocument::matching_recipients(
    const std::vector<Column>& columns, const std::vector<Rule>& rules, bool any, std::optional<std::int64_t> row) {
    return match_recipient_ids(store_, columns, rules, any, row);
}

std::expected<std::vector<MergeFunction>, std::string> read_functions_setting(Store& store) {
    // Passing the adapter selects the overload that takes a MergeDocument; passing the store again
    // would make this function call itself.
    StoreMergeDocument document(store);
    return read_functions_setting(document);
}

}  // namespace plumet
