// The bounds of one page of a paged listing (block-list entries, sending results), applied before the
// numbers reach SQL: there a negative LIMIT means no limit at all and would load the whole list.
#pragma once

#include <algorithm>
#include <cstdint>

namespace plumet {

inline constexpr std::int64_t kMaxPageRows = 1000;

// At least 1 and at most 1000 rows per page.
constexpr std::int64_t page_limit(std::int64_t limit) { return std::clamp<std::int64_t>(limit, 1, kMaxPageRows); }

// No offset below 0.
constexpr std::int64_t page_offset(std::int64_t offset) { return std::max<std::int64_t>(offset, 0); }

}  // namespace plumet
