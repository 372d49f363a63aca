// What the two Office Open XML workbook forms (.xlsx and .xlsb) share: the package relationships that name
// the workbook, sheet, shared-string and style parts, the number formats that make a number a date-time, and
// the refusal of an encrypted package (a compound file, not a zip archive).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "formats/zip_archive.h"

namespace plumet {

struct Relationship {
    std::string type;    // the last segment of the relationship type ("worksheet", "sharedStrings", ...)
    std::string target;  // the part's name inside the archive
};

// The relationships of a part (`rels` is the relationships member, `base` the folder its targets are
// relative to); an absent member gives none.
std::expected<std::map<std::string, Relationship>, std::string> read_relationships(const ZipArchive& archive,
                                                                                   std::string_view rels,
                                                                                   std::string_view base,
                                                                                   const ZipLimits& limits);

// The workbook part named by the package relationships, else `fallback`.
std::expected<std::string, std::string> workbook_part(const ZipArchive& archive, std::string_view fallback,
                                                      const ZipLimits& limits);

// Whether a number format (its id and, for a custom one, its code) shows a date or a time.
bool is_date_number_format(std::uint32_t id, std::string_view code);

// The archive, or the refusal of an encrypted workbook, or the damaged-archive text.
std::expected<ZipArchive, std::string> open_ooxml_archive(const std::filesystem::path& path);

}  // namespace plumet
