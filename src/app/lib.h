// The application's run-time core, below the window: the shared states of the commands and the setup hook that
// the shell calls once the window exists. The ten commands themselves are in app/app_commands.h.
#pragma once

#include <atomic>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "campaign/files/doc_state.h"
#include "auth/auth_state.h"
#include "system/folders.h"
#include "app/launch.h"
#include "model/json/input.h"
#include "app/app_config.h"
#include "app/app_commands.h"
#include "update/update.h"

namespace plumet {

// The states shared by the commands for the whole run, made in this order.
struct AppStates {
    std::shared_ptr<AuthState> auth = std::make_shared<AuthState>();
    DocState doc;
    LaunchState launch;
    UpdateState update;
    // What the update commands take from the application: its updater settings, version and restart.
    UpdaterHost updater = built_in_updater_host();
    // The task commands started and not answered yet.
    std::atomic<std::size_t> commands_under_way = 0;
};

struct SetupInput {
    std::vector<std::string> arguments;           // the process's arguments, program path first
    std::optional<std::string> current_folder;    // none when it cannot be read
    EnvironmentReader env = process_environment();
};

// The setup hook: folders, settings and log path, workstation identifier, access-token provider, launch files. Fails only when
// the configuration or the log folder cannot be resolved.
std::expected<void, std::string> setup_app(AppStates& states, ShellPort& shell, const SetupInput& input);

}  // namespace plumet
