// The account operations on the messaging web API: the account record, the declared senders (list, add,
// remove), the sendings scheduled on the account and their cancellation, and the sending history of a
// period, shown or written to a spreadsheet. None holds the document lock during an exchange; only the
// cancellation touches the open campaign, once, after every exchange.
#pragma once

#include <cstdint>
#include <ctime>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "campaign/files/doc_state.h"
#include "campaign/operations/operation_context.h"
#include "campaign/results/history_export.h"
#include "model/account_args.h"
#include "model/json/record.h"
#include "model/op_result.h"
#include "webapi/api_access.h"

namespace plumet {

OpResult api_user(const OperationContext& context);
OpResult api_senders(const OperationContext& context);
OpResult api_sender_add(const OperationContext& context, SenderArg args);
OpResult api_sender_remove(const OperationContext& context, SenderArg args);
OpResult api_scheduled(const OperationContext& context);
OpResult api_scheduled_cancel(const OperationContext& context, SendingIdsArgs args);
OpResult api_history(const OperationContext& context, HistoryArgs args);
// The history of the last days with every message's status and replies, written to the file of `spec`.
OpResult api_history_export(const OperationContext& context, HistoryExportArgs args);

// What the cancellation of scheduled sendings on the web API did, one DELETE /scheduled after the other: the
// ids cancelled, a sentence for each id that was not, and whether the web API refused the token before anything
// was cancelled (the operation may then run again with a renewed token; a refusal later ends the loop with a
// sentence instead).
struct ScheduledCancellation {
    std::vector<std::string> cancelled;
    std::vector<std::string> errors;
    bool retry = false;
};
// The French sentences of an id already gone ("{id}") and of another failure ("{id}", "{e}").
struct CancelSentences {
    std::string_view gone;
    std::string_view failed;
};
ScheduledCancellation cancel_scheduled_sendings(const ApiAccess& access, const std::vector<std::string>& ids,
                                               const CancelSentences& sentences);

// Under the caller's lock, in one transaction: the sendings of these web-API ids marked cancelled.
std::expected<void, std::string> mark_sendings_cancelled(OpenDocument& document, const std::vector<std::string>& ids);

// Marks the sendings of the open campaign that carry these web-API ids as cancelled, in one transaction,
// and answers the campaign's snapshot.
std::expected<json::Value, std::string> apply_scheduled_cancellation(const DocState& doc,
                                                                     const std::vector<std::string>& ids);

}  // namespace plumet
