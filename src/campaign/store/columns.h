// The user columns of the recipient list and their cell columns "c<id>" in recipients.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "campaign/store/store.h"
#include "model/grid_answers.h"

namespace plumet {

// The most user columns a campaign holds. The engine allows 2000 columns in a table and in the result of a
// query; the recipients table has fifteen fixed columns besides the cells, and the queries that read a row
// list every cell beside a few fixed columns. Half of what the engine allows keeps every such query far from
// its limit, with room for the empty cell columns an undone import leaves behind.
inline constexpr std::size_t kMaxColumns = 1000;

// "Une campagne ne peut pas avoir plus de 1000 colonnes." in the user's language.
std::string too_many_columns_message();
// Nothing when `adding` more columns keep the campaign within kMaxColumns, else that sentence.
std::expected<void, std::string> check_room_for_columns(Store& store, std::size_t adding);

// "c12" for the column 12.
std::string cell_column_name(std::int64_t id);

std::expected<std::vector<Column>, std::string> load_columns(Store& store);
std::expected<Column, std::string> find_column(Store& store, std::int64_t id);
// The trimmed label and its merge key, or why the label cannot be used.
std::expected<std::pair<std::string, std::string>, std::string> check_column_label(
    Store& store, std::string_view label, std::optional<std::int64_t> changing);
// A new column at the end; the undo history is emptied (its entries do not know the new cell column).
std::expected<Column, std::string> add_column(Store& store, std::string_view label);
// A new column whose creation belongs to the undoable step in progress: undoing the step removes the column
// from the list with its cell column (its id is never given again) after the step's rows, and redoing it adds
// both again.
std::expected<Column, std::string> add_column_in_step(Store& store, std::string_view label);
// Several new columns at the end, in order, as add_column and add_column_in_step, in one transaction: when one
// cannot be added, none is.
std::expected<std::vector<Column>, std::string> add_columns(Store& store, const std::vector<std::string>& labels);
std::expected<std::vector<Column>, std::string> add_columns_in_step(Store& store,
                                                                    const std::vector<std::string>& labels);
std::expected<Column, std::string> rename_column(Store& store, std::int64_t id, std::string_view label);
std::expected<void, std::string> reorder_columns(Store& store, const std::vector<std::int64_t>& ids);
std::expected<void, std::string> delete_column(Store& store, std::int64_t id);

// The display width of a column, in pixels, bounded to 40..1200. An id that names no column changes nothing.
inline constexpr std::int64_t kMinColumnWidth = 40;
inline constexpr std::int64_t kMaxColumnWidth = 1200;
std::int64_t bound_column_width(std::int64_t width);
std::expected<void, std::string> set_column_width(Store& store, std::int64_t id, std::int64_t width);

}  // namespace plumet
