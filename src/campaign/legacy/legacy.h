// Conversion of the previous generation's campaigns (a ZIP archive holding an Access database and the message)
// into a new document. The file is read into its conversion model by convert_legacy_campaign (legacy_archive.h)
// and written into a new, untitled document: its columns (labels kept unique), recipients with their
// highlights and block reasons, the sending history, the merge functions (conditions turned into rules where
// they can be), the message with its merge fields rewritten, the send filters, the colour labels, the test
// numbers and the facts of the old file.
//
// Guarantees: the old file is only ever read; the new document is not installed anywhere until it is complete,
// and a conversion that fails at any step closes it, which removes its working copy and everything beside it,
// so no partly converted document survives. Runs on the operation's worker without the document lock: nothing
// else sees the new document while it is written.
#pragma once

#include <expected>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "campaign/files/documents.h"
#include "campaign/legacy/legacy_archive.h"
#include "model/legacy_records.h"

namespace plumet {

// The highlight code (1 to 10) of an old colour value; none for a colour outside the table.
std::optional<std::int64_t> legacy_highlight_code(std::int64_t color);

// Fills a new document's store from the converted campaign; the first failure of the store ends it with its text.
std::expected<LegacyReport, std::string> write_converted_campaign(OpenDocument& document,
                                                                  const LegacyCampaign& campaign,
                                                                  std::string_view legacy_file_name);

// A new untitled document holding the converted campaign, suggested to be saved beside the legacy file as
// ".plumet"; on a failure the document is closed, which leaves nothing of it in the work folder.
std::expected<std::pair<OpenDocument, LegacyReport>, std::string> create_converted_document(
    const std::filesystem::path& work_folder, const LegacyCampaign& campaign,
    const std::filesystem::path& legacy_path);

// A new untitled document converted from the legacy file, suggested to be saved beside it as ".plumet";
// nothing is left in the work folder when the conversion fails.
std::expected<std::pair<OpenDocument, LegacyReport>, std::string> import_legacy_document(
    const std::filesystem::path& work_folder, const std::filesystem::path& legacy_path);

}  // namespace plumet
