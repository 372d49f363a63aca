// The per-user folders of the application, by the XDG base-directory rules: the configuration folder
// (options.json, recents.json) and the data folder (poste.id, the "work" folder of working copies).
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace plumet {

inline constexpr std::string_view kAppIdentifier = "com.corvane.plumet";

// XDG_CONFIG_HOME (when absolute), else .config in the home folder, followed by the identifier. The error
// is the lookup's own text. The folder may not exist yet.
std::expected<std::filesystem::path, std::string> app_config_dir();
// XDG_DATA_HOME (when absolute), else .local/share in the home folder, followed by the identifier.
std::expected<std::filesystem::path, std::string> app_data_dir();

// "Dossier de l'application introuvable : {e}".
std::string app_dir_error(std::string_view error);

}  // namespace plumet
