/*
 * Moves campaigns in and out of the single document slot and keeps the recents list and the marker
 * files beside the work folder. A replacement builds its store first, turns its snapshot into the
 * JSON answer, and then passes through put_in_slot, which either swaps it in or discards it.
 * Ownership of a store travels by move, so each path that does not install one has to close it.
 * Functions taking a DocGuard rely on the caller's hold of the lock and take none themselves.
 */
#include "campaign/operations/document_operations.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "common/file_handle.h"
#include "campaign/legacy/legacy.h"
#include "campaign/store/document_data.h"
#include "campaign/operations/operation_helpers.h"
#include "campaign/files/recents.h"
#include "campaign/files/recovery.h"
#include "common/fresh_file.h"
#include "i18n/i18n.h"
#include "model/operation_results.h"

namespace plumet {
namespace {

namespace fs = std::filesystem;

using Answer = std::expected<json::Value, std::string>;

// The presence test comes first because document() is an optional that must not be dereferenced
// when empty.
bool sending_runs(DocGuard& held) { return held.has_document() && held.document()->sending; }

// Whether the open campaign may share the lock file of a new store: same campaign file, or a slot that can
// no longer be read (then nothing that may be its lock file is removed).
bool shares_lock_file(DocGuard& held, const OpenDocument& fresh) {
    // A store without a path has no campaign file in common with the open one, so it can be closed
    // fully even when the slot is unreadable.
    if (!fresh.path) return false;
    if (!held.usable()) return true;
    const std::optional<OpenDocument>& open = held.document();
    return open && open->path && same_path(*open->path, *fresh.path);
}

// Closes a store that will not be installed, without touching what the open campaign still uses.
void discard(DocGuard& held, OpenDocument fresh) {
    // Needs the guard still held, since the comparison reads the open campaign's path from the
    // slot.
    if (shares_lock_file(held, fresh)) close_document_keep_lock(std::move(fresh));
    else close_document(std::move(fresh));
}

Answer info_answer(const std::expected<DocInfo, std::string>& info) {
    if (!info) return std::unexpected(info.error());
    return doc_info_to_json(*info);
}

// The answer of a store about to be installed: its snapshot, already written as JSON, so that nothing is
// left to fail once the store is in the slot.
Answer installed_answer(OpenDocument& fresh) { return info_answer(build_doc_info(fresh)); }

// The second section of a replacement, in one hold: the sending check and the swap.
Answer put_in_slot(DocGuard& held, OpenDocument fresh, Answer answer) {
    // The checks run in this order because the slot may be read only once the lock is known to be
    // usable. A failed snapshot comes last and ends like the other refusals: the new store is
    // discarded and the slot stays untouched.
    std::optional<std::string> refusal;
    if (!held.usable()) refusal = document_lock_unusable_message();
    else if (sending_runs(held)) refusal = sending_in_progress_message();
    else if (!answer) refusal = std::move(answer.error());
    if (refusal) {
        discard(held, std::move(fresh));
        return std::unexpected(std::move(*refusal));
    }
    // The new store enters the slot before the old one is closed, and the old one stays owned here
    // until then.
    std::optional<OpenDocument> previous = std::exchange(held.document(), std::move(fresh));
    if (previous) {
        // The path is read from the slot because fresh has been moved from.
        const std::optional<fs::path>& now = held.document()->path;
        // Reopening the file that is already open gives both stores the same path; a full close of
        // the old one would take away the lock file the new one relies on.
        if (previous->path && now && same_path(*previous->path, *now)) close_document_keep_lock(std::move(*previous));
        else close_document(std::move(*previous));
    }
    return answer;
}

// Builds a new store while no lock is held, then installs it.
template <class Make>
Answer replace_document(const OperationContext& context, Make make) {
    // This early check spares building a store that would be refused. Its lock is released before
    // make runs, so install_document has to check again.
    if (auto free = refuse_while_sending(context.doc); !free) return std::unexpected(free.error());
    std::expected<OpenDocument, std::string> fresh = make();
    if (!fresh) return std::unexpected(fresh.error());
    return install_document(context.doc, std::move(*fresh));
}

std::expected<void, std::string> set_new_sender(OpenDocument& document, const std::string& sender) {
    auto message = load_message(document.store);
    if (!message) return std::unexpected(message.error());
    message->sender = sender;
    if (auto saved = save_message(document.store, *message); !saved) return saved;
    // Setting the sender is part of creating the document, so it must not count as an unsaved
    // change.
    mark_saved(document.store);
    return {};
}

bool is_regular_file(const std::optional<fs::path>& path) {
    std::error_code ec;
    // The error_code overload does not throw; a path that cannot be examined counts as no regular
    // file.
    return path && fs::is_regular_file(*path, ec);
}

// A work folder "data/work" gives "data/" plus the name, while a bare "work" has no parent and
// gives none.
std::optional<fs::path> beside_work_dir(const fs::path& work_dir, std::string_view name) {
    if (!work_dir.has_parent_path()) return std::nullopt;
    return work_dir.parent_path() / name;
}


// Puts the content under the path as a file of its own, never through a link planted there; the system's error
// text on failure.
std::expected<void, std::string> write_small_file(const fs::path& path, std::string_view content) {
    if (auto written = replace_file_contents(path, content, 0644); !written)
        return std::unexpected(errno_text(written.error().value()));
    return {};
}

}  // namespace

std::string sending_in_progress_message() {
    return build_message("Un envoi est en cours : attendez qu'il se termine avant de fermer ou de changer de campagne.");
}

// The guard is local, so the answer holds only for the moment of the call; a sending may start
// right after it.
std::expected<void, std::string> refuse_while_sending(const DocState& doc) {
    DocGuard held = doc.lock();
    if (!held.usable()) return std::unexpected(document_lock_unusable_message());
    if (sending_runs(held)) return std::unexpected(sending_in_progress_message());
    return {};
}

std::expected<json::Value, std::string> install_document(const DocState& doc, OpenDocument fresh) {
    // Made before the lock is taken, which keeps the hold short. A failure is not returned here
    // but handed to put_in_slot, which still has to discard the store.
    Answer answer = installed_answer(fresh);
    DocGuard held = doc.lock();
    return put_in_slot(held, std::move(fresh), std::move(answer));
}

// With a.x open, saving to b.x makes a copy and leaves a.x in the slot; saving to a.x, or saving
// an untitled campaign to b.x, saves in place and returns no copy. The caller owns a returned copy
// and must install it with switch_to_saved_copy under the same hold.
std::expected<SavedAs, std::string> save_document_as(DocGuard& held, const fs::path& target, const fs::path& work_dir) {
    if (!held.usable()) return std::unexpected(document_lock_unusable_message());
    if (!held.document()) return std::unexpected(no_open_document_message());
    OpenDocument& document = *held.document();
    if (document.path && !same_path(*document.path, target)) {
        // Checked in this branch because going on with the copy means replacing the campaign that
        // the sending writes to.
        if (document.sending) return std::unexpected(sending_in_progress_message());
        auto copy = save_document_under_new_path(document, work_dir, target);
        if (!copy) return std::unexpected(copy.error());
        return SavedAs{std::move(*copy)};
    }
    if (auto saved = save_document(document, target); !saved) return std::unexpected(saved.error());
    return SavedAs{};
}

std::expected<json::Value, std::string> saved_as_info(DocGuard& held) {
    if (!held.usable()) return std::unexpected(document_lock_unusable_message());
    if (!held.document()) return std::unexpected(no_open_document_message());
    return info_answer(build_doc_info(*held.document()));
}

std::expected<json::Value, std::string> switch_to_saved_copy(DocGuard& held, OpenDocument copy) {
    // Unlike install_document, the snapshot is built with the lock already held, since the caller
    // keeps one hold from the save to the swap.
    Answer answer = installed_answer(copy);
    return put_in_slot(held, std::move(copy), std::move(answer));
}

std::optional<fs::path> legacy_replaced_marker(const fs::path& work_dir) {
    return beside_work_dir(work_dir, "legacy-replaced.txt");
}

std::optional<fs::path> legacy_notice_marker(const fs::path& work_dir) {
    return beside_work_dir(work_dir, "legacy-notice-hidden.txt");
}

Answer doc_new(const OperationContext& context, NewDoc args) {
    const std::optional<std::string> sender = non_empty_text(args.sender);
    // The lambda captures by reference, which holds because replace_document runs it before
    // returning.
    return replace_document(context, [&]() -> std::expected<OpenDocument, std::string> {
        auto fresh = new_document(context.work_dir);
        // A failed creation and a document without a requested sender both go back as they are.
        if (!fresh || !sender) return fresh;
        if (auto set = set_new_sender(*fresh, *sender); !set) {
            // The store is not in the slot yet and replace_document will see only the error, so it
            // has to be closed here.
            close_document(std::move(*fresh));
            return std::unexpected(set.error());
        }
        return fresh;
    });
}

Answer doc_open(const OperationContext& context, PathArg args) {
    auto answer = replace_document(context, [&] { return open_document(context.work_dir, fs::path(args.path)); });
    // Recorded only after the swap succeeded, so a refused or failed opening leaves the recents as
    // they were.
    if (answer) add_recent(context.recents_file, args.path, current_timestamp());
    return answer;
}

Answer doc_save(const OperationContext& context, OptPath args) {
    auto held = lock_open_document(context.doc);
    if (!held) return std::unexpected(held.error());
    OpenDocument& document = *held->document();
    std::optional<fs::path> target;
    // Without an argument the target stays empty and save_document receives no path.
    if (args.path) target = fs::path(*args.path);
    if (auto saved = save_document(document, target); !saved) return std::unexpected(saved.error());
    // Read after the save, so the entry carries the path the document has now, in place of the
    // argument.
    if (document.path) add_recent(context.recents_file, path_text(*document.path), current_timestamp());
    return info_answer(build_doc_info(document));
}

Answer doc_save_as(const OperationContext& context, PathArg args) {
    const fs::path target = with_document_extension(fs::path(args.path));
    // One hold covers the save and the swap; releasing it between them would let a sending start
    // on the campaign about to be replaced.
    DocGuard held = context.doc.lock();
    auto saved = save_document_as(held, target, context.work_dir);
    if (!saved) return std::unexpected(saved.error());
    // The file is written by now, so it is listed even if the switch below is refused.
    add_recent(context.recents_file, path_text(target), current_timestamp());
    const bool cleared = saved->copy && saved->copy->cleared;
    // In both cases the result is finished JSON, so the lock can go before the answer is put
    // together.
    auto info = saved->copy ? switch_to_saved_copy(held, std::move(saved->copy->document)) : saved_as_info(held);
    held.unlock();
    if (!info) return std::unexpected(info.error());
    json::Value answer = json::Value::object();
    answer["info"] = std::move(*info);
    answer["cleared"] = cleared;
    return answer;
}

Answer doc_close(const OperationContext& context) {
    DocGuard held = context.doc.lock();
    if (!held.usable()) return std::unexpected(document_unavailable(held));
    // Closing with nothing open succeeds with the same null, so a repeated close is harmless.
    if (!held.document()) return json::Value(nullptr);
    if (held.document()->sending) return std::unexpected(sending_in_progress_message());
    // The slot is emptied before the store is closed, so it never holds a store that is being
    // closed.
    std::optional<OpenDocument> closing = std::exchange(held.document(), std::nullopt);
    close_document(std::move(*closing));
    return json::Value(nullptr);
}

Answer doc_info(const OperationContext& context) {
    auto held = lock_open_document(context.doc);
    if (!held) return std::unexpected(held.error());
    return info_answer(build_doc_info(*held->document()));
}

Answer legacy_import(const OperationContext& context, PathArg args) {
    // Follows the same steps as replace_document, written out because the import yields a report
    // beside the store.
    if (auto free = refuse_while_sending(context.doc); !free) return std::unexpected(free.error());
    auto made = import_legacy_document(context.work_dir, fs::path(args.path));
    if (!made) return std::unexpected(made.error());
    // Taken out of the pair before the store moves on, and added to the answer only once the
    // installation succeeded.
    const LegacyReport report = std::move(made->second);
    auto info = install_document(context.doc, std::move(made->first));
    if (!info) return std::unexpected(info.error());
    json::Value answer = json::Value::object();
    answer["info"] = std::move(*info);
    answer["report"] = serialize_legacy_report(report);
    return answer;
}

Answer work_recover(const OperationContext& context, IdStr args) {
    // The recovered copy goes through the same two sending checks as an opened file.
    return replace_document(context, [&] { return recover_working_copy(context.work_dir, args.id); });
}

Answer work_discard(const OperationContext& context, IdStr args) {
    if (auto done = discard_working_copy(context.work_dir, args.id); !done) return std::unexpected(done.error());
    return json::Value(nullptr);
}

Answer work_orphans(const OperationContext& context) { return to_json(list_orphan_working_copies(context.work_dir)); }

Answer legacy_status(const OperationContext& context) {
    // The notice shows while the first marker exists and the second does not;
    // legacy_notice_dismiss creates the second and so ends it.
    const bool notice =
        is_regular_file(legacy_replaced_marker(context.work_dir)) && !is_regular_file(legacy_notice_marker(context.work_dir));
    json::Value answer = json::Value::object();
    answer["notice"] = notice;
    answer["rollback"] = false;
    return answer;
}

Answer legacy_notice_dismiss(const OperationContext& context) {
    if (const auto marker = legacy_notice_marker(context.work_dir)) {
        // legacy_status looks only at whether the file exists, so its content does not matter.
        // When the work folder has no parent, nothing is written and the answer is still true.
        if (auto written = write_small_file(*marker, "1"); !written)
            return std::unexpected(setting_not_saved(*marker, written.error()));
    }
    return json::Value(true);
}

Answer recents_list(const OperationContext& context) { return to_json(load_recents(context.recents_file)); }

Answer recents_clear(const OperationContext& context) {
    clear_recents(context.recents_file);
    return json::Value(nullptr);
}

Answer recents_summary(const OperationContext&, RecentsSummaryArgs args) {
    std::vector<RecentSummary> summaries;
    for (const std::string& path : args.paths)
        if (auto summary = summarize_campaign_file(fs::path(path))) summaries.push_back(std::move(*summary));
    return to_json(summaries);
}

Answer recents_forget(const OperationContext& context, PathArg args) {
    forget_recent(context.recents_file, args.path);
    return json::Value(nullptr);
}

}  // namespace plumet
