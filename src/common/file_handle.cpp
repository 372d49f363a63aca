#include "common/file_handle.h"

#include <unistd.h>

#include <cerrno>

namespace plumet {

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileHandle::~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<void, std::error_code> FileHandle::close() {
    if (fd_ < 0) return {};
    // Linux releases the descriptor even when close fails: it is never closed again.
    if (::close(std::exchange(fd_, -1)) != 0) return std::unexpected(std::error_code(errno, std::system_category()));
    return {};
}

}  // namespace plumet
