// The open campaign as the merge fields and functions see it: its columns, its setting "functions" and the
// recipients that meet a function's condition, read and written on the store's connection. Every failure is
// the store's error text. Used under the document lock, on the operation's worker, for one operation.
#pragma once

#include "campaign/message/merge_functions.h"
#include "campaign/store/store.h"

namespace plumet {

class StoreMergeDocument final : public MergeDocument {
public:
    explicit StoreMergeDocument(Store& store) : store_(store) {}

    std::expected<std::vector<Column>, std::string> columns() override;
    std::expected<std::optional<json::Value>, std::string> functions_setting() override;
    std::expected<void, std::string> store_functions_setting(const json::Value& value) override;
    // match_recipient_ids: one query, rules on fields that no longer exist left out.
    std::expected<std::unordered_set<std::int64_t>, std::string> matching_recipients(
        const std::vector<Column>& columns, const std::vector<Rule>& rules, bool any,
        std::optional<std::int64_t> row) override;

private:
    Store& store_;
};

// The stored merge functions (read_functions_setting on the store).
std::expected<std::vector<MergeFunction>, std::string> read_functions_setting(Store& store);

}  // namespace plumet
