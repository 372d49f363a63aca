// The sending: the campaign message posted to the web API's /send for the recipients the send filters retain
// (a real sending) or for the test numbers (a test sending), in requests of at most 1,000 numbers, each request
// one `sendings` row of the sending's group.
//
// The document lock is held for the whole preparation (checks, rows, plan, campaign name, the "pending" rows
// and every request body, all made before the first request leaves) and then only for a moment around each
// request and for the final bookkeeping; the document's `sending` flag keeps it from being closed or replaced
// meanwhile, and the page follows the sending through the progress slot, which is never held with the
// document lock.
//
// No recipient is sent to twice by the sending itself:
// - it stops at the first failed request and repeats nothing; the web-API client repeats a request only after
//   the web API refused its token, and a session that expired during the sending ends it with a sentence, never
//   with the signal that would make the gateway run the operation again;
// - before a real request leaves, its recipients are held (marked as sent with the sending's request time, a
//   mark no hand-made mark can have, out of the undo history) in a committed transaction; the hold is taken off
//   in the transaction that records the request's answer (the one that holds the next request's recipients), or
//   when the request was refused. A program killed while a request is out leaves them held, so the campaign
//   recovered from its working copy never sends them again (and says so: campaign/store/interrupted_sendings.h);
//   a request that may have reached the web API without an answer keeps them held, as sent.
#pragma once

#include <optional>
#include <string>

#include "campaign/files/open_document.h"
#include "campaign/operations/operation_context.h"
#include "model/op_result.h"
#include "model/sending_args.h"

namespace plumet {

// Synchronises the account's block lists first for a real sending (the signed-in account when the page names
// none), then sends: {info, send, result}, or the sentence that refused or ended the sending.
OpResult send_campaign(const OperationContext& context, SendArg args);

// The save that follows a sending, in place: nothing, or the warning that says the sending is made but the
// campaign not saved (the failure is written to the diagnostic log).
std::optional<std::string> autosave_after_send(OpenDocument& document);

}  // namespace plumet
