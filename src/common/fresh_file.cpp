#include "common/fresh_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <string>

namespace plumet {
namespace {

constexpr int kTries = 16;

std::string random_suffix() {
    std::uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits))
        bits = static_cast<std::uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ULL ^ static_cast<std::uint64_t>(::time(nullptr));
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 12; ++i, bits >>= 4) out.push_back(kDigits[bits & 0xF]);
    return out;
}

}  // namespace

std::expected<FreshFile, std::error_code> create_fresh_file(const std::filesystem::path& wanted, mode_t mode) {
    struct stat st{};
    if (::lstat(wanted.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) (void)::unlink(wanted.c_str());
    std::filesystem::path name = wanted;
    for (int i = 0; i < kTries; ++i) {
        if (i > 0) name = std::filesystem::path(wanted.native() + "." + random_suffix());
        FileHandle handle(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (handle) return FreshFile{name, std::move(handle)};
        if (errno != EEXIST) return std::unexpected(std::error_code(errno, std::system_category()));
    }
    return std::unexpected(std::error_code(EEXIST, std::system_category()));
}

}  // namespace plumet
