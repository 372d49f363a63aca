// The account's lists read into one map from number to list, which the recipient store uses to mark the
// recipients of the open campaign ("blacklist": STOP, "bouncelist": NPAI) and the operations keep for rows
// that change later. A number on both lists is a STOP number, whatever the order of the rows.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "campaign/store/block_reasons.h"

namespace plumet {

// The map of both lists; none when the lists were never downloaded (no database file, which is then not
// created, or no successful synchronisation yet: numbers added by hand alone judge nothing); "Copie locale des
// listes : {e}" on a database failure.
std::expected<std::optional<BlocklistCache>, std::string> load_blocklist_numbers(const std::filesystem::path& db_path);

}  // namespace plumet
