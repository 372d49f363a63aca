// The operation runner: the body of every doc_call operation, on a worker of the blocking pool. Following the
// operation's row of the dispatcher table, it answers the progress polls from their slots without the document
// lock, brackets the undoable operations with an undo step under their label, and keeps the block reasons, the
// last import-staging call and the saved state in line with what the operation did.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "campaign/store/block_reasons.h"
#include "campaign/operations/operation_context.h"
#include "model/json/record.h"
#include "model/op_result.h"

namespace plumet {

OpResult run_doc_call(const OperationContext& context, std::string_view cmd, json::Value args);

// The runner's routine around another dispatcher (run_doc_call uses dispatch_operation).
using Dispatcher = std::function<OpResult(const OperationContext&, std::string_view cmd, json::Value args)>;
OpResult run_operation(const OperationContext& context, std::string_view cmd, json::Value args,
                       const Dispatcher& dispatch);

// The undo label of an operation call (French, translated when shown), none for a call that is not
// undoable. An operation undoable only when applied (rows_replace, source_sync) is undoable only when args
// holds `apply` as the JSON true.
std::optional<std::string_view> undo_label(std::string_view cmd, const json::Value& args);
// The labelled operations that can add rows or change phone numbers.
bool is_row_changing(std::string_view cmd);

// Replaces the process-wide block-list cache whole (none empties it).
void store_blocklist_cache(std::optional<BlocklistCache> cache);

}  // namespace plumet
