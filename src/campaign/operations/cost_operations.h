// The cost operations: the local estimate of the sending priced with the account's rates (cost_estimate), and
// the web API's own quote for the same sending (api_cost), whose bodies are built exactly as those of a real
// sending, cut into chunks of 1,000 recipients and posted to "/cost" by at most four worker threads.
//
// Neither changes the document or the account. The document lock is held only while the recipients are
// measured or the bodies built, never during a web-API exchange; the worker threads never touch the document.
// A refused token reaches the gateway as the retry signal, so that the whole operation runs again after the
// session's renewal.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "campaign/files/doc_state.h"
#include "campaign/operations/operation_context.h"
#include "model/json/record.h"
#include "model/op_result.h"
#include "model/sending_args.h"

namespace plumet {

OpResult cost_estimate(const OperationContext& context);
OpResult api_cost(const OperationContext& context, ScheduledAtArgs args);

// Under the document lock: the message checked (its problems joined by one space are the error), the
// recipients the send filters retain ("Aucun destinataire retenu avec les filtres actuels." when none), the
// merge functions prepared once, and one quote body per 1,000 recipients in selection order.
std::expected<std::vector<json::Value>, std::string> prepare_cost_request(const DocState& doc,
                                                                          std::optional<std::string_view> send_time);

// The sum of the answers' "TotalCost": a number as it is, a text that reads whole as a decimal number once
// trimmed; anything else adds nothing.
double sum_total_cost(const std::vector<json::Value>& answers);

// The answer's "Credits" unchanged; null when absent or when the answer is no object.
json::Value read_credits(const json::Value& answer);

// The answer of api_cost from the quote answers in body order: `totalCost` (null when not finite), `ok`,
// `filtered`, `invalid`, `credits` (of the first answer) and `insufficientCredits` (against the credits when
// they read as a number, else the first boolean "InsufficientCredits", else null).
json::Value cost_quote_answer(const std::vector<json::Value>& answers);

}  // namespace plumet
