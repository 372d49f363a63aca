/*
 * Writes the tables of a new campaign file and decides whether an existing file has exactly the
 * expected form. check_campaign_format goes from the file's tag and version to its schema objects,
 * columns, indexes and id ranges, and stops at the first refusal. The expected columns and indexes
 * are not listed by hand: format_shapes runs create_schema on an in-memory database and reads the
 * result back with the same functions that read the file. A change to the schema script thus
 * changes the check too, except for the names in kTables and kIndexes.
 */
#include "campaign/store/schema.h"

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/text.h"
#include "i18n/i18n.h"

namespace plumet {
namespace {

// The first part ends with recipients because kRecipientIndexesSql, which create_schema adds next,
// needs that table. The user's own columns are not here: each is an extra "c<id>" column of
// recipients, which check_table_columns accepts by its name and shape.
constexpr std::string_view kSchema = R"sql(
CREATE TABLE meta (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
) STRICT;
CREATE TABLE columns (
  id INTEGER PRIMARY KEY,
  label TEXT NOT NULL,
  merge_key TEXT NOT NULL UNIQUE,
  position INTEGER NOT NULL,
  width INTEGER
) STRICT;
CREATE TABLE recipients (
  id INTEGER PRIMARY KEY,
  token TEXT NOT NULL UNIQUE,
  phone TEXT NOT NULL,
  msisdn TEXT NOT NULL,
  country TEXT NOT NULL,
  number_ok INTEGER NOT NULL,
  mobile INTEGER NOT NULL DEFAULT 0,
  highlight INTEGER CHECK (highlight BETWEEN 1 AND 10),
  block_reason TEXT CHECK (block_reason IN ('blacklist', 'bouncelist')),
  block_seen_at TEXT,
  source TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  sent_marked_at TEXT,
  sent_reset INTEGER
) STRICT;
)sql";
// Then kRecipientIndexesSql, then the rest.
constexpr std::string_view kSchemaAfterRecipients = R"sql(
CREATE TABLE highlight_labels (
  code INTEGER PRIMARY KEY CHECK (code BETWEEN 1 AND 10),
  label TEXT NOT NULL
) STRICT;
CREATE TABLE message (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  sender TEXT,
  text TEXT NOT NULL DEFAULT '',
  encoding TEXT NOT NULL DEFAULT 'auto' CHECK (encoding IN ('auto', 'gsm', 'unicode')),
  strategy TEXT NOT NULL DEFAULT 'commercial' CHECK (strategy IN ('commercial', 'notification')),
  allow_reply INTEGER NOT NULL DEFAULT 0,
  vocalization INTEGER NOT NULL DEFAULT 1,
  updated_at TEXT
) STRICT;
INSERT INTO message (id) VALUES (1);
CREATE TABLE settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
) STRICT;
CREATE TABLE test_numbers (
  phone TEXT PRIMARY KEY
) STRICT;
CREATE TABLE sendings (
  id INTEGER PRIMARY KEY,
  group_id INTEGER,
  kind TEXT NOT NULL CHECK (kind IN ('test', 'real', 'legacy')),
  campaign_name TEXT NOT NULL,
  api_sending_id TEXT,
  status TEXT NOT NULL,
  requested_at TEXT NOT NULL,
  scheduled_for TEXT,
  batch_index INTEGER,
  batch_count INTEGER,
  nb_requested INTEGER NOT NULL,
  nb_ok INTEGER,
  nb_invalid INTEGER,
  nb_filtered INTEGER,
  total_cost REAL,
  snapshot TEXT,
  error TEXT,
  statuses_at TEXT
) STRICT;
CREATE TABLE sending_recipients (
  sending_id INTEGER NOT NULL REFERENCES sendings(id) ON DELETE CASCADE,
  token TEXT NOT NULL,
  phone TEXT NOT NULL,
  result TEXT NOT NULL CHECK (result IN ('ok', 'invalid', 'filtered')),
  reason TEXT,
  cost REAL,
  PRIMARY KEY (sending_id, token)
) STRICT, WITHOUT ROWID;
CREATE INDEX sending_recipients_token ON sending_recipients (token);
CREATE INDEX sending_recipients_filtered ON sending_recipients (token) WHERE result = 'filtered';
CREATE TABLE statuses (
  sending_id INTEGER NOT NULL REFERENCES sendings(id) ON DELETE CASCADE,
  token TEXT NOT NULL,
  state TEXT NOT NULL CHECK (state IN ('delivered', 'pending', 'failed', 'unknown')),
  code INTEGER,
  label TEXT,
  sent_at TEXT,
  updated_at TEXT,
  PRIMARY KEY (sending_id, token)
) STRICT, WITHOUT ROWID;
CREATE INDEX statuses_token ON statuses (token, state);
CREATE TABLE replies (
  sending_id INTEGER NOT NULL REFERENCES sendings(id) ON DELETE CASCADE,
  token TEXT NOT NULL,
  from_number TEXT NOT NULL,
  message TEXT NOT NULL,
  received_at TEXT NOT NULL,
  PRIMARY KEY (sending_id, token, received_at, message)
) STRICT, WITHOUT ROWID;
CREATE INDEX replies_token ON replies (token);
)sql";

// Has to name every table of the script: one left out would make check_schema_objects refuse the
// files that create_schema writes. The array also drives the loops that read and compare columns.
constexpr std::array<std::string_view, 11> kTables = {
    "meta",     "columns",      "recipients", "highlight_labels",   "message", "settings",
    "test_numbers", "sendings", "sending_recipients", "statuses", "replies"};
// Being named here only lets an index past the first check; check_indexes then compares its
// definition.
constexpr std::array<std::string_view, 7> kIndexes = {
    "recipients_msisdn",        "recipients_country",          "recipients_highlight", "sending_recipients_token",
    "sending_recipients_filtered", "statuses_token", "replies_token"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& names, std::string_view name) {
    for (std::string_view n : names)
        if (n == name) return true;
    return false;
}

// Also the answer when the engine cannot run a query on the file, as with a file that is not a
// database.
std::string not_a_campaign() { return build_message("Ce fichier n'est pas un fichier de campagne Plumet."); }

std::string unexpected_element(std::string_view name) {
    return build_message("Ce fichier de campagne contient un élément inattendu (« {name} ») : ouverture refusée.",
                         {{"name", name}});
}

// Nothing, or the first schema object that the format does not define.
std::expected<void, std::string> check_schema_objects(sql::Connection& conn) {
    // Reads the main schema only, so temporary objects of the connection are not judged.
    auto stmt = conn.prepare("SELECT type, name, tbl_name FROM main.sqlite_schema ORDER BY rowid");
    if (!stmt) return std::unexpected(not_a_campaign());
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(not_a_campaign());
        if (!*row) break;
        const std::string type = stmt->text(0);
        const std::string name = stmt->display_text(1);
        const std::string table = stmt->text(2);
        // Both type and name must fit, so a view or a trigger is refused even under a known name.
        // The engine names the indexes of constraints itself, such as
        // sqlite_autoindex_recipients_1 for the UNIQUE token, so these are judged by the table
        // they belong to.
        const bool known = (type == "table" && contains(kTables, name)) ||
                           (type == "index" && contains(kIndexes, name)) ||
                           (type == "index" && name.starts_with("sqlite_autoindex_") && contains(kTables, table));
        if (!known) return std::unexpected(unexpected_element(name));
    }
    return {};
}

// One column as the engine describes it.
struct ColumnShape {
    std::string name;
    std::string type;  // as declared; compared without regard to case
    bool not_null = false;
    std::optional<std::string> default_sql;
    std::int64_t key_place = 0;  // place in the primary key, 0 when outside it
    std::int64_t hidden = 0;     // 0 for a stored column; a generated or hidden one is never of the format

    bool same_as(const ColumnShape& other) const {
        // Names are compared exactly. The default is compared as SQL text, quotes included: 'auto'
        // and "auto" differ, and so do no default and a default of NULL.
        return name == other.name && ascii_equal_ignoring_case(type, other.type) && not_null == other.not_null &&
               default_sql == other.default_sql && key_place == other.key_place && hidden == other.hidden;
    }
};

// A user column's cells: "c<id>" TEXT, nullable, without a default.
ColumnShape cell_column(std::string name) { return ColumnShape{std::move(name), "TEXT", false, std::nullopt, 0, 0}; }

// Every column of the table, the generated and hidden ones too.
std::optional<std::vector<ColumnShape>> table_columns(sql::Connection& conn, std::string_view table) {
    // table_xinfo is used because table_info leaves out hidden and generated columns, which must
    // be seen to be refused. The quotes are needed as NOTNULL is an SQL keyword. A table that does
    // not exist gives an empty list rather than an error, while nullopt means that the query
    // failed.
    auto stmt = conn.prepare(
        "SELECT name, type, \"notnull\", dflt_value, pk, hidden FROM pragma_table_xinfo(?1, 'main') ORDER BY cid");
    if (!stmt) return std::nullopt;
    stmt->bind(1, table);
    std::vector<ColumnShape> columns;
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::nullopt;
        if (!*row) break;
        columns.push_back(ColumnShape{stmt->display_text(0), stmt->display_text(1), stmt->int64(2) != 0,
                                      stmt->optional_display_text(3), stmt->int64(4), stmt->int64(5)});
    }
    return columns;
}

// An index as the engine describes it: its SQL (none for the index of a UNIQUE or PRIMARY KEY constraint),
// white space folded, and the columns it lists in order.
struct IndexShape {
    std::optional<std::string> sql;
    std::string table;
    std::vector<std::string> columns;
    bool operator==(const IndexShape&) const = default;
};

// Lets two spellings of one CREATE INDEX compare equal when only their line breaks or indentation
// differ. A run of white space becomes one space, and none is kept at either end: "  a \n b "
// gives "a b". Letter case is left alone, and white space inside quotes is folded too.
std::string folded_white_space(std::string_view text) {
    std::string out;
    bool gap = false;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            // Only noted here and written before the next character, so trailing white space never
            // reaches the result; the test on out does the same for leading white space.
            gap = !out.empty();
            continue;
        }
        if (gap) out += ' ';
        gap = false;
        out += c;
    }
    return out;
}

// Works in two passes: first the names, tables and SQL, then the columns of each index by its
// name. nullopt means that a query failed; a database without indexes gives an empty map.
std::optional<std::map<std::string, IndexShape>> database_indexes(sql::Connection& conn) {
    auto stmt = conn.prepare("SELECT name, tbl_name, sql FROM main.sqlite_schema WHERE type = 'index' ORDER BY name");
    if (!stmt) return std::nullopt;
    std::map<std::string, IndexShape> out;
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::nullopt;
        if (!*row) break;
        IndexShape shape;
        shape.table = stmt->display_text(1);
        // The index of a constraint has NULL here, which stays nullopt and so never equals an
        // index made by a statement.
        if (auto sql = stmt->optional_display_text(2)) shape.sql = folded_white_space(*sql);
        out.emplace(stmt->display_text(0), std::move(shape));
    }
    stmt = {};
    for (auto& [name, shape] : out) {
        // An indexed expression has no column name, so it is kept as an empty string that holds
        // its place in the list.
        auto columns = conn.prepare("SELECT COALESCE(name, '') FROM pragma_index_info(?1, 'main') ORDER BY seqno");
        if (!columns) return std::nullopt;
        columns->bind(1, name);
        for (;;) {
            auto row = columns->step();
            if (!row) return std::nullopt;
            if (!*row) break;
            shape.columns.push_back(columns->display_text(0));
        }
    }
    return out;
}

// The columns of each table and the indexes of the format, read once from a database made by the schema
// script itself.
struct FormatShapes {
    std::map<std::string_view, std::vector<ColumnShape>> columns;
    std::map<std::string, IndexShape> indexes;
};

// Built on the first call and kept for the life of the process. If the in-memory database cannot
// be made, the shapes stay empty and checks fail closed: with no columns to compare against, the
// first column of meta is already unexpected. create_schema must not call back into this function,
// as it runs during the initialization.
const FormatShapes& format_shapes() {
    static const auto shapes = [] {
        FormatShapes out;
        auto conn = sql::Connection::open(":memory:", sql::Connection::kReadWrite);
        if (!conn || !create_schema(*conn)) return out;
        // The keys are views of the literals in kTables, which outlive the map.
        for (std::string_view table : kTables)
            out.columns[table] = table_columns(*conn, table).value_or(std::vector<ColumnShape>{});
        out.indexes = database_indexes(*conn).value_or(std::map<std::string, IndexShape>{});
        return out;
    }();
    return shapes;
}

const std::map<std::string_view, std::vector<ColumnShape>>& format_columns() { return format_shapes().columns; }

// Nothing, or the first index that is not the format's own: an index of the right name made otherwise (another
// column, UNIQUE where the format has none) would change what the program can write.
std::expected<void, std::string> check_indexes(sql::Connection& conn) {
    auto found = database_indexes(conn);
    if (!found) return std::unexpected(not_a_campaign());
    const auto& format = format_shapes().indexes;
    // Goes through the indexes found in the file, so one that the file lacks is not reported here.
    // The map is sorted, which makes the index named in the refusal the first by name.
    for (const auto& [name, shape] : *found) {
        const auto wanted = format.find(name);
        if (wanted == format.end() || !(wanted->second == shape)) return std::unexpected(unexpected_element(name));
    }
    return {};
}

// Nothing, or the refusal of a file whose ids or id marks are out of range: the next id must be a valid id.
std::expected<void, std::string> check_id_ranges(sql::Connection& conn) {
    // Adds up three counts that must all be zero: the bad id marks, then 1 if the highest column
    // id is too large, then 1 if the highest sending id is. A mark must be text made of digits; at
    // most 16 of them always fit in 64 bits, so the CAST cannot overflow. An absent mark adds
    // nothing, and an empty table counts as 0.
    auto stmt = conn.prepare(
        "SELECT (SELECT COUNT(*) FROM main.meta WHERE key IN ('last_column_id', 'last_sending_id') AND (typeof(value) "
        "<> 'text' OR value = '' OR value GLOB '*[^0-9]*' OR length(value) > 16 OR CAST(value AS INTEGER) > ?1)) + "
        "(SELECT COALESCE(MAX(id), 0) > ?1 FROM main.columns) + (SELECT COALESCE(MAX(id), 0) > ?1 FROM "
        "main.sendings)");
    if (!stmt) return std::unexpected(not_a_campaign());
    stmt->bind(1, kMaxStoredId);
    auto row = stmt->step();
    // This SELECT always yields one row, so having none is handled as a failure to read.
    if (!row || !*row) return std::unexpected(not_a_campaign());
    if (stmt->int64(0) != 0)
        return std::unexpected(build_message(
            "Ce fichier de campagne est endommagé ou a été modifié (numérotation hors limites) : ouverture refusée."));
    return {};
}

// The pointer leads into the given vector and is valid only while that vector is neither changed
// nor destroyed.
const ColumnShape* find_column_shape(const std::vector<ColumnShape>& columns, std::string_view name) {
    for (const ColumnShape& c : columns)
        if (c.name == name) return &c;
    return nullptr;
}

std::string unexpected_column(std::string_view name) {
    return build_message(
        "Ce fichier de campagne est endommagé ou a été modifié (colonne « {bad} » inattendue) : ouverture refusée.",
        {{"bad", name}});
}

// Covers a column that is missing as well as one whose type, default, key place or nullability
// differs; unexpected_column is for a name the format does not have.
std::string altered_column(std::string_view name) {
    return build_message(
        "Ce fichier de campagne est endommagé ou a été modifié (colonne « {bad} » absente ou changée) : ouverture "
        "refusée.",
        {{"bad", name}});
}

// Nothing, or the first column that differs from the format: each table holds exactly the format's columns
// (recipients also one cell column per user column), and every row of `columns` has its cell column.
std::expected<void, std::string> check_table_columns(sql::Connection& conn) {
    const auto& format = format_columns();
    std::vector<ColumnShape> recipients;
    for (std::string_view table : kTables) {
        auto found = table_columns(conn, table);
        if (!found || found->empty()) return std::unexpected(not_a_campaign());  // no such table
        const auto known = format.find(table);
        const std::vector<ColumnShape> none;
        const std::vector<ColumnShape>& wanted = known != format.end() ? known->second : none;
        // This loop finds columns that are missing, and the next finds those that are extra or
        // changed. Together they require the same set of columns, whatever their order in the
        // table.
        for (const ColumnShape& column : wanted)
            if (!find_column_shape(*found, column.name)) return std::unexpected(altered_column(column.name));
        for (const ColumnShape& column : *found) {
            const ColumnShape* shape = find_column_shape(wanted, column.name);
            // Only recipients may have columns beyond the format's: there "c12" is taken as a cell
            // column, while "c" or "cx" is refused.
            const bool cells = !shape && table == "recipients" && is_cell_column_name(column.name);
            if (!shape && !cells) return std::unexpected(unexpected_column(column.name));
            // shape is null for a cell column, so it is dereferenced only in the other case, where
            // the test above has shown that it is set.
            if (!column.same_as(cells ? cell_column(column.name) : *shape))
                return std::unexpected(altered_column(column.name));
        }
        // Kept for the check below, which runs once every table is known to have its columns. This
        // is the last use of found in the turn, so moving it out is harmless.
        if (table == "recipients") recipients = std::move(*found);
    }
    // Each row of columns must have its cells: id 4 requires c4 in recipients, or a query that
    // reads that cell would fail.
    auto ids = conn.prepare("SELECT id FROM columns ORDER BY id");
    if (!ids) return std::unexpected(not_a_campaign());
    for (;;) {
        auto row = ids->step();
        if (!row) return std::unexpected(not_a_campaign());
        if (!*row) break;
        // A negative id names no cell column: "c-1" is never one.
        const std::string cell_name = std::string("c").append(std::to_string(ids->int64(0)));
        if (!is_cell_column_name(cell_name) || !find_column_shape(recipients, cell_name))
            return std::unexpected(altered_column(cell_name));
    }
    return {};
}

}  // namespace

std::string ids_exhausted_message() { return build_message("La numérotation de cette campagne est épuisée."); }

// Accepts "c" followed by one or more ASCII digits: "c12" passes, while "c", "C1" and "c-1" do
// not.
bool is_cell_column_name(std::string_view name) {
    if (name.size() < 2 || name[0] != 'c') return false;
    for (char c : name.substr(1))
        if (c < '0' || c > '9') return false;
    return true;
}

// Everything runs as one transaction, the tag and version included, so a failure leaves no file
// that carries the campaign tag with half its tables. The connection must not already be in a
// transaction: BEGIN would fail, and the rollback below would end the caller's own.
std::expected<void, std::string> create_schema(sql::Connection& conn) {
    std::string batch = "BEGIN; ";
    // The pieces are simply joined, so each must end with its own semicolon.
    batch += kSchema;
    batch += kRecipientIndexesSql;
    batch += kSchemaAfterRecipients;
    batch += " PRAGMA application_id = " + std::to_string(kCampaignTag) +
             "; PRAGMA user_version = " + std::to_string(kFormatVersion) + "; COMMIT;";
    if (auto r = conn.exec(batch); !r) {
        // Asked first because BEGIN itself may have failed, or the engine may already have rolled
        // back; a ROLLBACK would then have nothing to end.
        if (conn.in_transaction()) (void)conn.exec("ROLLBACK");
        return std::unexpected(
            build_message("Création du fichier de campagne impossible : {e}", {{"e", r.error().message}}));
    }
    return {};
}

std::expected<std::int32_t, std::string> read_pragma_int(sql::Connection& conn, std::string_view name) {
    auto stmt = conn.prepare("PRAGMA " + std::string(name));
    if (!stmt) return std::unexpected(not_a_campaign());
    auto row = stmt->step();
    if (!row || !*row) return std::unexpected(not_a_campaign());
    return static_cast<std::int32_t>(stmt->int64(0));
}

// The order decides which message the user sees. The version is tested before the structure, so a
// newer file with an extra table asks for an update instead of being called damaged. A lower
// version number is not refused here, but the file is held to the same shapes as a current one.
std::expected<void, std::string> check_campaign_format(sql::Connection& conn) {
    auto tag = read_pragma_int(conn, "application_id");
    if (!tag) return std::unexpected(tag.error());
    if (*tag != kCampaignTag) {
        if (*tag == kSiblingTag)
            return std::unexpected(build_message("Ce fichier est une campagne Quillon (e-mails) : ouvrez-le avec Quillon."));
        return std::unexpected(not_a_campaign());
    }
    auto version = read_pragma_int(conn, "user_version");
    if (!version) return std::unexpected(version.error());
    if (*version > kFormatVersion)
        return std::unexpected(build_message(
            "Ce fichier a été créé par une version plus récente de Plumet : mettez l'application à jour pour l'ouvrir."));
    // Comes before the column check because it refuses views: the tables queried by name after it
    // are then real tables.
    if (auto objects = check_schema_objects(conn); !objects) return objects;
    if (auto columns = check_table_columns(conn); !columns) return columns;
    if (auto indexes = check_indexes(conn); !indexes) return indexes;
    return check_id_ranges(conn);
}

}  // namespace plumet
