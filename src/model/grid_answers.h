// What the grid and list operations write back to the page: the document's columns, recipient rows and
// counts by state, the report of a search-and-replace, the outcome of the list and history exports and one page of an
// account block list. Written only; a value that is none is written as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/json/record.h"

namespace plumet {

// The state of a recipient, worked out when its row is read.
enum class RecipientState { ok, invalid, duplicate, blacklist, bouncelist, filtered };

template <>
inline constexpr auto json::json_form<RecipientState> = json::choice<RecipientState>({
    {RecipientState::ok, "ok"},
    {RecipientState::invalid, "invalid"},
    {RecipientState::duplicate, "duplicate"},
    {RecipientState::blacklist, "blacklist"},
    {RecipientState::bouncelist, "bouncelist"},
    {RecipientState::filtered, "filtered"},
});

// A user column of the recipient list.
struct Column {
    std::int64_t id = 0;
    std::string label;
    std::string merge_key;
    std::int64_t position = 0;
    std::optional<std::int64_t> width;  // none until a width is set
    bool operator==(const Column&) const = default;
};

// The rows of the document in each state; `total` is the sum of the six others.
struct RecipientCounts {
    std::int64_t total = 0;
    std::int64_t ok = 0;
    std::int64_t invalid = 0;
    std::int64_t duplicate = 0;
    std::int64_t blacklist = 0;
    std::int64_t bouncelist = 0;
    std::int64_t filtered = 0;
    bool operator==(const RecipientCounts&) const = default;
};

// One recipient as the grid shows it.
struct RecipientRow {
    std::int64_t id = 0;
    std::string phone;
    std::string msisdn;  // international digits without "+"; empty when the number cannot be read
    std::string country;
    RecipientState state = RecipientState::ok;
    std::optional<std::int64_t> highlight;      // 1 to 10
    std::optional<std::string> sent_at;         // the later of the manual mark and the last accepted sending
    std::optional<std::string> sent_marked_at;  // the manual "sent" mark
    std::optional<std::string> problem;         // why an invalid number is invalid, in the interface language
    std::vector<std::string> values;            // one per column, in the order of the columns
    bool operator==(const RecipientRow&) const = default;
};

// The cells that a search-and-replace changes (or would change) and the rows that hold them.
struct ReplaceResult {
    std::uint64_t cells = 0;
    std::uint64_t rows = 0;
    bool operator==(const ReplaceResult&) const = default;
};

// The account's sending history written to a spreadsheet; `failed` names each sending whose details could
// not be read; `cut_cells` counts the cells cut to fit an XLSX cell (0 in CSV).
struct HistoryExportResult {
    std::string path;
    std::uint64_t sendings = 0;
    std::uint64_t rows = 0;
    std::vector<std::string> failed;
    std::uint64_t cut_cells = 0;
    bool operator==(const HistoryExportResult&) const = default;
};

// The recipient rows written to a file: the rows the target named, the target path, and the characters that
// had no windows-1252 form (replaced by "?"; 0 in every other encoding) and the cells cut to the most an XLSX
// cell holds (0 in CSV).
struct ExportResult {
    std::uint64_t rows = 0;
    std::string path;
    std::uint64_t replaced_chars = 0;
    std::uint64_t cut_cells = 0;
    bool operator==(const ExportResult&) const = default;
};

// One entry of an account block list.
struct BlocklistEntry {
    std::string msisdn;
    std::string display;
    std::string country;
    std::optional<std::string> added_at;
    std::optional<std::string> source;  // "sms", "detected", "manual", or none for old entries
    bool operator==(const BlocklistEntry&) const = default;
};

// One page of a block list: the entries matching the search, all pages together, and this page's, newest
// first.
struct BlocklistPage {
    std::int64_t total = 0;
    std::vector<BlocklistEntry> entries;
    bool operator==(const BlocklistPage&) const = default;
};

template <>
inline constexpr auto json::json_form<Column> = json::record<Column>(
    "Column",
    json::field("id", &Column::id),
    json::field("label", &Column::label),
    json::field("mergeKey", &Column::merge_key),
    json::field("position", &Column::position),
    json::field("width", &Column::width));

template <>
inline constexpr auto json::json_form<RecipientCounts> = json::record<RecipientCounts>(
    "RecipientCounts",
    json::field("total", &RecipientCounts::total),
    json::field("ok", &RecipientCounts::ok),
    json::field("invalid", &RecipientCounts::invalid),
    json::field("duplicate", &RecipientCounts::duplicate),
    json::field("blacklist", &RecipientCounts::blacklist),
    json::field("bouncelist", &RecipientCounts::bouncelist),
    json::field("filtered", &RecipientCounts::filtered));

template <>
inline constexpr auto json::json_form<RecipientRow> = json::record<RecipientRow>(
    "RecipientRow",
    json::field("id", &RecipientRow::id),
    json::field("phone", &RecipientRow::phone),
    json::field("msisdn", &RecipientRow::msisdn),
    json::field("country", &RecipientRow::country),
    json::field("state", &RecipientRow::state),
    json::field("highlight", &RecipientRow::highlight),
    json::field("sentAt", &RecipientRow::sent_at),
    json::field("sentMarkedAt", &RecipientRow::sent_marked_at),
    json::field("problem", &RecipientRow::problem),
    json::field("values", &RecipientRow::values));

template <>
inline constexpr auto json::json_form<ReplaceResult> = json::record<ReplaceResult>(
    "ReplaceResult",
    json::field("cells", &ReplaceResult::cells),
    json::field("rows", &ReplaceResult::rows));

template <>
inline constexpr auto json::json_form<HistoryExportResult> = json::record<HistoryExportResult>(
    "HistoryExportResult",
    json::field("path", &HistoryExportResult::path),
    json::field("sendings", &HistoryExportResult::sendings),
    json::field("rows", &HistoryExportResult::rows),
    json::field("failed", &HistoryExportResult::failed),
    json::field("cutCells", &HistoryExportResult::cut_cells));

template <>
inline constexpr auto json::json_form<ExportResult> = json::record<ExportResult>(
    "ExportResult",
    json::field("rows", &ExportResult::rows),
    json::field("path", &ExportResult::path),
    json::field("replacedChars", &ExportResult::replaced_chars),
    json::field("cutCells", &ExportResult::cut_cells));

template <>
inline constexpr auto json::json_form<BlocklistEntry> = json::record<BlocklistEntry>(
    "BlocklistEntry",
    json::field("msisdn", &BlocklistEntry::msisdn),
    json::field("display", &BlocklistEntry::display),
    json::field("country", &BlocklistEntry::country),
    json::field("addedAt", &BlocklistEntry::added_at),
    json::field("source", &BlocklistEntry::source));

template <>
inline constexpr auto json::json_form<BlocklistPage> = json::record<BlocklistPage>(
    "BlocklistPage",
    json::field("total", &BlocklistPage::total),
    json::field("entries", &BlocklistPage::entries));

}  // namespace plumet
