/*
 * Answers requests on the recipient grid by running a store service under the document lock and
 * turning its result into JSON. Four templates built on on_open_document carry the shared flow:
 * change_then_snapshot, change_then_report, create_rows and read_list. An exported function picks
 * one and gives it a lambda that calls the store. The lambdas run before the function returns, so
 * they can capture its arguments by reference. view_rows, view_ids, view_index and rows_statuses
 * shape their answers themselves and use on_open_document directly.
 */
#include "campaign/operations/grid_operations.h"

#include <string_view>
#include <utility>
#include <vector>

#include "campaign/store/columns.h"
#include "campaign/store/document_data.h"
#include "campaign/store/edits.h"
#include "campaign/store/marks.h"
#include "campaign/store/recipient_statuses.h"
#include "campaign/store/replace.h"
#include "campaign/store/rows.h"
#include "campaign/operations/snapshot.h"
#include "campaign/store/view.h"
#include "model/operation_results.h"

namespace plumet {
namespace {

// Runs the work on the open campaign under the document lock, held until the answer is built.
template <class Work>
GridAnswer on_open_document(const OperationContext& context, Work&& work) {
    // The guard is a local, so the lock outlives the return expression below: the answer is
    // complete before another operation can change the document.
    auto guard = lock_open_document(context.doc);
    if (!guard) return std::unexpected(std::move(guard.error()));
    return std::forward<Work>(work)(*guard->document());
}

// Takes the document and not the context because its callers already hold the lock; it must not be
// called from outside on_open_document.
GridAnswer snapshot(OpenDocument& document) {
    auto info = build_doc_info(document);
    if (!info) return std::unexpected(std::move(info.error()));
    return doc_info_to_json(*info);
}

// The snapshot after a change of the store, or the change's error.
template <class Change>
GridAnswer change_then_snapshot(const OperationContext& context, Change&& change) {
    // The return type is written out because the branches return different types, an unexpected
    // and a GridAnswer, which a lambda cannot deduce together.
    return on_open_document(context, [&](OpenDocument& document) -> GridAnswer {
        // Just success or error counts here: a value that the change returns is dropped. Use
        // change_then_report when the caller needs it.
        const auto done = change(document.store);
        if (!done) return std::unexpected(done.error());
        return snapshot(document);
    });
}

// {info: the snapshot after the change, key: what the change reports}.
template <class Change>
GridAnswer change_then_report(const OperationContext& context, std::string_view key, Change&& change) {
    return on_open_document(context, [&](OpenDocument& document) -> GridAnswer {
        const auto done = change(document.store);
        if (!done) return std::unexpected(done.error());
        // Built after the change, so the counts and the snapshot in one answer describe the same
        // state of the store.
        auto info = snapshot(document);
        if (!info) return info;
        json::Value answer = json::Value::object();
        answer["info"] = std::move(*info);
        // If rows_purge passes "removed" and the change reports 3, the answer is {info: ...,
        // removed: 3}. The key is part of what callers read, so renaming it changes the answer's
        // format.
        answer[std::string(key)] = json::to_value(*done);
        return result_to_json(std::move(answer));
    });
}

// The snapshot with the rows the change created and the view position of the first of them.
template <class Create>
GridAnswer create_rows(const OperationContext& context, Create&& create) {
    return on_open_document(context, [&](OpenDocument& document) -> GridAnswer {
        // Not const, unlike the results in the other templates, so that the ids can be moved into
        // view_index_result.
        auto ids = create(document.store);
        if (!ids) return std::unexpected(std::move(ids.error()));
        return view_index_result(document, std::move(*ids));
    });
}

// What the reading finds, as JSON.
template <class Read>
GridAnswer read_list(const OperationContext& context, Read&& read) {
    return on_open_document(context, [&](OpenDocument& document) -> GridAnswer {
        // The reading must return an expected whose value has a to_json overload; nothing is
        // changed and no snapshot is added.
        const auto found = read(document.store);
        if (!found) return std::unexpected(found.error());
        return to_json(*found);
    });
}

}  // namespace

GridAnswer view_set(const OperationContext& context, Spec args) {
    // Moving the spec out of the captured arguments is fine because the change runs at most once;
    // a template that called it twice would pass an emptied spec.
    return change_then_snapshot(context, [&](Store& store) { return apply_view_spec(store, std::move(args.spec)); });
}

GridAnswer view_rows(const OperationContext& context, Window args) {
    return on_open_document(context, [&](OpenDocument& document) -> GridAnswer {
        // Works in two steps: the view gives the ids of the window, then the rows are read for
        // those ids. Offset and limit are passed on unchanged; no cap is applied in this function.
        const std::vector<std::int64_t> ids = view_row_window(document.store, args.offset, args.limit);
        // An empty window is a normal answer, an empty array, and skips the row read.
        if (ids.empty()) return json::Value::array();
        auto rows = read_recipient_rows(document.store, ids);
        if (!rows) return std::unexpected(std::move(rows.error()));
        return to_json(*rows);
    });
}

GridAnswer view_ids(const OperationContext& context, Window args) {
    return on_open_document(context, [&](OpenDocument& document) {
        return to_json(view_id_window(document.store, args.offset, args.limit));
    });
}

GridAnswer view_index(const OperationContext& context, IdNum args) {
    return on_open_document(context, [&](OpenDocument& document) -> GridAnswer {
        const auto position = view_position(document.store, args.id);
        // A row without a position in the view gives a successful null and not an error. The test
        // is on the presence of a value, so the first row still answers 0.
        if (!position) return json::Value(nullptr);
        return json::Value(*position);
    });
}

GridAnswer countries_list(const OperationContext& context) {
    return read_list(context, [](Store& store) { return count_recipients_by_country(store); });
}

GridAnswer column_values(const OperationContext& context, ColumnValuesArgs args) {
    // The limit is fixed here and not taken from the request: a column with 350 distinct values
    // answers at most 200.
    return read_list(context, [&](Store& store) { return list_column_values(store, args.column, kColumnValuesLimit); });
}

GridAnswer rows_numbers(const OperationContext& context, TargetArg args) {
    return read_list(context, [&](Store& store) { return list_target_numbers(store, args.target); });
}

GridAnswer rows_statuses(const OperationContext& context, RowIdsArgs args) {
    return on_open_document(context, [&](OpenDocument& document) -> GridAnswer {
        auto states = read_recipient_statuses(document.store, args.ids);
        if (!states) return std::unexpected(std::move(states.error()));
        json::Value answer = json::Value::object();
        // JSON object keys are text, so row 42 is found under "42". The states are moved out,
        // which leaves the map unfit for further use.
        for (auto& [id, state] : *states) answer[std::to_string(id)] = std::move(state);
        return result_to_json(std::move(answer));
    });
}

GridAnswer row_add(const OperationContext& context) {
    // One default-made row without a source goes through the same service as rows_insert, so added
    // and inserted rows follow the same rules.
    return create_rows(context, [](Store& store) { return insert_recipients(store, {RowIn{}}, std::nullopt); });
}

GridAnswer rows_insert(const OperationContext& context, Insert args) {
    return create_rows(context, [&](Store& store) { return insert_recipients(store, args.rows, args.source); });
}

GridAnswer rows_duplicate(const OperationContext& context, TargetArg args) {
    return create_rows(context, [&](Store& store) { return duplicate_recipients(store, args.target); });
}

GridAnswer row_update(const OperationContext& context, Update args) {
    return change_then_snapshot(
        context, [&](Store& store) { return update_recipient_field(store, args.id, args.field, args.value); });
}

GridAnswer rows_delete(const OperationContext& context, TargetArg args) {
    return change_then_snapshot(context, [&](Store& store) { return delete_recipients(store, args.target); });
}

GridAnswer rows_highlight(const OperationContext& context, Highlight args) {
    return change_then_snapshot(context, [&](Store& store) { return set_highlight(store, args.target, args.code); });
}

GridAnswer rows_purge(const OperationContext& context, Purge args) {
    // The purge selects rows by the state name and not by a target, so the caller learns the
    // extent from "removed".
    return change_then_report(context, "removed", [&](Store& store) { return purge_recipients(store, args.state_name); });
}

GridAnswer rows_set_value(const OperationContext& context, SetValueArgs args) {
    return change_then_report(
        context, "changed", [&](Store& store) { return set_cell_values(store, args.target, args.column, args.value); });
}

GridAnswer rows_set_sent(const OperationContext& context, SetSentArgs args) {
    // Uses the same "changed" key as rows_set_value, so both answers can be read the same way.
    return change_then_report(
        context, "changed", [&](Store& store) { return set_recipients_sent(store, args.target, args.sent); });
}

GridAnswer rows_replace(const OperationContext& context, ReplaceArgs args) {
    // The apply flag is left to replace_in_cells. The answer has the same shape for either value:
    // the report plus a snapshot built afterwards.
    return change_then_report(
        context, "report", [&](Store& store) { return replace_in_cells(store, args.target, args.spec, args.apply); });
}

GridAnswer highlight_label_set(const OperationContext& context, HlLabel args) {
    return change_then_snapshot(context, [&](Store& store) { return set_highlight_label(store, args.code, args.label); });
}

GridAnswer column_add(const OperationContext& context, Label args) {
    // As with the other column changes below, the caller gets the new snapshot and nothing
    // specific to the column.
    return change_then_snapshot(context, [&](Store& store) { return add_column(store, args.label); });
}

GridAnswer column_rename(const OperationContext& context, Rename args) {
    return change_then_snapshot(context, [&](Store& store) { return rename_column(store, args.id, args.label); });
}

GridAnswer column_delete(const OperationContext& context, IdNum args) {
    return change_then_snapshot(context, [&](Store& store) { return delete_column(store, args.id); });
}

GridAnswer columns_reorder(const OperationContext& context, Order args) {
    return change_then_snapshot(context, [&](Store& store) { return reorder_columns(store, args.order); });
}

GridAnswer column_width(const OperationContext& context, Width args) {
    return change_then_snapshot(context, [&](Store& store) { return set_column_width(store, args.id, args.width); });
}

}  // namespace plumet
