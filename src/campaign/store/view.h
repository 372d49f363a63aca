// The grid view of the open campaign: the ordered recipient ids that the ViewSpec in force selects
// (quick search, state and highlight filters, the search pane, a sort on folded keys), the rows an operation
// applies to, and the windows of the view that the grid pages through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "campaign/store/store.h"
#include "model/grid_answers.h"
#include "model/view_records.h"

namespace plumet {

// The ids that the ViewSpec selects, in display order; the store's view is not touched.
std::expected<std::vector<std::int64_t>, std::string> build_view(Store& store, const ViewSpec& spec);
// Rebuilds view_ids from view_spec; on a failure view_ids stays as it was.
std::expected<void, std::string> refresh_view(Store& store);
// Puts the ViewSpec in force, stores its sort in the "grid" setting and rebuilds the view; answers the view's
// length. On a failure it stays in force and view_ids keeps the previous list.
std::expected<std::size_t, std::string> apply_view_spec(Store& store, ViewSpec spec);

// The ids an operation applies to: the view, every recipient in the grid's sort order, or the given ids in
// view order (ids outside the view after, by ascending id) without repeats.
std::expected<std::vector<std::int64_t>, std::string> resolve_target_ids(Store& store, const Target& target);

// ", COALESCE(r.c<id>, '')" for each column in order: the cells of a row in column order, a missing cell as ''.
std::string recipient_column_list(const std::vector<Column>& columns);

// Stores the sort of view_spec in the "grid" setting; nothing while unsorted and no "grid" value is stored.
std::expected<void, std::string> save_grid_settings(Store& store);
// Takes the sort of view_spec from the "grid" setting, as a campaign is opened: without the setting, no sort
// and descending; otherwise its "sortBy" text (else none) and "sortAsc" flag (else ascending).
std::expected<void, std::string> load_grid_settings(Store& store);

// The ids of the grid's row window: at most 1000 from `offset` (empty past the end).
std::vector<std::int64_t> view_row_window(const Store& store, std::size_t offset, std::size_t limit);
// The ids from `offset`, at most `limit` of them, without cap (empty past the end).
std::vector<std::int64_t> view_id_window(const Store& store, std::size_t offset, std::size_t limit);
// The 0-based position of the first view row with that id.
std::optional<std::size_t> view_position(const Store& store, std::int64_t id);

}  // namespace plumet
