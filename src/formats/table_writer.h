// Every table the program writes to a file the user chose, for a spreadsheet program: a CSV file (separator
// and character encoding chosen) or an XLSX workbook of one sheet whose first row is a bold header kept in
// view. Every cell is text; in XLSX every cell is an inline string (no numbers, dates or formulas), and CSV
// cells are written as they are (the export is data: nothing is escaped against formulas).
//
// A table never goes straight to its target: it is written to the hidden file ".{name}.part" beside it,
// forced to disk and renamed over the target only once complete, so a failed export leaves no half-written
// file under the chosen name and an existing file there untouched; on every failure the part file is deleted.
// Rows are streamed (CSV through 8 KiB buffers, XLSX deflated as it comes), so memory does not grow with the
// table. An XLSX sheet holds at most 1,048,576 rows (the header included) and a cell at most 32,767 UTF-16
// code units: a longer table is refused before anything is written, a longer cell is cut and counted.
//
// Every failure is one translated sentence. The writers keep no shared state; one thread uses a writer.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "formats/export_file.h"
#include "formats/zip_stream_writer.h"

namespace plumet {

enum class TableFormat { Csv, Xlsx };
enum class TableEncoding { Utf8Bom, Utf8, Windows1252 };

struct TableFileSpec {
    std::filesystem::path path;
    TableFormat format = TableFormat::Csv;
    std::string separator = ";";
    TableEncoding encoding = TableEncoding::Utf8Bom;
};

struct TableFileResult {
    std::string path;              // the target path as text
    std::uint64_t rows = 0;        // data rows written
    std::uint64_t replaced_chars = 0;
    std::uint64_t cut_cells = 0;   // XLSX cells cut at kXlsxMaxCellUnits
};

// The whole table at once (all widths unset): part file, writer, rows, finish, rename.
std::expected<TableFileResult, std::string> write_table_file(const TableFileSpec& spec,
                                                             const std::vector<std::string>& header,
                                                             const std::vector<std::vector<std::string>>& rows);

// The most rows an XLSX sheet holds, the header's included, and the most UTF-16 code units of a cell.
inline constexpr std::uint64_t kXlsxMaxRows = 1'048'576;
inline constexpr std::size_t kXlsxMaxCellUnits = 32'767;

// An XLSX column width in pixels; none counts as 140.
using ColumnWidth = std::optional<std::int64_t>;

// The open writer of one table on its part file.
class TableWriter {
public:
    struct Csv {
        FileHandle file;
        FileOutput out;
        char separator = ';';
        bool windows1252 = false;
        std::uint64_t replaced = 0;
        std::optional<std::size_t> fields{};  // the first record's count, which every record must have
        std::uint64_t records = 0;
        std::string scratch{};
    };
    struct Xlsx {
        ZipStreamWriter zip;
        std::uint64_t rows = 0;
        std::uint64_t cut_cells = 0;
        std::string row{};  // the row being built
    };
    std::variant<Csv, Xlsx> form;
};

// "Indiquez le nom du fichier d'export." unless the target path ends in a file name (target_file_name).
std::expected<std::string, std::string> export_target_name(const std::filesystem::path& target);
// Refuses, before anything is written, an XLSX table of more data rows than a sheet holds below its header.
std::expected<void, std::string> check_table_size(TableFormat format, std::uint64_t data_rows);

// The part file of the target created: the part file's path and descriptor, or export_write_error.
struct PartFile {
    std::filesystem::path path;
    FileHandle file;
};
std::expected<PartFile, std::string> open_part_file(const std::filesystem::path& target);

// Opens the writer of the TableFileSpec's format on the part file and writes the file's beginning and the
// header row. `widths` gives the XLSX columns' widths from the left (missing ones count as unset).
std::expected<TableWriter, std::string> write_xlsx(const TableFileSpec& spec, FileHandle part,
                                                   std::span<const std::string> header,
                                                   std::span<const ColumnWidth> widths = {});
// Appends one row (the header goes through here too).
std::expected<void, std::string> write_xlsx_row(TableWriter& writer, std::span<const std::string> cells);
// What a finished table lost: the characters replaced by "?" (windows-1252 CSV) and the cells cut (XLSX).
struct TableLosses {
    std::uint64_t replaced_chars = 0;
    std::uint64_t cut_cells = 0;
};
// Ends the file, flushes it, forces it to disk and closes it.
std::expected<TableLosses, std::string> finish_export_file(TableWriter&& writer);
// Renames the finished part file over the target; on failure, remove_partial_export.
std::expected<void, std::string> publish_export(const std::filesystem::path& part, const std::filesystem::path& target);

// The sentence for a target that cannot be created or renamed over: the long one for a refused access, else
// "Impossible d'écrire « {name} » : {e}".
std::string export_write_error(const std::filesystem::path& target, std::error_code failure);
// Deletes the part file; its own failure is ignored.
void discard_part_file(const std::filesystem::path& part);
// Deletes the part file (its own failure ignored) and gives export_write_error for the target.
std::string remove_partial_export(const std::filesystem::path& part, const std::filesystem::path& target,
                                  std::error_code failure);
// "Erreur pendant l'export : {e}".
std::string export_error(std::string_view failure);

// The separator that a separator text chooses: "," a comma, a tab or "tab" a tab, anything else ";".
char table_separator(std::string_view text);
// One CSV field: between double quotes (those inside doubled) when it holds the separator, a double quote,
// CR or LF, else as it is.
void write_csv_field(FileOutput& out, std::string_view field, char separator);
// The windows-1252 bytes of a text; each character without one becomes "?" and adds one to `replaced`.
std::string encode_windows1252(std::string_view text, std::uint64_t& replaced);
// "A" for 0, "Z" for 25, "AA" for 26, "AAA" for 702.
std::string column_letters(std::size_t position);
// The XLSX width of a column: pixels / 7 brought within 8 to 80, with one decimal ("20.0" for 140 pixels).
std::string xlsx_column_width(ColumnWidth pixels);
// Appends a cell's text for the sheet: cut after 32,767 UTF-16 code units of it, "&", "<", ">" escaped,
// control characters other than tab, LF and CR dropped, and U+FFFE and U+FFFF; true when the text was cut.
// A character that would pass the limit goes whole (a pair of surrogates is never split).
bool append_xlsx_text(std::string_view text, std::string& out);

}  // namespace plumet
