// The cached results of a .xls sheet's formula cells, and whether the workbook is encrypted, read from the
// workbook's own records: the binary workbook library gives no value for a formula cell. Reads the compound
// file's "Workbook" stream (BIFF8 only) and, in the sheet of the given name, its FORMULA records with the
// STRING records that carry text results; a result is formatted as any other cell (a date when the cell's
// style has a date format, in the workbook's date system). Runs in the .xls reader's own process: the file
// may be crafted, so every offset, length and sector chain is checked against the bytes present, and a file
// it cannot follow gives no result rather than an error (the library judges the file).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace plumet {

struct XlsFormulaResult {
    std::uint32_t row = 0, column = 0;
    std::string text;  // formatted as format_cell_value does; never empty
};

// The formula results of the sheet named `sheet`, rows then columns in increasing order. Errors, empty
// texts and anything unreadable are left out.
std::vector<XlsFormulaResult> read_xls_formula_results(const std::filesystem::path& path, std::string_view sheet);

// The same over the bytes of a whole compound file (for tests and the fuzz target).
std::vector<XlsFormulaResult> xls_formula_results(std::string_view file, std::string_view sheet);

// Whether the workbook is encrypted (saved with a password to open it): its globals hold the record after
// which everything is encrypted. The library opens such a file and then fails on its sheets.
bool read_xls_is_encrypted(const std::filesystem::path& path);
bool xls_is_encrypted(std::string_view file);

}  // namespace plumet
