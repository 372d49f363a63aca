/*
 * Turns raw launch arguments into paths of existing campaign files and holds them in a
 * mutex-guarded list until they are taken. Start-up and a second launch both end in
 * handle_launch_files, which stores the paths, announces them with an event that carries no data,
 * and raises the window. take_launch_files then drains the list into JSON, so a stored path is
 * handed out once.
 */
#include "app/launch.h"

#include <sys/stat.h>

#include "model/json/record.h"
#include "common/text.h"

namespace plumet {

void LaunchState::append(const std::vector<std::string>& paths) {
    std::lock_guard lock(mutex_);
    paths_.insert(paths_.end(), paths.begin(), paths.end());
}

std::vector<std::string> LaunchState::take() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    // The swap empties the list and moves the strings out without copying them, all under one
    // lock, so no path appended meanwhile is lost or returned twice.
    out.swap(paths_);
    return out;
}

std::optional<std::string> filter_launch_path(std::string_view argument, std::string_view current_folder) {
    // The file name: the last component, trailing separators ignored.
    std::string_view trimmed = argument;
    while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
    // For "/data/Trip.SMS/" the trimmed text gives "Trip.SMS"; only this check ignores the
    // trailing separator, the path built below keeps it.
    const std::size_t slash = trimmed.rfind('/');
    const std::string_view file_name = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
    if (file_name.empty() || file_name == "." || file_name == "..") return std::nullopt;
    // The extension after the last ".", compared without ASCII case; a leading "." alone is no extension.
    const std::size_t dot = file_name.rfind('.');
    // "a.b.sms" yields "sms", while ".sms" has its only dot at 0 and is refused.
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    const std::string extension = ascii_lower(file_name.substr(dot + 1));
    if (extension.empty() || !json::is_valid_utf8(extension)) return std::nullopt;
    if (extension != "sms" && extension != "plumet") return std::nullopt;
    // The path: absolute as given, else joined to the current folder.
    std::string path;
    // With no current folder a relative argument stays relative, so stat resolves it against the
    // process's own working directory.
    if (argument.starts_with('/') || current_folder.empty()) {
        path = std::string(argument);
    } else {
        path = std::string(current_folder);
        if (!path.ends_with('/')) path += '/';
        path += argument;
    }
    // Only a regular file is kept, links followed.
    struct stat st {};
    // The file is looked up with the raw bytes, before the conversion below, because a replaced
    // byte would name a different file.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // The path as text, each ill-formed byte as U+FFFD.
    return lossy_utf8(path);
}

std::vector<std::string> filter_launch_arguments(const std::vector<std::string>& arguments,
                                                 std::string_view current_folder) {
    std::vector<std::string> kept;
    // Starting at 1 skips the program path; an empty argument list simply runs no iteration.
    for (std::size_t i = 1; i < arguments.size(); ++i)
        if (auto p = filter_launch_path(arguments[i], current_folder)) kept.push_back(std::move(*p));
    return kept;
}

void handle_launch_files(LaunchState& state, ShellPort& shell, const std::vector<std::string>& paths) {
    if (!paths.empty()) {
        // Stored before the event goes out, so a page that reacts at once already finds the paths.
        state.append(paths);
        shell.emit_event(kLaunchFilesEvent, nullptr);
    }
    shell.present_main_window();
}

void launch_callback(LaunchState& state, ShellPort& shell, const std::vector<std::string>& arguments,
                     std::string_view current_folder) {
    handle_launch_files(state, shell, filter_launch_arguments(arguments, current_folder));
}

json::Value take_launch_files(LaunchState& state) {
    json::Value list = json::Value::array();
    // take() has released the lock before the first element is converted, so building the JSON
    // never holds up an append.
    for (std::string& p : state.take()) list.push_back(std::move(p));
    return list;
}

}  // namespace plumet
