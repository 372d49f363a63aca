/*
 * Gathers the state of an open document into one DocInfo and turns it into JSON, alone or with the
 * place of a row in the view. build_doc_info brings the undo history up to date first, then reads
 * the title, columns, counts, message, labels and list link, and stops with an error as soon as
 * one read fails. The costly counts stay in the store between calls, stamped with the connection's
 * change total. A build is not a pure read: it also takes the pending warning out of the document.
 */
#include "campaign/snapshot.h"

#include "campaign/columns.h"
#include "campaign/document_data.h"
#include "campaign/linked_settings.h"
#include "campaign/operation_helpers.h"
#include "campaign/rows.h"
#include "campaign/undo.h"
#include "i18n.h"
#include "model/operation_results.h"

namespace plumet {
namespace {

// The map orders the labels by code, so the query needs no ORDER BY.
std::expected<std::map<std::int64_t, std::string>, std::string> read_highlight_labels(Store& store) {
    auto stmt = store.conn.cached("SELECT code, label FROM highlight_labels");
    if (!stmt) return std::unexpected(describe_store_error(stmt.error()));
    std::map<std::int64_t, std::string> labels;
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(describe_store_error(row.error()));
        if (!*row) break;
        labels[stmt->int64(0)] = stmt->text(1);
    }
    return labels;
}

// The counts and the sendings flag: two passes over every row, read again only after a change.
std::expected<void, std::string> refresh_figures(Store& store) {
    // The stamp is stored together with the counts, at the very end: a count that fails leaves the
    // old figures and stamp, so the next call counts again. With 120 stored and 121 now, both
    // passes run; with 120 again, neither does.
    const std::int64_t changes = store.conn.total_changes();
    if (store.snapshot_figures.changes == changes) return {};
    auto counts = count_recipients_by_state(store);
    if (!counts) return std::unexpected(counts.error());
    auto sent = count_sent_recipients(store);
    if (!sent) return std::unexpected(sent.error());
    store.snapshot_figures = SnapshotFigures{changes, *counts, *sent > 0};
    return {};
}

}  // namespace

std::string document_title(const OpenDocument& document) {
    // The document's own path wins over the suggested one. If the chosen path has no usable file
    // name, as with one that ends in a separator, the untitled name is used and the other path is
    // not tried.
    const auto& shown = document.path ? document.path : document.suggested_path;
    if (shown) {
        const std::filesystem::path name = shown->filename();
        if (!name.empty() && name != "." && name != "..") return path_text(name);
    }
    return build_message("Sans titre.{ext}", {{"ext", "plumet"}});
}

std::pair<std::optional<std::string>, std::optional<std::string>> last_entries(const Store& store) {
    std::optional<std::string> undo, redo;
    if (!store.undo_steps.empty()) undo = store.undo_steps.back().label;
    if (!store.redo_steps.empty()) redo = store.redo_steps.back().label;
    return {std::move(undo), std::move(redo)};
}

std::expected<DocInfo, std::string> build_doc_info(OpenDocument& document) {
    Store& store = document.store;
    // Must come before last_entries, which reads the undo and redo stacks as this call leaves
    // them.
    if (auto r = record_undo_step(store); !r) return std::unexpected(r.error());
    DocInfo info;
    auto [undo, redo] = last_entries(store);
    if (undo) info.undo = translate_owned(*undo);
    if (redo) info.redo = translate_owned(*redo);

    info.file_name = document_title(document);
    if (document.path) info.path = path_text(*document.path);
    if (document.suggested_path) info.suggested_path = path_text(*document.suggested_path);
    // A restored document counts as dirty even when its store reports no unsaved change.
    info.dirty = document.restored || has_unsaved_changes(store);

    auto columns = load_columns(store);
    if (!columns) return std::unexpected(columns.error());
    info.columns = std::move(*columns);
    // Must run before the counts and has_sendings are copied, since both come from
    // store.snapshot_figures.
    if (auto r = refresh_figures(store); !r) return std::unexpected(r.error());
    info.counts = store.snapshot_figures.counts;

    info.view = store.view_spec;
    info.view_len = store.view_ids.size();

    auto message = load_message(store);
    if (!message) return std::unexpected(message.error());
    info.message = std::move(*message);
    auto labels = read_highlight_labels(store);
    if (!labels) return std::unexpected(labels.error());
    info.highlight_labels = std::move(*labels);

    // Moves the warning out and leaves none behind, so the next build does not repeat it.
    info.warning = std::exchange(document.warning, std::nullopt);

    info.has_sendings = store.snapshot_figures.has_sendings;
    auto link = get_list_source(store);
    if (!link) return std::unexpected(link.error());
    if (*link) info.list_source = ListLink{(*link)->label, (*link)->last_sync, (*link)->linked_at};
    auto functions = read_functions_setting(store);
    if (!functions) return std::unexpected(functions.error());
    info.functions.reserve(functions->size());
    for (MergeFunction& f : *functions) info.functions.push_back(std::move(f.name));
    for (std::string_view field : list_send_date_fields()) info.date_fields.emplace_back(field);
    return info;
}

std::expected<json::Value, std::string> doc_info_to_json(const DocInfo& info) { return to_json(info); }

std::expected<json::Value, std::string> view_index_result(OpenDocument& document, std::vector<std::int64_t> ids) {
    std::optional<std::uint64_t> index;
    // Only the first id is looked up, and one outside the view leaves the index empty. For ids 42,
    // 7 and a view of 5, 42, 9 the index is 1.
    if (!ids.empty()) {
        const auto& view = document.store.view_ids;
        for (std::size_t i = 0; i < view.size(); ++i)
            if (view[i] == ids.front()) {
                index = i;
                break;
            }
    }
    auto info = build_doc_info(document);
    if (!info) return std::unexpected(info.error());
    return to_json(ViewIndex{std::move(*info), std::move(ids), index});
}

}  // namespace plumet
