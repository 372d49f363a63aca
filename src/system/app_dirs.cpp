/*
 * Works out the application's per-user configuration and data folders from the environment,
 * without creating them; a failure comes back as text.
 */
#include "system/app_dirs.h"

#include <cstdlib>

#include "i18n/i18n.h"

namespace plumet {
namespace {

std::expected<std::filesystem::path, std::string> base_dir(const char* variable, const char* under_home) {
    // A relative or empty value counts as unset: with XDG_CONFIG_HOME=conf and HOME=/home/u the
    // base is /home/u/.config.
    if (const char* set = std::getenv(variable); set && std::filesystem::path(set).is_absolute())
        return std::filesystem::path(set);
    const char* home = std::getenv("HOME");
    // A relative HOME is refused too, or the folder would change with the current directory.
    if (!home || !std::filesystem::path(home).is_absolute()) return std::unexpected(std::string("no home folder"));
    return std::filesystem::path(home) / under_home;
}

}  // namespace

std::expected<std::filesystem::path, std::string> app_config_dir() {
    auto base = base_dir("XDG_CONFIG_HOME", ".config");
    if (!base) return base;
    return *base / kAppIdentifier;
}

std::expected<std::filesystem::path, std::string> app_data_dir() {
    auto base = base_dir("XDG_DATA_HOME", ".local/share");
    if (!base) return base;
    return *base / kAppIdentifier;
}

std::string app_dir_error(std::string_view error) {
    return build_message("Dossier de l'application introuvable : {e}", {{"e", error}});
}

}  // namespace plumet
