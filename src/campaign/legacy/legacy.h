// Conversion of the previous generation's campaigns (a ZIP archive holding an Access database and the message)
// into a new document. The file is read into its conversion model by convert_legacy_campaign (legacy_archive.h);
// writing the model into a document still refuses with a clear message.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "campaign/files/documents.h"
#include "campaign/legacy/legacy_archive.h"

namespace plumet {

// What the conversion did (rows, columns, renamed fields, sendings, ...), answered to the page.
struct LegacyReport {};

// Fills a new document's store from the converted campaign.
std::expected<LegacyReport, std::string> write_converted_campaign(OpenDocument& document,
                                                                  const LegacyCampaign& campaign,
                                                                  std::string_view legacy_file_name);

// A new untitled document converted from the legacy file, suggested to be saved beside it as ".plumet";
// nothing is left in the work folder when the conversion fails.
std::expected<std::pair<OpenDocument, LegacyReport>, std::string> import_legacy_document(
    const std::filesystem::path& work_folder, const std::filesystem::path& legacy_path);

}  // namespace plumet
