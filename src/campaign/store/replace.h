// Search and replace over the cells of chosen rows: the phone field, one column, or all of them. The text to
// find and its replacement are always literal; the same call previews (counts only) or applies.
#pragma once

#include <cstddef>
#include <expected>
#include <string>

#include "campaign/store/store.h"
#include "model/grid_answers.h"
#include "model/view_records.h"

namespace plumet {

// Rows are read, and their changes written, this many at a time.
inline constexpr std::size_t kReplaceChunk = 500;

// The cells that change (or would change, when `apply` is false) and the rows that hold them. A preview
// leaves the document as it was; an applied call changes every counted cell or, on a failure, none.
std::expected<ReplaceResult, std::string> replace_in_cells(Store& store, const Target& target, const Replace& spec,
                                                           bool apply);

}  // namespace plumet
