// The rows of an import held compactly: every cell's text in one arena and, per cell, the offset where it
// ends; rows may have different numbers of cells, and a cell past a row's end reads as the empty text, so
// the table reads as rectangular at any width without storing the padding. A million rows of ten columns
// cost their text and four bytes a cell. Not thread-safe for writing; reading a finished table is.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace plumet {

class CellTable {
public:
    CellTable() = default;

    // Appends one row. False (and nothing appended) when the arena would pass 4 GiB.
    bool add_row(std::span<const std::string_view> cells);
    bool add_row(std::span<const std::string> cells);
    bool add_row(std::initializer_list<std::string_view> cells) { return add_row(std::span(cells.begin(), cells.size())); }

    // Room for this many bytes of text, taken at once instead of growing by steps.
    void reserve_text(std::size_t bytes) { arena_.reserve(bytes); }

    std::size_t size() const { return row_starts_.size() - first_; }
    bool empty() const { return size() == 0; }
    // The number of cells stored for the row (0-based).
    std::size_t cells_in(std::size_t row) const;
    // The cell's text; the empty text past the row's end.
    std::string_view cell(std::size_t row, std::size_t column) const;
    // The largest number of cells of any row.
    std::size_t widest() const;

    // Drops the first row (kept in storage, no longer visible).
    void drop_first_row();
    // Removes the first `count` cells of every row (or all of a shorter row's), which must all be empty
    // texts: the leading empty columns of a table, dropped in place.
    void drop_leading_empty_cells(std::size_t count);
    // The row's cells padded or cut to the width.
    std::vector<std::string> row_texts(std::size_t row, std::size_t width) const;

    std::size_t text_bytes() const { return arena_.size(); }

private:
    std::string arena_;
    std::vector<std::uint32_t> cell_ends_;   // one per stored cell: end offset in the arena
    std::vector<std::uint32_t> row_starts_;  // one per row: index of its first cell in cell_ends_
    std::size_t first_ = 0;                  // rows dropped at the front
    std::size_t widest_ = 0;
};

}  // namespace plumet
