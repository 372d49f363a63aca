// The operations of the recipient grid, its rows and its columns: the view and its windows, row edits,
// highlights and their labels, sent marks, search-and-replace, and the column changes. Each locks the open
// campaign, calls the store service that does the work and shapes the answer: most answer the document
// snapshot, the ones that create rows the new ids with their view position.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "campaign/operations/operation_context.h"
#include "model/grid_args.h"
#include "model/json/record.h"

namespace plumet {

// The most distinct values column_values answers.
inline constexpr std::int64_t kColumnValuesLimit = 200;

using GridAnswer = std::expected<json::Value, std::string>;

// The view.
GridAnswer view_set(const OperationContext& context, Spec args);
// At most 1000 rows of the view from `offset`.
GridAnswer view_rows(const OperationContext& context, Window args);
// The view's ids from `offset`, at most `limit` of them, without cap.
GridAnswer view_ids(const OperationContext& context, Window args);
// The 0-based view position of the row, or null.
GridAnswer view_index(const OperationContext& context, IdNum args);

// Reading rows and columns.
GridAnswer countries_list(const OperationContext& context);
GridAnswer column_values(const OperationContext& context, ColumnValuesArgs args);
GridAnswer rows_numbers(const OperationContext& context, TargetArg args);
// An object from row id (decimal text) to the row's delivery state in the real sendings.
GridAnswer rows_statuses(const OperationContext& context, RowIdsArgs args);

// Row changes.
GridAnswer row_add(const OperationContext& context);
GridAnswer rows_insert(const OperationContext& context, Insert args);
GridAnswer row_update(const OperationContext& context, Update args);
GridAnswer rows_delete(const OperationContext& context, TargetArg args);
GridAnswer rows_duplicate(const OperationContext& context, TargetArg args);
GridAnswer rows_highlight(const OperationContext& context, Highlight args);
GridAnswer rows_purge(const OperationContext& context, Purge args);
GridAnswer rows_set_value(const OperationContext& context, SetValueArgs args);
GridAnswer rows_set_sent(const OperationContext& context, SetSentArgs args);
GridAnswer rows_replace(const OperationContext& context, ReplaceArgs args);
GridAnswer highlight_label_set(const OperationContext& context, HlLabel args);

// Column changes.
GridAnswer column_add(const OperationContext& context, Label args);
GridAnswer column_rename(const OperationContext& context, Rename args);
GridAnswer column_delete(const OperationContext& context, IdNum args);
GridAnswer columns_reorder(const OperationContext& context, Order args);
GridAnswer column_width(const OperationContext& context, Width args);

}  // namespace plumet
