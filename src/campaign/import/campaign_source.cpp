/*
 * Turns a campaign file into an import table, choosing the path by the file's first bytes. An
 * SQLite file passes the format check, then the check of its two tables, before its column list is
 * read; the ids found there build the row query, so the columns must come first. Reading is
 * strict: a value of another type or with invalid UTF-8 ends the import with an error instead of
 * being converted. Other files go to the legacy reader supplied by the caller, if there is one.
 */
#include "campaign/import/campaign_source.h"

#include "campaign/files/files.h"
#include "campaign/store/schema.h"
#include "common/text.h"
#include "i18n/i18n.h"
#include "model/json/record.h"

namespace plumet {
namespace {

// The length is given because the sixteenth byte is a NUL: built from the literal alone, the view
// would stop at 15 characters and the comparison with the file's head would fail.
constexpr std::string_view kSqliteHeader{"SQLite format 3\0", 16};

// A value of the file that is not of the type the format gives it: the file was changed by another program.
sql::Error type_error() {
    return sql::Error{build_message("Ce fichier de campagne est endommagé ou a été modifié (une valeur n'y est pas "
                                    "du type attendu) : ouverture refusée."),
                      SQLITE_MISMATCH};
}

// The cell as text: only a value stored as text, and valid UTF-8.
sql::Result<std::string_view> text_cell(const sql::Statement& statement, int column) {
    // The stored type is tested before the text is taken, since SQLite converts a number to text
    // on request and the mismatch would go unnoticed. A NULL is refused here too.
    if (statement.column_type(column) != SQLITE_TEXT) return std::unexpected(type_error());
    const std::string_view text = statement.text_view(column);
    if (!json::is_valid_utf8(text)) return std::unexpected(type_error());
    return text;
}

std::unexpected<std::string> open_failed(const sql::Error& error) {
    return std::unexpected(build_message("Ouverture impossible : {e}", {{"e", error.message}}));
}

// Both objects that the import reads are plain tables of the format, not virtual ones.
std::expected<void, std::string> check_read_tables(sql::Connection& conn) {
    auto stmt = conn.prepare(
        "SELECT name, sql FROM main.sqlite_schema WHERE type = 'table' AND name IN ('recipients', 'columns')");
    if (!stmt) return open_failed(stmt.error());
    int found = 0;
    for (;;) {
        auto row = stmt->step();
        if (!row) return open_failed(row.error());
        if (!*row) break;
        const std::string_view sql = stmt->text_view(1);
        // SQLite keeps the creation statement in the schema, and "create table " is 13 characters
        // long. A virtual table's statement begins "create virtual table " and so fails the test,
        // whatever its letter case.
        if (!ascii_lower(sql.substr(0, 13)).starts_with("create table "))
            return std::unexpected(build_message(
                "Ce fichier de campagne contient un élément inattendu (« {name} ») : ouverture refusée.",
                {{"name", stmt->text(0)}}));
        ++found;
    }
    // A view under either name is not of type 'table', so it is not returned above: with
    // `recipients` as a view, `found` stays at 1 and the file is refused.
    if (found != 2)
        return std::unexpected(build_message("Ce fichier n'est pas un fichier de campagne Plumet."));
    return {};
}

std::expected<FileTable, std::string> read_document(const std::filesystem::path& path, std::string label) {
    auto conn = open_read_only(path);
    if (!conn) return std::unexpected(build_message("Ouverture impossible : {e}", {{"e", conn.error().message}}));
    // Both checks must precede the queries below, which rely on `recipients` and `columns` being
    // ordinary tables.
    if (auto checked = check_campaign_format(*conn); !checked) return std::unexpected(checked.error());
    if (auto checked = check_read_tables(*conn); !checked) return std::unexpected(checked.error());

    auto column_statement = conn->prepare("SELECT id, label FROM columns ORDER BY position, id");
    if (!column_statement) return std::unexpected(column_statement.error().message);
    auto columns = read_campaign_columns(*column_statement);
    if (!columns) return std::unexpected(columns.error().message);

    // Ids 3 and 7 give "SELECT phone, COALESCE(c3, ''), COALESCE(c7, '') FROM recipients ORDER BY
    // id". Only integers reach the text, because read_campaign_columns refuses an id stored
    // otherwise. COALESCE turns an unset cell into empty text, which text_cell accepts; `phone`
    // has no such replacement, so a NULL there refuses the file.
    std::string query = "SELECT phone";
    for (const CampaignColumn& c : *columns) query += ", COALESCE(c" + std::to_string(c.id) + ", '')";
    query += " FROM recipients ORDER BY id";
    auto row_statement = conn->prepare(query);
    if (!row_statement) return std::unexpected(row_statement.error().message);

    FileTable table;
    table.label = std::move(label);
    if (auto read = read_campaign_rows(*row_statement, columns->size() + 1, table.rows); !read)
        return std::unexpected(read.error().message);
    // The headers follow the order of the query's result: phone first, then the user columns. The
    // labels are moved out, so `columns` must not be used for its labels afterwards.
    table.headers.emplace_back(kPhoneHeader);
    for (CampaignColumn& c : *columns) table.headers.push_back(std::move(c.label));
    return table;
}

}  // namespace

sql::Result<std::vector<CampaignColumn>> read_campaign_columns(sql::Statement& statement) {
    std::vector<CampaignColumn> columns;
    for (;;) {
        auto row = statement.step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return columns;
        if (statement.column_type(0) != SQLITE_INTEGER) return std::unexpected(type_error());
        const std::int64_t id = statement.int64(0);
        auto label = text_cell(statement, 1);
        if (!label) return std::unexpected(label.error());
        columns.push_back(CampaignColumn{id, std::string(*label)});
    }
}

// Rows gather in a local table that replaces the caller's only after the last one is read, so an
// error leaves `rows` as it was. `cells` must not exceed the number of columns in the statement's
// result.
sql::Result<> read_campaign_rows(sql::Statement& statement, std::size_t cells, CellTable& rows) {
    CellTable read;
    std::vector<std::string_view> row_cells(cells);
    for (;;) {
        auto row = statement.step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        for (std::size_t k = 0; k < cells; ++k) {
            auto text = text_cell(statement, static_cast<int>(k));
            if (!text) return std::unexpected(text.error());
            // The views are valid only until the next step of the statement; add_row copies their
            // text before that.
            row_cells[k] = *text;
        }
        if (!read.add_row(row_cells))
            return std::unexpected(sql::Error{
                build_message("Ce fichier de campagne compte trop de destinataires pour être importé."),
                SQLITE_TOOBIG});
    }
    rows = std::move(read);
    return {};
}

std::expected<FileTable, std::string> read_campaign_source(const std::filesystem::path& path,
                                                           const LegacyRowsReader& legacy) {
    std::string label = file_name_text(path);
    // Only the first bytes decide: the whole file is read by SQLite itself.
    auto head = read_import_file_head(path, label, kSqliteHeader.size());
    if (!head) return std::unexpected(head.error());
    if (*head == kSqliteHeader) return read_document(path, std::move(label));
    // An empty reader means that the caller accepts SQLite campaign files only.
    if (!legacy)
        return std::unexpected(build_message("« {label} » n'est pas un fichier de campagne.", {{"label", label}}));
    auto converted = legacy(path);
    if (!converted) return std::unexpected(converted.error());
    // The file's own name replaces whatever label the legacy reader gave, so both paths label
    // their rows alike.
    converted->label = std::move(label);
    return converted;
}

}  // namespace plumet
