// The per-user folders of the application, after the XDG base-directory rules: the configuration folder
// (options.json, recents.json), the data folder (poste.id, the "work" folder of working copies) and its
// "logs". Each may not exist yet. The error is the lookup's own text.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace plumet {

// Reads an environment variable; none when unset.
using EnvironmentReader = std::function<std::optional<std::string>(const char* name)>;
EnvironmentReader process_environment();

// XDG_CONFIG_HOME (when absolute), else HOME/.config, followed by the application identifier.
std::expected<std::filesystem::path, std::string> config_folder(const EnvironmentReader& env);
// XDG_DATA_HOME (when absolute), else HOME/.local/share, followed by the application identifier.
std::expected<std::filesystem::path, std::string> data_folder(const EnvironmentReader& env);
// The data folder's "logs".
std::expected<std::filesystem::path, std::string> log_folder(const EnvironmentReader& env);

// "Dossier de l'application introuvable : {e}", {e} being the lookup's own text.
std::string app_dir_error(std::string_view error);

}  // namespace plumet
