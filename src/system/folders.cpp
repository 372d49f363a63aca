/*
 * Finds the configuration, data and log folders from environment variables read through a function
 * the caller supplies. Each lookup takes the XDG variable first and HOME second, then appends the
 * application identifier; nothing is created on disk.
 */
#include "system/folders.h"

#include <cstdlib>

#include "common/version.h"
#include "i18n/i18n.h"

namespace plumet {

EnvironmentReader process_environment() {
    // The value is copied, so a later change of the environment does not touch it.
    return [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        if (!v) return std::nullopt;
        return std::string(v);
    };
}

namespace {

std::expected<std::filesystem::path, std::string> base_folder(const EnvironmentReader& env, const char* variable,
                                                             const char* home_relative, std::string_view what) {
    // A relative or empty value counts as unset: XDG_CONFIG_HOME=cfg falls through to HOME, while
    // /srv/cfg is taken as it is.
    if (auto v = env(variable); v && !v->empty() && v->front() == '/') return std::filesystem::path(*v);
    if (auto home = env("HOME"); home && !home->empty() && home->front() == '/')
        return std::filesystem::path(*home) / home_relative;
    // Reached when HOME is missing, empty or relative too.
    return std::unexpected(build_message("Dossier {what} introuvable : ni {var} ni HOME ne le donnent.",
                                         {{"what", translate(what)}, {"var", variable}}));
}

}  // namespace

std::expected<std::filesystem::path, std::string> config_folder(const EnvironmentReader& env) {
    auto base = base_folder(env, "XDG_CONFIG_HOME", ".config", "de configuration");
    if (!base) return base;
    return *base / kAppIdentifier;
}

std::expected<std::filesystem::path, std::string> data_folder(const EnvironmentReader& env) {
    auto base = base_folder(env, "XDG_DATA_HOME", ".local/share", "de données");
    if (!base) return base;
    return *base / kAppIdentifier;
}

std::expected<std::filesystem::path, std::string> log_folder(const EnvironmentReader& env) {
    auto data = data_folder(env);
    // A failure is passed on unchanged, so its text names XDG_DATA_HOME.
    if (!data) return data;
    return *data / "logs";
}

std::string app_dir_error(std::string_view error) {
    return build_message("Dossier de l'application introuvable : {e}", {{"e", error}});
}

}  // namespace plumet
