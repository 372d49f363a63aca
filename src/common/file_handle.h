// A file descriptor owned by one object and closed when it goes away (the working copy's locked side file, a
// file being written for the user).
#pragma once

#include <expected>
#include <string>
#include <system_error>
#include <utility>

namespace plumet {

// The system's text of an errno value ("No such file or directory").
inline std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd) : fd_(fd) {}
    FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    // A failure of this close is ignored: call close() to see it.
    ~FileHandle();
    int fd() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Gives the descriptor up to the caller, who closes it from now on.
    [[nodiscard]] int release() { return std::exchange(fd_, -1); }
    // Closes the descriptor now; the system's failure, if any (the descriptor is released either way).
    std::expected<void, std::error_code> close();

private:
    int fd_ = -1;
};

}  // namespace plumet
