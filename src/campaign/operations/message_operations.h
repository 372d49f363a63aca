// The operations on the campaign message, the document settings and the merge functions.
#pragma once

#include <expected>
#include <string>

#include "campaign/operations/operation_context.h"
#include "model/export_records.h"
#include "model/json/record.h"
#include "model/message_args.h"

namespace plumet {

// Stores the message (normalised; nothing is written when it is unchanged) and answers the snapshot.
std::expected<json::Value, std::string> message_set(const OperationContext& context, MessageArg args);

// The message as the recipient at `index` of the grid's current view (the last one past the end) will receive
// it, rendered at the present moment; null when the view is empty.
std::expected<json::Value, std::string> message_preview(const OperationContext& context, PreviewArgs args);

// Stores one document setting and answers the snapshot. Only the settings that the program reads back can be
// written here, each value read as its own record ("batches", "campaignName", "filters", "grid",
// "listSource"); the merge functions have their own operation, which checks them. Any other key is refused.
std::expected<json::Value, std::string> setting_set(const OperationContext& context, Setting args);

// The stored merge functions, in stored order; an empty list when none can be read.
std::expected<json::Value, std::string> functions_get(const OperationContext& context);

// Checks the whole list of merge functions and stores it in place of the stored one, then answers the snapshot;
// the first problem is the answer, and nothing is stored then.
std::expected<json::Value, std::string> functions_set(const OperationContext& context, FunctionsSetArgs args);

// The number of recipients that satisfy every rule (any one of them with `any`), counted as a function's
// condition is evaluated.
std::expected<json::Value, std::string> functions_count(const OperationContext& context, FunctionsCountArgs args);

}  // namespace plumet
