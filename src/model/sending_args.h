// The argument records of the sending, test-number, send-filter, checklist, cost and batch operations:
// send_campaign, test_numbers_set, filters_set, checklist_run, api_cost and batches_plan. Reading checks only
// the JSON kinds. Some carry a one-letter name in the reader's error texts ("struct A").
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "model/json/record.h"
#include "model/message_records.h"

namespace plumet {

// A test sending goes to the document's test numbers only, a real one to the selected recipients. Only
// these two exact names read: any other text is refused rather than taken for a real, paid sending.
enum class SendMode { Test, Real };

struct SendArg {
    SendMode mode = SendMode::Test;
    std::optional<std::string> scheduled_at;  // RFC 3339; none or blank: at once
    std::optional<std::string> account;       // real sending: the account whose block lists are synchronised first
    bool operator==(const SendArg&) const = default;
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

struct ChecklistArgs {
    std::optional<std::string> scheduled_at;
    bool operator==(const ChecklistArgs&) const = default;
};

// Read by api_cost, a web-API call that prices the sending: kept with the sending records.
struct ScheduledAtArgs {
    std::optional<std::string> scheduled_at;
    bool operator==(const ScheduledAtArgs&) const = default;
};

struct BatchesPlanArgs {
    Batches batches;
    std::size_t total = 0;
    std::optional<std::string> scheduled_at;
    bool operator==(const BatchesPlanArgs&) const = default;
};

template <>
inline constexpr auto json::json_form<SendMode> =
    json::choice<SendMode>({{SendMode::Test, "test"}, {SendMode::Real, "real"}});

template <>
inline constexpr auto json::json_form<SendArg> = json::record<SendArg>(
    "SendArg",
    json::field("mode", &SendArg::mode),
    json::field("scheduledAt", &SendArg::scheduled_at),
    json::field("account", &SendArg::account).defaulted());

template <>
inline constexpr auto json::json_form<FiltersArg> =
    json::record<FiltersArg>("FiltersArg", json::field("filters", &FiltersArg::filters));

template <>
inline constexpr auto json::json_form<PhonesArg> =
    json::record<PhonesArg>("PhonesArg", json::field("phones", &PhonesArg::phones));

template <>
inline constexpr auto json::json_form<ChecklistArgs> =
    json::record_with_defaults<ChecklistArgs>("A", json::field("scheduledAt", &ChecklistArgs::scheduled_at));

template <>
inline constexpr auto json::json_form<ScheduledAtArgs> =
    json::record_with_defaults<ScheduledAtArgs>("A", json::field("scheduledAt", &ScheduledAtArgs::scheduled_at));

template <>
inline constexpr auto json::json_form<BatchesPlanArgs> = json::record<BatchesPlanArgs>(
    "A",
    json::field("batches", &BatchesPlanArgs::batches),
    json::field("total", &BatchesPlanArgs::total).usize(),
    json::field("scheduledAt", &BatchesPlanArgs::scheduled_at));

}  // namespace plumet
