// The records of the recent-documents file and of a working copy's information file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "model/json/record.h"

namespace plumet {

// One campaign file opened lately; `opened_at` is UTC, "YYYY-MM-DDThh:mm:ssZ".
struct Recent {
    std::string path;
    std::string opened_at;
    bool operator==(const Recent&) const = default;
};

// The side file of a working copy: the campaign file it belongs to (none for a new campaign) and the
// process that made it.
struct WorkInfo {
    std::optional<std::string> source;
    std::uint32_t pid = 0;
    bool operator==(const WorkInfo&) const = default;
};

template <>
inline constexpr auto json::json_form<Recent> = json::record<Recent>(
    "Recent",
    json::field("path", &Recent::path),
    json::field("openedAt", &Recent::opened_at));

template <>
inline constexpr auto json::json_form<WorkInfo> = json::record<WorkInfo>(
    "WorkInfo",
    json::field("source", &WorkInfo::source),
    json::field("pid", &WorkInfo::pid));

}  // namespace plumet
