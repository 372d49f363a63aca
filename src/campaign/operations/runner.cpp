/*
 * Runs a document call and does the bookkeeping around it: undo steps, block reasons and the saved
 * state. run_doc_call supplies the real dispatcher, and run_operation picks a route from the
 * operation's table row: a progress reading, a bare dispatch, a labelled run that forms an undo
 * step, or a plain run that watches for changes. The document lock is taken in short blocks before
 * and after the dispatch, never across it, so the handler can take it itself. The block-list cache
 * is shared by all calls and has its own mutex.
 */
#include "campaign/operations/runner.h"

#include <memory>
#include <mutex>
#include <utility>

#include "campaign/operations/commands.h"
#include "campaign/files/files.h"
#include "campaign/operations/operation_helpers.h"
#include "campaign/operations/snapshot.h"
#include "campaign/store/undo.h"
#include "system/log.h"
#include "model/operation_results.h"

namespace plumet {
namespace {

// Only a real boolean true counts: a missing "apply", the text "true" or arguments that are not an
// object all give false.
bool applies(const json::Value& args) {
    if (!args.is_object()) return false;
    auto it = args.find("apply");
    return it != args.end() && it->is_boolean() && it->get<bool>();
}

// The mutex guards the pointer, not the cache, which is const and can be read without it.
struct BlocklistCacheSlot {
    std::mutex mutex;
    std::shared_ptr<const BlocklistCache> cache;
};

BlocklistCacheSlot& blocklist_cache() {
    static BlocklistCacheSlot slot;
    return slot;
}

// The returned pointer keeps its cache alive even if another call replaces the slot's content
// meanwhile.
std::shared_ptr<const BlocklistCache> current_blocklist_cache() {
    BlocklistCacheSlot& slot = blocklist_cache();
    std::lock_guard lock(slot.mutex);
    return slot.cache;
}

// After a row-changing operation: the block reasons of the changed rows, and the snapshot in the answer
// when a reason changed.
void reapply_block_lists(const OperationContext& context, OpResult& answer) {
    // The operation has already succeeded and released its lock, so the document is checked again;
    // if it is gone, the error replaces the operation's answer.
    DocGuard guard = context.doc.lock();
    if (!guard.usable()) {
        answer = std::unexpected(OpError(document_lock_unusable_message()));
        return;
    }
    if (!guard.document()) {
        answer = std::unexpected(OpError(no_open_document_message()));
        return;
    }
    const std::shared_ptr<const BlocklistCache> cache = current_blocklist_cache();
    if (!cache) return;
    OpenDocument& document = *guard.document();
    auto changed = refresh_block_reasons(document.store, *cache);
    // Here the answer is kept: the operation's own change stands even though the block reasons
    // could not be refreshed.
    if (!changed) {
        log_line("Listes non appliquées aux lignes modifiées : " + changed.error());
        return;
    }
    if (*changed == 0 || !answer->is_object()) return;
    // The snapshot is either under "info" or is the answer itself, recognised by its "counts". An
    // answer with neither carries no snapshot to renew and is left alone.
    const bool nested = answer->contains("info");
    if (!nested && !answer->contains("counts")) return;
    auto info = build_doc_info(document);
    std::expected<json::Value, std::string> written =
        info ? doc_info_to_json(*info) : std::expected<json::Value, std::string>(std::unexpected(info.error()));
    if (!written) {
        answer = std::unexpected(OpError(std::move(written.error())));
        return;
    }
    if (nested) (*answer)["info"] = std::move(*written);
    else *answer = std::move(*written);
}

// Whether this call of the row's operation is undoable.
bool labelled_call(const OperationRow& row, const json::Value& args) {
    // An operation that is not always undoable counts only when its arguments ask to apply, so a
    // call without "apply" takes the plain route.
    return !row.undo_label.empty() && (row.undo_when == UndoWhen::Always || applies(args));
}

// The last close of a labelled operation's step, on its own thread, however the operation ends: it records
// what the operation logged and no snapshot closed yet, and drops the operation's label.
struct ClosesTheStep {
    const OperationContext& context;
    explicit ClosesTheStep(const OperationContext& c) : context(c) {}
    ClosesTheStep(const ClosesTheStep&) = delete;
    ClosesTheStep& operator=(const ClosesTheStep&) = delete;
    ~ClosesTheStep() {
        DocGuard guard = context.doc.lock();
        if (guard.has_document()) (void)record_undo_step(guard.document()->store);
    }
};

// The label is the calling thread's: the handler runs on this thread, so its own snapshot closes the step
// under it; snapshots of other calls in between leave it in place.
OpResult run_labelled(const OperationContext& context, const OperationRow& op, std::string_view cmd,
                      json::Value args, const Dispatcher& dispatch) {
    {
        DocGuard guard = context.doc.lock();
        if (!guard.usable()) return std::unexpected(OpError(document_lock_unusable_message()));
        if (!guard.document()) return std::unexpected(OpError(no_open_document_message()));
        Store& store = guard.document()->store;
        // Closes whatever was logged earlier before the new label is set; in the opposite order,
        // those changes would be recorded under this operation's name.
        if (auto r = record_undo_step(store); !r) return std::unexpected(OpError(std::move(r.error())));
        set_pending_undo_label(store, std::string(op.undo_label));
    }
    // Built before the dispatch and destroyed on return, so the step also takes in the row changes
    // made by reapply_block_lists. It locks for itself, after the guards in the inner blocks have
    // ended.
    const ClosesTheStep close{context};
    OpResult answer = dispatch(context, cmd, std::move(args));
    if (answer && op.row_changing) reapply_block_lists(context, answer);
    // The answer is tested again because reapply_block_lists may have turned it into an error.
    if (answer && op.saved_state == SavedState::UnsavedAfter) {
        DocGuard guard = context.doc.lock();
        if (guard.has_document()) guard.document()->store.saved_position.reset();
    }
    return answer;
}

// The campaign open before the call and its connection's running count of changes, compared again
// afterwards.
struct Noted {
    std::string work_path;
    std::int64_t changes = 0;
};

OpResult run_plain(const OperationContext& context, const OperationRow* row, std::string_view cmd, json::Value args,
                   const Dispatcher& dispatch) {
    std::optional<Noted> noted;
    {
        DocGuard guard = context.doc.lock();
        if (guard.has_document())
            noted = Noted{work_path_text(*guard.document()), guard.document()->store.conn.total_changes()};
    }
    std::optional<json::Value> staged_args;
    // Copied now because the dispatch takes the arguments by move; they are kept only if the call
    // succeeds.
    if (row && row->stages_import) staged_args = args;

    OpResult answer = dispatch(context, cmd, std::move(args));

    if (answer && staged_args) {
        DocGuard guard = context.doc.lock();
        if (guard.has_document())
            guard.document()->last_stage_call = StageCall{std::string(cmd), std::move(*staged_args)};
    }
    if (noted) {
        DocGuard guard = context.doc.lock();
        // The path is compared first: if the call opened another campaign, its change count has
        // nothing to do with the noted one.
        if (guard.has_document() && work_path_text(*guard.document()) == noted->work_path) {
            Store& store = guard.document()->store;
            // A count going from 120 to 123 clears the saved position; 120 again leaves it. The
            // answer is not consulted, so a failed call that still wrote something counts too.
            if (store.conn.total_changes() != noted->changes) store.saved_position.reset();
        }
    }
    return answer;
}

}  // namespace

std::optional<std::string_view> undo_label(std::string_view cmd, const json::Value& args) {
    const OperationRow* row = find_operation(cmd);
    if (!row || !labelled_call(*row, args)) return std::nullopt;
    return row->undo_label;
}

bool is_row_changing(std::string_view cmd) {
    const OperationRow* row = find_operation(cmd);
    // A row-changing flag without an undo label gives false.
    return row && !row->undo_label.empty() && row->row_changing;
}

void store_blocklist_cache(std::optional<BlocklistCache> cache) {
    // Declared before the lock, so it is destroyed after it; with no cache given it stays null and
    // the swap empties the slot.
    std::shared_ptr<const BlocklistCache> fresh;
    if (cache) fresh = std::make_shared<const BlocklistCache>(std::move(*cache));
    BlocklistCacheSlot& slot = blocklist_cache();
    std::lock_guard lock(slot.mutex);
    slot.cache.swap(fresh);
    // the previous content is dropped here, after the lock is released
}

OpResult run_operation(const OperationContext& context, std::string_view cmd, json::Value args,
                       const Dispatcher& dispatch) {
    const OperationRow* row = find_operation(cmd);
    // The order of these tests matters. Progress readings return before any dispatch or document
    // lock, so polling does not wait for the document.
    if (row && row->progress) return row->progress();
    // Such an operation gets neither an undo step nor a saved-state check here, even if its row
    // has a label.
    if (row && row->saved_state == SavedState::OwnBookkeeping) return dispatch(context, cmd, std::move(args));
    if (row && labelled_call(*row, args)) return run_labelled(context, *row, cmd, std::move(args), dispatch);
    // Unknown commands also arrive here, with a null row; the dispatcher decides their answer.
    return run_plain(context, row, cmd, std::move(args), dispatch);
}

OpResult run_doc_call(const OperationContext& context, std::string_view cmd, json::Value args) {
    return run_operation(context, cmd, std::move(args), dispatch_operation);
}

}  // namespace plumet
