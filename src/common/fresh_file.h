// Creating a file that the program is about to fill (a part file, a temporary file, a copy), never through a link
// and never over a file already there: a link or a hard link planted under the name is never written through.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "common/file_handle.h"

namespace plumet {

struct FreshFile {
    std::filesystem::path path;  // the name actually created
    FileHandle handle;           // open for writing
};

// Creates `wanted` exclusively (never following a link), write-only, with `mode` before the process's
// file-creation mask. What is already under that name (a leftover of a killed write, or a link) is removed first,
// never written to; a folder is left alone. When the name is still taken, a fresh unique name beside it is used
// ("<wanted>.<random>"). The system's error when no file could be created.
std::expected<FreshFile, std::error_code> create_fresh_file(const std::filesystem::path& wanted, mode_t mode);

// Puts `content` under `file` whole: written to a fresh file beside it ("<file>.tmp", see create_fresh_file),
// flushed, then renamed over it, so that a link or a hard link under either name is replaced, never written
// through. The system's error when it could not; the temporary file is then gone and `file` as it was.
std::expected<void, std::error_code> replace_file_contents(const std::filesystem::path& file, std::string_view content,
                                                           mode_t mode);

}  // namespace plumet
