// Every import of recipients starts here: an import source (pasted text, a CSV file, a spreadsheet, another
// campaign file, a vCard file, the rows a connector staged) read into one rectangular table of text cells with
// its label, its headers and what the reading settled (character set, delimiter, header row, sheet). Loading only reads: the open
// document is never changed, and the preview and the commit each load the source again. Every failure is one
// finished sentence and nothing of a partial read is kept.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "campaign/import/cell_table.h"
#include "model/import_records.h"

namespace plumet {

// What the file readers (another campaign, vCard) yield: a label, a header row and the rows.
struct FileTable {
    std::string label;
    std::vector<std::string> headers;
    CellTable rows;
};

struct SourceTable {
    std::string label;                 // becomes the source of every recipient the commit inserts
    std::vector<std::string> headers;  // never empty texts
    CellTable rows;                    // read at the width of headers (cells past a row's end are empty)
    std::vector<std::string> sheets;
    std::optional<std::string> encoding;
    std::optional<std::string> sheet;
    std::optional<char32_t> delimiter;
    bool header = false;
    bool phones_only = false;

    std::size_t width() const { return headers.size(); }
    std::string_view cell(std::size_t row, std::size_t column) const { return rows.cell(row, column); }
};

// Reads the rows of a campaign file of the previous generation; handed in by the layer that converts them.
using LegacyRowsReader = std::function<std::expected<FileTable, std::string>(const std::filesystem::path&)>;

// The largest file an import reads: the whole file is held in memory.
inline constexpr std::uintmax_t kMaxImportFileBytes = 2'147'483'647;

// The source read into its table. `staged` is the open document's staged rows, if any; `legacy` reads the
// previous generation's campaign files (without it they are refused).
std::expected<SourceTable, std::string> load_import_table(const Source& source, const StagedImport* staged,
                                                          const LegacyRowsReader& legacy = {});

// load_import_table, keeping only the label, the headers and the rows.
std::expected<FileTable, std::string> read_source_rows(const Source& source, const StagedImport* staged,
                                                       const LegacyRowsReader& legacy = {});

// The file's name with its extension; "Fichier" (translated) when the path has none.
std::string file_label(const std::filesystem::path& path);
// The last normal component of the path, invalid UTF-8 replaced; empty when there is none.
std::string file_name_text(const std::filesystem::path& path);

// The whole file. "Lecture de « {label} » impossible : {e}" when it cannot be read (a folder included);
// "« {label} » est trop volumineux pour être importé (plus de 2 Go)." past kMaxImportFileBytes.
std::expected<std::string, std::string> read_import_file(const std::filesystem::path& path, std::string_view label);
// "« {label} » a plus de {max} colonnes, plus qu'une campagne ne peut en avoir. Rien n'a été importé."
std::string too_wide_message(std::string_view label);
// "« {label} » est trop volumineux pour être importé (plus de 2 Go)."
std::string too_large_message(std::string_view label);
// At most the first `bytes` bytes of the file, with the same failures.
std::expected<std::string, std::string> read_import_file_head(const std::filesystem::path& path, std::string_view label,
                                                              std::size_t bytes);

// Headers, rows and the header flag from raw records: blank records before the first one that holds a
// value are dropped; without a choice, the first record is data when one of its fields reads as a valid
// phone number (a lost leading zero put back), else the header row; the width is the widest record; headers
// are trimmed and a blank one is named "Colonne {n}".
void table_from_records(CellTable records, std::optional<bool> header, SourceTable& table);

// Headers and rows of a table whose header row is already separate; the header flag is true.
void table_from_headers(FileTable file, SourceTable& table);

// The header of a column of phone numbers made by the import itself (pasted numbers, another campaign).
inline constexpr std::string_view kPhoneHeader = "Téléphone";
// The label of pasted rows.
inline constexpr std::string_view kPasteLabel = "Copier / coller";

}  // namespace plumet
