// A spreadsheet import source: the workbook at the path opened in the format its extension names (or by
// trying each format when the extension names none), its sheets listed, the chosen one (by its exact name,
// else the first) read over its used area (from its first to its last row and column holding a value) into
// the import table, one record a row. Every failure is one finished sentence and nothing is kept.
#pragma once

#include <expected>
#include <string>

#include "campaign/import/import_table.h"
#include "formats/workbook.h"
#include "model/import_records.h"

namespace plumet {

// The most cells (empty ones inside the used area included) a sheet read keeps.
inline constexpr std::size_t kMaxWorkbookCells = 60'000'000;

std::expected<SourceTable, std::string> load_workbook_source(const SourceExcel& source, const ZipLimits& limits = {});

}  // namespace plumet
