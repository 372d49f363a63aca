// What an import would take, shown before anything is written: the source's headers, its first rows, how
// many rows hold something, and the guessed target of every column (the phone column by its header, else
// by its values; existing campaign columns by folded label; the others new, or left out when empty). Reads
// the campaign's columns and changes nothing.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "campaign/import/import_table.h"
#include "campaign/store/store.h"
#include "model/grid_answers.h"

namespace plumet {

inline constexpr std::size_t kPreviewSampleRows = 20;
inline constexpr std::size_t kPhoneGuessRows = 200;

struct PhoneColumnGuess {
    std::size_t index = 0;
    std::int64_t score = 0;
    bool operator==(const PhoneColumnGuess&) const = default;
};

// The column whose first 200 cells score highest as phone numbers (the rightmost among equals); none for a
// table without columns.
std::optional<PhoneColumnGuess> best_phone_column(const SourceTable& table);

// Whether no cell of the row holds anything once trimmed.
bool is_blank_row(const SourceTable& table, std::size_t row);

// The preview of a table already read, against the campaign's columns (in display order).
ImportPreview preview_table(const SourceTable& table, const std::vector<Column>& columns);

std::expected<ImportPreview, std::string> build_import_preview(Store& store, const Source& source,
                                                               const StagedImport* staged,
                                                               const LegacyRowsReader& legacy = {});

}  // namespace plumet
