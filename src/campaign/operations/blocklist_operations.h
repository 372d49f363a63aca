// The operations on the account's block lists: status, synchronisation, the numbers and pages of a list,
// additions and removals, export, and the marks of the open campaign's recipients; and the synchronisation run
// before a real sending. None holds the document lock except to mark the recipients. Each long operation
// publishes its progress in the process-wide slot that lists_progress reads and clears it on every way out.
#pragma once

#include <ctime>
#include <expected>
#include <string>
#include <string_view>

#include "campaign/operations/operation_context.h"
#include "model/export_records.h"
#include "model/op_result.h"
#include "model/results_args.h"

namespace plumet {

OpResult lists_status(const OperationContext& context, Account args);
// {done, status}: done false when a synchronisation of the same account was running.
OpResult lists_sync(const OperationContext& context, ListsSyncArgs args);
OpResult lists_numbers(const OperationContext& context, BlocklistSearchArgs args);
OpResult lists_page(const OperationContext& context, BlocklistPageArgs args);
// lists_add and lists_remove (by `cmd`): {count, backup, rejected, status}.
OpResult lists_edit(const OperationContext& context, std::string_view cmd, BlocklistEditArgs args);
// {rows, path}.
OpResult lists_export(const OperationContext& context, BlocklistExportArgs args);
// The open campaign's recipients marked from the local lists, which become the process-wide cache for rows
// changed later: {changed, info}.
OpResult blocks_refresh(const OperationContext& context, Account args);

// Before a real sending: the lists brought up to date without force (a failure other than the session-retry
// signal is only logged: "Listes du compte non mises à jour avant l'envoi : {e}"), then the recipients marked
// from what is stored and the cache replaced; nothing is marked when the lists were never downloaded.
std::expected<void, OpError> sync_lists_before_send(const OperationContext& context, std::string_view account);

// The local date and time `now` as a test sending puts it after the campaign's name: "%d.%m.%Y %Hh%M.%S", such as
// "03.02.2027 09h05.07", without time zone.
std::string format_send_timestamp(std::time_t now = std::time(nullptr));

}  // namespace plumet
