// The pre-send checklist (checklist_run) and the figures of the navigation steps' badges (steps).
//
// checklist_run gathers the campaign's facts under the document lock, and with a session prices the whole
// selection for the web API's quote (its bodies cut into chunks of 1,000 recipients, as api_cost does), then
// releases the lock and asks the account, its senders and the quote side by side (the quote itself on up to
// four threads), and builds the points. Without a session nothing is asked and the points that need the account
// say so. A refused token reaches the gateway as the retry signal. steps reads the facts and the sendings under
// the lock and never calls the web API. Neither changes the document.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "campaign/operations/operation_context.h"
#include "model/json/record.h"
#include "model/op_result.h"
#include "model/sending_answers.h"
#include "model/sending_args.h"

namespace plumet {

// The campaign name written into the checklist's quote bodies.
inline constexpr std::string_view kChecklistCampaignName = "Checklist";

OpResult checklist_run(const OperationContext& context, ChecklistArgs args);
OpResult steps(const OperationContext& context);

// The real sendings still to come and the last one that left, among the sendings that are neither cancelled
// nor in error. Times are RFC 3339 texts with the offset they were stored with.
struct SendingTimeline {
    std::optional<std::string> next_scheduled;  // the earliest planned time later than now
    std::int64_t upcoming = 0;                  // scheduled sendings planned later than now
    std::optional<std::string> last_sent;       // the latest send time not later than now
    bool operator==(const SendingTimeline&) const = default;
};
// `sendings` newest first, as list_sendings reads them.
SendingTimeline sending_timeline(const std::vector<SendingRecord>& sendings, std::chrono::system_clock::time_point now);

// The quote answers of the chunks as one answer: {"TotalCost": their sum} when each is an object whose
// "TotalCost" is a number and the sum is finite; else an empty object (the cost is then estimated).
json::Value combined_quote(const std::vector<json::Value>& answers);

}  // namespace plumet
