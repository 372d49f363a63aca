#include "formats/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "i18n/i18n.h"

namespace plumet {

std::expected<FileHandle, std::string> open_regular_for_reading(const std::filesystem::path& path) {
    FileHandle handle(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!handle) return std::unexpected(std::error_code(errno, std::generic_category()).message());
    struct stat st{};
    if (::fstat(handle.fd(), &st) != 0) return std::unexpected(std::error_code(errno, std::generic_category()).message());
    if (!S_ISREG(st.st_mode)) return std::unexpected(std::string(translate("ce n'est pas un fichier ordinaire")));
    // A regular file never blocks; the flag is cleared so that the descriptor reads as any other.
    if (const int flags = ::fcntl(handle.fd(), F_GETFL); flags >= 0) ::fcntl(handle.fd(), F_SETFL, flags & ~O_NONBLOCK);
    return handle;
}

}  // namespace plumet
