// The operations of the connectors that read recipients from the account's contact lists on the web API and
// from outside services. Each fetches without the document lock (a fetch that fails stages and saves
// nothing), then stages its table under the lock and answers the import preview.
#pragma once

#include "campaign/operations/operation_context.h"
#include "model/connector_records.h"
#include "model/op_result.h"

namespace plumet {

// The account's contact lists, the web API's answer unchanged.
OpResult api_lists(const OperationContext& context);

// The contacts of one account list staged; their ImportPreview. A refused access token passes the
// session-retry signal on (nothing staged).
OpResult import_stage_list(const OperationContext& context, AccountListArgs args);

}  // namespace plumet
