/*
 * Builds the snapshot of the open document that operations send back after their work. Reading
 * everything each time would be costly, so two groups of figures are cached in
 * store.snapshot_figures: the document parts and the flag telling whether anyone was sent to. Each
 * group has a counter moved by temporary SQLite triggers on the tables it depends on, and is read
 * again when its counter differs from the value noted at the last read. Inside a transaction the
 * caches are bypassed. Each snapshot ends by taking a revision from a counter shared by the whole
 * process.
 */
#include "campaign/operations/snapshot.h"

#include <atomic>

#include "campaign/store/columns.h"
#include "campaign/store/document_data.h"
#include "campaign/files/documents.h"
#include "campaign/store/linked_settings.h"
#include "campaign/store/merge_document.h"
#include "campaign/operations/operation_helpers.h"
#include "campaign/store/rows.h"
#include "campaign/store/undo.h"
#include "i18n/i18n.h"
#include "model/operation_results.h"

namespace plumet {
namespace {

// The map is keyed by code, so if two rows had the same code the one read last would win.
std::expected<std::map<std::int64_t, std::string>, std::string> read_highlight_labels(Store& store) {
    auto stmt = store.conn.cached("SELECT code, label FROM highlight_labels");
    if (!stmt) return std::unexpected(describe_store_error(stmt.error()));
    std::map<std::int64_t, std::string> labels;
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(describe_store_error(row.error()));
        if (!*row) break;
        labels[stmt->int64(0)] = stmt->display_text(1);
    }
    return labels;
}

// The join on recipients means that only people still in the list count: if the sole 'ok' result
// belongs to a token since deleted, the answer is false. Sendings of other kinds than 'real' and
// 'legacy' are ignored.
std::expected<bool, std::string> has_sent_recipients(Store& store) {
    auto stmt = store.conn.cached(
        "SELECT EXISTS (SELECT 1 FROM sending_recipients sr JOIN sendings s ON s.id = sr.sending_id JOIN recipients r "
        "ON r.token = sr.token WHERE s.kind IN ('real', 'legacy') AND sr.result = 'ok')");
    if (!stmt) return std::unexpected(describe_store_error(stmt.error()));
    auto row = stmt->step();
    if (!row) return std::unexpected(describe_store_error(row.error()));
    // EXISTS yields exactly one row holding 0 or 1, so the step needs no test for an empty result.
    return stmt->int64(0) != 0;
}

// SQL function called by the triggers. Its user data is a heap-allocated shared_ptr, hence the
// double dereference to reach the number. It sets no result, so SQLite returns NULL, which the
// trigger's SELECT discards.
void touch_version(sqlite3_context* context, int, sqlite3_value**) {
    ++**static_cast<std::shared_ptr<std::int64_t>*>(sqlite3_user_data(context));
}

// Given to SQLite as the function's destructor: it runs when the function is replaced or the
// connection closes, and releases only the connection's share of the counter.
void drop_version(void* counter) { delete static_cast<std::shared_ptr<std::int64_t>*>(counter); }

// Whether anyone was sent to moves only with the recipients' tokens, the sendings' kinds and the results.
constexpr const char* kRowsVersionTriggers =
    "CREATE TEMP TRIGGER IF NOT EXISTS figures_recipients_ins AFTER INSERT ON main.recipients BEGIN SELECT "
    "plumet_rows_changed(); END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS figures_recipients_del AFTER DELETE ON main.recipients BEGIN SELECT "
    "plumet_rows_changed(); END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS figures_recipients_upd AFTER UPDATE OF token ON main.recipients BEGIN SELECT "
    "plumet_rows_changed(); END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS figures_sendings_ins AFTER INSERT ON main.sendings BEGIN SELECT "
    "plumet_rows_changed(); END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS figures_sendings_del AFTER DELETE ON main.sendings BEGIN SELECT "
    "plumet_rows_changed(); END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS figures_sendings_upd AFTER UPDATE OF id, kind ON main.sendings BEGIN SELECT "
    "plumet_rows_changed(); END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS figures_results_ins AFTER INSERT ON main.sending_recipients BEGIN SELECT "
    "plumet_rows_changed(); END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS figures_results_del AFTER DELETE ON main.sending_recipients BEGIN SELECT "
    "plumet_rows_changed(); END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS figures_results_upd AFTER UPDATE OF sending_id, token, result ON "
    "main.sending_recipients BEGIN SELECT plumet_rows_changed(); END;";

// Every write to the tables that hold the columns, the settings, the message and the highlight labels.
const std::string& parts_version_triggers() {
    // Built once, on first use: four tables times three events give twelve triggers. If
    // read_document_parts starts reading another table, that table must be added here, or the
    // cached parts would go stale after a write to it.
    static const std::string sql = [] {
        std::string out;
        for (const char* table : {"columns", "settings", "message", "highlight_labels"})
            for (const char* event : {"INSERT", "DELETE", "UPDATE"}) {
                // For example, columns and INSERT give figures_columns_INSERT, fired after each
                // row inserted into main.columns. The UPDATE triggers name no column, so a change
                // to any of them counts.
                out += "CREATE TEMP TRIGGER IF NOT EXISTS figures_";
                out += table;
                out += '_';
                out += event;
                out += " AFTER ";
                out += event;
                out += " ON main.";
                out += table;
                out += " BEGIN SELECT plumet_parts_changed(); END;";
            }
        return out;
    }();
    return sql;
}

// A counter that the triggers move, installed on first use (outside any transaction, so that no rollback
// takes its triggers away while the counter stays).
std::expected<std::int64_t, std::string> version_counter(Store& store, std::shared_ptr<std::int64_t>& slot,
                                                         const char* function, const std::string& triggers) {
    // The slot is filled only once both the function and the triggers are in place. After a
    // failure it stays empty and the next call starts over: registering again replaces the
    // function, and IF NOT EXISTS skips the triggers already created.
    if (!slot) {
        auto counter = std::make_shared<std::int64_t>(0);
        // A second owner of the same counter, for SQLite: the number stays alive as long as either
        // the slot or the registered function holds it. SQLite runs drop_version even when the
        // registration fails, so this must not be deleted on the error path.
        auto* handed = new std::shared_ptr<std::int64_t>(counter);
        const int rc = sqlite3_create_function_v2(store.conn.handle(), function, 0, SQLITE_UTF8 | SQLITE_DIRECTONLY,
                                                  handed, touch_version, nullptr, nullptr, drop_version);
        if (rc != SQLITE_OK) return std::unexpected(describe_store_error(store.conn.last_error()));
        // TEMP triggers belong to this connection and are not written into the document file. They
        // call the function by name, so it is registered first.
        if (auto r = store.conn.exec(triggers); !r) return std::unexpected(describe_store_error(r.error()));
        slot = std::move(counter);
    }
    return *slot;
}

// The sendings flag: read again only after a change that can move it.
std::expected<bool, std::string> refresh_has_sendings(Store& store) {
    // Nothing may be cached inside a transaction. A flag noted at version 5 after an uncommitted
    // write would still match version 5 after a rollback, which moves no counter, and would
    // describe rows that no longer exist.
    if (store.conn.in_transaction()) return has_sent_recipients(store);
    SnapshotFigures& figures = store.snapshot_figures;
    static const std::string triggers = kRowsVersionTriggers;
    auto version = version_counter(store, figures.rows_version, "plumet_rows_changed", triggers);
    if (!version) return std::unexpected(version.error());
    // Only equality matters, not the size of the step. With 4 noted, inserting three recipients
    // gives 7 and causes one new read; changing a recipient's other columns leaves 4, as that
    // trigger watches token alone.
    if (figures.read_at == *version) return figures.has_sendings;
    auto sent = has_sent_recipients(store);
    if (!sent) return std::unexpected(sent.error());
    // Noted only after a successful read, so a failed one leaves the former pair in place and the
    // next call tries again.
    figures.read_at = *version;
    figures.has_sendings = *sent;
    return *sent;
}

// The columns, the message, the highlight labels, the list-source link and the merge-function names, as
// the tables hold them.
std::expected<void, std::string> read_document_parts(Store& store, DocInfo& info) {
    auto columns = load_columns(store);
    if (!columns) return std::unexpected(columns.error());
    info.columns = std::move(*columns);
    auto message = load_message(store);
    if (!message) return std::unexpected(message.error());
    info.message = std::move(*message);
    auto labels = read_highlight_labels(store);
    if (!labels) return std::unexpected(labels.error());
    info.highlight_labels = std::move(*labels);
    auto link = get_list_source(store);
    if (!link) return std::unexpected(link.error());
    // Without a link, list_source is left as it was, which for a new DocInfo means unset.
    if (*link) info.list_source = ListLink{(*link)->label, (*link)->last_sync, (*link)->linked_at};
    auto functions = read_functions_setting(store);
    if (!functions) return std::unexpected(functions.error());
    info.functions.reserve(functions->size());
    // Only the names go into the snapshot; they are moved out because the loaded functions are
    // discarded afterwards.
    for (MergeFunction& f : *functions) info.functions.push_back(std::move(f.name));
    return {};
}

// The same parts, read again only after a write to their tables.
std::expected<void, std::string> fill_document_parts(Store& store, DocInfo& info) {
    // Same reason as in refresh_has_sendings: uncommitted content goes straight into info and
    // never into the cache.
    if (store.conn.in_transaction()) return read_document_parts(store, info);
    SnapshotFigures& figures = store.snapshot_figures;
    auto version = version_counter(store, figures.parts_version, "plumet_parts_changed", parts_version_triggers());
    if (!version) return std::unexpected(version.error());
    // The new parts are read into a separate object and replace the cached ones only when
    // complete, so a failure halfway never leaves a mixture. That object is a DocInfo in type
    // only: just the five fields copied below are filled.
    if (!figures.parts || figures.parts_read_at != *version) {
        auto parts = std::make_shared<DocInfo>();
        if (auto r = read_document_parts(store, *parts); !r) return r;
        figures.parts = std::move(parts);
        figures.parts_read_at = *version;
    }
    // Copied rather than moved, because later snapshots are served from the same object.
    const DocInfo& parts = *figures.parts;
    info.columns = parts.columns;
    info.message = parts.message;
    info.highlight_labels = parts.highlight_labels;
    info.list_source = parts.list_source;
    info.functions = parts.functions;
    return {};
}

// The revision last taken.
std::atomic<std::uint64_t> last_revision{0};

}  // namespace

// fetch_add returns the value before the addition, so the first revision is 1 and no two calls get
// the same number. Relaxed ordering is enough, as the number guards no other data.
std::uint64_t next_revision() { return last_revision.fetch_add(1, std::memory_order_relaxed) + 1; }

// The most recent step is at the back of each stack; an empty stack gives nullopt. Labels come
// back untranslated, and build_doc_info translates them.
std::pair<std::optional<std::string>, std::optional<std::string>> last_entries(const Store& store) {
    std::optional<std::string> undo, redo;
    if (!store.undo_steps.empty()) undo = store.undo_steps.back().label;
    if (!store.redo_steps.empty()) redo = store.redo_steps.back().label;
    return {std::move(undo), std::move(redo)};
}

// Not a pure read: it may record an undo step and it takes the pending warning. The undo step
// comes first, so that the labels read just after can include the change that led to this
// snapshot.
std::expected<DocInfo, std::string> build_doc_info(OpenDocument& document) {
    Store& store = document.store;
    if (auto r = record_undo_step(store); !r) return std::unexpected(r.error());
    DocInfo info;
    auto [undo, redo] = last_entries(store);
    if (undo) info.undo = translate_owned(*undo);
    if (redo) info.redo = translate_owned(*redo);

    info.file_name = document_title(document);
    if (document.path) info.path = path_text(*document.path);
    if (document.suggested_path) info.suggested_path = path_text(*document.suggested_path);
    // A restored document counts as unsaved even when the store reports no change.
    info.dirty = document.restored || has_unsaved_changes(store);

    if (auto parts = fill_document_parts(store, info); !parts) return std::unexpected(parts.error());
    auto counts = count_recipients_by_state(store);
    if (!counts) return std::unexpected(counts.error());
    info.counts = *counts;

    info.view = store.view_spec;
    info.view_len = store.view_ids.size();

    // Taken out of the document, so a warning appears in one snapshot and the next one carries
    // none.
    info.warning = std::exchange(document.warning, std::nullopt);

    auto has_sendings = refresh_has_sendings(store);
    if (!has_sendings) return std::unexpected(has_sendings.error());
    info.has_sendings = *has_sendings;
    for (std::string_view field : list_send_date_fields()) info.date_fields.emplace_back(field);
    // Drawn after all the reads. Snapshots built one after the other under the lock get rising
    // numbers, so of 8 and 9 the second is the newer.
    info.revision = next_revision();
    return info;
}

std::expected<json::Value, std::string> doc_info_to_json(const DocInfo& info) { return to_json(info); }

// Answers the snapshot with the ids and the place of the first one in the current view: with a
// view of 12, 5, 9 and ids 5, 9 the index is 1, counted from zero. It stays unset when ids is
// empty or its first id is not in the view; the other ids are not looked up.
std::expected<json::Value, std::string> view_index_result(OpenDocument& document, std::vector<std::int64_t> ids) {
    std::optional<std::uint64_t> index;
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
