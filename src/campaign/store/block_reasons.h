// The block-list marks of the recipients: which account list holds each number.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "campaign/store/store.h"

namespace plumet {

// msisdn -> true for the invalid-number list, false for the STOP list.
using BlocklistCache = std::unordered_map<std::string, bool>;

// Brings every row's block reason in line with the cache; the number of rows changed. A refresh alone never
// makes a saved document dirty.
std::expected<std::int64_t, std::string> refresh_block_reasons(Store& store, const BlocklistCache& cache);

struct HighlightAndBlock {
    std::int64_t id = 0;
    std::optional<std::int64_t> highlight;
    std::optional<std::string> block_reason;
};
std::expected<void, std::string> set_highlight_and_block(Store& store, const std::vector<HighlightAndBlock>& items);

}  // namespace plumet
