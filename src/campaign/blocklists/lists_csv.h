// The block-list CSV file (export of a list and backup before a mass removal): UTF-8 with a byte-order mark,
// ";" between fields, a field quoted only when it holds ";", a double quote, CR or LF (quotes inside doubled),
// every record ending with CR LF; the header "Téléphone", "Ajouté le", "Origine" in the interface language,
// then one record per entry: the number in international form, the date added in UTC ("%Y-%m-%d %H:%M:%S",
// empty when unknown) and the origin in words.
//
// An export never loses an existing file: it is written to the hidden file ".{name}.part" beside the target,
// forced to disk and renamed over the target; on any failure the hidden file is removed and the target is left
// as it was.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "campaign/blocklists/lists_progress.h"
#include "campaign/blocklists/reading.h"
#include "model/export_records.h"

namespace plumet {

// The origin in words: "sms" "Réponse à un SMS (STOP ou lien)", "manual" "Ajout manuel", "detected" "Échecs
// d'envoi répétés" (translated); any other text unchanged.
std::string blocklist_source_label(std::string_view source);

// Writes the whole file to the open descriptor through an 8 KiB buffer, `done` set after every 1,000 rows;
// the system's error text on a failed write.
std::expected<void, std::string> write_blocklist_csv(int fd, std::span<const BlocklistRow> rows,
                                                     ListsProgressHandle& progress);

// The list written to `target` (phase "export", total the number of rows); the number of rows, or "Copie
// locale des listes : {e}" / "Écriture de « {f} » impossible : {e}".
std::expected<std::uint64_t, std::string> export_blocklist(const std::filesystem::path& db_path, Kind kind,
                                                           const std::filesystem::path& target,
                                                           ListsProgressHandle& progress);

}  // namespace plumet
