// The conditions of the old merge functions (a WHERE fragment over the recipient table, such as
// "[Ville] = 'Paris' AND [Age] <> ''") turned into the rules of a merge function. Only comparisons of one
// field with one constant, joined only by AND or only by OR, convert; anything else converts to nothing, and
// a condition converts whole or not at all. Words inside quoted values never count as connectors.
//
// Pure functions over their arguments; the patterns are compiled once and shared by every thread.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/grid_answers.h"
#include "model/view_records.h"

namespace plumet {

// Ordered pairs (old name, current name): the fields of the old campaign (first ("__Phone", "phone"), then one
// a converted column) or its merge functions.
using LegacyNameMap = std::vector<std::pair<std::string, std::string>>;

// An old field name to the field of a rule ("phone" or "c" and a column id), or none.
using LegacyFieldResolver = std::function<std::optional<std::string>(std::string_view)>;

// The rules in the order of the comparisons, and whether one of them suffices (the comparisons were joined by OR).
struct LegacyCondition {
    std::vector<Rule> rules;
    bool any = false;
    bool operator==(const LegacyCondition&) const = default;
};

// The text with every occurrence of `from`, left to right and without overlap, replaced by `to`; an empty
// `from` changes nothing.
std::string replace_every(std::string_view text, std::string_view from, std::string_view to);

// The text with every character between an opening quote (' or ") and its closing quote replaced by U+0001;
// the quotes and everything outside them are kept. An unclosed quote hides everything after it.
std::string mask_quoted_text(std::string_view text);

// The condition as rules, or none when it does not convert.
std::optional<LegacyCondition> convert_legacy_condition(std::string_view text, const LegacyFieldResolver& resolve);

// "__phone" (any ASCII case) gives "phone"; another name finds the first pair of the field map whose old name
// equals it without ASCII case, then the first column labelled exactly like that pair's current name.
// `fields` and `columns` must outlive the resolver.
LegacyFieldResolver resolve_legacy_field(const LegacyNameMap& fields, std::span<const Column> columns);

}  // namespace plumet
