#include "app/lib.h"

#include "app/doc_call.h"

#include "auth/browser_sign_in.h"
#include "auth/session_commands.h"
#include "auth/token_refresh.h"
#include "campaign/operations/document_operations.h"
#include "campaign/files/files.h"
#include "campaign/files/workstation.h"
#include "model/json/record.h"
#include "i18n/i18n.h"
#include "system/options.h"
#include "app/permissions.h"
#include "update/rollback.h"
#include "common/text.h"

namespace plumet {

CommandPlace command_place(std::string_view name) {
    // A cheap test on the length first, then the bytes.
    switch (name.size()) {
        case 7:
            if (name == "dev_log") return CommandPlace::Inline;
            break;
        case 8:
            if (name == "doc_call") return CommandPlace::Task;
            break;
        case 10:
            if (name == "auth_login") return CommandPlace::Task;
            break;
        case 11:
            if (name == "launch_take") return CommandPlace::Inline;
            if (name == "auth_cancel" || name == "auth_logout") return CommandPlace::Task;
            break;
        case 12:
            if (name == "auth_restore" || name == "update_check") return CommandPlace::Task;
            break;
        case 14:
            if (name == "rollback_start" || name == "update_install") return CommandPlace::Task;
            break;
        default:
            break;
    }
    return CommandPlace::NotHandled;
}

std::string invalid_command_arguments(std::string_view command, std::string_view detail) {
    return build_message("Arguments invalides pour la commande {cmd} : {e}", {{"cmd", command}, {"e", detail}});
}

std::string strip_control_characters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const char32_t c = next_code_point(text, i);
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) continue;
        append_utf8(c, out);
    }
    return out;
}

CommandAnswer dev_log(const json::Value& args, std::FILE* out) {
    if (!args.is_object()) return std::unexpected(invalid_command_arguments("dev_log", "expected an object"));
    auto it = args.find("message");
    if (it == args.end()) return std::unexpected(invalid_command_arguments("dev_log", json::missing_field("message")));
    if (!it->is_string()) {
        json::ValueIn in(*it);
        return std::unexpected(invalid_command_arguments("dev_log", json::invalid_type(in.describe(), "a string")));
    }
    const std::string line = "[webview] " + strip_control_characters(it->get_ref<const std::string&>()) + "\n";
    std::fwrite(line.data(), 1, line.size(), out);
    std::fflush(out);
    return nullptr;
}

namespace {

// The sign-in configuration of auth_login and auth_restore: {"config": OAuthConfig}.
std::expected<OAuthConfig, std::string> config_argument(std::string_view command, const json::Value& args) {
    if (!args.is_object()) return std::unexpected(invalid_command_arguments(command, "expected an object"));
    auto it = args.find("config");
    if (it == args.end()) return std::unexpected(invalid_command_arguments(command, json::missing_field("config")));
    auto config = json::from_value<OAuthConfig>(*it);
    if (!config) return std::unexpected(invalid_command_arguments(command, config.error()));
    return config;
}

// doc_call: {"cmd": text, "args": any JSON, "apiUrl": text or null}, run through the gateway.
CommandAnswer run_doc_call_command(AppStates& states, const json::Value& args) {
    if (!args.is_object()) return std::unexpected(invalid_command_arguments("doc_call", "expected an object"));
    auto cmd = args.find("cmd");
    if (cmd == args.end()) return std::unexpected(invalid_command_arguments("doc_call", json::missing_field("cmd")));
    if (!cmd->is_string())
        return std::unexpected(invalid_command_arguments("doc_call", "`cmd`: expected a string"));
    std::optional<std::string> api_url;
    if (auto url = args.find("apiUrl"); url != args.end() && !url->is_null()) {
        if (!url->is_string())
            return std::unexpected(invalid_command_arguments("doc_call", "`apiUrl`: expected a string"));
        api_url = url->get<std::string>();
    }
    auto op_args = args.find("args");
    DocCallEnv env;
    env.doc = states.doc;
    env.access_token = [auth = states.auth](bool force) { return refresh_access_token(*auth, force); };
    return doc_call(env, cmd->get_ref<const std::string&>(), op_args == args.end() ? json::Value(nullptr) : *op_args,
                    api_url);
}

}  // namespace

CommandAnswer run_app_command(AppStates& states, std::string_view name, const json::Value& args) {
    if (name == "dev_log") return dev_log(args);
    if (name == "doc_call") return run_doc_call_command(states, args);
    if (name == "launch_take") return take_launch_files(states.launch);
    if (name == "rollback_start") return rollback_start();
    if (name == "update_check") return update_check(states.updater, states.update);
    if (name == "update_install") {
        // The restart would cut a sending short: its accepted batches would never reach the campaign.
        {
            DocGuard held = states.doc.lock();
            if (held.has_document() && held.document()->sending)
                return std::unexpected(sending_in_progress_message());
        }
        return update_install(states.updater, states.update);
    }
    if (name == "auth_login" || name == "auth_restore") {
        auto config = config_argument(name, args);
        if (!config) return std::unexpected(config.error());
        if (name == "auth_login") {
            auto profile = auth_login(*states.auth, *config);
            if (!profile) return std::unexpected(profile.error());
            return json::to_value(*profile);
        }
        auto restored = auth_restore(*states.auth, *config);
        if (!restored) return std::unexpected(restored.error());
        return *restored ? json::to_value(**restored) : json::Value(nullptr);
    }
    if (name == "auth_cancel") {
        auth_cancel(*states.auth);
        return nullptr;
    }
    if (name == "auth_logout") {
        auth_logout(*states.auth);
        return nullptr;
    }
    return std::unexpected(command_not_found(name));
}

std::expected<void, std::string> setup_app(AppStates& states, ShellPort& shell, const SetupInput& input) {
    auto config = config_folder(input.env);
    if (!config) return std::unexpected(config.error());
    auto logs = log_folder(input.env);
    if (!logs) return std::unexpected(logs.error());
    load_options(*config, *logs);
    if (auto data = data_folder(input.env)) set_workstation_id(read_workstation_id(*data));
    install_token_provider(make_token_provider(states.auth));
    const std::string folder = input.current_folder.value_or(std::string());
    handle_launch_files(states.launch, shell, filter_launch_arguments(input.arguments, folder));
    return {};
}

}  // namespace plumet
