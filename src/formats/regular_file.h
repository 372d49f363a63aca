// Opening a file that a reader is given by name: without waiting on it (a named pipe or a device would block the
// open itself) and keeping the descriptor only when it is a regular file.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "common/file_handle.h"

namespace plumet {

// The descriptor open for reading, or the reason in the user's language (the system's text, or "not a regular
// file"). Links are followed.
std::expected<FileHandle, std::string> open_regular_for_reading(const std::filesystem::path& path);

}  // namespace plumet
