/*
 * Move assignment closes the descriptor held before and leaves -1 in the source, whose destructor
 * then closes nothing.
 */
#include "campaign/files/open_document.h"

#include <unistd.h>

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

}  // namespace plumet
