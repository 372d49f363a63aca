/*
 * Keeps two things in step: the rows of the columns table and the cell columns that hold their
 * values in recipients. Creating and deleting change both inside one transaction, with the undo
 * triggers taken away meanwhile, because those triggers name the cell columns. Renaming,
 * reordering and resizing touch only the columns table, as a cell column is named after the id and
 * not the label. A deletion goes on to clear the other places that refer to the column: the list
 * link, the merge functions and the sort of the view.
 */
#include "campaign/store/columns.h"

#include <algorithm>

#include "campaign/store/linked_settings.h"
#include "campaign/store/merge_document.h"
#include "campaign/store/schema.h"
#include "campaign/store/undo.h"
#include "campaign/store/view.h"
#include "i18n/i18n.h"
#include "common/text.h"

namespace plumet {

// Callers join this name into SQL text, where a column name cannot be a bound parameter. It needs
// no quoting because it is one letter and the digits of a positive id.
std::string cell_column_name(std::int64_t id) {
    std::string name(1, 'c');
    name += std::to_string(id);
    return name;
}

std::expected<std::vector<Column>, std::string> load_columns(Store& store) {
    // The id settles ties, so columns that share a position still come in a steady order.
    auto stmt = store.conn.cached("SELECT id, label, merge_key, position, width FROM columns ORDER BY position, id");
    if (!stmt) return std::unexpected(describe_store_error(stmt.error()));
    std::vector<Column> columns;
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(describe_store_error(row.error()));
        if (!*row) break;
        columns.push_back(Column{stmt->int64(0), stmt->display_text(1), stmt->display_text(2), stmt->int64(3),
                                 stmt->optional_int64(4)});
    }
    return columns;
}

std::expected<Column, std::string> find_column(Store& store, std::int64_t id) {
    auto columns = load_columns(store);
    if (!columns) return std::unexpected(columns.error());
    for (auto& c : *columns)
        if (c.id == id) return std::move(c);
    return std::unexpected(build_message("Colonne introuvable."));
}

// Pass no id in changing for a new column, or the column's own id when renaming. With NULL bound,
// "id IS NOT ?2" holds for every row and all columns are compared; with an id, that column is left
// out and may keep its own merge key.
std::expected<std::pair<std::string, std::string>, std::string> check_column_label(
    Store& store, std::string_view label, std::optional<std::int64_t> changing) {
    const std::string trimmed(trim_white_space(label));
    if (trimmed.empty()) return std::unexpected(build_message("Le nom de la colonne est vide."));
    std::string key = fold_accents(trimmed);
    // The folded key is compared, not the label as typed, so spellings that fold to the reserved
    // name are refused too.
    if (key == "phone")
        return std::unexpected(build_message(
            "« {label} » est un nom réservé : {{phone}} est le numéro du destinataire, rempli automatiquement.",
            {{"label", trimmed}}));
    auto stmt = store.conn.cached("SELECT label FROM columns WHERE merge_key = ?1 AND id IS NOT ?2");
    if (!stmt) return std::unexpected(describe_store_error(stmt.error()));
    stmt->bind_all(key, changing);
    auto row = stmt->step();
    if (!row) return std::unexpected(describe_store_error(row.error()));
    if (*row)
        return std::unexpected(build_message(
            "« {label} » désigne le même champ de fusion que la colonne « {other} » (majuscules, accents et "
            "ponctuation ne comptent pas).",
            {{"label", trimmed}, {"other", stmt->display_text(0)}}));
    return std::pair{trimmed, std::move(key)};
}

std::string too_many_columns_message() {
    return build_message("Une campagne ne peut pas avoir plus de {n} colonnes.",
                         {{"n", std::to_string(kMaxColumns)}});
}

// Takes the larger of the two counts: with 40 listed columns and 42 cell columns, 42 are present.
// It only reads, so it must run before the columns are added.
std::expected<void, std::string> check_room_for_columns(Store& store, std::size_t adding) {
    // The cell columns count as well as the list, should a file hold more of them.
    auto stmt = store.conn.prepare(
        "SELECT MAX((SELECT COUNT(*) FROM columns), (SELECT COUNT(*) FROM pragma_table_info('recipients') WHERE "
        "name GLOB 'c[0-9]*'))");
    if (!stmt) return std::unexpected(describe_store_error(stmt.error()));
    auto row = stmt->step();
    if (!row) return std::unexpected(describe_store_error(row.error()));
    const auto present = static_cast<std::size_t>(std::max<std::int64_t>(*row ? stmt->int64(0) : 0, 0));
    // The first test guards the subtraction, which is unsigned and would wrap round to a huge
    // number if more than kMaxColumns were present. With 998 present, adding 2 passes and adding 3
    // is refused, since 3 > 2.
    if (present > kMaxColumns || adding > kMaxColumns - present) return std::unexpected(too_many_columns_message());
    return {};
}

namespace {

// New columns at the end, in order, in one transaction with their cell columns and the undo triggers that
// cover them: on any failure nothing is added. The undo triggers are dropped while the cell columns are
// added, so that each addition does not check them again.
std::expected<std::vector<Column>, std::string> create_columns(Store& store, const std::vector<std::string>& labels,
                                                               bool keep_history) {
    // All labels are checked before the transaction begins, so a refused label costs no write and
    // leaves the triggers alone.
    std::vector<std::pair<std::string, std::string>> checked;  // trimmed label, merge key
    for (const std::string& label : labels) {
        auto one = check_column_label(store, label, std::nullopt);
        if (!one) return std::unexpected(one.error());
        checked.push_back(std::move(*one));
    }
    if (auto room = check_room_for_columns(store, labels.size()); !room) return std::unexpected(room.error());
    std::vector<std::int64_t> ids;
    {
        auto tx = sql::Transaction::begin(store.conn);
        if (!tx) return std::unexpected(describe_store_error(tx.error()));
        // Dropping the triggers inside the transaction means that a rollback brings them back
        // along with the old table.
        if (auto r = store.conn.exec("DROP TRIGGER IF EXISTS temp.undo_ins; DROP TRIGGER IF EXISTS temp.undo_del; "
                                     "DROP TRIGGER IF EXISTS temp.undo_upd;");
            !r)
            return std::unexpected(describe_store_error(r.error()));
        for (const auto& [label, key] : checked) {
            // A deleted column's id is never given again: rules and mappings that still name it must not come
            // to apply to a new column. delete_column keeps the highest deleted id in the meta fact
            // "last_column_id".
            auto insert = store.conn.prepare(
                "INSERT INTO columns (id, label, merge_key, position) VALUES (MAX((SELECT COALESCE(MAX(id), 0) FROM "
                "columns), (SELECT COALESCE(MAX(CAST(value AS INTEGER)), 0) FROM meta WHERE key = 'last_column_id')) "
                "+ 1, ?1, ?2, (SELECT COALESCE(MAX(position), 0) + 1 FROM columns))");
            if (!insert) return std::unexpected(describe_store_error(insert.error()));
            if (auto r = insert->bind_all(label, key).run(); !r)
                return std::unexpected(describe_store_error(r.error()));
            // Lets go of the insert before ALTER TABLE changes the schema. The row id read next
            // belongs to the connection, so it outlives the statement.
            insert = {};
            // This must follow the insert directly, before another insert replaces the value. With
            // 7 as the highest listed id and 9 in last_column_id, the new id is MAX(7, 9) + 1 =
            // 10.
            const std::int64_t id = store.conn.last_insert_rowid();
            // Returning here leaves the transaction uncommitted, so the row just inserted does not
            // stay.
            if (id > kMaxStoredId) return std::unexpected(ids_exhausted_message());
            if (auto r = store.conn.exec("ALTER TABLE recipients ADD COLUMN " + cell_column_name(id) + " TEXT"); !r)
                return std::unexpected(describe_store_error(r.error()));
            ids.push_back(id);
        }
        // Either way the triggers are back before the commit and cover the new cell columns. The
        // choice decides the fate of the history: it is kept for a column made within a step and
        // emptied otherwise.
        if (auto r = keep_history ? refresh_undo_triggers(store) : install_undo_triggers(store); !r)
            return std::unexpected(r.error());
        if (auto r = tx->commit(); !r) return std::unexpected(describe_store_error(r.error()));
    }
    // Read back from the store so that the caller gets the positions SQL worked out. The loop over
    // ids returns them in the order of the labels.
    auto all = load_columns(store);
    if (!all) return std::unexpected(all.error());
    std::vector<Column> made;
    for (std::int64_t id : ids) {
        const auto found = std::find_if(all->begin(), all->end(), [&](const Column& c) { return c.id == id; });
        if (found == all->end()) return std::unexpected(build_message("Colonne introuvable."));
        made.push_back(*found);
    }
    // Noted only after the commit, so that the step in progress never lists a column whose
    // creation failed.
    if (keep_history)
        store.pending_created_columns.insert(store.pending_created_columns.end(), made.begin(), made.end());
    return made;
}

std::expected<Column, std::string> create_column(Store& store, std::string_view label, bool keep_history) {
    auto made = create_columns(store, {std::string(label)}, keep_history);
    if (!made) return std::unexpected(made.error());
    // One label gives exactly one column on success, so front() exists.
    return std::move(made->front());
}

}  // namespace

std::expected<Column, std::string> add_column(Store& store, std::string_view label) {
    return create_column(store, label, false);
}

std::expected<Column, std::string> add_column_in_step(Store& store, std::string_view label) {
    return create_column(store, label, true);
}

std::expected<std::vector<Column>, std::string> add_columns(Store& store, const std::vector<std::string>& labels) {
    return create_columns(store, labels, false);
}

std::expected<std::vector<Column>, std::string> add_columns_in_step(Store& store,
                                                                    const std::vector<std::string>& labels) {
    return create_columns(store, labels, true);
}

std::expected<Column, std::string> rename_column(Store& store, std::int64_t id, std::string_view label) {
    // Passing the id lets a column change its spelling while its merge key stays the same.
    auto checked = check_column_label(store, label, id);
    if (!checked) return std::unexpected(checked.error());
    auto stmt = store.conn.cached("UPDATE columns SET label = ?1, merge_key = ?2 WHERE id = ?3");
    if (!stmt) return std::unexpected(describe_store_error(stmt.error()));
    if (auto r = stmt->bind_all(checked->first, checked->second, id).run(); !r)
        return std::unexpected(describe_store_error(r.error()));
    // An UPDATE that matches no row is no error in SQL; this lookup is what reports an unknown id.
    return find_column(store, id);
}

std::expected<void, std::string> reorder_columns(Store& store, const std::vector<std::int64_t>& ids) {
    auto tx = sql::Transaction::begin(store.conn);
    if (!tx) return std::unexpected(describe_store_error(tx.error()));
    // Positions start at 1: for ids 7, 3 column 7 gets 1 and column 3 gets 2. Columns left out of
    // the list keep their old position, so callers should pass all of them.
    for (std::size_t k = 0; k < ids.size(); ++k) {
        auto stmt = store.conn.cached("UPDATE columns SET position = ?1 WHERE id = ?2");
        if (!stmt) return std::unexpected(describe_store_error(stmt.error()));
        if (auto r = stmt->bind_all(static_cast<std::int64_t>(k + 1), ids[k]).run(); !r)
            return std::unexpected(describe_store_error(r.error()));
    }
    return or_store_error(tx->commit());
}

std::expected<void, std::string> delete_column(Store& store, std::int64_t id) {
    // An unknown id is refused here, before the triggers are touched.
    auto column = find_column(store, id);
    if (!column) return std::unexpected(column.error());
    // SQLite refuses to drop a column that a trigger still names, so the triggers have to go
    // first.
    if (auto r = store.conn.exec("DROP TRIGGER IF EXISTS temp.undo_ins; DROP TRIGGER IF EXISTS temp.undo_del; "
                                 "DROP TRIGGER IF EXISTS temp.undo_upd;");
        !r)
        return std::unexpected(describe_store_error(r.error()));
    const std::string cell = cell_column_name(id);
    // The lambda gathers every early return in one value, so that the triggers are installed again
    // below whether the deletion succeeded or not.
    std::expected<void, std::string> dropped = [&]() -> std::expected<void, std::string> {
        auto tx = sql::Transaction::begin(store.conn);
        if (!tx) return std::unexpected(describe_store_error(tx.error()));
        auto del = store.conn.prepare("DELETE FROM columns WHERE id = ?1");
        if (!del) return std::unexpected(describe_store_error(del.error()));
        if (auto r = del->bind(1, id).run(); !r) return std::unexpected(describe_store_error(r.error()));
        del = {};
        // Keeps the highest deleted id: after deleting 9 and then 5 it is still 9. The casts
        // matter because the values are text, and as text "9" would rank above "10".
        auto mark = store.conn.prepare(
            "INSERT INTO meta (key, value) VALUES ('last_column_id', ?1) ON CONFLICT(key) DO UPDATE SET value = "
            "CAST(MAX(CAST(value AS INTEGER), CAST(excluded.value AS INTEGER)) AS TEXT)");
        if (!mark) return std::unexpected(describe_store_error(mark.error()));
        if (auto r = mark->bind(1, std::to_string(id)).run(); !r) return std::unexpected(describe_store_error(r.error()));
        mark = {};
        if (auto r = store.conn.exec("ALTER TABLE recipients DROP COLUMN " + cell); !r)
            return std::unexpected(describe_store_error(r.error()));
        return or_store_error(tx->commit());
    }();
    auto reinstalled = install_undo_triggers(store);
    // The failed deletion is reported first, even if installing the triggers failed too.
    if (!dropped) return dropped;
    if (!reinstalled) return reinstalled;

    auto link = get_list_source(store);
    if (!link) return std::unexpected(link.error());
    if (*link) {
        auto& mapping = (*link)->mapping;
        // Only entries that point to this column go; get_if gives null for the other kinds of
        // target, and those stay.
        std::erase_if(mapping, [&](const MappingEntry& entry) {
            const auto* target = std::get_if<MappingColumn>(&entry.second);
            return target && target->id == id;
        });
        if (auto r = set_list_source(store, **link); !r) return r;
    }
    StoreMergeDocument functions(store);
    if (auto r = forget_column_in_functions(functions, id); !r) return r;
    // A sort on the dropped cell column would make the view query name a column that no longer
    // exists, so it is cleared and saved before refresh_view runs.
    if (store.view_spec.sort_by == cell) {
        store.view_spec.sort_by.reset();
        if (auto r = save_grid_settings(store); !r) return r;
    }
    return refresh_view(store);
}

// A width of 10 becomes 40, 5000 becomes 1200 and 300 stays as it is.
std::int64_t bound_column_width(std::int64_t width) { return std::clamp(width, kMinColumnWidth, kMaxColumnWidth); }

std::expected<void, std::string> set_column_width(Store& store, std::int64_t id, std::int64_t width) {
    auto stmt = store.conn.cached("UPDATE columns SET width = ?1 WHERE id = ?2");
    if (!stmt) return std::unexpected(describe_store_error(stmt.error()));
    return or_store_error(stmt->bind_all(bound_column_width(width), id).run());
}

}  // namespace plumet
