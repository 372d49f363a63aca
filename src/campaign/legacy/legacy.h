// Conversion of the previous generation's campaigns (a ZIP archive holding an Access database and the message)
// into a new document. Only the entry points stand here for now: every call refuses with a clear message.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "campaign/files/documents.h"

namespace plumet {

// A legacy campaign read into memory, ready to be written into a new document.
struct LegacyCampaign {};

// What the conversion did (rows, columns, renamed fields, sendings, ...), answered to the page.
struct LegacyReport {};

// Reads the legacy file (only reads it); the work folder receives the unpacked archive.
std::expected<LegacyCampaign, std::string> convert_legacy_campaign(const std::filesystem::path& legacy_path,
                                                                   const std::filesystem::path& work_folder);

// Fills a new document's store from the converted campaign.
std::expected<LegacyReport, std::string> write_converted_campaign(OpenDocument& document,
                                                                  const LegacyCampaign& campaign,
                                                                  std::string_view legacy_file_name);

// A new untitled document converted from the legacy file, suggested to be saved beside it as ".plumet";
// nothing is left in the work folder when the conversion fails.
std::expected<std::pair<OpenDocument, LegacyReport>, std::string> import_legacy_document(
    const std::filesystem::path& work_folder, const std::filesystem::path& legacy_path);

}  // namespace plumet
