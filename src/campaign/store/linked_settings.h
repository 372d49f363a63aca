// Document settings that hold records: the list-source link ("listSource") and the merge functions
// ("functions").
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "campaign/store/store.h"
#include "model/list_source_records.h"
#include "model/message_records.h"

namespace plumet {

// The link, or none when the list is not linked or the stored value does not read as a link.
std::expected<std::optional<ListSource>, std::string> get_list_source(Store& store);
// Stores the link (an equal stored value is not written again), or deletes it for none.
std::expected<void, std::string> set_list_source(Store& store, const std::optional<ListSource>& link);

// The merge functions; the empty list when none is stored or the stored value does not read.
std::expected<std::vector<MergeFunction>, std::string> read_functions_setting(Store& store);
// After the column deleted_column was deleted: empties the field of every rule that named it and stores the
// functions again when one changed. Answers the functions as they are now.
std::expected<std::vector<MergeFunction>, std::string> load_functions(Store& store, std::int64_t deleted_column);

}  // namespace plumet
