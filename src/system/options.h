// The application's settings: options.json, the process-wide record, and the proxy password beside it.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "model/json/input.h"
#include "model/settings.h"

namespace plumet {

// The secret-store account that holds the proxy password.
inline constexpr std::string_view kProxyPasswordAccount = "proxy_password";

// The current settings: an immutable snapshot, the defaults until the settings are loaded. Any thread.
std::shared_ptr<const AppOptions> get_options();

// Replaces the process-wide record whole. Loading and saving do this; tests use it to set up a state.
void replace_options(AppOptions options);

// The settings file and the diagnostic log file, fixed by the first settings load for the whole process.
struct RememberedPaths {
    std::filesystem::path settings_file;
    std::filesystem::path log_file;
};
// Null until the paths are set.
const RememberedPaths* remembered_paths();
// Sets the pair the first time; later calls change nothing and answer false.
bool remember_paths(std::filesystem::path settings_file, std::filesystem::path log_file);

// Reads config_dir/options.json (defaults when it is missing or fails the read; nothing is reported) and
// fixes the remembered paths (config_dir/options.json, log_dir/plumet.log) unless they were set before.
void load_options(const std::filesystem::path& config_dir, const std::filesystem::path& log_dir);

// Normalises and checks the settings, stores or deletes the proxy password (none: the secret store is left
// alone; empty: deleted), writes options.json when the paths are set, and replaces the process-wide record.
// Answers the saved record or one translated sentence. Saves are serialised.
std::expected<AppOptions, std::string> save_options(AppOptions options,
                                                    const std::optional<std::string>& proxy_password);

// Sets (or, for none or a blank sender, removes) the default sender of an account, then saves.
std::expected<AppOptions, std::string> set_default_sender(std::string_view account,
                                                          const std::optional<std::string>& sender);

// The answer of the settings operations: {"hasProxyPassword", "logDir" (null before the paths are set),
// "options"}, keys in byte order.
json::Value options_answer(const AppOptions& options);

// The stored proxy password; none when there is none or the secret store cannot be read.
std::optional<std::string> read_proxy_password();
bool has_proxy_password();

}  // namespace plumet
