// Campaign files handed to the program from outside: the filter of launch arguments, the list of paths
// waiting for the page, and the hand-over of a second launch to the running instance.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/json/input.h"

namespace plumet {

// The paths waiting for the page, in arrival order. Appended by the start-up and by hand-overs (any thread),
// taken all at once by launch_take (main thread).
class LaunchState {
public:
    void append(const std::vector<std::string>& paths);
    // The whole list; the state is left empty.
    std::vector<std::string> take();

private:
    std::mutex mutex_;
    std::vector<std::string> paths_;
};

// What the launch-file handler needs from the window system; the shell provides it, tests record it.
class ShellPort {
public:
    virtual ~ShellPort() = default;
    // Sends an application event to the window "main"; callable from any thread; failures are ignored.
    virtual void emit_event(std::string_view name, const json::Value& payload) = 0;
    // Unminimises the window "main" and gives it the focus, when it exists; callable from any thread.
    virtual void present_main_window() = 0;
};

// The event that tells the page that launch files wait.
inline constexpr std::string_view kLaunchFilesEvent = "launch-files";

// The path to open for one argument (raw bytes as received) and the current folder, or none: a regular file
// (links followed) whose extension is "sms" or "plumet" in any ASCII case. Relative arguments are joined to
// the folder; bytes that are not UTF-8 come out as U+FFFD.
std::optional<std::string> filter_launch_path(std::string_view argument, std::string_view current_folder);

// The filtered arguments after the first (the program path), in order, duplicates kept.
std::vector<std::string> filter_launch_arguments(const std::vector<std::string>& arguments,
                                                 std::string_view current_folder);

// Stores the paths and, when there are any, tells the page; then brings the window forward in any case.
void handle_launch_files(LaunchState& state, ShellPort& shell, const std::vector<std::string>& paths);

// A second launch's hand-over: its arguments (program path first) and its current folder.
void launch_callback(LaunchState& state, ShellPort& shell, const std::vector<std::string>& arguments,
                     std::string_view current_folder);

// The body of launch_take: the waiting paths as a JSON array of texts; the state is left empty.
json::Value take_launch_files(LaunchState& state);

}  // namespace plumet
