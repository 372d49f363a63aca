// The ten application commands that the page calls by name: the one table of their names, where each runs and
// its body. The shell checks the caller against the permissions, then answers an inline command at once and
// starts a task command, whose answer comes later through a completion. A task command never holds the
// calling thread: its work runs on the blocking pool (the quick lane for the short ones), so that any number
// of commands may be under way at once and a long one (a sign-in waiting for the browser, a slow operation)
// never keeps another waiting.
#pragma once

#include <cstdio>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "model/json/input.h"

namespace plumet {

struct AppStates;

// Where a command runs: answered at once on the calling (main) thread, or as one task on a worker.
enum class CommandPlace { Inline, Task, NotHandled };

using CommandAnswer = std::expected<json::Value, std::string>;
// Called once with a task command's answer, on the worker that ends the command's work.
using CommandDone = std::move_only_function<void(CommandAnswer)>;

// One application command: its name (its allow permission is granted to the window "main"), where it runs, and
// its body, which takes the command's arguments (one JSON object). An inline command has `run`, which answers;
// a task command has `start`, which starts its work and returns at once.
struct AppCommand {
    std::string_view name;
    CommandPlace place;
    CommandAnswer (*run)(AppStates& states, const json::Value& args) = nullptr;
    void (*start)(AppStates& states, json::Value args, CommandDone done) = nullptr;
};

// The ten application commands, one row each.
std::span<const AppCommand> app_commands();

// Where the command of that name runs; any other name (case and trailing blanks count) is not handled.
CommandPlace command_place(std::string_view name);

// Starts a task command with its arguments (one JSON object) and returns at once; `done` gets the answer. An
// inline command answers through `done` before this returns; any other name answers "Command {cmd} not found".
// `states` must outlive the command: the commands under way are counted in it.
void start_app_command(AppStates& states, std::string_view name, json::Value args, CommandDone done);

// Runs one of the ten commands with its arguments and waits for its answer (an inline one answers on the
// calling thread): for callers that may block, never the page's. Any other name answers "Command {cmd} not
// found".
CommandAnswer run_app_command(AppStates& states, std::string_view name, const json::Value& args);

// dev_log: writes "[webview] " and the message (control characters removed) and a line break to out.
CommandAnswer dev_log(const json::Value& args, std::FILE* out = stderr);

// The text without its control characters (U+0000 to U+001F, U+007F to U+009F); bytes that are not UTF-8
// become U+FFFD.
std::string strip_control_characters(std::string_view text);

// The framework's error for arguments that do not fit the command.
std::string invalid_command_arguments(std::string_view command, std::string_view detail);

}  // namespace plumet
