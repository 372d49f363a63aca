// Rows of the open campaign's recipient list written to a CSV or XLSX file: the phone, the list's columns in
// their order and, on request, the country, the state, the highlight's name and whether the recipient was
// sent to ("Pays", "État", "Surlignage", "Envoyé"). The rows are read 1,000 ids at a time (their states and
// sent marks from those the connection keeps) and written as they are read, through the table writer's part
// file (formats/table_writer.h): a failed export leaves no part file and an existing target as it was.
//
// Runs under the caller's document lock for its whole length, so the list cannot change while it is written.
// Every failure is one translated sentence: the store's text, or the writer's.
#pragma once

#include <expected>
#include <string>

#include "campaign/store/store.h"
#include "formats/table_writer.h"
#include "model/export_records.h"
#include "model/grid_answers.h"
#include "model/view_records.h"

namespace plumet {

// The file settings of an export: its path, format, separator and encoding.
TableFileSpec table_file_spec(const ExportSpec& spec);

// The target's rows written as the ExportSpec asks. `rows` counts the ids the target resolved to; an XLSX export
// of more rows than a sheet holds is refused before anything is read from the rows or written.
std::expected<ExportResult, std::string> export_recipients(Store& store, const Target& target, const ExportSpec& spec);

}  // namespace plumet
