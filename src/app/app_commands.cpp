/*
 * Finds a command by its exact name in one constant table, refuses arguments nested too deeply,
 * then runs its body. Bodies that answer directly run on the calling thread; the others are handed
 * to the blocking pool or to the document gateway and answer through a completion. Both entry
 * points pass error texts through scrub_secrets before the caller sees them. Commands started this
 * way are counted in the shared AppStates until their answer is ready, and the blocking entry
 * point is built on the asynchronous one with a promise.
 */
#include "app/app_commands.h"

#include <array>
#include <exception>
#include <future>
#include <utility>

#include "app/doc_call.h"
#include "app/lib.h"
#include "app/permissions.h"
#include "auth/browser_sign_in.h"
#include "auth/session_commands.h"
#include "auth/token_refresh.h"
#include "campaign/operations/document_operations.h"
#include "common/redaction.h"
#include "common/text.h"
#include "system/blocking_pool.h"
#include "i18n/i18n.h"
#include "model/json/record.h"
#include "model/parse_args.h"
#include "update/rollback.h"

namespace plumet {

std::string invalid_command_arguments(std::string_view command, std::string_view detail) {
    return build_message("Arguments invalides pour la commande {cmd} : {e}", {{"cmd", command}, {"e", detail}});
}

// Works on code points, not bytes: "É" is C3 89 in UTF-8, and a byte filter on 0x80 to 0x9F would
// cut it in half. Line breaks and tabs go too, as they are below 0x20.
std::string strip_control_characters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        // next_code_point moves `i` forward, which is why the loop header has no step of its own.
        const char32_t c = next_code_point(text, i);
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) continue;
        append_utf8(c, out);
    }
    return out;
}

// Only excessive nesting is reported as an error. Any other text that does not parse becomes JSON
// null, which the commands that need an object then refuse with their own message.
std::expected<json::Value, std::string> parse_command_message(std::string_view text) {
    auto message = json::parse_text(text, kCommandMessageDepth, json::WideIntegers::KeepDigits);
    if (message) return std::move(*message);
    if (message.error().too_deep) return std::unexpected(invalid_args_message(message.error().message));
    return json::Value(nullptr);
}

CommandAnswer dev_log(const json::Value& args, std::FILE* out) {
    if (!args.is_object()) return std::unexpected(invalid_command_arguments("dev_log", "expected an object"));
    auto it = args.find("message");
    if (it == args.end()) return std::unexpected(invalid_command_arguments("dev_log", json::missing_field("message")));
    if (!it->is_string()) {
        json::ValueIn in(*it);
        return std::unexpected(invalid_command_arguments("dev_log", json::invalid_type(in.describe(), "a string")));
    }
    // The break added here is the only one in the line, since those inside the message have been
    // stripped: one call gives one log line.
    const std::string line = "[webview] " + strip_control_characters(it->get_ref<const std::string&>()) + "\n";
    std::fwrite(line.data(), 1, line.size(), out);
    // Flushed at once so that the line does not wait in the stdio buffer if the process ends
    // abruptly.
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

// doc_call: {"cmd": text, "args": any JSON, "apiUrl": text or null}, run through the gateway, which answers
// from its worker.
void doc_call_command(AppStates& states, json::Value args, CommandDone done) {
    // Each refusal in this function answers through `done` on the calling thread, before anything
    // has been started.
    if (!args.is_object()) return done(std::unexpected(invalid_command_arguments("doc_call", "expected an object")));
    auto cmd = args.find("cmd");
    if (cmd == args.end())
        return done(std::unexpected(invalid_command_arguments("doc_call", json::missing_field("cmd"))));
    if (!cmd->is_string())
        return done(std::unexpected(invalid_command_arguments("doc_call", "`cmd`: expected a string")));
    std::optional<std::string> api_url;
    // A missing `apiUrl` and a null one are treated alike: `api_url` stays empty. Any other type
    // than text is refused.
    if (auto url = args.find("apiUrl"); url != args.end() && !url->is_null()) {
        if (!url->is_string())
            return done(std::unexpected(invalid_command_arguments("doc_call", "`apiUrl`: expected a string")));
        api_url = url->get<std::string>();
    }
    // `args` is required (null is a value): without it nothing runs.
    auto op_args = args.find("args");
    if (op_args == args.end())
        return done(std::unexpected(invalid_command_arguments("doc_call", json::missing_field("args"))));
    DocCallEnv env;
    env.doc = states.doc;
    // The callback keeps its own copy of states.auth instead of a reference to `states`, and
    // passes `force` on unchanged.
    env.access_token = [auth = states.auth](bool force) { return refresh_access_token(*auth, force); };
    // `args` belongs to this function, so the operation's arguments can be moved out of it rather
    // than copied.
    start_doc_call(std::move(env), cmd->get<std::string>(), std::move(*op_args), std::move(api_url),
                   std::move(done));
}

// A task command whose body blocks: the body runs on a worker of the blocking pool, which answers.
template <CommandAnswer (*body)(AppStates&, const json::Value&), BlockingPool::Lane lane = BlockingPool::Lane::Blocking>
void on_worker(AppStates& states, json::Value args, CommandDone done) {
    // The body is a template parameter, so each instance is a plain function that fits the `start`
    // pointer of the table. The task takes over the arguments and the completion but refers to
    // `states`, which must still exist when the worker runs.
    blocking_pool().post(
        [&states, args = std::move(args), done = std::move(done)]() mutable {
            CommandAnswer answer;
            // An exception becomes an error answer; if it left the task, the completion would
            // never be called and the caller would wait for nothing. `done` is called after the
            // try block, so a failure inside it cannot lead to a second answer.
            try {
                answer = body(states, args);
            } catch (const std::exception& e) {
                answer = std::unexpected(build_message("Erreur interne : {e}", {{"e", e.what()}}));
            } catch (...) {
                answer = std::unexpected(build_message("Erreur interne : {e}", {{"e", "unknown failure"}}));
            }
            done(std::move(answer));
        },
        lane);
}

// Adapts dev_log to the table's signature; the output falls back to its default, stderr.
CommandAnswer dev_log_command(AppStates&, const json::Value& args) { return dev_log(args); }

CommandAnswer launch_take_command(AppStates& states, const json::Value&) { return take_launch_files(states.launch); }

CommandAnswer rollback_start_command(AppStates&, const json::Value&) { return rollback_start(); }

CommandAnswer update_check_command(AppStates& states, const json::Value&) {
    return update_check(states.updater, states.update);
}

CommandAnswer update_install_command(AppStates& states, const json::Value&) {
    // The restart would cut a sending short: its accepted batches would never reach the campaign.
    {
        // The guard lives only in this block, so the document is no longer locked by it while the
        // update installs. Without an open document there is nothing to check.
        DocGuard held = states.doc.lock();
        if (held.has_document() && held.document()->sending) return std::unexpected(sending_in_progress_message());
    }
    return update_install(states.updater, states.update);
}

CommandAnswer auth_login_command(AppStates& states, const json::Value& args) {
    auto config = config_argument("auth_login", args);
    if (!config) return std::unexpected(config.error());
    auto profile = auth_login(*states.auth, *config);
    if (!profile) return std::unexpected(profile.error());
    return json::to_value(*profile);
}

CommandAnswer auth_restore_command(AppStates& states, const json::Value& args) {
    auto config = config_argument("auth_restore", args);
    if (!config) return std::unexpected(config.error());
    auto restored = auth_restore(*states.auth, *config);
    if (!restored) return std::unexpected(restored.error());
    // Restoring has three outcomes: an error, a profile, or success with nothing to restore, which
    // is answered as null and not as an error.
    return *restored ? json::to_value(**restored) : json::Value(nullptr);
}

CommandAnswer auth_cancel_command(AppStates& states, const json::Value&) {
    auth_cancel(*states.auth);
    return nullptr;
}

CommandAnswer auth_logout_command(AppStates& states, const json::Value&) {
    auth_logout(*states.auth);
    return nullptr;
}

// auth_cancel only fires the waiting sign-in's signal: it answers on the quick lane, beside the progress polls,
// however many long commands hold the blocking lane.
constexpr std::array<AppCommand, 10> kAppCommands = {{
    {"dev_log", CommandPlace::Inline, dev_log_command},
    {"launch_take", CommandPlace::Inline, launch_take_command},
    {"doc_call", CommandPlace::Task, nullptr, doc_call_command},
    {"auth_login", CommandPlace::Task, nullptr, on_worker<auth_login_command>},
    {"auth_restore", CommandPlace::Task, nullptr, on_worker<auth_restore_command>},
    {"auth_cancel", CommandPlace::Task, nullptr, on_worker<auth_cancel_command, BlockingPool::Lane::Quick>},
    {"auth_logout", CommandPlace::Task, nullptr, on_worker<auth_logout_command>},
    {"update_check", CommandPlace::Task, nullptr, on_worker<update_check_command>},
    {"update_install", CommandPlace::Task, nullptr, on_worker<update_install_command>},
    {"rollback_start", CommandPlace::Task, nullptr, on_worker<rollback_start_command>},
}};

// The pointer leads into a constant table, so it stays valid for the whole run. The comparison is
// exact: "Dev_log" gives null.
const AppCommand* find_app_command(std::string_view name) {
    for (const AppCommand& command : kAppCommands)
        if (command.name == name) return &command;
    return nullptr;
}

// A command's arguments sit one level inside the message; deeper ones are refused before they are copied.
std::expected<void, std::string> refuse_too_deep(const json::Value& args) {
    auto nesting = json::check_nesting(args, kCommandMessageDepth - 1);
    if (!nesting) return std::unexpected(invalid_args_message(nesting.error()));
    return {};
}

}  // namespace

std::span<const AppCommand> app_commands() { return kAppCommands; }

CommandPlace command_place(std::string_view name) {
    const AppCommand* command = find_app_command(name);
    return command ? command->place : CommandPlace::NotHandled;
}

// The completion is wrapped before any check, so that the refusals for an unknown name or deep
// arguments go through the same scrubbing as a command's own errors.
void start_app_command(AppStates& states, std::string_view name, json::Value args, CommandDone given) {
    // No error shown to the user holds a secret of this run, whatever words a server answered.
    CommandDone done = [given = std::move(given)](CommandAnswer answer) mutable {
        if (!answer) answer = std::unexpected(scrub_secrets(answer.error()));
        given(std::move(answer));
    };
    const AppCommand* command = find_app_command(name);
    if (!command) return done(std::unexpected(command_not_found(name)));
    if (auto depth = refuse_too_deep(args); !depth) return done(std::unexpected(std::move(depth.error())));
    // The presence of `run`, not `place`, decides the path. A table row must therefore set `run`
    // for an inline command and `start` for a task; with neither, the call below would go through
    // a null pointer.
    if (command->run) return done(command->run(states, args));
    // Counted before the start because a worker may finish before `start` returns; counting
    // afterwards would let the decrement come first. Each `start` must call its completion exactly
    // once, even when it refuses the arguments, or the count stays wrong.
    ++states.commands_under_way;
    // Counted off before the answer goes: whoever waits for it may end `states` at once.
    command->start(states, std::move(args), [&states, done = std::move(done)](CommandAnswer answer) mutable {
        --states.commands_under_way;
        done(std::move(answer));
    });
}

// For a task command the calling thread sleeps until the completion runs. The count has already
// been lowered by then, so the caller may end `states` once this returns.
CommandAnswer run_app_command(AppStates& states, std::string_view name, const json::Value& args) {
    const AppCommand* command = find_app_command(name);
    if (!command) return std::unexpected(command_not_found(name));
    // start_app_command makes this check too, but it takes the arguments by value: checking here
    // comes before that copy.
    if (auto depth = refuse_too_deep(args); !depth) return std::unexpected(std::move(depth.error()));
    if (command->run) {
        CommandAnswer answer = command->run(states, args);
        // The direct path does not go through start_app_command, so it has to scrub the error
        // itself.
        if (!answer) answer = std::unexpected(scrub_secrets(answer.error()));
        return answer;
    }
    std::promise<CommandAnswer> promise;
    std::future<CommandAnswer> answer = promise.get_future();
    // The promise moves into the completion, which can then only be moved, as CommandDone allows.
    // If the completion were destroyed without being called, get() would throw a broken-promise
    // error instead of waiting forever.
    start_app_command(states, name, args,
                      [promise = std::move(promise)](CommandAnswer a) mutable { promise.set_value(std::move(a)); });
    return answer.get();
}

}  // namespace plumet
