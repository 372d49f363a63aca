// The argument records of the document, grid, column, message, setting, block-list and results
// operations. Reading checks only the JSON kinds: ranges, existing rows and columns and allowed names are
// the operations' business. Several records are read by more than one operation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/json/record.h"
#include "model/message_records.h"
#include "model/view_records.h"

namespace plumet {

// One row to append: the phone as typed, and one (column id, cell text) pair per filled cell.
struct RowIn {
    std::string phone;
    std::vector<std::pair<std::int64_t, std::string>> values;
    bool operator==(const RowIn&) const = default;
};

struct SenderArg {
    std::string sender;
    bool operator==(const SenderArg&) const = default;
};

struct PathArg {
    std::string path;
    bool operator==(const PathArg&) const = default;
};

// No path: the document's own file.
struct OptPath {
    std::optional<std::string> path;
    bool operator==(const OptPath&) const = default;
};

// The identifier of a recovery copy.
struct IdStr {
    std::string id;
    bool operator==(const IdStr&) const = default;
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

struct MessageArg {
    Message message;
    bool operator==(const MessageArg&) const = default;
};

// A document setting: any JSON value, null included, stored as it came.
struct Setting {
    std::string key;
    json::Value value;
    bool operator==(const Setting&) const = default;
};

// The value of the document setting "grid": the sort of the grid (none: unsorted). A missing direction is
// ascending, as the campaign reads it when it opens.
struct GridSetting {
    std::optional<std::string> sort_by;
    bool sort_asc = true;
    bool operator==(const GridSetting&) const = default;
};

// A label that is empty after trimming removes the code's name.
struct HlLabel {
    std::int64_t code = 0;
    std::string label;
    bool operator==(const HlLabel&) const = default;
};

struct FiltersArg {
    Filters filters;
    bool operator==(const FiltersArg&) const = default;
};

// The test numbers as typed.
struct PhonesArg {
    std::vector<std::string> phones;
    bool operator==(const PhonesArg&) const = default;
};

struct Account {
    std::string account;
    bool operator==(const Account&) const = default;
};

// No group: every sending group.
struct GroupOpt {
    std::optional<std::int64_t> group;
    bool operator==(const GroupOpt&) const = default;
};

template <>
inline constexpr auto json::json_form<RowIn> = json::record<RowIn>(
    "RowIn",
    json::field("phone", &RowIn::phone),
    json::field("values", &RowIn::values).defaulted());

template <>
inline constexpr auto json::json_form<SenderArg> =
    json::record<SenderArg>("SenderArg", json::field("sender", &SenderArg::sender));

template <>
inline constexpr auto json::json_form<PathArg> = json::record<PathArg>("PathArg", json::field("path", &PathArg::path));

template <>
inline constexpr auto json::json_form<OptPath> = json::record<OptPath>("OptPath", json::field("path", &OptPath::path));

template <>
inline constexpr auto json::json_form<IdStr> = json::record<IdStr>("IdStr", json::field("id", &IdStr::id));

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
inline constexpr auto json::json_form<MessageArg> =
    json::record<MessageArg>("MessageArg", json::field("message", &MessageArg::message));

template <>
inline constexpr auto json::json_form<Setting> = json::record<Setting>(
    "Setting",
    json::field("key", &Setting::key),
    json::field("value", &Setting::value));

template <>
inline constexpr auto json::json_form<GridSetting> = json::record<GridSetting>(
    "GridSetting",
    json::field("sortBy", &GridSetting::sort_by),
    json::field("sortAsc", &GridSetting::sort_asc).defaulted());

template <>
inline constexpr auto json::json_form<HlLabel> = json::record<HlLabel>(
    "HlLabel",
    json::field("code", &HlLabel::code),
    json::field("label", &HlLabel::label));

template <>
inline constexpr auto json::json_form<FiltersArg> =
    json::record<FiltersArg>("FiltersArg", json::field("filters", &FiltersArg::filters));

template <>
inline constexpr auto json::json_form<PhonesArg> =
    json::record<PhonesArg>("PhonesArg", json::field("phones", &PhonesArg::phones));

template <>
inline constexpr auto json::json_form<Account> = json::record<Account>("Account", json::field("account", &Account::account));

template <>
inline constexpr auto json::json_form<GroupOpt> =
    json::record_with_defaults<GroupOpt>("GroupOpt", json::field("group", &GroupOpt::group));

}  // namespace plumet
