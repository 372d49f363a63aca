// The account operations on the messaging web API: the account record, the declared senders (list, add,
// remove), the sendings scheduled on the account and their cancellation, and the sending history of a
// period. None holds the document lock during an exchange; only the cancellation touches the open campaign,
// once, after every exchange.
#pragma once

#include <cstdint>
#include <ctime>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "campaign/files/doc_state.h"
#include "campaign/operations/operation_context.h"
#include "model/account_args.h"
#include "model/json/record.h"
#include "model/op_result.h"

namespace plumet {

inline constexpr std::int64_t kHistoryMinDays = 1;
inline constexpr std::int64_t kHistoryMaxDays = 700;

OpResult api_user(const OperationContext& context);
OpResult api_senders(const OperationContext& context);
OpResult api_sender_add(const OperationContext& context, SenderArg args);
OpResult api_sender_remove(const OperationContext& context, SenderArg args);
OpResult api_scheduled(const OperationContext& context);
OpResult api_scheduled_cancel(const OperationContext& context, SendingIdsArgs args);
OpResult api_history(const OperationContext& context, HistoryArgs args);

// The start and end of a history of `days` (brought within 1 to 700) that ends at `now`, as UTC RFC 3339
// texts with whole seconds ("2026-12-14T21:40:00Z").
std::pair<std::string, std::string> history_period(std::int64_t days, std::time_t now);

// Marks the sendings of the open campaign that carry these web-API ids as cancelled, in one transaction,
// and answers the campaign's snapshot.
std::expected<json::Value, std::string> apply_scheduled_cancellation(const DocState& doc,
                                                                     const std::vector<std::string>& ids);

}  // namespace plumet
