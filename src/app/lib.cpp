/*
 * Runs the start-up steps in a fixed order, stopping before options are loaded if the
 * configuration or log folder cannot be resolved.
 */
#include "app/lib.h"

#include "auth/token_refresh.h"
#include "campaign/files/files.h"
#include "campaign/files/workstation.h"
#include "system/options.h"

namespace plumet {

std::expected<void, std::string> setup_app(AppStates& states, ShellPort& shell, const SetupInput& input) {
    auto config = config_folder(input.env);
    if (!config) return std::unexpected(config.error());
    auto logs = log_folder(input.env);
    if (!logs) return std::unexpected(logs.error());
    load_options(*config, *logs);
    // A missing data folder is tolerated: start-up goes on without setting the workstation
    // identifier.
    if (auto data = data_folder(input.env)) set_workstation_id(read_workstation_id(*data));
    install_token_provider(make_token_provider(states.auth));
    // An unknown folder becomes empty text, which filter_launch_path accepts by leaving relative
    // arguments unjoined.
    const std::string folder = input.current_folder.value_or(std::string());
    handle_launch_files(states.launch, shell, filter_launch_arguments(input.arguments, folder));
    return {};
}

}  // namespace plumet
