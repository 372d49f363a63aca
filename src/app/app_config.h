// The application's built-in configuration: identity, the one window, the security settings of the web
// view, the updater's settings; together with the command permissions and the embedded page it makes the
// application context that the shell is built from. Fixed at build time, read-only once built.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/assets.h"
#include "model/json/input.h"
#include "app/permissions.h"
#include "update/update.h"

namespace plumet {

// The page's address scheme and origin.
inline constexpr std::string_view kAppScheme = "plumet";
inline constexpr std::string_view kAppOrigin = "plumet://localhost";
// Where the build puts the compressed page in the program's resources.
inline constexpr std::string_view kAssetResourcePrefix = "/com/corvane/plumet/ui";

struct WindowConfig {
    std::string label = "main";
    std::string url = "index.html";
    std::string title = "Plumet";
    int width = 1280;
    int height = 800;
    int min_width = 960;
    int min_height = 600;
    bool maximized = true;
    bool resizable = true;
    bool decorations = true;
    bool visible = true;
    bool focus = true;
    bool drag_drop_enabled = true;
    bool zoom_hotkeys_enabled = false;
    bool incognito = false;
};

struct AppConfig {
    std::string identifier;
    std::string product_name;
    std::string version;
    std::string package_name;
    std::string authors;
    std::string description;
    std::vector<WindowConfig> windows;
    std::string csp;
    json::Value plugins;  // {"updater": {...}}
};

struct AppContext {
    AppConfig config;
    Permissions permissions;
    AssetTable assets;
    const WindowConfig& main_window() const { return config.windows.front(); }
};

// The policy of the page, as configured (before the page's hashes complete it).
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; img-src 'self' data: https:; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
    "connect-src ipc: http://ipc.localhost";

// The built-in configuration of this build.
AppConfig built_in_config();

// The whole context: configuration, permission tables, and the assets compiled into the program.
AppContext generated_context();

// Why the context could not be had.
struct ContextFailure {
    bool thread_not_started = false;  // else the build itself failed
    std::string detail;
};
// Runs build on a thread with an 8 MiB stack and waits for it. A build that throws counts as failed.
std::expected<AppContext, ContextFailure> build_on_config_thread(const std::function<AppContext()>& build);

// The one line written on the standard error for a failure, before the process ends with status 101.
std::string describe_context_failure(const ContextFailure& failure);

inline constexpr std::size_t kConfigThreadStack = 8u * 1024u * 1024u;

// The built-in configuration's updater settings and version, without restart.
UpdaterHost built_in_updater_host();

}  // namespace plumet
