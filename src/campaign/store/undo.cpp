#include "campaign/store/undo.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <string_view>
#include <span>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "campaign/store/columns.h"
#include "campaign/store/state_table.h"
#include "campaign/store/view.h"
#include "common/text.h"
#include "i18n/i18n.h"

namespace plumet {
namespace {

// The entries of steps fallen off the history that may wait before they are deleted.
constexpr std::int64_t kUndoTrimBatch = 2048;

}  // namespace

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

// The name under which the connection knows the native writer of an update's undo entry.
constexpr std::string_view kUpdateEntryFunction = "plumet_undo_update_entry";
// The most columns that one call of it writes (an argument for each and a mask for each 62 of them, beside the
// row and the names: within the engine's limit of 127 arguments).
constexpr std::size_t kMostEntryColumns = 120;

// The name of the native quote() of the undo entries (see append_quoted), NULL for a real number.
constexpr std::string_view kQuoteFunction = "plumet_undo_quote";

// The expression that writes the value of `expr` into an undo entry: natively, else through quote() itself.
std::string quoted(const std::string& expr) {
    return "COALESCE(" + std::string(kQuoteFunction) + "(" + expr + "), quote(" + expr + "))";
}

// Appends a value as quote() writes it, except a text holding a NUL byte, which quote() would cut there: that one
// as CAST(X'…' AS TEXT), which gives it back whole (an entry of that form is run as it stands); false for a real
// number, whose written form only quote() itself gives exactly.
bool append_quoted(std::string& out, sqlite3_value* value) {
    switch (sqlite3_value_type(value)) {
        case SQLITE_NULL: out += "NULL"; return true;
        case SQLITE_INTEGER: {
            char digits[24];
            auto [end, ec] = std::to_chars(std::begin(digits), std::end(digits), sqlite3_value_int64(value));
            out.append(digits, end);
            return true;
        }
        case SQLITE_TEXT: {
            const char* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
            if (!text) return false;
            const std::string_view bytes(text, static_cast<std::size_t>(sqlite3_value_bytes(value)));
            if (bytes.find('\0') != std::string_view::npos) {
                static constexpr char kHex[] = "0123456789ABCDEF";
                out += "CAST(X'";
                for (const char c : bytes) {
                    out += kHex[static_cast<unsigned char>(c) >> 4];
                    out += kHex[static_cast<unsigned char>(c) & 15];
                }
                out += "' AS TEXT)";
                return true;
            }
            out += '\'';
            for (const char c : bytes) {
                if (c == '\'') out += '\'';
                out += c;
            }
            out += '\'';
            return true;
        }
        case SQLITE_BLOB: {
            static constexpr char kHex[] = "0123456789ABCDEF";
            const auto* bytes = static_cast<const unsigned char*>(sqlite3_value_blob(value));
            const int size = sqlite3_value_bytes(value);
            out += "X'";
            for (int i = 0; i < size; ++i) {
                out += kHex[bytes[i] >> 4];
                out += kHex[bytes[i] & 15];
            }
            out += '\'';
            return true;
        }
        default: return false;
    }
}

// The bits of one word of the masks of changed columns (see update_entry_function and run_merged_updates).
constexpr std::size_t kFlagBits = 62;

// plumet_undo_update_entry(id, names, mask1, ..., maskW, old1, old2, ...): the entry that the update trigger
// writes for a change of row `id`, "UPDATE recipients SET {name}={old},... WHERE id={id}", with the columns of
// `names` (comma-separated) whose bit is set in the masks (the i-th name's is bit i % 62 of mask i / 62 + 1),
// each with its value before as quote() writes it. NULL when such a value is a real number: the caller then
// writes the entry through quote() itself.
void update_entry_function(sqlite3_context* context, int argc, sqlite3_value** argv) {
    using Names = std::vector<std::string>;
    // The names are the same text for every row of a statement: split once.
    auto* names = static_cast<Names*>(sqlite3_get_auxdata(context, 1));
    if (!names) {
        const char* list = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
        auto* split = new Names;
        for (std::string_view rest = list ? list : "";;) {
            const std::size_t comma = rest.find(',');
            split->emplace_back(rest.substr(0, comma));
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
        sqlite3_set_auxdata(context, 1, split, [](void* p) { delete static_cast<Names*>(p); });
        names = static_cast<Names*>(sqlite3_get_auxdata(context, 1));
        if (!names) {
            sqlite3_result_error_nomem(context);
            return;
        }
    }
    const std::size_t count = names->size(), words = (count + kFlagBits - 1) / kFlagBits;
    if (static_cast<std::size_t>(argc) != 2 + words + count) {
        sqlite3_result_error(context, "plumet_undo_update_entry: wrong number of arguments", -1);
        return;
    }
    // One buffer for every call of the thread, its room kept from one row to the next.
    thread_local std::string entry;
    entry.assign("UPDATE recipients SET ");
    bool first = true;
    for (std::size_t w = 0; w < words; ++w) {
        auto mask = static_cast<std::uint64_t>(sqlite3_value_int64(argv[2 + w]));
        for (; mask != 0; mask &= mask - 1) {
            const std::size_t i = w * kFlagBits + static_cast<std::size_t>(std::countr_zero(mask));
            if (i >= count) break;
            if (!first) entry += ',';
            first = false;
            entry += (*names)[i];
            entry += '=';
            if (!append_quoted(entry, argv[2 + words + i])) {
                sqlite3_result_null(context);
                return;
            }
        }
    }
    if (first) {
        sqlite3_result_null(context);
        return;
    }
    entry += " WHERE id=";
    if (!append_quoted(entry, argv[0])) {
        sqlite3_result_null(context);
        return;
    }
    sqlite3_result_text64(context, entry.data(), entry.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// plumet_undo_quote(value): the value as append_quoted writes it, NULL for a real number.
void quote_function(sqlite3_context* context, int, sqlite3_value** argv) {
    thread_local std::string out;
    out.clear();
    if (!append_quoted(out, argv[0])) {
        sqlite3_result_null(context);
        return;
    }
    sqlite3_result_text64(context, out.data(), out.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// The native writers of the undo entries, which the connection's temporary triggers call.
std::expected<void, std::string> register_undo_functions(sql::Connection& conn) {
    for (const auto& [name, arguments, function] :
         {std::tuple{kUpdateEntryFunction, -1, &update_entry_function}, std::tuple{kQuoteFunction, 1, &quote_function}}) {
        const int rc = sqlite3_create_function_v2(conn.handle(), std::string(name).c_str(), arguments,
                                                  SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY, nullptr,
                                                  function, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK)
            return std::unexpected(describe_store_error(sql::Error{sqlite3_errmsg(conn.handle()), rc}));
    }
    return {};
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
        vals.push_back(quoted("old." + n));
        if (n == "id" || n == "block_reason" || n == "block_seen_at") continue;
        when.push_back("old." + n + " IS NOT new." + n);
        set.push_back("CASE WHEN old." + n + " IS NOT new." + n + " THEN '," + n + "=' || " + quoted("old." + n) +
                      " ELSE '' END");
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
    if (auto r = register_undo_functions(conn); !r) return r;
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

// One value of an undo entry as quote() wrote it: NULL, an integer, a text or a blob.
struct EntryValue {
    enum class Kind { null, integer, text, blob } kind = Kind::null;
    std::int64_t integer = 0;
    std::string_view within;  // a text as the entry holds it, when it has no quote
    std::string decoded;      // else the text, or the blob's bytes
    bool is_decoded = false;
    std::string_view bytes() const { return is_decoded ? std::string_view(decoded) : within; }
};

// An undo entry of one of the forms the triggers and the bulk insertions write, read apart: its form (the
// statement with a parameter for each value: the entries of one form share one prepared statement, instead of
// one compilation of the statement and of the list's triggers each) and its values in order. The names are
// those of the entry's text, which outlives it.
struct ParsedEntry {
    enum class Kind { range, delete_one, insert, update } kind = Kind::range;
    std::vector<EntryValue> values;
    std::string_view columns;              // the column list of an insertion, as the entry writes it
    std::vector<std::string_view> names;  // the columns of an update, in its order
    std::optional<std::int64_t> id;        // the row of a deletion by id, an insertion or an update
};

// The statement of an entry's form.
std::string entry_form(const ParsedEntry& entry) {
    std::string form;
    switch (entry.kind) {
        case ParsedEntry::Kind::range: return std::string(kInsertedRangePrefix) + "?1 AND ?2";
        case ParsedEntry::Kind::delete_one: return "DELETE FROM recipients WHERE id=?1";
        case ParsedEntry::Kind::insert:
            form = "INSERT INTO recipients (" + std::string(entry.columns) + ") VALUES (";
            for (std::size_t i = 0; i < entry.values.size(); ++i) form += (i ? ",?" : "?") + std::to_string(i + 1);
            return form + ")";
        case ParsedEntry::Kind::update:
            form = "UPDATE recipients SET ";
            for (std::size_t i = 0; i < entry.names.size(); ++i)
                form += (i ? "," : "") + std::string(entry.names[i]) + "=?" + std::to_string(i + 1);
            return form + " WHERE id=?" + std::to_string(entry.names.size() + 1);
    }
    return form;
}

// Reads a value at the start of `s` and moves past it; false for anything else than NULL, an integer, a text
// or a blob (a real number, say: such an entry is run as it stands, so that its value stays exact).
bool read_value(std::string_view& s, EntryValue& value) {
    value = EntryValue{};
    if (s.starts_with("NULL")) {
        s.remove_prefix(4);
        return true;
    }
    if (s.starts_with('\'')) {
        value.kind = EntryValue::Kind::text;
        // Up to the first quote that no other follows; each pair of quotes before it stands for one.
        std::size_t end = 1;
        for (;; end += 2) {
            end = s.find('\'', end);
            if (end == std::string_view::npos) return false;
            if (end + 1 >= s.size() || s[end + 1] != '\'') break;
            value.is_decoded = true;
        }
        const std::string_view text = s.substr(1, end - 1);
        if (value.is_decoded) {
            value.decoded.reserve(text.size());
            for (std::size_t i = 0; i < text.size(); ++i) {
                value.decoded.push_back(text[i]);
                if (text[i] == '\'') ++i;
            }
        } else {
            value.within = text;
        }
        s.remove_prefix(end + 1);
        return true;
    }
    if (s.starts_with("X'")) {
        const std::size_t end = s.find('\'', 2);
        if (end == std::string_view::npos || (end - 2) % 2 != 0) return false;
        value.kind = EntryValue::Kind::blob;
        value.is_decoded = true;
        for (std::size_t i = 2; i < end; i += 2) {
            unsigned byte = 0;
            if (std::from_chars(s.data() + i, s.data() + i + 2, byte, 16).ptr != s.data() + i + 2) return false;
            value.decoded.push_back(static_cast<char>(byte));
        }
        s.remove_prefix(end + 1);
        return true;
    }
    value.kind = EntryValue::Kind::integer;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), value.integer);
    if (ec != std::errc() || p == s.data()) return false;
    s.remove_prefix(static_cast<std::size_t>(p - s.data()));
    // A real number ("1.5", "1.0e+20") begins as an integer.
    return s.empty() || s.front() == ',' || s.front() == ')' || s.front() == ' ';
}

// The id that ends an entry.
bool read_last_id(std::string_view s, ParsedEntry& entry) {
    EntryValue& id = entry.values.emplace_back();
    return read_value(s, id) && id.kind == EntryValue::Kind::integer && s.empty();
}

// A column name of the list followed by `end`.
bool read_column(std::string_view& s, char end, std::string_view& name) {
    const std::size_t at = s.find(end);
    if (at == std::string_view::npos) return false;
    name = s.substr(0, at);
    s.remove_prefix(at + 1);
    return is_recipient_column_name(name);
}

// Reads `s` into `entry`, whose values and names keep their room from one entry to the next.
bool parse_entry(std::string_view s, ParsedEntry& entry) {
    entry.kind = ParsedEntry::Kind::range;
    entry.values.clear();
    entry.columns = {};
    entry.names.clear();
    entry.id.reset();
    if (s.starts_with(kInsertedRangePrefix)) {
        s.remove_prefix(kInsertedRangePrefix.size());
        EntryValue& first = entry.values.emplace_back();
        if (!read_value(s, first) || first.kind != EntryValue::Kind::integer || !s.starts_with(" AND ")) return false;
        s.remove_prefix(5);
        return read_last_id(s, entry);
    }
    if (constexpr std::string_view kDelete = "DELETE FROM recipients WHERE id="; s.starts_with(kDelete)) {
        entry.kind = ParsedEntry::Kind::delete_one;
        if (!read_last_id(s.substr(kDelete.size()), entry)) return false;
        entry.id = entry.values.front().integer;
        return true;
    }
    if (constexpr std::string_view kInsert = "INSERT INTO recipients ("; s.starts_with(kInsert)) {
        s.remove_prefix(kInsert.size());
        const std::size_t close = s.find(") VALUES (");
        if (close == std::string_view::npos) return false;
        std::string_view names = s.substr(0, close);
        s.remove_prefix(close + 10);
        std::size_t count = 0;
        std::optional<std::size_t> id_at;
        for (std::string_view rest = names;;) {
            const std::size_t comma = rest.find(',');
            if (!is_recipient_column_name(rest.substr(0, comma))) return false;
            if (rest.substr(0, comma) == "id") id_at = count;
            ++count;
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
        for (std::size_t i = 0; i < count; ++i) {
            EntryValue& value = entry.values.emplace_back();
            if (!read_value(s, value) || s.empty() || s.front() != (i + 1 < count ? ',' : ')')) return false;
            s.remove_prefix(1);
        }
        entry.kind = ParsedEntry::Kind::insert;
        entry.columns = names;
        if (id_at && entry.values[*id_at].kind == EntryValue::Kind::integer) entry.id = entry.values[*id_at].integer;
        return s.empty();
    }
    if (constexpr std::string_view kUpdate = "UPDATE recipients SET "; s.starts_with(kUpdate)) {
        s.remove_prefix(kUpdate.size());
        entry.kind = ParsedEntry::Kind::update;
        constexpr std::string_view kWhere = " WHERE id=";
        for (;;) {
            std::string_view name;
            if (!read_column(s, '=', name) || !read_value(s, entry.values.emplace_back())) return false;
            entry.names.push_back(name);
            if (s.starts_with(',')) {
                s.remove_prefix(1);
                continue;
            }
            if (!s.starts_with(kWhere)) return false;
            if (!read_last_id(s.substr(kWhere.size()), entry)) return false;
            entry.id = entry.values.back().integer;
            return true;
        }
    }
    return false;
}

// Whether an update entry changes a column that the kept states follow.
bool moves_kept_states(const ParsedEntry& update) {
    return std::any_of(update.names.begin(), update.names.end(), kept_states_follow);
}

void bind_value(sqlite3_stmt* stmt, int index, const EntryValue& v) {
    switch (v.kind) {
        case EntryValue::Kind::null: sqlite3_bind_null(stmt, index); break;
        case EntryValue::Kind::integer: sqlite3_bind_int64(stmt, index, v.integer); break;
        case EntryValue::Kind::text:
            sqlite3_bind_text64(stmt, index, v.bytes().data(), v.bytes().size(), SQLITE_STATIC, SQLITE_UTF8);
            break;
        case EntryValue::Kind::blob:
            sqlite3_bind_blob64(stmt, index, v.bytes().data(), v.bytes().size(), SQLITE_STATIC);
            break;
    }
}

void bind_values(sqlite3_stmt* stmt, const std::vector<EntryValue>& values) {
    for (std::size_t i = 0; i < values.size(); ++i) bind_value(stmt, static_cast<int>(i + 1), values[i]);
}

// The statements of the replay, each prepared once.
class ReplayStatements {
public:
    explicit ReplayStatements(sql::Connection& conn) : conn_(conn) {}
    std::expected<sql::Statement*, std::string> get(const std::string& sql) {
        auto it = statements_.find(sql);
        if (it == statements_.end()) {
            auto stmt = conn_.prepare(sql);
            if (!stmt) return std::unexpected(describe_store_error(stmt.error()));
            it = statements_.emplace(sql, std::move(*stmt)).first;
        }
        return &it->second;
    }
    // Runs `sql` with the values bound.
    std::expected<void, std::string> run(const std::string& sql, const std::vector<EntryValue>& values) {
        auto stmt = get(sql);
        if (!stmt) return std::unexpected(stmt.error());
        bind_values((*stmt)->handle(), values);
        auto r = (*stmt)->run();
        sqlite3_clear_bindings((*stmt)->handle());
        if (!r) return std::unexpected(describe_store_error(r.error()));
        return {};
    }

    // Runs a statement whose values the caller bound, and clears them.
    std::expected<void, std::string> run_bound(sql::Statement& stmt) {
        auto r = stmt.run();
        sqlite3_clear_bindings(stmt.handle());
        if (!r) return std::unexpected(describe_store_error(r.error()));
        return {};
    }
    // The place of each column of the recipients in the list's order, read once.
    std::expected<const std::unordered_map<std::string, std::size_t>*, std::string> places() {
        if (!places_) {
            auto stmt = get("SELECT name FROM pragma_table_info('recipients') ORDER BY cid");
            if (!stmt) return std::unexpected(stmt.error());
            std::unordered_map<std::string, std::size_t> places;
            for (;;) {
                auto row = (*stmt)->step();
                if (!row) return std::unexpected(describe_store_error(row.error()));
                if (!*row) break;
                places.emplace((*stmt)->text(0), places.size());
            }
            (*stmt)->reset();
            places_ = std::move(places);
        }
        return &*places_;
    }

    // The update trigger taken away, for large merged updates (which write their entries themselves): it stays
    // away from one to the next, so that the schema, and with it every statement of the replay, changes once
    // for a run of them rather than twice for each; put back before anything else runs, and at the end. A
    // failure rolls the whole replay back, the trigger with it.
    std::expected<void, std::string> take_update_trigger_away() {
        if (update_trigger_) return {};
        auto stmt = get("SELECT sql FROM temp.sqlite_master WHERE type = 'trigger' AND name = 'undo_upd'");
        if (!stmt) return std::unexpected(stmt.error());
        auto row = (*stmt)->step();
        if (!row) return std::unexpected(describe_store_error(row.error()));
        // The schema keeps the definition without the word that makes it temporary.
        constexpr std::string_view kKept = "CREATE TRIGGER ";
        std::string trigger;
        if (*row && (*stmt)->text(0).starts_with(kKept))
            trigger = "CREATE TEMP TRIGGER " + (*stmt)->text(0).substr(kKept.size());
        (*stmt)->reset();
        if (trigger.empty()) return {};
        if (auto r = conn_.exec("DROP TRIGGER temp.undo_upd"); !r)
            return std::unexpected(describe_store_error(r.error()));
        update_trigger_ = std::move(trigger);
        return {};
    }
    std::expected<void, std::string> put_update_trigger_back() {
        if (!update_trigger_) return {};
        if (auto r = conn_.exec(*update_trigger_); !r) return std::unexpected(describe_store_error(r.error()));
        update_trigger_.reset();
        return {};
    }
    bool update_trigger_away() const { return update_trigger_.has_value(); }

private:
    sql::Connection& conn_;
    std::unordered_map<std::string, sql::Statement> statements_;
    std::optional<std::unordered_map<std::string, std::size_t>> places_;
    std::optional<std::string> update_trigger_;  // the definition of the update trigger while it is away
};

// The most entries one statement makes at once (what is held of them in memory meanwhile).
constexpr std::size_t kBatchEntries = 10'000;

// Deletions or insertions of one form, each of a row that none of the others names, made by one statement over
// their rows set aside in a temporary table: the list's triggers run for every row as they would row by row, and
// one statement in place of one for each row spares the statement journal of each. Insertions keep their order;
// the deletions of distinct rows can go in any order.
std::expected<void, std::string> run_group(Store& store, ReplayStatements& statements,
                                           const std::vector<const ParsedEntry*>& group) {
    const ParsedEntry& first = *group.front();
    if (group.size() == 1) return statements.run(entry_form(first), first.values);
    std::string table, create, fill, apply, insert_log;
    if (first.kind == ParsedEntry::Kind::delete_one) {
        table = "temp.undo_replay_ids";
        create = "CREATE TEMP TABLE IF NOT EXISTS undo_replay_ids (id INTEGER PRIMARY KEY)";
        fill = "INSERT INTO temp.undo_replay_ids (id) VALUES (?1)";
        apply = "DELETE FROM main.recipients WHERE id IN (SELECT id FROM temp.undo_replay_ids)";
    } else {
        const std::size_t n = first.values.size();
        table = "temp.undo_replay_rows" + std::to_string(n);
        std::string values, params;
        for (std::size_t i = 1; i <= n; ++i) {
            values += (i > 1 ? ",v" : "v") + std::to_string(i);
            params += (i > 1 ? ",?" : "?") + std::to_string(i);
        }
        // Columns without a type: each value stays as the entry gave it until the list's columns take it.
        create = "CREATE TEMP TABLE IF NOT EXISTS undo_replay_rows" + std::to_string(n) + " (seq INTEGER PRIMARY KEY, " +
                 values + ")";
        fill = "INSERT INTO " + table + " (" + values + ") VALUES (" + params + ")";
        apply = "INSERT INTO main.recipients (" + std::string(first.columns) + ") SELECT " + values + " FROM " + table +
                " ORDER BY seq";
        // What the insertion trigger would log of each row, in the order of the rows, written for all of them at
        // once while the trigger is away (every batched insertion names its row's id).
        std::size_t id_at = 0;
        for (std::string_view names = first.columns; !names.starts_with("id,") && names != "id"; ++id_at)
            names.remove_prefix(names.find(',') + 1);
        insert_log = "INSERT INTO temp.undolog (sql) SELECT 'DELETE FROM recipients WHERE id=' || v" +
                     std::to_string(id_at + 1) + " FROM " + table + " ORDER BY seq";
    }
    if (auto r = store.conn.exec(create); !r) return std::unexpected(describe_store_error(r.error()));
    {
        auto stmt = statements.get(fill);
        if (!stmt) return std::unexpected(stmt.error());
        for (const ParsedEntry* entry : group) {
            bind_values((*stmt)->handle(), entry->values);
            if (auto r = statements.run_bound(**stmt); !r) return r;
        }
    }
    // The statements of a form are prepared once for the whole replay, not once for each batch.
    if (!insert_log.empty()) {
        auto trigger = statements.get("SELECT EXISTS (SELECT 1 FROM temp.sqlite_master WHERE type = 'trigger' AND name = "
                                      "'undo_ins')");
        if (!trigger) return std::unexpected(trigger.error());
        auto row = (*trigger)->step();
        if (!row) return std::unexpected(describe_store_error(row.error()));
        const bool logging = *row && (*trigger)->int64(0) != 0;
        (*trigger)->reset();
        if (logging)
            if (auto r = store.conn.exec("DROP TRIGGER temp.undo_ins"); !r)
                return std::unexpected(describe_store_error(r.error()));
        if (auto r = statements.run(apply, {}); !r) return r;
        if (logging) {
            if (auto r = statements.run(insert_log, {}); !r) return r;
            if (auto r = store.conn.exec(kUndoInsertTrigger); !r) return std::unexpected(describe_store_error(r.error()));
        }
        return statements.run("DELETE FROM " + table, {});
    }
    if (auto r = statements.run(apply, {}); !r) return r;
    return statements.run("DELETE FROM " + table, {});
}

// Whether the update trigger logs a change of this column.
bool logged_column(std::string_view name) { return name != "id" && name != "block_reason" && name != "block_seen_at"; }

// The most updates of one row that are merged at once, and the most columns of the table that holds them.
constexpr std::size_t kMostMergedUpdates = 8;
constexpr std::size_t kMostMergedColumns = 1900;
// The fewest rows of a merged update that are written with the update trigger away.
constexpr std::size_t kLeastRowsWithoutUpdateTrigger = 1000;

// The table of the slots 0 to count - 1 of a row's merged updates, keyed by the slot: scanned in its order, it
// gives a row's entries in the order of its updates without sorting them.
std::expected<void, std::string> slot_table(Store& store, ReplayStatements& statements, std::size_t count) {
    if (auto r = store.conn.exec("CREATE TEMP TABLE IF NOT EXISTS undo_replay_slots (k INTEGER PRIMARY KEY)"); !r)
        return std::unexpected(describe_store_error(r.error()));
    auto stmt = statements.get("INSERT OR IGNORE INTO temp.undo_replay_slots (k) VALUES (?1)");
    if (!stmt) return std::unexpected(stmt.error());
    for (std::size_t k = 0; k < count; ++k) {
        sqlite3_bind_int64((*stmt)->handle(), 1, static_cast<std::int64_t>(k));
        if (auto r = statements.run_bound(**stmt); !r) return r;
    }
    return {};
}

// Updates of one or more rows, where no column of a row is set by more than one of them: the updates of one row
// then change distinct columns, so that they give the same row and the same log in any order, and each row is
// written once with all its new values (one statement for all the rows) instead of once for each update. What
// the update trigger would log of each update is written first, from the rows as they are: the columns that the
// update changes, in the list's order, with the row's value before; row after row, each row's in their order.
std::expected<void, std::string> run_merged_updates(Store& store, ReplayStatements& statements,
                                                    const std::vector<const ParsedEntry*>& updates) {
    if (updates.size() == 1) {
        if (auto r = statements.put_update_trigger_back(); !r) return r;
        return statements.run(entry_form(*updates.front()), updates.front()->values);
    }
    auto places = statements.places();
    if (!places) return std::unexpected(places.error());

    // The columns set, in the list's order (any unknown to it after the others: the statement then fails).
    std::vector<std::string_view> set;
    std::unordered_map<std::string_view, std::size_t> column_of;
    for (const ParsedEntry* update : updates) {
        for (std::string_view name : update->names)
            if (column_of.try_emplace(name, 0).second) set.push_back(name);
    }
    const auto place = [&](std::string_view name) {
        auto it = (*places)->find(std::string(name));
        return it == (*places)->end() ? (*places)->size() : it->second;
    };
    std::stable_sort(set.begin(), set.end(), [&](std::string_view x, std::string_view y) { return place(x) < place(y); });
    for (std::size_t i = 0; i < set.size(); ++i) column_of[set[i]] = i;
    const std::size_t m = set.size(), words = (m + kFlagBits - 1) / kFlagBits;

    // Each row once, in the order of its first update, with the value set in each column (none where unset),
    // the flags of the columns set and, for each of its updates in their order, the flags of the columns it sets.
    // Held in flat arrays, a row after the other (no room of its own for each row).
    std::vector<std::int64_t> ids;
    std::vector<std::size_t> counts;  // the updates of each row
    std::unordered_map<std::int64_t, std::size_t> row_of;
    row_of.reserve(updates.size());
    std::vector<std::size_t> row_of_update;
    row_of_update.reserve(updates.size());
    for (const ParsedEntry* update : updates) {
        auto [it, added] = row_of.try_emplace(*update->id, ids.size());
        if (added) {
            ids.push_back(*update->id);
            counts.push_back(0);
        }
        ++counts[it->second];
        row_of_update.push_back(it->second);
    }
    const std::size_t row_count = ids.size();
    std::size_t slots = 0;  // the most updates of a row
    for (const std::size_t count : counts) slots = std::max(slots, count);
    std::vector<const EntryValue*> values(row_count * m, nullptr);
    std::vector<std::uint64_t> flags(row_count * words, 0), update_flags(row_count * slots * words, 0);
    std::vector<std::size_t> seen(row_count, 0);
    for (std::size_t u = 0; u < updates.size(); ++u) {
        const ParsedEntry* update = updates[u];
        const std::size_t i = row_of_update[u], k = seen[i]++;
        for (std::size_t v = 0; v < update->names.size(); ++v) {
            const std::size_t c = column_of[update->names[v]];
            const std::uint64_t bit = std::uint64_t{1} << (c % kFlagBits);
            values[i * m + c] = &update->values[v];
            flags[i * words + c / kFlagBits] |= bit;
            update_flags[(i * slots + k) * words + c / kFlagBits] |= bit;
        }
    }
    // Every row sets every column: the update needs no flags.
    const bool every_column = std::none_of(values.begin(), values.end(), [](const EntryValue* v) { return v == nullptr; });

    // seq, rid, the count of updates, the flags, the values, the flags of each update.
    const std::string table = "temp.undo_replay_merged" + std::to_string(m) + "_" + std::to_string(slots);
    std::string columns = "seq INTEGER PRIMARY KEY, rid, n", names = "seq, rid, n", params = "?1, ?2, ?3";
    int param = 3;
    const auto add = [&](const std::string& name) {
        columns += ", " + name;
        names += ", " + name;
        params += ", ?" + std::to_string(++param);
    };
    for (std::size_t w = 0; w < words; ++w) add("f" + std::to_string(w));
    for (std::size_t c = 0; c < m; ++c) add("v" + std::to_string(c + 1));
    for (std::size_t k = 0; k < slots; ++k)
        for (std::size_t w = 0; w < words; ++w) add("f" + std::to_string(w) + "_" + std::to_string(k));
    bool held = false;  // the update logging held by the caller: nothing logged, as by the trigger
    {
        auto stmt = statements.get("SELECT EXISTS (SELECT 1 FROM temp.undo_quiet)");
        if (!stmt) return std::unexpected(stmt.error());
        auto row = (*stmt)->step();
        if (!row) return std::unexpected(describe_store_error(row.error()));
        held = *row && (*stmt)->int64(0) != 0;
        (*stmt)->reset();
    }
    // For the log, the mask of each row's columns whose value differs from the row's (a value of an update is one
    // that the same column held, so it compares with the row's as the column would store it): the entry of each
    // of its updates has those of them that the update sets. One comparison of each column for each update
    // written, none repeated for each column of the entry.
    std::vector<std::vector<std::string>> differs(words);
    std::string listed, values_before;
    for (std::size_t c = 0; c < m; ++c) {
        const std::string name(set[c]);
        listed += (c ? "," : "") + name;
        if (!logged_column(name)) {
            values_before += ", NULL";
            continue;
        }
        values_before += ", r." + name;
        differs[c / kFlagBits].push_back("((r." + name + " IS NOT u.v" + std::to_string(c + 1) + ") << " +
                                         std::to_string(c % kFlagBits) + ")");
    }
    const bool logging =
        !held && std::any_of(differs.begin(), differs.end(), [](const auto& d) { return !d.empty(); });
    const std::string fill_sql = "INSERT INTO " + table + " (" + names + ") VALUES (" + params + ")";
    if (auto r = store.conn.exec("CREATE TEMP TABLE IF NOT EXISTS " + table.substr(5) + " (" + columns + ")"); !r)
        return std::unexpected(describe_store_error(r.error()));
    {
        auto fill = statements.get(fill_sql);
        if (!fill) return std::unexpected(fill.error());
        for (std::size_t i = 0; i < row_count; ++i) {
            sqlite3_stmt* stmt = (*fill)->handle();
            int at = 1;
            sqlite3_bind_int64(stmt, at++, static_cast<std::int64_t>(i + 1));
            sqlite3_bind_int64(stmt, at++, ids[i]);
            sqlite3_bind_int64(stmt, at++, static_cast<std::int64_t>(counts[i]));
            for (std::size_t w = 0; w < words; ++w)
                sqlite3_bind_int64(stmt, at++, static_cast<std::int64_t>(flags[i * words + w]));
            for (std::size_t c = 0; c < m; ++c, ++at)
                if (values[i * m + c]) bind_value(stmt, at, *values[i * m + c]);
            for (std::size_t k = 0; k < slots; ++k)
                for (std::size_t w = 0; w < words; ++w, ++at)
                    if (k < counts[i])
                        sqlite3_bind_int64(stmt, at, static_cast<std::int64_t>(update_flags[(i * slots + k) * words + w]));
            if (auto r = statements.run_bound(**fill); !r) return r;
        }
    }

    const auto has = [](std::size_t c, const std::string& slot) {
        return "(u.f" + std::to_string(c / kFlagBits) + slot + " >> " + std::to_string(c % kFlagBits) + " & 1)";
    };
    if (logging) {
        // The flags of the update of slot s.k among those that differ: the entries of a row's updates are
        // written one after the other, in their order (the slots are scanned in the order of their key),
        // so that a replay of them finds each row's entries together.
        std::vector<std::string> changed(words), any;
        for (std::size_t w = 0; w < words; ++w) {
            const std::string word = "u.f" + std::to_string(w) + "_";
            std::string pick = word + "0";
            if (slots > 1) {
                pick = "CASE s.k";
                for (std::size_t k = 0; k < slots; ++k)
                    pick += " WHEN " + std::to_string(k) + " THEN " + word + std::to_string(k);
                pick = "(" + pick + " END)";
            }
            const std::string mask =
                differs[w].empty() ? std::string("0") : "(" + sql::balanced_join(differs[w], " | ") + ")";
            changed[w] = "(" + pick + " & " + mask + ")";
            any.push_back(changed[w] + " <> 0");
        }
        // The entry as the update trigger writes it, built natively in one piece; through quote() for the
        // rows where that cannot be (a real number), and for lists too wide for one call.
        std::vector<std::string> logged;
        for (std::size_t c = 0; c < m; ++c) {
            if (!logged_column(set[c])) continue;
            const std::string name(set[c]);
            logged.push_back("CASE WHEN " + changed[c / kFlagBits] + " >> " + std::to_string(c % kFlagBits) +
                             " & 1 THEN '," + name + "=' || " + quoted("r." + name) + " ELSE '' END");
        }
        std::string entry = "'UPDATE recipients SET ' || substr(" + sql::balanced_join(logged, " || ") +
                            ", 2) || ' WHERE id=' || r.id";
        if (m <= kMostEntryColumns)
            entry = "COALESCE(" + std::string(kUpdateEntryFunction) + "(r.id, '" + listed + "', " +
                    join(changed, ", ") + values_before + "), " + entry + ")";
        std::string from = table + " AS u CROSS JOIN main.recipients AS r ON r.id = u.rid", order = "u.seq";
        if (slots > 1) {
            if (auto r = slot_table(store, statements, slots); !r) return r;
            from += " CROSS JOIN temp.undo_replay_slots AS s";
            order += ", s.k";
        }
        const std::string log = "INSERT INTO temp.undolog (sql) SELECT " + entry + " FROM " + from + " WHERE " +
                                (slots > 1 ? "s.k < u.n AND (" : "(") + sql::balanced_join(any, " OR ") +
                                ") ORDER BY " + order;
        if (auto r = statements.run(log, {}); !r) return r;
    }
    // The update trigger, which would log nothing more, taken away from a large update: the rows are then
    // written without the values before and after of every column that it reads. While it is away (see
    // ReplayStatements), nothing needs holding; otherwise a small update holds the logging instead.
    if (row_count >= kLeastRowsWithoutUpdateTrigger)
        if (auto r = statements.take_update_trigger_away(); !r) return r;
    const bool hold = !held && !statements.update_trigger_away();
    if (hold)
        if (auto r = statements.run("INSERT INTO temp.undo_quiet (on_hold) VALUES (1)", {}); !r) return r;
    std::string assignments;
    for (std::size_t c = 0; c < m; ++c) {
        const std::string name(set[c]), v = "u.v" + std::to_string(c + 1);
        assignments += (c ? ", " : "") + name + " = " +
                       (every_column ? v : "CASE WHEN " + has(c, "") + " THEN " + v + " ELSE " + name + " END");
    }
    if (auto r = statements.run("UPDATE main.recipients SET " + assignments + " FROM " + table +
                                    " AS u WHERE u.rid = recipients.id",
                                {});
        !r)
        return r;
    if (hold)
        if (auto r = statements.run("DELETE FROM temp.undo_quiet", {}); !r) return r;
    return statements.run("DELETE FROM " + table, {});
}

// A run of consecutive updates, which may change different columns from row to row and the same row more than
// once (a replacement in every cell changes each row once for each of its columns). The changes of distinct rows
// can go in any order, those of one row go in their order: each row's updates are cut where one sets a column
// that an earlier one set since the last cut (or after a few), and the first part of every row is made at once
// (run_merged_updates), then the second part of those that have one, and so on.
std::expected<void, std::string> run_updates(Store& store, ReplayStatements& statements,
                                             std::span<const ParsedEntry> batch) {
    // The updates of the row's current part, at most kMostMergedUpdates: no room of its own for each row.
    struct RowPart {
        std::size_t part = 0;
        std::size_t updates = 0;
        std::array<const ParsedEntry*, kMostMergedUpdates> update{};
    };
    std::unordered_map<std::int64_t, RowPart> row_parts;
    row_parts.reserve(batch.size());
    std::vector<std::vector<const ParsedEntry*>> parts;
    // The flags of each update merged take room beside the values: fewer at once for the widest lists.
    std::size_t widest = 0;
    for (const ParsedEntry& update : batch) widest = std::max(widest, update.names.size());
    auto places = statements.places();
    if (!places) return std::unexpected(places.error());
    const std::size_t columns = std::max(widest, (*places)->size()), words = (columns + kFlagBits - 1) / kFlagBits;
    const std::size_t most = std::clamp<std::size_t>(
        columns + 3 + 2 * words < kMostMergedColumns ? (kMostMergedColumns - columns - 3) / words - 1 : 1, 1,
        kMostMergedUpdates);
    const auto sets_a_column_of = [](const ParsedEntry& update, const ParsedEntry& earlier) {
        return std::any_of(update.names.begin(), update.names.end(), [&](std::string_view name) {
            return std::find(earlier.names.begin(), earlier.names.end(), name) != earlier.names.end();
        });
    };
    for (const ParsedEntry& update : batch) {
        RowPart& row = row_parts[*update.id];
        if (row.updates == most ||
            std::any_of(row.update.begin(), row.update.begin() + static_cast<std::ptrdiff_t>(row.updates),
                        [&](const ParsedEntry* earlier) { return sets_a_column_of(update, *earlier); })) {
            ++row.part;
            row.updates = 0;
        }
        row.update[row.updates++] = &update;
        if (parts.size() <= row.part) parts.resize(row.part + 1);
        parts[row.part].push_back(&update);
    }
    for (const auto& part : parts)
        if (auto r = run_merged_updates(store, statements, part); !r) return r;
    return {};
}

// A run of consecutive deletions by id or of consecutive insertions of the same columns, each of a row that none
// of the others names (run_group), or a run of consecutive updates (run_updates).
std::expected<void, std::string> run_batch(Store& store, ReplayStatements& statements,
                                           std::span<const ParsedEntry> batch) {
    if (batch.front().kind == ParsedEntry::Kind::update) return run_updates(store, statements, batch);
    std::vector<const ParsedEntry*> group;
    group.reserve(batch.size());
    for (const ParsedEntry& entry : batch) group.push_back(&entry);
    return run_group(store, statements, group);
}

// Runs the undo entries in order: each of a known form through its form's statement, prepared once, with its
// values bound, runs of deletions, insertions or updates in one statement for each form (run_batch); any other
// as it stands.
std::expected<void, std::string> run_entries(Store& store, const std::vector<std::string>& entries) {
    ReplayStatements statements(store.conn);
    // The batch is its first `size` entries; each entry is read into the place after them, whose room is kept
    // from one batch to the next.
    std::vector<ParsedEntry> batch;
    std::size_t size = 0;
    std::unordered_set<std::int64_t> named;  // the rows of a batch of deletions or insertions
    auto flush = [&]() -> std::expected<void, std::string> {
        if (size == 0) return {};
        // Only updates go without the update trigger (one update alone gets it back, in run_merged_updates).
        const bool updates = batch.front().kind == ParsedEntry::Kind::update;
        if (!updates)
            if (auto r = statements.put_update_trigger_back(); !r) return r;
        auto r = size == 1 && !updates
                     ? statements.run(entry_form(batch.front()), batch.front().values)
                     : run_batch(store, statements, std::span<const ParsedEntry>(batch.data(), size));
        size = 0;
        named.clear();
        return r;
    };
    // Updates of any columns and rows join a run of updates; deletions and insertions a run of their own form,
    // each of a row that the run does not name yet.
    auto joins = [&](const ParsedEntry& run, const ParsedEntry& entry) {
        if (run.kind != entry.kind) return false;
        if (run.kind == ParsedEntry::Kind::update) return true;
        return run.columns == entry.columns && !named.contains(*entry.id);
    };
    for (const std::string& text : entries) {
        if (batch.size() == size) batch.emplace_back();
        if (!parse_entry(text, batch[size])) {
            if (auto r = flush(); !r) return r;
            if (auto r = statements.put_update_trigger_back(); !r) return r;
            if (auto r = store.conn.exec(text); !r) return std::unexpected(describe_store_error(r.error()));
            continue;
        }
        const bool batched = batch[size].id && batch[size].kind != ParsedEntry::Kind::range;
        if (size > 0 && (!batched || !joins(batch.front(), batch[size]) || size >= kBatchEntries)) {
            const std::size_t waiting = size;
            if (auto r = flush(); !r) return r;
            std::swap(batch.front(), batch[waiting]);
        }
        const ParsedEntry& entry = batch[size];
        if (!batched) {
            if (auto r = statements.put_update_trigger_back(); !r) return r;
            if (auto r = statements.run(entry_form(entry), entry.values); !r) return r;
            continue;
        }
        if (entry.kind != ParsedEntry::Kind::update) named.insert(*entry.id);
        ++size;
    }
    if (auto r = flush(); !r) return r;
    return statements.put_update_trigger_back();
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
            // The steps are in ascending order of their entries and no redo step is left, so every entry up to
            // the oldest step's last is read no more: they go once they make a batch, in one deletion, instead
            // of one writing of the log per step.
            const UndoStep oldest = store.undo_steps.front();
            store.undo_steps.erase(store.undo_steps.begin());
            store.undo_unused_through = std::max(store.undo_unused_through, oldest.to_seq);
            if (store.undo_unused_through - store.undo_trimmed_through >= kUndoTrimBatch) {
                if (auto r = trim_undo_log(store, {UndoStep{{}, store.undo_trimmed_through, store.undo_unused_through, {}}});
                    !r)
                    return r;
                store.undo_trimmed_through = store.undo_unused_through;
            }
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
    // The step leaves its history only once replayed: a replay that fails changes nothing and can be tried again.
    const UndoStep step = from.back();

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
        // An update of cells only fires none of the keeping's triggers.
        ParsedEntry parsed;
        for (const auto& statement : statements)
            if (!statement.starts_with("UPDATE ") || !parse_entry(statement, parsed) ||
                parsed.kind != ParsedEntry::Kind::update || moves_kept_states(parsed))
                rows += entry_rows(statement);
        auto suspended = suspend_state_keeping_for(store, rows);
        if (!suspended) return std::unexpected(suspended.error());
        // The step's new columns exist before its rows come back, and go after its rows went.
        if (redo)
            if (auto r = restore_columns(store, step.created_columns); !r) return std::unexpected(r.error());
        if (auto r = run_entries(store, statements); !r) return std::unexpected(r.error());
        if (!redo)
            if (auto r = remove_columns(store, step.created_columns); !r) return std::unexpected(r.error());
        if (*suspended)
            if (auto r = refill_state_table(store); !r) return std::unexpected(r.error());
        if (auto r = tx->commit(); !r) return std::unexpected(describe_store_error(r.error()));
    }
    from.pop_back();
    auto t = current_undo_mark(store);
    if (!t) return std::unexpected(t.error());
    to.push_back(UndoStep{step.label, *k, *t, step.created_columns});
    store.undo_mark = *t;
    if (store.saved_position && *store.saved_position == store.undo_steps.size()) mark_saved(store);
    if (auto r = refresh_view(store); !r) return std::unexpected(r.error());
    return std::optional<std::string>(step.label);
}

}  // namespace plumet
