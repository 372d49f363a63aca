// The operations that create, open, recover, save, describe and close the open campaign, the recent
// documents, the working copies left by a crash and the notice about converted legacy campaigns.
//
// Replacing the open campaign always runs in two short sections of the document lock: the first one refuses
// while a sending of the open campaign runs, the new store is then made without the lock, and the second one
// checks the sending again and swaps the stores in the same hold, so that a sending that started meanwhile
// never loses the campaign it writes to.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "campaign/files/doc_state.h"
#include "campaign/files/documents.h"
#include "campaign/operations/operation_context.h"
#include "campaign/operations/snapshot.h"
#include "model/document_args.h"
#include "model/json/record.h"

namespace plumet {

// "Un envoi est en cours : attendez qu'il se termine avant de fermer ou de changer de campagne."
std::string sending_in_progress_message();

// Installs a store made by the caller as the open campaign: builds its snapshot and writes it as the JSON
// answer, then, in one hold of the lock, refuses while a sending of the open campaign runs and swaps it in.
// The previous campaign is closed (keeping the lock file when both have the same path). On any failure the
// new store is discarded and the open campaign is left as it was; once the store is in, nothing fails.
std::expected<json::Value, std::string> install_document(const DocState& doc, OpenDocument fresh);
// The first section of a replacement: refuses while a sending of the open campaign runs.
std::expected<void, std::string> refuse_while_sending(const DocState& doc);

// The outcome of save_document_as: a copy saved at another file, or the campaign itself saved in place.
struct SavedAs {
    std::optional<SavedCopy> copy;
};
// Under the held lock (which must have an open campaign): a campaign with a file saved to another file is
// copied there without its results, refused while a sending runs; in every other case the campaign itself
// is saved at the target.
std::expected<SavedAs, std::string> save_document_as(DocGuard& held, const std::filesystem::path& target,
                                                     const std::filesystem::path& work_dir);
// The snapshot of the open campaign after a save in place, under the held lock, as its JSON answer.
std::expected<json::Value, std::string> saved_as_info(DocGuard& held);
// Under the held lock: refuses while a sending runs, else closes the open campaign and puts the copy in
// its place; answers the copy's snapshot, written as JSON before the swap. The copy is discarded on any
// failure.
std::expected<json::Value, std::string> switch_to_saved_copy(DocGuard& held, OpenDocument copy);

// The marker files beside the work folder; none when the path has no parent.
std::optional<std::filesystem::path> legacy_replaced_marker(const std::filesystem::path& work_dir);
std::optional<std::filesystem::path> legacy_notice_marker(const std::filesystem::path& work_dir);

// The operations, as the dispatcher calls them.
std::expected<json::Value, std::string> doc_new(const OperationContext& context, NewDoc args);
std::expected<json::Value, std::string> doc_open(const OperationContext& context, PathArg args);
std::expected<json::Value, std::string> doc_save(const OperationContext& context, OptPath args);
std::expected<json::Value, std::string> doc_save_as(const OperationContext& context, PathArg args);
std::expected<json::Value, std::string> doc_close(const OperationContext& context);
std::expected<json::Value, std::string> doc_info(const OperationContext& context);
// Converts an old campaign into a new untitled document and installs it: {"info", "report"}.
std::expected<json::Value, std::string> legacy_import(const OperationContext& context, PathArg args);
std::expected<json::Value, std::string> work_recover(const OperationContext& context, IdStr args);
std::expected<json::Value, std::string> work_discard(const OperationContext& context, IdStr args);
std::expected<json::Value, std::string> work_orphans(const OperationContext& context);
std::expected<json::Value, std::string> legacy_status(const OperationContext& context);
std::expected<json::Value, std::string> legacy_notice_dismiss(const OperationContext& context);
std::expected<json::Value, std::string> recents_list(const OperationContext& context);
std::expected<json::Value, std::string> recents_clear(const OperationContext& context);
std::expected<json::Value, std::string> recents_summary(const OperationContext& context, RecentsSummaryArgs args);
std::expected<json::Value, std::string> recents_forget(const OperationContext& context, PathArg args);

}  // namespace plumet
