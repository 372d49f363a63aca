// The report of an old campaign's conversion, answered to the page with the new document: what came over
// (recipients, columns, sendings, functions, test numbers), which columns got another label, how the numbers
// stand, and what the user has to redo by hand. Written only; every key is always present.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "model/json/record.h"

namespace plumet {

struct LegacyReport {
    std::uint64_t rows = 0;
    std::vector<std::string> columns;                           // the labels made, in the old column order
    std::vector<std::pair<std::string, std::string>> renamed;  // [old name as read, label given]
    std::int64_t invalid = 0;
    std::int64_t duplicate = 0;
    std::uint64_t highlighted = 0;
    std::uint64_t unknown_colors = 0;
    std::uint64_t blacklist = 0;
    std::uint64_t bouncelist = 0;
    std::int64_t already_sent = 0;
    std::uint64_t sendings = 0;
    bool message = false;
    std::vector<std::string> unconverted_fields;  // old fields left in the message, in byte order, each once
    std::uint64_t functions = 0;
    std::vector<std::string> functions_to_redo;  // names given to the functions whose condition did not convert
    std::uint64_t test_numbers = 0;
    bool stop_rule_changed = false;
    std::uint64_t skipped_rows = 0;
    bool operator==(const LegacyReport&) const = default;
};

template <>
inline constexpr auto json::json_form<LegacyReport> = json::record<LegacyReport>(
    "LegacyReport",
    json::field("rows", &LegacyReport::rows),
    json::field("columns", &LegacyReport::columns),
    json::field("renamed", &LegacyReport::renamed),
    json::field("invalid", &LegacyReport::invalid),
    json::field("duplicate", &LegacyReport::duplicate),
    json::field("highlighted", &LegacyReport::highlighted),
    json::field("unknownColors", &LegacyReport::unknown_colors),
    json::field("blacklist", &LegacyReport::blacklist),
    json::field("bouncelist", &LegacyReport::bouncelist),
    json::field("alreadySent", &LegacyReport::already_sent),
    json::field("sendings", &LegacyReport::sendings),
    json::field("message", &LegacyReport::message),
    json::field("unconvertedFields", &LegacyReport::unconverted_fields),
    json::field("functions", &LegacyReport::functions),
    json::field("functionsToRedo", &LegacyReport::functions_to_redo),
    json::field("testNumbers", &LegacyReport::test_numbers),
    json::field("stopRuleChanged", &LegacyReport::stop_rule_changed),
    json::field("skippedRows", &LegacyReport::skipped_rows));

// The report as the page reads it.
inline json::Value serialize_legacy_report(const LegacyReport& report) { return json::write<json::Value>(report); }

}  // namespace plumet
