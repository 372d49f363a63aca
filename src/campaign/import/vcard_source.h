// A vCard file read as import rows under eleven fixed headers, one row a card that carries a phone number.
// The file's character set is told by its byte-order mark or detected; a file that cannot be told is read as
// UTF-8, its bad bytes as U+FFFD. Only an unreadable file fails.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "campaign/import/import_table.h"

namespace plumet {

// "Téléphone", "Nom", "Prénom", "Nom complet", "Société", "Fonction", "E-mail", "Adresse", "Ville",
// "Code postal", "Pays".
std::vector<std::string> build_vcard_headers();

std::expected<FileTable, std::string> read_vcard_source(const std::filesystem::path& path);

}  // namespace plumet
