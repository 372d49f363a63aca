// The argument records of the account operations on the messaging web API: api_sender_add,
// api_sender_remove, api_scheduled_cancel, api_history and api_history_export. Reading checks only the JSON
// kinds. Some carry a one-letter name in the reader's error texts ("struct A").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/export_records.h"
#include "model/json/record.h"

namespace plumet {

struct SenderArg {
    std::string sender;
    bool operator==(const SenderArg&) const = default;
};

// Web-API identifiers, kept as JSON values until each is turned into its text.
struct SendingIdsArgs {
    std::vector<json::Value> sending_ids;
    bool operator==(const SendingIdsArgs&) const = default;
};

struct HistoryArgs {
    std::int64_t days = 0;
    bool operator==(const HistoryArgs&) const = default;
};

// An export, but of the account's history (api_history_export): kept with the account records.
struct HistoryExportArgs {
    std::int64_t days = 0;
    ExportSpec spec;
    bool operator==(const HistoryExportArgs&) const = default;
};

template <>
inline constexpr auto json::json_form<SenderArg> =
    json::record<SenderArg>("SenderArg", json::field("sender", &SenderArg::sender));

template <>
inline constexpr auto json::json_form<SendingIdsArgs> =
    json::record<SendingIdsArgs>("A", json::field("sendingIds", &SendingIdsArgs::sending_ids));

template <>
inline constexpr auto json::json_form<HistoryArgs> = json::record<HistoryArgs>("A", json::field("days", &HistoryArgs::days));

template <>
inline constexpr auto json::json_form<HistoryExportArgs> = json::record<HistoryExportArgs>(
    "A",
    json::field("days", &HistoryExportArgs::days),
    json::field("spec", &HistoryExportArgs::spec));

}  // namespace plumet
