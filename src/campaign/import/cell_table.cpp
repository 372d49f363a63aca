/*
 * Stores rows of text as one arena with two lists of 32-bit positions: where each cell ends, and
 * which cell begins each row. A cell's start is the end of the cell stored before it, so the order
 * of storage must not change. Dropping the first row only moves `first_`, and the accessors add it
 * to the row they are given.
 */
#include "campaign/import/cell_table.h"

#include <algorithm>
#include <limits>

namespace plumet {
namespace {

// Sizes are checked before anything is pushed, so a refused row leaves the table intact. In an
// empty table, the row "ab", "", "c" gives the arena "abc", the ends 2, 2, 3 and the start 0.
template <class Text>
bool append_row(std::string& arena, std::vector<std::uint32_t>& ends, std::vector<std::uint32_t>& starts,
                std::size_t& widest, std::span<const Text> cells) {
    std::size_t bytes = 0;
    for (const auto& c : cells) bytes += c.size();
    constexpr std::size_t kMax = std::numeric_limits<std::uint32_t>::max();
    if (arena.size() + bytes > kMax || ends.size() + cells.size() > kMax) return false;
    starts.push_back(static_cast<std::uint32_t>(ends.size()));
    for (const auto& c : cells) {
        arena.append(c);
        ends.push_back(static_cast<std::uint32_t>(arena.size()));
    }
    widest = std::max(widest, cells.size());
    return true;
}

}  // namespace

bool CellTable::add_row(std::span<const std::string_view> cells) {
    return append_row(arena_, cell_ends_, row_starts_, widest_, cells);
}

bool CellTable::add_row(std::span<const std::string> cells) {
    return append_row(arena_, cell_ends_, row_starts_, widest_, cells);
}

std::size_t CellTable::cells_in(std::size_t row) const {
    const std::size_t r = row + first_;
    // The last row has no successor, so its end is the total number of stored cells.
    const std::size_t end = r + 1 < row_starts_.size() ? row_starts_[r + 1] : cell_ends_.size();
    return end - row_starts_[r];
}

std::string_view CellTable::cell(std::size_t row, std::size_t column) const {
    if (column >= cells_in(row)) return {};
    const std::size_t index = row_starts_[row + first_] + column;
    const std::size_t begin = index == 0 ? 0 : cell_ends_[index - 1];
    return std::string_view(arena_).substr(begin, cell_ends_[index] - begin);
}

std::size_t CellTable::widest() const {
    // `widest_` also counts rows since dropped, so it holds only while none has been; afterwards
    // the visible rows are measured.
    if (first_ == 0) return widest_;
    std::size_t w = 0;
    for (std::size_t r = 0; r < size(); ++r) w = std::max(w, cells_in(r));
    return w;
}

void CellTable::drop_first_row() {
    if (!empty()) ++first_;
}

// Works on every stored row, dropped ones included, as they share the same lists. The arena stays
// untouched, which is right only because the removed cells are empty: with ends 0, 0, 3 and
// `count` 2, the remaining end 3 still starts at 0. Text in a removed cell would join the next
// kept one.
void CellTable::drop_leading_empty_cells(std::size_t count) {
    if (count == 0) return;
    std::size_t kept = 0;
    widest_ = 0;
    for (std::size_t r = 0; r < row_starts_.size(); ++r) {
        const std::size_t begin = row_starts_[r];
        const std::size_t end = r + 1 < row_starts_.size() ? row_starts_[r + 1] : cell_ends_.size();
        const std::size_t from = std::min(end, begin + count);
        row_starts_[r] = static_cast<std::uint32_t>(kept);
        // `kept` never passes `i`, so no end is overwritten before it is read.
        for (std::size_t i = from; i < end; ++i) cell_ends_[kept++] = cell_ends_[i];
        widest_ = std::max(widest_, end - from);
    }
    cell_ends_.resize(kept);
}

std::vector<std::string> CellTable::row_texts(std::size_t row, std::size_t width) const {
    std::vector<std::string> out;
    out.reserve(width);
    for (std::size_t c = 0; c < width; ++c) out.emplace_back(cell(row, c));
    return out;
}

}  // namespace plumet
