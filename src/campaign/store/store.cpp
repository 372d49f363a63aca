/*
 * Opens or creates a campaign database and turns its connection into a ready Store. Both entry
 * points, one for an existing file and one for a new file, end in prepare_store, which checks the
 * recipients' columns, installs the undo triggers, sets the saved mark and fills the view. The
 * saved mark pairs a change count with an undo depth: has_unsaved_changes reads the count, and the
 * undo replay uses the depth to recognise a return to the saved state. Saving writes a separate
 * copy and leaves the mark alone, so the caller sets it with mark_saved.
 */
#include "campaign/store/store.h"

#include <array>
#include <random>
#include <system_error>
#include <unistd.h>

#include "campaign/store/columns.h"
#include "campaign/store/fold.h"
#include "campaign/store/quick_search.h"
#include "campaign/store/schema.h"
#include "campaign/store/undo.h"
#include "campaign/store/view.h"
#include "i18n/i18n.h"
#include "model/json/record.h"

namespace plumet {
namespace {

// A fixed column added to the recipients belongs here too: prepare_store refuses a file with a
// column that is neither listed nor a cell column, and the undo code checks names by the same
// rule.
constexpr std::array<std::string_view, 15> kFixedColumns = {
    "id",        "token",      "phone",         "msisdn",        "country",    "number_ok",
    "mobile",    "highlight",  "block_reason",  "block_seen_at", "source",     "created_at",
    "updated_at", "sent_marked_at", "sent_reset"};

std::expected<sql::Connection, std::string> open_connection(const std::filesystem::path& path) {
    auto conn = sql::Connection::open(path.string(), sql::Connection::kReadWrite);
    if (!conn) return std::unexpected(describe_store_error(conn.error()));
    return std::move(*conn);
}

std::expected<Store, std::string> prepare_store(sql::Connection conn) {
    if (auto r = register_fold_function(conn); !r) return std::unexpected(describe_store_error(r.error()));
    if (auto r = register_quick_search_function(conn); !r) return std::unexpected(describe_store_error(r.error()));
    auto names = conn.prepare("SELECT name FROM pragma_table_info('recipients')");
    if (!names) return std::unexpected(describe_store_error(names.error()));
    for (;;) {
        auto row = names->step();
        if (!row) return std::unexpected(describe_store_error(row.error()));
        if (!*row) break;
        const std::string name = names->display_text(0);
        // Column names go unquoted into the SQL text of the undo triggers, so an unexpected one
        // stops the opening before any trigger is built.
        if (!is_recipient_column_name(name))
            return std::unexpected(build_message(
                "Ce fichier de campagne est endommagé ou a été modifié (colonne « {bad} » inattendue) : ouverture "
                "refusée.",
                {{"bad", name}}));
    }
    // Lets go of the finished statement before its connection moves into the store.
    names = {};
    Store store;
    store.conn = std::move(conn);
    if (auto r = load_grid_settings(store); !r) return std::unexpected(r.error());
    if (auto r = install_undo_triggers(store); !r) return std::unexpected(r.error());
    // Comes after the triggers, whose installation empties the undo log and resets saved_position;
    // the mark then starts at depth 0.
    mark_saved(store);
    if (auto r = refresh_view(store); !r) return std::unexpected(r.error());
    return store;
}

}  // namespace

std::string describe_store_error(std::string_view engine_text) {
    return build_message("Erreur du fichier de campagne : {e}", {{"e", engine_text}});
}

std::string describe_store_error(const sql::Error& error) { return describe_store_error(error.message); }

std::string random_token() {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    // One generator per thread, seeded at the thread's first token, so calls need no lock.
    thread_local std::mt19937_64 rng = [] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }();
    std::uniform_int_distribution<int> pick(0, 35);
    // Filled with 'd' at its full length of 21; the loop starts at 1, so the first 'd' stays and
    // 20 characters are drawn. The bounds 0 to 35 cover the 26 letters and 10 digits, not the
    // closing NUL.
    std::string token(21, 'd');
    for (std::size_t i = 1; i < token.size(); ++i) token[i] = kAlphabet[pick(rng)];
    return token;
}

bool is_recipient_column_name(std::string_view name) {
    for (std::string_view fixed : kFixedColumns)
        if (name == fixed) return true;
    return is_cell_column_name(name);
}

std::expected<Store, std::string> open_store(const std::filesystem::path& path) {
    auto conn = open_connection(path);
    if (!conn) return std::unexpected(conn.error());
    // Checked before the connection settings run, so a refused file gets neither them nor the
    // triggers.
    if (auto ok = check_campaign_format(*conn); !ok) return std::unexpected(ok.error());
    if (auto r = conn->exec(kConnectionSettings); !r) return std::unexpected(describe_store_error(r.error()));
    return prepare_store(std::move(*conn));
}

std::expected<Store, std::string> create_store(const std::filesystem::path& path,
                                               const std::vector<std::string>& labels) {
    std::error_code ec;
    // remove also returns false when there was nothing to remove, hence the test for existence
    // first.
    if (std::filesystem::exists(path, ec) && !std::filesystem::remove(path, ec))
        return std::unexpected(build_message("Copie de travail inutilisable : {e}", {{"e", ec.message()}}));
    auto conn = open_connection(path);
    if (!conn) return std::unexpected(conn.error());
    if (auto r = conn->exec(kConnectionSettings); !r) return std::unexpected(describe_store_error(r.error()));
    if (auto r = create_schema(*conn); !r) return std::unexpected(r.error());
    auto meta = conn->prepare("INSERT INTO meta (key, value) VALUES ('file_uuid', ?1), ('created_at', " +
                              std::string(kNowSql) + "), ('created_by', ?2)");
    if (!meta) return std::unexpected(describe_store_error(meta.error()));
    if (auto r = meta->bind_all(random_token(), kCreatedBy).run(); !r)
        return std::unexpected(describe_store_error(r.error()));
    meta = {};
    auto store = prepare_store(std::move(*conn));
    if (!store) return store;
    for (const std::string& label : labels)
        if (auto column = add_column(*store, label); !column) return std::unexpected(column.error());
    // The added columns came after the mark set by prepare_store and would make a new campaign
    // look unsaved.
    mark_saved(*store);
    return store;
}

// With 120 changes in total and 20 to the kept tables, the document has 100.
std::int64_t document_changes(const Store& store) { return store.conn.total_changes() - store.kept_changes; }

void mark_saved(Store& store) {
    store.saved_changes = document_changes(store);
    // Saved at 3 steps, then one undone and redone: the depth is 3 again and replay_undo_log marks
    // the store saved.
    store.saved_position = store.undo_steps.size();
}

// The count only grows, even on an undo, so the two become equal again only through mark_saved.
bool has_unsaved_changes(const Store& store) { return document_changes(store) != store.saved_changes; }

sql::Result<> vacuum_into(sql::Connection& conn, std::string_view path_text) {
    // VACUUM fails inside an open transaction; it copies the main database, without the TEMP
    // tables such as the undo log.
    auto stmt = conn.prepare("VACUUM INTO ?1");
    if (!stmt) return std::unexpected(stmt.error());
    return stmt->bind(1, path_text).run();
}

std::expected<void, std::string> save_store_to(Store& store, const std::filesystem::path& path) {
    const std::string text = path.string();
    // A path can hold arbitrary bytes on some systems, while SQLite takes the bound file name as
    // UTF-8 text.
    if (!json::is_valid_utf8(text)) return std::unexpected(build_message("Chemin de fichier non pris en charge."));
    if (auto r = vacuum_into(store.conn, text); !r)
        return std::unexpected(build_message("Enregistrement impossible : {e}", {{"e", r.error().message}}));
    return {};
}

}  // namespace plumet
