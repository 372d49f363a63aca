// The operations of the Results page: the refresh of the delivery statuses and replies of the campaign's real
// sendings from the web API, and the reading of the stored results (the send groups with their counts, one
// page of a group's numbers, the replies), and the export of recipient rows to a CSV or XLSX file.
//
// The refresh never holds the document lock during an exchange with the web API: it notes the open campaign
// and the sendings to read under the lock, asks GET /status and GET /replies for each sending without it, and
// stores each sending's answers under a fresh lock after checking that the same campaign is still open, so
// that results are never written into another campaign. Storing results leaves the saved state of the
// document as it was (the row keeps its own bookkeeping). A sending whose statuses cannot be read is logged,
// skipped and reported in `errors`; the refused token (the retry signal) ends the refresh, so that the gateway
// renews the session and runs it again. The readings hold the lock for their whole work, and so does the
// export, file writing included: the list cannot change while it is written.
#pragma once

#include "campaign/operations/operation_context.h"
#include "model/op_result.h"
#include "model/results_args.h"

namespace plumet {

// {info, send, batches, statuses, replies, groups, errors}: `batches` the sendings there were to read,
// `statuses` the statuses stored, `replies` the new replies, `errors` one sentence per sending skipped. When
// every sending there was to read failed, the refresh fails with the first failure's text.
OpResult results_refresh(const OperationContext& context, GroupOpt args);
// The list of SendingGroup, newest first.
OpResult results_groups(const OperationContext& context);
// {total, rows}: the offset brought to 0 or more, the page to 1 to 1,000 rows.
OpResult results_details(const OperationContext& context, ResultsDetailsArgs args);
// The list of ReplyRow, newest first; every group's without a group.
OpResult results_replies(const OperationContext& context, GroupOpt args);
// The target's rows written to the file its ExportSpec names: ExportResult {rows, path, replacedChars, cutCells}.
OpResult export_rows(const OperationContext& context, ExportRowsArgs args);

}  // namespace plumet
