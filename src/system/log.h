// The diagnostic log: one time-stamped line per noteworthy event, written only while the setting
// diagnosticLog is on (the settings switch it with set_log_enabled and fix its file with set_log_file). It never receives recipient data or passwords; keeping them out is the callers' duty.
// The secrets remembered for this run (common/redaction.h) are replaced in every line all the same.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace plumet {

// Past this size the file is moved to its older generation (".log.1") before the next line.
inline constexpr std::uintmax_t kLogSizeLimit = 5u * 1024u * 1024u;

// Appends "YYYY-MM-DD HH:MM:SS text" to the log when logging is on and the log path is set. Never fails
// and never throws: every failure of the log is silent. Line breaks inside the text are written as \n and
// \r, so that one call always makes one line.
void log_line(std::string_view text);

// Switches the writing of log_line on or off. Any thread.
void set_log_enabled(bool on);
// Fixes the log file for the whole process: the first call sets it, later calls change nothing.
void set_log_file(std::filesystem::path file);

// The folder that holds the log file, or none before the settings were loaded.
std::optional<std::string> get_log_directory();

// The file work of log_line on a given path, whatever the settings: creates the missing folders (0700),
// rotates a file larger than kLogSizeLimit, appends the line with one write to a file created 0600.
void append_log_line(const std::filesystem::path& file, std::string_view text);

// The line written for a text, without the time stamp: line breaks escaped, a final line feed added.
std::string format_log_text(std::string_view text);

}  // namespace plumet
