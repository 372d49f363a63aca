/*
 * Turns a loaded table into the proposal shown before an import: one target for each source
 * column, some sample rows and a count of the rows that hold something. build_import_preview loads
 * the source, then the campaign's columns, and hands both to preview_table. There the mapping is a
 * vector indexed like the headers and changed in passes whose order matters: the phone column is
 * settled first, then empty new columns are ignored, then repeated claims on one campaign column.
 */
#include "campaign/import/import_preview.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "campaign/import/phone_cells.h"
#include "campaign/store/columns.h"
#include "common/text.h"

namespace plumet {
namespace {

constexpr std::array<std::string_view, 12> kMobileHeaders = {
    "gsm",          "mobile",       "portable",         "cellphone",          "cellulaire",      "tel_mobile",
    "tel_portable", "mobile_phone", "numero_mobile", "telephone_mobile", "telephone_portable", "numero_de_portable"};
constexpr std::array<std::string_view, 11> kPhoneHeaders = {
    "telephone", "tel", "phone", "numero", "numero_de_telephone", "num_tel", "n_tel", "phone_number", "sms",
    "numero_sms", "msisdn"};

// Goes by the order of the columns, not of the names: with the headers "mobile" then "gsm" the
// answer is 0, although "gsm" comes first in the list.
template <std::size_t N>
std::optional<std::size_t> first_named(const std::vector<std::string>& folded,
                                       const std::array<std::string_view, N>& names) {
    for (std::size_t i = 0; i < folded.size(); ++i)
        if (std::find(names.begin(), names.end(), folded[i]) != names.end()) return i;
    return std::nullopt;
}

}  // namespace

bool is_blank_row(const SourceTable& table, std::size_t row) {
    for (std::size_t c = 0; c < table.rows.cells_in(row); ++c)
        if (!trim_white_space(table.cell(row, c)).empty()) return false;
    return true;
}

std::optional<PhoneColumnGuess> best_phone_column(const SourceTable& table) {
    if (table.width() == 0) return std::nullopt;
    const std::size_t n = std::min(table.rows.size(), kPhoneGuessRows);
    PhoneColumnGuess best;
    for (std::size_t c = 0; c < table.width(); ++c) {
        std::int64_t score = 0;
        for (std::size_t r = 0; r < n; ++r) score += phone_score(table.cell(r, c));
        // With scores 3, 7 and 7 the third column wins, and without rows the last column is
        // returned with a score of 0. A total below zero cannot replace the starting guess, column
        // 0 with score 0.
        if (score >= best.score) best = PhoneColumnGuess{c, score};
    }
    return best;
}

ImportPreview preview_table(const SourceTable& table, const std::vector<Column>& columns) {
    ImportPreview preview;
    preview.headers = table.headers;
    std::vector<std::string> folded;
    folded.reserve(table.width());
    for (const std::string& h : table.headers) folded.push_back(fold_accents(h));

    // Two passes, so a mobile header wins over a general one wherever they stand: with "telephone"
    // then "mobile", column 1 is taken.
    std::optional<std::size_t> phone = first_named(folded, kMobileHeaders);
    if (!phone) phone = first_named(folded, kPhoneHeaders);

    preview.mapping.reserve(table.width());
    for (std::size_t i = 0; i < table.width(); ++i) {
        if (phone && *phone == i) {
            preview.mapping.emplace_back(MappingPhone{});
            continue;
        }
        const auto existing = std::find_if(columns.begin(), columns.end(),
                                           [&](const Column& c) { return c.merge_key == folded[i]; });
        if (existing != columns.end()) preview.mapping.emplace_back(MappingColumn{existing->id});
        else preview.mapping.emplace_back(MappingNewColumn{std::string(trim_white_space(table.headers[i]))});
    }
    // Runs after the loop because it overwrites an entry that must already exist, even one matched
    // to a campaign column. A best score of 0 chooses nothing.
    if (!phone)
        if (auto guess = best_phone_column(table); guess && guess->score > 0) preview.mapping[guess->index] = MappingPhone{};

    // New columns with nothing in them are left out.
    std::vector<bool> filled(table.width(), false);
    for (std::size_t r = 0; r < table.rows.size(); ++r)
        for (std::size_t c = 0; c < std::min(table.width(), table.rows.cells_in(r)); ++c)
            if (!filled[c] && !trim_white_space(table.cell(r, c)).empty()) filled[c] = true;
    // Only new columns are ignored for being empty; the phone column and matched campaign columns
    // keep their target.
    for (std::size_t c = 0; c < table.width(); ++c)
        if (!filled[c] && std::holds_alternative<MappingNewColumn>(preview.mapping[c])) preview.mapping[c] = MappingIgnore{};

    // An existing column takes one source column, the first.
    std::vector<std::int64_t> used;
    // Comes after the phone guess, so a column turned into the phone column claims no campaign
    // column and a later one with the same label can have it.
    for (MappingTarget& target : preview.mapping) {
        const auto* column = std::get_if<MappingColumn>(&target);
        if (!column) continue;
        if (std::find(used.begin(), used.end(), column->id) != used.end()) target = MappingIgnore{};
        else used.push_back(column->id);
    }

    const std::size_t sample = std::min(table.rows.size(), kPreviewSampleRows);
    preview.sample.reserve(sample);
    for (std::size_t r = 0; r < sample; ++r) preview.sample.push_back(table.rows.row_texts(r, table.width()));
    // Blank rows stay in the sample but are not counted: three rows with one blank give a sample
    // of 3 and a total of 2.
    for (std::size_t r = 0; r < table.rows.size(); ++r) preview.total_rows += is_blank_row(table, r) ? 0 : 1;

    preview.header = table.header;
    preview.delimiter = table.delimiter;
    preview.encoding = table.encoding;
    preview.sheets = table.sheets;
    preview.sheet = table.sheet;
    preview.phones_only = table.phones_only;
    return preview;
}

std::expected<ImportPreview, std::string> build_import_preview(Store& store, const Source& source,
                                                               const StagedImport* staged,
                                                               const LegacyRowsReader& legacy) {
    auto table = load_import_table(source, staged, legacy);
    if (!table) return std::unexpected(std::move(table.error()));
    auto columns = load_columns(store);
    if (!columns) return std::unexpected(std::move(columns.error()));
    return preview_table(*table, *columns);
}

}  // namespace plumet
