// What the pre-send checklist writes back to the page: its points, each with a status, a summary, details and
// where it can be fixed, and the digest of a point for the badge of its navigation step. Written only; an
// absent `fix` or `show` is written as null.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/json/record.h"

namespace plumet {

// "unknown": the point could not be verified (no session, or the web API failed).
enum class ChecklistStatus { ok, info, warn, error, unknown };

template <>
inline constexpr auto json::json_form<ChecklistStatus> = json::choice<ChecklistStatus>({
    {ChecklistStatus::ok, "ok"},
    {ChecklistStatus::info, "info"},
    {ChecklistStatus::warn, "warn"},
    {ChecklistStatus::error, "error"},
    {ChecklistStatus::unknown, "unknown"},
});

struct ChecklistItem {
    std::string id;
    std::string group;  // "Destinataires", "Message" or "Envoi", translated once the list is finished
    std::string label;  // translated once the list is finished
    ChecklistStatus status = ChecklistStatus::ok;
    std::string summary;               // translated and filled
    std::vector<std::string> details;  // translated and filled
    std::optional<std::string> fix;    // the page to go to: "recipients", "send", "message", "senders", ...
    std::optional<std::string> show;   // the element highlighted there: "import", "filters", "text", ...
    bool operator==(const ChecklistItem&) const = default;
};

template <>
inline constexpr auto json::json_form<ChecklistItem> = json::record<ChecklistItem>(
    "ChecklistItem",
    json::field("id", &ChecklistItem::id),
    json::field("group", &ChecklistItem::group),
    json::field("label", &ChecklistItem::label),
    json::field("status", &ChecklistItem::status),
    json::field("summary", &ChecklistItem::summary),
    json::field("details", &ChecklistItem::details),
    json::field("fix", &ChecklistItem::fix),
    json::field("show", &ChecklistItem::show));

// A warning or an error of the checklist, for the badge of the step it belongs to.
struct ChecklistStep {
    std::string step;  // "recipients", "message" or "send"
    std::string id;
    ChecklistStatus status = ChecklistStatus::warn;
    std::string summary;
    std::optional<std::string> fix;
    std::optional<std::string> show;
    bool operator==(const ChecklistStep&) const = default;
};

template <>
inline constexpr auto json::json_form<ChecklistStep> = json::record<ChecklistStep>(
    "ChecklistStep",
    json::field("step", &ChecklistStep::step),
    json::field("id", &ChecklistStep::id),
    json::field("status", &ChecklistStep::status),
    json::field("summary", &ChecklistStep::summary),
    json::field("fix", &ChecklistStep::fix),
    json::field("show", &ChecklistStep::show));

}  // namespace plumet
