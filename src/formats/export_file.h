// The pieces shared by every file written for the user from scratch: the hidden file ".{name}.part" a file is
// written to before it is renamed over its target, an 8 KiB output buffer over a descriptor, and the forcing
// of a file's data to disk. The system's failures are given as
// std::error_code (their message() is the system's own text); nothing here is translated.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "common/file_handle.h"
#include "common/fresh_file.h"

namespace plumet {

// The target's file name when the path ends in one: a trailing "/" (or "/.") is ignored; none for an empty
// path, the root, "." or a path ending in "..".
std::optional<std::string> target_file_name(const std::filesystem::path& target);
// The path without its trailing "/" and "/." (the file target_file_name names).
std::filesystem::path target_file_path(const std::filesystem::path& target);

// ".{name}.part" in the target's folder (for liste.csv: .liste.csv.part), the name being the path's last
// component as it stands (give it target_file_path's form where a trailing "/" must not count).
std::filesystem::path part_file_path(const std::filesystem::path& target);
// Creates the part file, write-only, with the bits 0666 before the process's file-creation mask: exclusively and
// never through a link; a leftover part file of a killed export is removed, not reused, and a name still taken
// gives a fresh unique one beside it (create_fresh_file). The path is the one created.
std::expected<FreshFile, std::error_code> create_part_file(const std::filesystem::path& part);

// fsync, run again when a signal interrupts it.
std::expected<void, std::error_code> sync_file(int fd);

// The system's error for the errno of the failed call.
std::error_code last_system_error();

// An 8 KiB output buffer over a descriptor. The first failed write is kept and ends the writing: later
// puts do nothing and flush() answers false.
class FileOutput {
public:
    static constexpr std::size_t kBufferSize = 8 * 1024;

    explicit FileOutput(int fd) : fd_(fd) { buffer_.reserve(kBufferSize); }
    void put(std::string_view text);
    void put(char c) {
        if (buffer_.size() < kBufferSize) buffer_.push_back(c);
        else put(std::string_view(&c, 1));
    }
    // Writes what is buffered; false once a write has failed.
    bool flush();
    bool failed() const { return static_cast<bool>(error_); }
    // The failure of the first failed write.
    std::error_code error() const { return error_; }

private:
    void write_all(std::string_view text);

    int fd_;
    std::string buffer_;
    std::error_code error_;
};

}  // namespace plumet
