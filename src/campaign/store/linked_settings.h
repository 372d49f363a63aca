// The document setting that holds the list-source link ("listSource"). The merge functions ("functions") are
// read and written through campaign/store/merge_document.h.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "campaign/store/store.h"
#include "model/list_source_records.h"

namespace plumet {

// The link, or none when the list is not linked or the stored value does not read as a link.
std::expected<std::optional<ListSource>, std::string> get_list_source(Store& store);
// Stores the link (an equal stored value is not written again), or deletes it for none.
std::expected<void, std::string> set_list_source(Store& store, const std::optional<ListSource>& link);

}  // namespace plumet
