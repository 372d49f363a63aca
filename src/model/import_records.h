// Records of a recipient import: where the rows come from (`Source`), what each source column becomes
// (`MappingTarget`), the arguments of the preview and the commit, their answers, and the rows that a
// connector fetched and that wait in the open document until they are committed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "model/json/record.h"

namespace plumet {

// ---------------------------------------------------------------------------------------------------------
// Source

struct SourcePaste {
    std::string text;
    bool operator==(const SourcePaste&) const = default;
};

// The optional fields are none when the import has to settle them itself (separator, character set,
// header row).
struct SourceCsv {
    std::string path;
    std::optional<char32_t> delimiter;
    std::optional<std::string> encoding;
    std::optional<bool> header;
    bool operator==(const SourceCsv&) const = default;
};

struct SourceExcel {
    std::string path;
    std::optional<std::string> sheet;
    std::optional<bool> header;
    bool operator==(const SourceExcel&) const = default;
};

// Another campaign file, of this generation or of the previous one.
struct SourceCampaign {
    std::string path;
    bool operator==(const SourceCampaign&) const = default;
};

struct SourceVcard {
    std::string path;
    bool operator==(const SourceVcard&) const = default;
};

// The rows staged in the open document by the last connector fetch.
struct SourceStaged {
    bool operator==(const SourceStaged&) const = default;
};

using Source = std::variant<SourcePaste, SourceCsv, SourceExcel, SourceCampaign, SourceVcard, SourceStaged>;

template <>
inline constexpr auto json::json_form<Source> = json::tagged<Source>(
    "Source",
    json::alternative<SourcePaste>("paste", "Paste", json::field("text", &SourcePaste::text)),
    json::alternative<SourceCsv>("csv", "Csv",
                                 json::field("path", &SourceCsv::path),
                                 json::field("delimiter", &SourceCsv::delimiter),
                                 json::field("encoding", &SourceCsv::encoding),
                                 json::field("header", &SourceCsv::header)),
    json::alternative<SourceExcel>("excel", "Excel",
                                   json::field("path", &SourceExcel::path),
                                   json::field("sheet", &SourceExcel::sheet),
                                   json::field("header", &SourceExcel::header)),
    json::alternative<SourceCampaign>("campaign", "Campaign", json::field("path", &SourceCampaign::path)),
    json::alternative<SourceVcard>("vcard", "Vcard", json::field("path", &SourceVcard::path)),
    json::alternative<SourceStaged>("staged", "Staged"));

// ---------------------------------------------------------------------------------------------------------
// Column mapping

struct MappingIgnore {
    bool operator==(const MappingIgnore&) const = default;
};

struct MappingPhone {
    bool operator==(const MappingPhone&) const = default;
};

// An existing list column.
struct MappingColumn {
    std::int64_t id = 0;
    bool operator==(const MappingColumn&) const = default;
};

// A list column that the import creates.
struct MappingNewColumn {
    std::string label;
    bool operator==(const MappingNewColumn&) const = default;
};

using MappingTarget = std::variant<MappingIgnore, MappingPhone, MappingColumn, MappingNewColumn>;

template <>
inline constexpr auto json::json_form<MappingTarget> = json::tagged<MappingTarget>(
    "Target",
    json::alternative<MappingIgnore>("ignore", "Ignore"),
    json::alternative<MappingPhone>("phone", "Phone"),
    json::alternative<MappingColumn>("column", "Column", json::field("id", &MappingColumn::id)),
    json::alternative<MappingNewColumn>("newColumn", "NewColumn", json::field("label", &MappingNewColumn::label)));

// ---------------------------------------------------------------------------------------------------------
// Arguments of import_preview and import_commit

struct ImportArg {
    Source source;
    bool operator==(const ImportArg&) const = default;
};

struct ImportCommit {
    Source source;
    std::vector<MappingTarget> mapping;  // one entry per source column, in the source's order
    bool link = false;                   // keep the list linked to its source
    bool operator==(const ImportCommit&) const = default;
};

template <>
inline constexpr auto json::json_form<ImportArg> = json::record<ImportArg>(
    "ImportArg",
    json::field("source", &ImportArg::source));

template <>
inline constexpr auto json::json_form<ImportCommit> = json::record<ImportCommit>(
    "ImportCommit",
    json::field("source", &ImportCommit::source),
    json::field("mapping", &ImportCommit::mapping),
    json::field("link", &ImportCommit::link).defaulted());

// ---------------------------------------------------------------------------------------------------------
// Answers

// What an import would take: the source's headers, a sample of its rows and the guessed mapping, with the
// reading choices that were settled.
struct ImportPreview {
    std::vector<std::string> headers;
    std::vector<std::vector<std::string>> sample;
    std::uint64_t total_rows = 0;
    std::vector<MappingTarget> mapping;  // one per header
    bool header = false;
    std::optional<char32_t> delimiter;
    std::optional<std::string> encoding;
    std::vector<std::string> sheets;
    std::optional<std::string> sheet;
    bool phones_only = false;
    bool operator==(const ImportPreview&) const = default;
};

template <>
inline constexpr auto json::json_form<ImportPreview> = json::record<ImportPreview>(
    "ImportPreview",
    json::field("headers", &ImportPreview::headers),
    json::field("sample", &ImportPreview::sample),
    json::field("totalRows", &ImportPreview::total_rows),
    json::field("mapping", &ImportPreview::mapping),
    json::field("header", &ImportPreview::header),
    json::field("delimiter", &ImportPreview::delimiter),
    json::field("encoding", &ImportPreview::encoding),
    json::field("sheets", &ImportPreview::sheets),
    json::field("sheet", &ImportPreview::sheet),
    json::field("phonesOnly", &ImportPreview::phones_only));

// What a commit added.
struct ImportResult {
    std::uint64_t added = 0;
    std::int64_t invalid = 0;
    std::int64_t duplicate = 0;
    std::uint64_t skipped_empty = 0;
    std::vector<std::string> new_columns;
    std::uint64_t zero_added = 0;
    bool operator==(const ImportResult&) const = default;
};

template <>
inline constexpr auto json::json_form<ImportResult> = json::record<ImportResult>(
    "ImportResult",
    json::field("added", &ImportResult::added),
    json::field("invalid", &ImportResult::invalid),
    json::field("duplicate", &ImportResult::duplicate),
    json::field("skippedEmpty", &ImportResult::skipped_empty),
    json::field("newColumns", &ImportResult::new_columns),
    json::field("zeroAdded", &ImportResult::zero_added));

// ---------------------------------------------------------------------------------------------------------
// Staged rows

// The rows that an import-staging operation fetched, held by the open document until the next commit,
// re-read or fetch. Never written to the page as such: the page sees their preview.
struct StagedImport {
    std::string label;
    std::vector<std::string> headers;
    std::vector<std::vector<std::string>> rows;
    bool operator==(const StagedImport&) const = default;
};

}  // namespace plumet
