// The grid view, the search pane's conditions, search-and-replace, and which rows and which field an
// operation acts on. The records carry plain data: which texts mean something (field names, operators,
// states, results groups, sort keys) is decided by the store's builders that use them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "model/json/record.h"

namespace plumet {

// One condition on one field of a row; shared by the search pane, the send filters and the merge functions.
struct Rule {
    std::string field;
    std::string op;
    std::string value;  // always a text, whatever the operator
    bool operator==(const Rule&) const = default;
};

// A group of the sending results.
struct ResultsFilter {
    std::string segment;
    std::optional<std::int64_t> sending;
    bool operator==(const ResultsFilter&) const = default;
};

// The conditions of the search pane; an optional flag keeps only true, only false, or both (none).
struct Finder {
    std::string text;
    std::optional<std::string> field;
    std::string mode;
    std::vector<std::int64_t> highlights;
    bool highlight_none = false;
    std::vector<Rule> rules;
    bool any = false;
    std::vector<std::string> states;
    std::optional<bool> sent;
    std::vector<std::string> countries;
    std::optional<bool> mobile;
    std::vector<std::string> statuses;
    std::optional<bool> replied;
    std::optional<ResultsFilter> results;
    bool operator==(const Finder&) const = default;
};

// The grid view: which recipients the grid shows and in what order.
struct ViewSpec {
    std::string search;
    std::optional<std::string> state;
    std::optional<std::int64_t> highlight;
    std::optional<std::string> sort_by;
    bool sort_asc = true;
    std::optional<Finder> finder;
    bool operator==(const ViewSpec&) const = default;
};

// The rows an operation applies to.
struct TargetIds {
    std::vector<std::int64_t> ids;
    bool operator==(const TargetIds&) const = default;
};
struct TargetView {
    bool operator==(const TargetView&) const = default;
};
struct TargetAll {
    bool operator==(const TargetAll&) const = default;
};
using Target = std::variant<TargetIds, TargetView, TargetAll>;

// One field of a row: the phone number or a user column.
struct FieldPhone {
    bool operator==(const FieldPhone&) const = default;
};
struct FieldColumn {
    std::int64_t id = 0;
    bool operator==(const FieldColumn&) const = default;
};
using Field = std::variant<FieldPhone, FieldColumn>;

// What a search-and-replace looks for and writes; no field means every field.
struct Replace {
    std::optional<Field> field;
    std::string find;
    std::string replace;
    bool match_case = false;
    bool whole_cell = false;
    bool operator==(const Replace&) const = default;
};

template <>
inline constexpr auto json::json_form<Rule> = json::record_with_defaults<Rule>(
    "Rule",
    json::field("field", &Rule::field),
    json::field("op", &Rule::op),
    json::field("value", &Rule::value));

template <>
inline constexpr auto json::json_form<ResultsFilter> = json::record_with_defaults<ResultsFilter>(
    "ResultsFilter",
    json::field("segment", &ResultsFilter::segment),
    json::field("sending", &ResultsFilter::sending));

template <>
inline constexpr auto json::json_form<Finder> = json::record_with_defaults<Finder>(
    "Finder",
    json::field("text", &Finder::text),
    json::field("field", &Finder::field),
    json::field("mode", &Finder::mode),
    json::field("highlights", &Finder::highlights),
    json::field("highlightNone", &Finder::highlight_none),
    json::field("rules", &Finder::rules),
    json::field("any", &Finder::any),
    json::field("states", &Finder::states),
    json::field("sent", &Finder::sent),
    json::field("countries", &Finder::countries),
    json::field("mobile", &Finder::mobile),
    json::field("statuses", &Finder::statuses),
    json::field("replied", &Finder::replied),
    json::field("results", &Finder::results));

// `state`, `highlight` and `sortBy` have no default: an array must reach them.
template <>
inline constexpr auto json::json_form<ViewSpec> = json::record<ViewSpec>(
    "ViewSpec",
    json::field("search", &ViewSpec::search).defaulted(),
    json::field("state", &ViewSpec::state),
    json::field("highlight", &ViewSpec::highlight),
    json::field("sortBy", &ViewSpec::sort_by),
    json::field("sortAsc", &ViewSpec::sort_asc).defaulted(),
    json::field("finder", &ViewSpec::finder).defaulted());

template <>
inline constexpr auto json::json_form<Target> = json::tagged<Target>(
    "Target",
    json::alternative<TargetIds>("ids", "Ids", json::field("ids", &TargetIds::ids)),
    json::alternative<TargetView>("view", "View"),
    json::alternative<TargetAll>("all", "All"));

template <>
inline constexpr auto json::json_form<Field> = json::tagged<Field>(
    "Field",
    json::alternative<FieldPhone>("phone", "Phone"),
    json::alternative<FieldColumn>("column", "Column", json::field("id", &FieldColumn::id)));

template <>
inline constexpr auto json::json_form<Replace> = json::record_with_defaults<Replace>(
    "Replace",
    json::field("field", &Replace::field),
    json::field("find", &Replace::find),
    json::field("replace", &Replace::replace),
    json::field("matchCase", &Replace::match_case),
    json::field("wholeCell", &Replace::whole_cell));

}  // namespace plumet
