// The workstation identifier: a stable random name of this installation, kept in "poste.id" in the data
// folder, written as the owner of linked list sources and into the campaigns' lock files.
#pragma once

#include <filesystem>
#include <string>

namespace plumet {

// The identifier stored in folder/poste.id (trimmed of white space); when the file is missing, unreadable,
// not UTF-8 or blank, a new random_token() written there (the folder made first; failures ignored). Never
// fails.
std::string read_workstation_id(const std::filesystem::path& data_folder);

// The process-wide copy is set_workstation_id / workstation_id of campaign/files.h.

}  // namespace plumet
