/*
 * Resolves the web API access, then passes on the account's lists or fetches one list's contacts
 * and stages them; each step that fails ends the call with its error.
 */
#include "campaign/operations/connector_operations.h"

#include "campaign/connectors/account_lists.h"
#include "campaign/operations/list_source_operations.h"
#include "webapi/webapi.h"

namespace plumet {

OpResult api_lists(const OperationContext& context) {
    auto access = api_config(context);
    if (!access) return std::unexpected(OpError(std::move(access.error())));
    return api_request(*access, "/lists");
}

OpResult import_stage_list(const OperationContext& context, AccountListArgs args) {
    auto access = api_config(context);
    if (!access) return std::unexpected(OpError(std::move(access.error())));
    auto table = fetch_list_contacts(*access, args.list_id);
    // The fetch error moves on whole, so the retry signal survives.
    if (!table) return std::unexpected(std::move(table.error()));
    return as_op_result(preview_staged_rows(context, std::move(*table)));
}

}  // namespace plumet
