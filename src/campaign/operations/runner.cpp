#include "campaign/operations/runner.h"

#include <array>
#include <memory>
#include <mutex>
#include <utility>

#include "campaign/operations/commands.h"
#include "campaign/files/files.h"
#include "campaign/operations/operation_helpers.h"
#include "campaign/operations/progress.h"
#include "campaign/operations/snapshot.h"
#include "campaign/store/undo.h"
#include "system/log.h"
#include "model/operation_results.h"

namespace plumet {
namespace {

struct LabelledOperation {
    std::string_view name;
    std::string_view label;
    bool only_when_applied;
    bool row_changing;
};

constexpr std::array<LabelledOperation, 12> kLabelled = {{
    {"row_add", "l'ajout d'un destinataire", false, true},
    {"row_update", "la modification de la cellule", false, true},
    {"rows_insert", "l'ajout de destinataires", false, true},
    {"rows_delete", "la suppression", false, false},
    {"rows_duplicate", "la duplication", false, true},
    {"rows_highlight", "le surlignage", false, false},
    {"rows_purge", "le nettoyage de la liste", false, false},
    {"rows_set_value", "la mise à jour groupée", false, true},
    {"rows_set_sent", "le marquage envoyé / non envoyé", false, false},
    {"rows_replace", "le remplacement", true, true},
    {"import_commit", "l'import", false, true},
    {"source_sync", "la mise à jour depuis la source", true, true},
}};

const LabelledOperation* find_labelled(std::string_view cmd) {
    for (const LabelledOperation& op : kLabelled)
        if (op.name == cmd) return &op;
    return nullptr;
}

bool applies(const json::Value& args) {
    if (!args.is_object()) return false;
    auto it = args.find("apply");
    return it != args.end() && it->is_boolean() && it->get<bool>();
}

struct BlocklistCacheSlot {
    std::mutex mutex;
    std::shared_ptr<const BlocklistCache> cache;
};

BlocklistCacheSlot& blocklist_cache() {
    static BlocklistCacheSlot slot;
    return slot;
}

std::shared_ptr<const BlocklistCache> current_blocklist_cache() {
    BlocklistCacheSlot& slot = blocklist_cache();
    std::lock_guard lock(slot.mutex);
    return slot.cache;
}

OpResult answer_progress(std::string_view cmd) {
    if (cmd == "send_progress") return as_op_result(send_progress_to_json(read_send_progress()));
    auto progress = read_lists_progress();
    if (!progress) return json::Value(nullptr);
    return as_op_result(to_json(*progress));
}

// After a row-changing operation: the block reasons of the changed rows, and the snapshot in the answer
// when a reason changed.
void reapply_block_lists(const OperationContext& context, OpResult& answer) {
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
    if (!changed) {
        log_line("Listes non appliquées aux lignes modifiées : " + changed.error());
        return;
    }
    if (*changed == 0 || !answer->is_object()) return;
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

OpResult run_labelled(const OperationContext& context, const LabelledOperation& op, std::string_view cmd,
                      json::Value args, const Dispatcher& dispatch) {
    {
        DocGuard guard = context.doc.lock();
        if (!guard.usable()) return std::unexpected(OpError(document_lock_unusable_message()));
        if (!guard.document()) return std::unexpected(OpError(no_open_document_message()));
        Store& store = guard.document()->store;
        if (auto r = record_undo_step(store); !r) return std::unexpected(OpError(std::move(r.error())));
        store.pending_undo_label = std::string(op.label);
    }
    OpResult answer = dispatch(context, cmd, std::move(args));
    if (answer && op.row_changing) reapply_block_lists(context, answer);
    if (answer && (cmd == "import_commit" || cmd == "source_sync")) {
        DocGuard guard = context.doc.lock();
        if (guard.has_document()) guard.document()->store.saved_position.reset();
    }
    DocGuard guard = context.doc.lock();
    if (guard.has_document()) (void)record_undo_step(guard.document()->store);
    return answer;
}

struct Noted {
    std::string work_path;
    std::int64_t changes = 0;
};

OpResult run_plain(const OperationContext& context, std::string_view cmd, json::Value args,
                   const Dispatcher& dispatch) {
    std::optional<Noted> noted;
    {
        DocGuard guard = context.doc.lock();
        if (guard.has_document())
            noted = Noted{work_path_text(*guard.document()), guard.document()->store.conn.total_changes()};
    }
    std::optional<json::Value> staged_args;
    if (cmd.starts_with("import_stage_")) staged_args = args;

    OpResult answer = dispatch(context, cmd, std::move(args));

    if (answer && staged_args) {
        DocGuard guard = context.doc.lock();
        if (guard.has_document())
            guard.document()->last_stage_call = StageCall{std::string(cmd), std::move(*staged_args)};
    }
    if (noted) {
        DocGuard guard = context.doc.lock();
        if (guard.has_document() && work_path_text(*guard.document()) == noted->work_path) {
            Store& store = guard.document()->store;
            if (store.conn.total_changes() != noted->changes) store.saved_position.reset();
        }
    }
    return answer;
}

}  // namespace

std::optional<std::string_view> undo_label(std::string_view cmd, const json::Value& args) {
    const LabelledOperation* op = find_labelled(cmd);
    if (!op || (op->only_when_applied && !applies(args))) return std::nullopt;
    return op->label;
}

bool is_row_changing(std::string_view cmd) {
    const LabelledOperation* op = find_labelled(cmd);
    return op && op->row_changing;
}

void store_blocklist_cache(std::optional<BlocklistCache> cache) {
    std::shared_ptr<const BlocklistCache> fresh;
    if (cache) fresh = std::make_shared<const BlocklistCache>(std::move(*cache));
    BlocklistCacheSlot& slot = blocklist_cache();
    std::lock_guard lock(slot.mutex);
    slot.cache.swap(fresh);
    // the previous content is dropped here, after the lock is released
}

OpResult run_operation(const OperationContext& context, std::string_view cmd, json::Value args,
                       const Dispatcher& dispatch) {
    if (cmd == "send_progress" || cmd == "lists_progress") return answer_progress(cmd);
    if (cmd == "undo" || cmd == "redo" || cmd == "doc_save" || cmd == "doc_save_as")
        return dispatch(context, cmd, std::move(args));
    if (const LabelledOperation* op = find_labelled(cmd); op && (!op->only_when_applied || applies(args)))
        return run_labelled(context, *op, cmd, std::move(args), dispatch);
    return run_plain(context, cmd, std::move(args), dispatch);
}

OpResult run_doc_call(const OperationContext& context, std::string_view cmd, json::Value args) {
    return run_operation(context, cmd, std::move(args), dispatch_operation);
}

}  // namespace plumet
