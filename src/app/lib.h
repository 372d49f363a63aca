// The application's run-time core, below the window: the shared states, the ten application commands with
// where each one runs, and the setup hook that the shell calls once the window exists.
#pragma once

#include <cstdio>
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
};

// Where a command runs: answered at once on the calling (main) thread, or as one task on a worker.
enum class CommandPlace { Inline, Task, NotHandled };
// The ten application commands; any other name (case and trailing blanks count) is not handled.
CommandPlace command_place(std::string_view name);

using CommandAnswer = std::expected<json::Value, std::string>;

// Runs the body of one of the ten commands on the calling thread, with its arguments (one JSON object).
// Any other name answers "Command {cmd} not found".
CommandAnswer run_app_command(AppStates& states, std::string_view name, const json::Value& args);

// dev_log: writes "[webview] " and the message (control characters removed) and a line break to out.
CommandAnswer dev_log(const json::Value& args, std::FILE* out = stderr);

// The text without its control characters (U+0000 to U+001F, U+007F to U+009F); bytes that are not UTF-8
// become U+FFFD.
std::string strip_control_characters(std::string_view text);

// The framework's error for arguments that do not fit the command.
std::string invalid_command_arguments(std::string_view command, std::string_view detail);

struct SetupInput {
    std::vector<std::string> arguments;           // the process's arguments, program path first
    std::optional<std::string> current_folder;    // none when it cannot be read
    EnvironmentReader env = process_environment();
};

// The setup hook: folders, settings and log path, workstation identifier, access-token provider, launch files. Fails only when
// the configuration or the log folder cannot be resolved.
std::expected<void, std::string> setup_app(AppStates& states, ShellPort& shell, const SetupInput& input);

}  // namespace plumet
