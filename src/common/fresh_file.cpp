/*
 * Creates files under names not yet taken, and replaces a file's contents by way of such a file.
 * create_fresh_file clears the wanted name, then lets an exclusive open decide whether it is free;
 * replace_file_contents fills the new file, flushes and closes it, and only then renames it over
 * the target.
 */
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

// Twelve hex digits from the low 48 bits. They only make a clash unlikely: O_EXCL in
// create_fresh_file detects one.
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
    // lstat looks at a link itself, not at its target. If the unlink fails, the open below meets
    // EEXIST and a suffixed name is tried.
    if (::lstat(wanted.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) (void)::unlink(wanted.c_str());
    std::filesystem::path name = wanted;
    for (int i = 0; i < kTries; ++i) {
        if (i > 0) name = std::filesystem::path(wanted.native() + "." + random_suffix());
        FileHandle handle(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (handle) return FreshFile{name, std::move(handle)};
        // Only a taken name is worth another try; an error such as a missing folder would come
        // back.
        if (errno != EEXIST) return std::unexpected(std::error_code(errno, std::system_category()));
    }
    return std::unexpected(std::error_code(EEXIST, std::system_category()));
}

std::expected<void, std::error_code> replace_file_contents(const std::filesystem::path& file, std::string_view content,
                                                           mode_t mode) {
    auto created = create_fresh_file(std::filesystem::path(file.native() + ".tmp"), mode);
    if (!created) return std::unexpected(created.error());
    const std::filesystem::path temporary = std::move(created->path);
    int err = 0;
    while (err == 0 && !content.empty()) {
        // A write may take only part of the content, so the rest goes round again, as does a call
        // interrupted by a signal. A return of 0 becomes EIO, or the loop might never end.
        const ssize_t n = ::write(created->handle.fd(), content.data(), content.size());
        if (n > 0) content.remove_prefix(static_cast<std::size_t>(n));
        else if (n == 0) err = EIO;
        else if (errno != EINTR) err = errno;
    }
    // Flushed before the rename, so that a crash does not leave the final name on data that never
    // reached the disk.
    if (err == 0 && ::fsync(created->handle.fd()) != 0) err = errno;
    // A failed close counts as a failed write, but does not hide an earlier error.
    if (auto closed = created->handle.close(); !closed && err == 0) err = closed.error().value();
    if (err == 0 && ::rename(temporary.c_str(), file.c_str()) != 0) err = errno;
    if (err != 0) {
        (void)::unlink(temporary.c_str());
        return std::unexpected(std::error_code(err, std::system_category()));
    }
    return {};
}

}  // namespace plumet
