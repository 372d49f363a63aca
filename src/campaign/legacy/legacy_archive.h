// Opening an old campaign file (".sms"): a ZIP archive holding the campaign's Access database (the first
// entry whose name ends with ".edb", any case, that can be opened) and its message ("message.txt" at the
// root), or a bare Access database.
//
// Guarantees: the file is only read. The database entry is streamed, under its size cap, into a new file of
// the private work folder ("reprise-" + random token + ".edb", created exclusively, never through a link,
// readable by its owner only), and that file is removed when the conversion ends, whatever its outcome. A
// damaged archive or database gives its sentence and no partial record. Conversions share nothing.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "campaign/legacy/legacy_model.h"
#include "formats/zip_archive.h"

namespace plumet {

struct LegacyLimits {
    std::uint64_t database_cap = 2'147'483'648ULL;  // the database entry is refused when it reaches this size
    std::uint64_t message_cap = 1'048'576;          // only this many first bytes of the message are read
    double max_ratio = 250;                         // decompressed bytes of the database per compressed byte...
    std::uint64_t ratio_floor = 32ULL << 20;        // ...checked past this many decompressed bytes
};

// The legacy file at `legacy_path` read into a conversion model; the database, when in an archive, is
// extracted into `work_folder` (created with its parents when missing) for the time of the reading.
std::expected<LegacyCampaign, std::string> convert_legacy_campaign(const std::filesystem::path& legacy_path,
                                                                   const std::filesystem::path& work_folder,
                                                                   const LegacyLimits& limits = {});

// The position of the entry named exactly "message.txt" at the archive's root, if any.
std::optional<std::size_t> read_legacy_message(const ZipArchive& archive);

}  // namespace plumet
