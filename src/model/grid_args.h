// The argument records of the grid, row, column, highlight and search-and-replace operations: view_set,
// view_rows, view_ids, view_index, row_update, rows_insert, rows_delete, rows_duplicate, rows_numbers,
// rows_highlight, rows_purge, rows_set_value, rows_set_sent, rows_replace, rows_statuses, column_values,
// column_add, column_rename, column_delete, columns_reorder, column_width and highlight_label_set. Reading
// checks only the JSON kinds: ranges, existing rows and columns and allowed names are the operations'
// business. Some carry a one-letter name in the reader's error texts ("struct S"), shared by several records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/json/record.h"
#include "model/view_records.h"

namespace plumet {

// One row to append: the phone as typed, and one (column id, cell text) pair per filled cell.
struct RowIn {
    std::string phone;
    std::vector<std::pair<std::int64_t, std::string>> values;
    bool operator==(const RowIn&) const = default;
};

struct Spec {
    ViewSpec spec;
    bool operator==(const Spec&) const = default;
};

// Positions of the current view, from `offset`, at most `limit` of them.
struct Window {
    std::size_t offset = 0;
    std::size_t limit = 0;
    bool operator==(const Window&) const = default;
};

// A row id or a column id.
struct IdNum {
    std::int64_t id = 0;
    bool operator==(const IdNum&) const = default;
};

struct Insert {
    std::vector<RowIn> rows;
    std::optional<std::string> source;  // stored as the source of every inserted row
    bool operator==(const Insert&) const = default;
};

struct Update {
    std::int64_t id = 0;
    Field field;
    std::string value;
    bool operator==(const Update&) const = default;
};

struct TargetArg {
    Target target;
    bool operator==(const TargetArg&) const = default;
};

// No code clears the highlight.
struct Highlight {
    Target target;
    std::optional<std::int64_t> code;
    bool operator==(const Highlight&) const = default;
};

// The rows in the recipient state of this code are removed.
struct Purge {
    std::string state_name;
    bool operator==(const Purge&) const = default;
};

struct Label {
    std::string label;
    bool operator==(const Label&) const = default;
};

struct Rename {
    std::int64_t id = 0;
    std::string label;
    bool operator==(const Rename&) const = default;
};

// Column ids in their new order.
struct Order {
    std::vector<std::int64_t> order;
    bool operator==(const Order&) const = default;
};

struct Width {
    std::int64_t id = 0;
    std::int64_t width = 0;  // in pixels
    bool operator==(const Width&) const = default;
};

// A label that is empty after trimming removes the code's name.
struct HlLabel {
    std::int64_t code = 0;
    std::string label;
    bool operator==(const HlLabel&) const = default;
};

struct SetValueArgs {
    Target target;
    std::int64_t column = 0;
    std::string value;
    bool operator==(const SetValueArgs&) const = default;
};

struct SetSentArgs {
    Target target;
    bool sent = false;
    bool operator==(const SetSentArgs&) const = default;
};

// `apply` false only counts what would be replaced.
struct ReplaceArgs {
    Target target;
    Replace spec;
    bool apply = false;
    bool operator==(const ReplaceArgs&) const = default;
};

struct ColumnValuesArgs {
    std::int64_t column = 0;
    bool operator==(const ColumnValuesArgs&) const = default;
};

struct RowIdsArgs {
    std::vector<std::int64_t> ids;
    bool operator==(const RowIdsArgs&) const = default;
};

template <>
inline constexpr auto json::json_form<RowIn> = json::record<RowIn>(
    "RowIn",
    json::field("phone", &RowIn::phone),
    json::field("values", &RowIn::values).defaulted());

template <>
inline constexpr auto json::json_form<Spec> = json::record<Spec>("Spec", json::field("spec", &Spec::spec));

template <>
inline constexpr auto json::json_form<Window> = json::record<Window>(
    "Window",
    json::field("offset", &Window::offset).usize(),
    json::field("limit", &Window::limit).usize());

template <>
inline constexpr auto json::json_form<IdNum> = json::record<IdNum>("IdNum", json::field("id", &IdNum::id));

template <>
inline constexpr auto json::json_form<Insert> = json::record<Insert>(
    "Insert",
    json::field("rows", &Insert::rows),
    json::field("source", &Insert::source));

template <>
inline constexpr auto json::json_form<Update> = json::record<Update>(
    "Update",
    json::field("id", &Update::id),
    json::field("field", &Update::field),
    json::field("value", &Update::value));

template <>
inline constexpr auto json::json_form<TargetArg> =
    json::record<TargetArg>("TargetArg", json::field("target", &TargetArg::target));

template <>
inline constexpr auto json::json_form<Highlight> = json::record<Highlight>(
    "Highlight",
    json::field("target", &Highlight::target),
    json::field("code", &Highlight::code));

template <>
inline constexpr auto json::json_form<Purge> = json::record<Purge>("Purge", json::field("stateName", &Purge::state_name));

template <>
inline constexpr auto json::json_form<Label> = json::record<Label>("Label", json::field("label", &Label::label));

template <>
inline constexpr auto json::json_form<Rename> = json::record<Rename>(
    "Rename",
    json::field("id", &Rename::id),
    json::field("label", &Rename::label));

template <>
inline constexpr auto json::json_form<Order> = json::record<Order>("Order", json::field("order", &Order::order));

template <>
inline constexpr auto json::json_form<Width> = json::record<Width>(
    "Width",
    json::field("id", &Width::id),
    json::field("width", &Width::width));

template <>
inline constexpr auto json::json_form<HlLabel> = json::record<HlLabel>(
    "HlLabel",
    json::field("code", &HlLabel::code),
    json::field("label", &HlLabel::label));

template <>
inline constexpr auto json::json_form<SetValueArgs> = json::record<SetValueArgs>(
    "S",
    json::field("target", &SetValueArgs::target),
    json::field("column", &SetValueArgs::column),
    json::field("value", &SetValueArgs::value));

template <>
inline constexpr auto json::json_form<SetSentArgs> = json::record<SetSentArgs>(
    "S",
    json::field("target", &SetSentArgs::target),
    json::field("sent", &SetSentArgs::sent));

template <>
inline constexpr auto json::json_form<ReplaceArgs> = json::record<ReplaceArgs>(
    "R",
    json::field("target", &ReplaceArgs::target),
    json::field("spec", &ReplaceArgs::spec),
    json::field("apply", &ReplaceArgs::apply));

template <>
inline constexpr auto json::json_form<ColumnValuesArgs> =
    json::record<ColumnValuesArgs>("V", json::field("column", &ColumnValuesArgs::column));

template <>
inline constexpr auto json::json_form<RowIdsArgs> = json::record<RowIdsArgs>("A", json::field("ids", &RowIdsArgs::ids));

}  // namespace plumet
