// The argument records of the block-list status, results, scheduled-sending and export operations:
// lists_status, blocks_refresh, results_refresh, results_replies, results_details, scheduled_cancel and
// export_rows (the other block-list arguments are in model/export_records.h). Reading checks only the JSON
// kinds. Some carry a one-letter name in the reader's error texts ("struct A", "struct E").
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "model/export_records.h"
#include "model/json/record.h"
#include "model/view_records.h"

namespace plumet {

// Read by lists_status and blocks_refresh; the other block-list records are in model/export_records.h.
struct Account {
    std::string account;
    bool operator==(const Account&) const = default;
};

// No group: every sending group.
struct GroupOpt {
    std::optional<std::int64_t> group;
    bool operator==(const GroupOpt&) const = default;
};

struct GroupArgs {
    std::int64_t group = 0;
    bool operator==(const GroupArgs&) const = default;
};

// `offset` and `limit` are taken as given; page_offset and page_limit (model/page_bounds.h) bound them
// before they reach SQL.
struct ResultsDetailsArgs {
    std::int64_t group = 0;
    std::optional<std::string> state;
    std::int64_t offset = 0;
    std::int64_t limit = 0;
    bool operator==(const ResultsDetailsArgs&) const = default;
};

struct ExportRowsArgs {
    Target target;
    ExportSpec spec;
    bool operator==(const ExportRowsArgs&) const = default;
};

template <>
inline constexpr auto json::json_form<Account> = json::record<Account>("Account", json::field("account", &Account::account));

template <>
inline constexpr auto json::json_form<GroupOpt> =
    json::record_with_defaults<GroupOpt>("GroupOpt", json::field("group", &GroupOpt::group));

template <>
inline constexpr auto json::json_form<GroupArgs> = json::record<GroupArgs>("A", json::field("group", &GroupArgs::group));

template <>
inline constexpr auto json::json_form<ResultsDetailsArgs> = json::record<ResultsDetailsArgs>(
    "A",
    json::field("group", &ResultsDetailsArgs::group),
    json::field("state", &ResultsDetailsArgs::state).defaulted(),
    json::field("offset", &ResultsDetailsArgs::offset),
    json::field("limit", &ResultsDetailsArgs::limit));

template <>
inline constexpr auto json::json_form<ExportRowsArgs> = json::record<ExportRowsArgs>(
    "E",
    json::field("target", &ExportRowsArgs::target),
    json::field("spec", &ExportRowsArgs::spec));

}  // namespace plumet
