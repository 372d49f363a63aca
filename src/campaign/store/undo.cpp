#include "campaign/store/undo.h"

#include <algorithm>
#include <charconv>
#include <thread>
#include <utility>

#include "campaign/store/columns.h"
#include "campaign/store/state_table.h"
#include "campaign/store/view.h"
#include "common/text.h"
#include "i18n/i18n.h"

namespace plumet {

const char* const kUndoInsertTrigger =
    "CREATE TEMP TRIGGER IF NOT EXISTS undo_ins AFTER INSERT ON main.recipients BEGIN INSERT INTO undolog (sql) "
    "VALUES ('DELETE FROM recipients WHERE id=' || new.id); END;";

namespace {

constexpr std::string_view kInsertedRangePrefix = "DELETE FROM recipients WHERE id BETWEEN ";

// The rows an undo entry changes: those of a range of inserted ids, else one.
std::int64_t entry_rows(std::string_view entry) {
    if (!entry.starts_with(kInsertedRangePrefix)) return 1;
    entry.remove_prefix(kInsertedRangePrefix.size());
    std::int64_t first = 0, last = 0;
    const char* end = entry.data() + entry.size();
    auto [p, ec] = std::from_chars(entry.data(), end, first);
    constexpr std::string_view kAnd = " AND ";
    if (ec != std::errc() || std::string_view(p, static_cast<std::size_t>(end - p)).substr(0, kAnd.size()) != kAnd)
        return 1;
    if (std::from_chars(p + kAnd.size(), end, last).ec != std::errc() || last < first) return 1;
    return last - first + 1;
}

std::expected<void, std::string> create_undo_triggers(Store& store, bool keep_history) {
    auto& conn = store.conn;
    if (auto r = conn.exec("DROP TRIGGER IF EXISTS temp.undo_ins; DROP TRIGGER IF EXISTS temp.undo_del; "
                           "DROP TRIGGER IF EXISTS temp.undo_upd;");
        !r)
        return std::unexpected(describe_store_error(r.error()));

    std::vector<std::string> names;
    {
        auto stmt = conn.prepare("SELECT name FROM pragma_table_info('recipients') ORDER BY cid");
        if (!stmt) return std::unexpected(describe_store_error(stmt.error()));
        for (;;) {
            auto row = stmt->step();
            if (!row) return std::unexpected(describe_store_error(row.error()));
            if (!*row) break;
            names.push_back(stmt->text(0));
        }
    }
    for (const auto& name : names)
        if (!is_recipient_column_name(name))
            return std::unexpected(build_message("Colonne inattendue dans la liste : « {bad} ».", {{"bad", name}}));

    // The expressions over every column are balanced trees: their depth stays far below the engine's limit
    // whatever the number of columns.
    std::vector<std::string> cols, vals, when, set;
    for (const auto& n : names) {
        cols.push_back(n);
        vals.push_back("quote(old." + n + ")");
        if (n == "id" || n == "block_reason" || n == "block_seen_at") continue;
        when.push_back("old." + n + " IS NOT new." + n);
        set.push_back("CASE WHEN old." + n + " IS NOT new." + n + " THEN '," + n + "=' || quote(old." + n +
                      ") ELSE '' END");
    }
    std::string batch =
        "CREATE TEMP TABLE IF NOT EXISTS undolog (seq INTEGER PRIMARY KEY AUTOINCREMENT, sql TEXT NOT NULL);\n"
        "CREATE TEMP TABLE IF NOT EXISTS undo_quiet (on_hold INTEGER NOT NULL);\n";
    if (!keep_history) batch += "DELETE FROM undolog;\n";

    batch += kUndoInsertTrigger;
    batch += "\nCREATE TEMP TRIGGER undo_del BEFORE DELETE ON main.recipients BEGIN INSERT INTO undolog (sql) VALUES "
             "('INSERT INTO recipients (" +
             join(cols, ",") + ") VALUES (' || " + sql::balanced_join(vals, " || ',' || ") + " || ')'); END;\n";
    // The hold first: an update made while the logging is held (the marks of a sending, thousands of rows at a
    // time) then skips the comparison of every column.
    batch += "CREATE TEMP TRIGGER undo_upd AFTER UPDATE ON main.recipients WHEN NOT EXISTS (SELECT 1 FROM "
             "temp.undo_quiet) AND (" +
             sql::balanced_join(when, " OR ") + ")" +
             " BEGIN INSERT INTO undolog (sql) VALUES ('UPDATE recipients SET ' || substr(" + sql::balanced_join(set, " || ") +
             ", 2) || ' WHERE id=' || old.id); END;";
    if (auto r = conn.exec(batch); !r) return std::unexpected(describe_store_error(r.error()));
    if (keep_history) return {};

    store.undo_steps.clear();
    store.redo_steps.clear();
    store.pending_created_columns.clear();
    store.saved_position.reset();
    auto mark = current_undo_mark(store);
    if (!mark) return std::unexpected(mark.error());
    store.undo_mark = *mark;
    return {};
}

constexpr std::string_view kDropUndoTriggers =
    "DROP TRIGGER IF EXISTS temp.undo_ins; DROP TRIGGER IF EXISTS temp.undo_del; DROP TRIGGER IF EXISTS "
    "temp.undo_upd;";

// The columns a step created put back in the list, as they were, with their empty cell columns; the undo
// triggers then cover them.
std::expected<void, std::string> restore_columns(Store& store, const std::vector<Column>& columns) {
    if (columns.empty()) return {};
    if (auto r = store.conn.exec(kDropUndoTriggers); !r) return std::unexpected(describe_store_error(r.error()));
    for (const Column& c : columns) {
        if (auto r = store.conn.exec("ALTER TABLE recipients ADD COLUMN " + cell_column_name(c.id) + " TEXT"); !r)
            return std::unexpected(describe_store_error(r.error()));
        auto insert = store.conn.prepare(
            "INSERT INTO columns (id, label, merge_key, position, width) VALUES (?1, ?2, ?3, ?4, ?5)");
        if (!insert) return std::unexpected(describe_store_error(insert.error()));
        if (auto r = insert->bind_all(c.id, c.label, c.merge_key, c.position, c.width).run(); !r)
            return std::unexpected(describe_store_error(r.error()));
    }
    return refresh_undo_triggers(store);
}

// The columns a step created taken out of the list with their cell columns, empty once the step's rows went;
// their ids are never given again.
std::expected<void, std::string> remove_columns(Store& store, const std::vector<Column>& columns) {
    if (columns.empty()) return {};
    if (auto r = store.conn.exec(kDropUndoTriggers); !r) return std::unexpected(describe_store_error(r.error()));
    for (const Column& c : columns) {
        auto del = store.conn.prepare("DELETE FROM columns WHERE id = ?1");
        if (!del) return std::unexpected(describe_store_error(del.error()));
        if (auto r = del->bind(1, c.id).run(); !r) return std::unexpected(describe_store_error(r.error()));
        del = {};
        auto mark = store.conn.prepare(
            "INSERT INTO meta (key, value) VALUES ('last_column_id', ?1) ON CONFLICT(key) DO UPDATE SET value = "
            "CAST(MAX(CAST(value AS INTEGER), CAST(excluded.value AS INTEGER)) AS TEXT)");
        if (!mark) return std::unexpected(describe_store_error(mark.error()));
        if (auto r = mark->bind(1, std::to_string(c.id)).run(); !r) return std::unexpected(describe_store_error(r.error()));
        mark = {};
        if (auto r = store.conn.exec("ALTER TABLE recipients DROP COLUMN " + cell_column_name(c.id)); !r)
            return std::unexpected(describe_store_error(r.error()));
    }
    return refresh_undo_triggers(store);
}

}  // namespace

std::string inserted_range_entry(std::int64_t first, std::int64_t last) {
    return std::string(kInsertedRangePrefix) + std::to_string(first) + " AND " + std::to_string(last);
}

std::expected<void, std::string> install_undo_triggers(Store& store) { return create_undo_triggers(store, false); }

std::expected<void, std::string> refresh_undo_triggers(Store& store) { return create_undo_triggers(store, true); }

std::expected<void, std::string> without_update_logging(Store& store,
                                                        const std::function<std::expected<void, std::string>()>& change) {
    sql::Connection& conn = store.conn;
    auto tx = sql::Transaction::begin(conn);
    if (!tx) return std::unexpected(describe_store_error(tx.error()));
    // The update trigger logs nothing while the quiet table holds a row (inside this transaction only).
    if (auto r = conn.exec("INSERT INTO temp.undo_quiet (on_hold) VALUES (1)"); !r)
        return std::unexpected(describe_store_error(r.error()));
    auto changed = change();
    if (auto r = conn.exec("DELETE FROM temp.undo_quiet"); !r && changed)
        changed = std::unexpected(describe_store_error(r.error()));
    if (!changed) return changed;
    if (auto r = tx->commit(); !r) return std::unexpected(describe_store_error(r.error()));
    return {};
}

std::expected<std::int64_t, std::string> current_undo_mark(Store& store) {
    auto stmt = store.conn.cached("SELECT COALESCE(MAX(seq), 0) FROM temp.undolog");
    if (!stmt) return std::unexpected(describe_store_error(stmt.error()));
    auto row = stmt->step();
    if (!row) return std::unexpected(describe_store_error(row.error()));
    return stmt->int64(0);
}

std::expected<void, std::string> trim_undo_log(Store& store, const std::vector<UndoStep>& steps) {
    for (const UndoStep& step : steps) {
        auto stmt = store.conn.cached("DELETE FROM temp.undolog WHERE seq > ?1 AND seq <= ?2");
        if (!stmt) return std::unexpected(describe_store_error(stmt.error()));
        if (auto r = stmt->bind_all(step.from_seq, step.to_seq).run(); !r)
            return std::unexpected(describe_store_error(r.error()));
    }
    return {};
}

void set_pending_undo_label(Store& store, std::string label) {
    const std::thread::id self = std::this_thread::get_id();
    std::erase_if(store.pending_undo_labels, [&](const PendingUndoLabel& p) { return p.owner == self; });
    store.pending_undo_labels.push_back(PendingUndoLabel{std::move(label), self});
}

namespace {

// Takes the calling thread's pending label out; else a copy of the latest one of another thread.
std::optional<std::string> take_pending_label(Store& store) {
    auto& pending = store.pending_undo_labels;
    const std::thread::id self = std::this_thread::get_id();
    auto own = std::find_if(pending.begin(), pending.end(), [&](const PendingUndoLabel& p) { return p.owner == self; });
    if (own != pending.end()) {
        std::string label = std::move(own->label);
        pending.erase(own);
        return label;
    }
    if (pending.empty()) return std::nullopt;
    return pending.back().label;
}

}  // namespace

std::expected<void, std::string> record_undo_step(Store& store) {
    auto c = current_undo_mark(store);
    if (!c) return std::unexpected(c.error());
    std::optional<std::string> label = take_pending_label(store);
    std::vector<Column> created = std::exchange(store.pending_created_columns, {});
    if (*c <= store.undo_mark && (created.empty() || !label)) return {};

    if (!label) {
        if (auto r = store.conn.exec("DELETE FROM temp.undolog"); !r)
            return std::unexpected(describe_store_error(r.error()));
        store.undo_steps.clear();
        store.redo_steps.clear();
        store.saved_position.reset();
    } else {
        std::vector<UndoStep> discarded = std::move(store.redo_steps);
        store.redo_steps.clear();
        if (auto r = trim_undo_log(store, discarded); !r) return r;
        if (store.saved_position && *store.saved_position > store.undo_steps.size()) store.saved_position.reset();
        const bool full = store.undo_steps.size() >= kMaxUndoSteps;
        store.undo_steps.push_back(UndoStep{std::move(*label), store.undo_mark, *c, std::move(created)});
        if (full) {
            const UndoStep oldest = store.undo_steps.front();
            store.undo_steps.erase(store.undo_steps.begin());
            if (auto r = trim_undo_log(store, {oldest}); !r) return r;
            if (store.saved_position) {
                if (*store.saved_position == 0) store.saved_position.reset();
                else --*store.saved_position;
            }
        }
    }
    auto fresh = current_undo_mark(store);
    if (!fresh) return std::unexpected(fresh.error());
    store.undo_mark = std::max(*c, *fresh);
    return {};
}

std::expected<std::optional<std::string>, std::string> replay_undo_log(Store& store, bool redo) {
    if (auto r = record_undo_step(store); !r) return std::unexpected(r.error());
    auto& from = redo ? store.redo_steps : store.undo_steps;
    auto& to = redo ? store.undo_steps : store.redo_steps;
    if (from.empty()) return std::optional<std::string>{};
    const UndoStep step = from.back();
    from.pop_back();

    std::vector<std::string> statements;
    {
        auto stmt = store.conn.prepare("SELECT sql FROM temp.undolog WHERE seq > ?1 AND seq <= ?2 ORDER BY seq DESC");
        if (!stmt) return std::unexpected(describe_store_error(stmt.error()));
        stmt->bind_all(step.from_seq, step.to_seq);
        for (;;) {
            auto row = stmt->step();
            if (!row) return std::unexpected(describe_store_error(row.error()));
            if (!*row) break;
            statements.push_back(stmt->text(0));
        }
    }
    auto k = current_undo_mark(store);
    if (!k) return std::unexpected(k.error());
    {
        auto tx = sql::Transaction::begin(store.conn);
        if (!tx) return std::unexpected(describe_store_error(tx.error()));
        auto del = store.conn.prepare("DELETE FROM temp.undolog WHERE seq > ?1 AND seq <= ?2");
        if (!del) return std::unexpected(describe_store_error(del.error()));
        if (auto r = del->bind_all(step.from_seq, step.to_seq).run(); !r)
            return std::unexpected(describe_store_error(r.error()));
        // A large step's rows are given their states again in one pass after it, rather than one by one.
        std::int64_t rows = 0;
        for (const auto& statement : statements) rows += entry_rows(statement);
        auto suspended = suspend_state_keeping_for(store, rows);
        if (!suspended) return std::unexpected(suspended.error());
        // The step's new columns exist before its rows come back, and go after its rows went.
        if (redo)
            if (auto r = restore_columns(store, step.created_columns); !r) return std::unexpected(r.error());
        for (const auto& statement : statements)
            if (auto r = store.conn.exec(statement); !r) return std::unexpected(describe_store_error(r.error()));
        if (!redo)
            if (auto r = remove_columns(store, step.created_columns); !r) return std::unexpected(r.error());
        if (*suspended)
            if (auto r = refill_state_table(store); !r) return std::unexpected(r.error());
        if (auto r = tx->commit(); !r) return std::unexpected(describe_store_error(r.error()));
    }
    auto t = current_undo_mark(store);
    if (!t) return std::unexpected(t.error());
    to.push_back(UndoStep{step.label, *k, *t, step.created_columns});
    store.undo_mark = *t;
    if (store.saved_position && *store.saved_position == store.undo_steps.size()) mark_saved(store);
    if (auto r = refresh_view(store); !r) return std::unexpected(r.error());
    return std::optional<std::string>(step.label);
}

}  // namespace plumet
