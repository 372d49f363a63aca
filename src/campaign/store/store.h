// The store: the one connection to an open campaign's working copy, with its undo bookkeeping and the marks
// of the last save.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/sqlite.h"
#include "model/import_records.h"
#include "model/grid_answers.h"
#include "model/json/record.h"
#include "model/view_records.h"

namespace plumet {

// One undoable step: the undo-log entries with from_seq < seq <= to_seq.
struct UndoStep {
    std::string label;
    std::int64_t from_seq = 0;
    std::int64_t to_seq = 0;
    std::vector<Column> created_columns;  // user columns the step added: its undo takes them out of the list
    bool operator==(const UndoStep&) const = default;
};

struct DocInfo;

// The figure of the last document snapshot that only sendings can change (whether anyone was sent to),
// reused while the connection's rows version stays where it was read: the version moves with every added or
// removed recipient, every change of a token, every added or removed sending or change of its id or kind,
// and every change to the results (temporary triggers installed with the first reading). The counts by state
// are kept by the connection itself (campaign/store/state_table.h).
// Likewise the parts of the last snapshot that only the columns, settings, message and highlight labels
// tables hold (the columns, the message, the highlight labels, the list-source link and the merge-function
// names), reused while the version that every write to those tables moves stays where they were read.
// Neither is read from nor kept inside a transaction, which may yet be rolled back.
struct SnapshotFigures {
    std::shared_ptr<std::int64_t> rows_version;  // the triggers' counter; none until installed
    std::int64_t read_at = -1;
    bool has_sendings = false;
    std::shared_ptr<std::int64_t> parts_version;  // the same for the document's tables
    std::int64_t parts_read_at = -1;
    std::shared_ptr<const DocInfo> parts;  // those parts alone filled in
};

// The label of an undoable operation under way, and the thread that runs that operation: an operation runs
// from start to end on one thread, so the thread names the operation (undo.h).
struct PendingUndoLabel {
    std::string label;
    std::thread::id owner;
};

struct Store {
    sql::Connection conn;
    ViewSpec view_spec;                  // the grid view in force
    std::vector<std::int64_t> view_ids;  // the rows of the current view, in view order
    std::vector<UndoStep> undo_steps;
    std::vector<UndoStep> redo_steps;
    std::vector<PendingUndoLabel> pending_undo_labels;  // one per undoable operation under way
    std::vector<Column> pending_created_columns;  // added since the last step, for the next labelled step
    std::int64_t undo_mark = 0;
    // The undo-log entries of the steps that fell off the full history (seq at most this) are read no more;
    // they are deleted in batches (undo.cpp), those up to undo_trimmed_through already.
    std::int64_t undo_unused_through = 0;
    std::int64_t undo_trimmed_through = 0;
    std::optional<std::size_t> saved_position;
    std::int64_t saved_changes = 0;  // document_changes at the last save
    // The connection's changes to the TEMP tables it keeps for itself while the document does not change
    // (such as the results staged in temp.results_in while they are written): no change of the document.
    std::int64_t kept_changes = 0;
    SnapshotFigures snapshot_figures;
    // What plumet_kept_quiet() gives the triggers that keep the recipients' states (state_table.h).
    std::shared_ptr<int> kept_quiet;
};

// The SQL expression of the time written into every change and every time-stamped fact of the campaign
// ("2026-01-01T10:00:00.123Z"): the present UTC time with milliseconds.
inline constexpr std::string_view kNowSql = "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')";

// "Erreur du fichier de campagne : {e}" with the engine's own text.
std::string describe_store_error(const sql::Error& error);
std::string describe_store_error(std::string_view engine_text);

// The engine's failure as the store error text, ready to return.
inline std::unexpected<std::string> store_error(const sql::Error& e) { return std::unexpected(describe_store_error(e)); }

// An engine result with its failure turned into the store error text.
template <class T>
std::expected<T, std::string> or_store_error(sql::Result<T> r) {
    if (!r) return std::unexpected(describe_store_error(r.error()));
    if constexpr (std::is_void_v<T>) return {};
    else return std::move(*r);
}

// "d" followed by 20 characters drawn uniformly from a-z and 0-9.
std::string random_token();

// Opens a store on an existing working copy.
std::expected<Store, std::string> open_store(const std::filesystem::path& path);
// Creates a new campaign database at path (replacing a file there) with one user column per label, in order,
// and opens its store, clean.
std::expected<Store, std::string> create_store(const std::filesystem::path& path,
                                               const std::vector<std::string>& labels = {});

// The count of changes made to the document through the connection: its total change count without the
// changes it made only to its own kept tables.
std::int64_t document_changes(const Store& store);
void mark_saved(Store& store);
// The document has changes since the last save (recovered copies count as unsaved elsewhere).
bool has_unsaved_changes(const Store& store);

// A complete, compact copy of the database written to a path that does not exist yet.
std::expected<void, std::string> save_store_to(Store& store, const std::filesystem::path& path);
sql::Result<> vacuum_into(sql::Connection& conn, std::string_view path_text);

// Whether a column name of recipients is one of the fixed columns or "c" followed by digits.
bool is_recipient_column_name(std::string_view name);

}  // namespace plumet
