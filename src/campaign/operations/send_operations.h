// The operations of the sending page around the sending itself: the send state (what a sending would do now:
// the filters in force, the recipients they retain and why the others are left out, what still blocks the
// message, the test numbers, the earlier sendings, the batch settings), the send filters and test numbers
// stored, the plan of batches for a date, and the cancellation of a send group's scheduled batches.
//
// Each takes the document lock for its own reads and writes and answers after releasing it; the cancellation
// never holds it during its exchanges with the web API.
#pragma once

#include <expected>
#include <string>

#include "campaign/files/open_document.h"
#include "campaign/operations/operation_context.h"
#include "campaign/store/store.h"
#include "model/json/record.h"
#include "model/op_result.h"
#include "model/results_args.h"
#include "model/sending_args.h"

namespace plumet {

// The most test numbers a test sending goes to.
inline constexpr std::size_t kMaxTestNumbers = 10;

// Under the caller's lock, reading only: {filters, selection, blockers, testNumbers, sendings, batches}.
std::expected<json::Value, std::string> compute_send_state(Store& store);
// Under the caller's lock: {info, send} of the open document.
std::expected<json::Value, std::string> info_and_send_state(OpenDocument& document);

OpResult send_state(const OperationContext& context);
// {info, send}
OpResult filters_set(const OperationContext& context, FiltersArg args);
// {info, send}; more than kMaxTestNumbers non-blank numbers are refused and nothing is stored.
OpResult test_numbers_set(const OperationContext& context, PhonesArg args);
// {slots, error, minInterval}: a plan the settings cannot honour is answered with its sentence, not failed.
OpResult batches_plan(const OperationContext& context, BatchesPlanArgs args);
// {info, send, cancelled, errors}
OpResult scheduled_cancel(const OperationContext& context, GroupArgs args);

// "{max} numéros de test au plus."
std::string too_many_test_numbers();

}  // namespace plumet
