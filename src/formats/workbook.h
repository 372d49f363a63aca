// Spreadsheet workbooks read as their sheet names and, for one sheet, its cells as text. Four formats: the
// 97-2003 binary workbook (.xls), Office Open XML (.xlsx, .xlsm), its binary form (.xlsb) and OpenDocument
// (.ods). A sheet is streamed cell by cell in row order (never held as a document tree); repeat counts of
// empty rows and cells are never expanded. The .xls library runs in a process of its own. Zip members are
// read under a size cap and a compression-ratio cap, XML with any document type declaration (and so any
// entity) is refused. Every failure is one translated text, to be placed in the caller's sentence; a failed
// read may have passed some cells to the sink already.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plumet {

enum class WorkbookFormat { xls, xlsx, xlsb, ods };

// The format named by the file's extension as written ("xlsx", "xlsm", "xlam", "xlsb", "xls", "xla", "ods"):
// none for any other extension, upper case included.
std::optional<WorkbookFormat> workbook_format_for(const std::filesystem::path& path);

// One cell's value as a workbook stores it. `number` holds a date-time as its serial day count.
struct SheetValue {
    enum class Kind : std::uint8_t { empty, integer, number, text, boolean, date_time, error };
    Kind kind = Kind::empty;
    // How a date_time's serial counts days: from 1900-01-00 with the 1900-02-29 of the 1900 date system,
    // from 1904-01-01, or plainly from 1899-12-30 (dates that a workbook stores as ISO text).
    enum class Dates : std::uint8_t { system_1900, system_1904, plain };
    bool truth = false;
    Dates dates = Dates::system_1900;
    std::int64_t integer = 0;
    double number = 0;
    std::string_view text;
};

// The cell's text: integers and integral numbers below 10^15 in digits, other numbers in their shortest
// round-trip decimal form (never an exponent), booleans "VRAI"/"FAUX", date-times "%d/%m/%Y" at midnight and
// "%d/%m/%Y %H:%M" otherwise (a serial that is no calendar date as a number), texts unchanged, errors and
// empty cells the empty text. Appends to `out`.
void append_cell_value(std::string& out, const SheetValue& value);
std::string format_cell_value(const SheetValue& value);

// An ISO date "YYYY-MM-DD" with an optional time "THH:MM[:SS[.fff]]" as a serial day count (1899-12-30 based);
// none when the text is no such date.
std::optional<double> iso_date_serial(std::string_view text);

// Receives the cells of one sheet that hold a value, rows in increasing order and, within a row, columns in
// increasing order (0-based). Cells without a value (blank, or only formatted) are not passed.
class SheetSink {
public:
    virtual ~SheetSink() = default;
    // False stops the read; the sink keeps its own error.
    virtual bool cell(std::uint32_t row, std::uint32_t column, std::string_view text) = 0;
};

// The largest sheet grid a workbook may address: a cell past it is a damaged file.
inline constexpr std::uint32_t kMaxSheetRows = 1'048'576;
inline constexpr std::uint32_t kMaxSheetColumns = 16'384;

// Limits of what a zipped workbook may make us decompress.
struct ZipLimits {
    std::uint64_t max_member_bytes = 2'147'483'648ULL;  // one member, decompressed
    double max_ratio = 250;                             // decompressed bytes per compressed byte...
    std::uint64_t ratio_floor = 32ULL << 20;            // ...checked past this many decompressed bytes
};

class Workbook {
public:
    virtual ~Workbook() = default;
    // The sheet names in workbook order.
    virtual const std::vector<std::string>& sheet_names() const = 0;
    // The cells of the sheet at `index` (of sheet_names()). The error is the reader's text; a stop asked by
    // the sink ends the read without an error (the sink holds its own).
    virtual std::expected<void, std::string> read_sheet(std::size_t index, SheetSink& sink) = 0;
};

// Opens the workbook in the given format, or trying .xls, .xlsx, .xlsb and .ods in that order when none is
// given ("Cannot detect file format" when none opens).
std::expected<std::unique_ptr<Workbook>, std::string> open_workbook(const std::filesystem::path& path,
                                                                    std::optional<WorkbookFormat> format,
                                                                    const ZipLimits& limits = {});

// How long the .xls reader's process may take to answer one question (the names, or one sheet's cells)
// before it is killed and the workbook refused as damaged: far more than the largest workbook of the
// format takes.
inline constexpr std::chrono::milliseconds kXlsReaderTimeLimit{60'000};

// The readers of each format, for open_workbook and the fuzz targets.
std::expected<std::unique_ptr<Workbook>, std::string> open_xls_workbook(
    const std::filesystem::path& path, std::chrono::milliseconds time_limit = kXlsReaderTimeLimit);
std::expected<std::unique_ptr<Workbook>, std::string> open_xlsx_workbook(const std::filesystem::path& path,
                                                                         const ZipLimits& limits);
std::expected<std::unique_ptr<Workbook>, std::string> open_xlsb_workbook(const std::filesystem::path& path,
                                                                         const ZipLimits& limits);
std::expected<std::unique_ptr<Workbook>, std::string> open_ods_workbook(const std::filesystem::path& path,
                                                                        const ZipLimits& limits);

}  // namespace plumet
