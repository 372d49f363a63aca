// The operations that act on the open campaign as a whole: stepping back and forth through the undo history,
// and the anonymisation of the recipient data once the last sending is old enough.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "campaign/operations/operation_context.h"
#include "model/json/record.h"
#include "model/settings.h"

namespace plumet {

// Undoes ("undo") or redoes ("redo") the newest step: {info, label}, the label as stored (untranslated),
// null when there was nothing to replay. Any other name undoes.
std::expected<json::Value, std::string> undo_redo(const DocState& doc, std::string_view name);

// {due, ask, months, lastSendingAt, rows}: whether the settings ask for the campaign to be anonymised now.
std::expected<json::Value, std::string> anonymize_check(const OperationContext& context);

// Deletes the recipients and the phone numbers kept with the sendings, saves a campaign that has a file at
// once, and answers {info, removed}.
std::expected<json::Value, std::string> anonymize_run(const OperationContext& context);

// A last request time as a point in time: RFC 3339 with its offset, else "YYYY-MM-DDThh:mm:ss" taken as UTC.
std::optional<std::chrono::sys_time<std::chrono::nanoseconds>> read_last_sending_time(std::string_view text);

// Due exactly when anonymisation is on, the view shows a row, the last request time reads and more than
// `months` × 30 days have passed since it.
bool anonymization_due(const Anonymize& settings, bool view_has_rows, const std::optional<std::string>& last_sending,
                       std::chrono::sys_time<std::chrono::nanoseconds> now);

}  // namespace plumet
