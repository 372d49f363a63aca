/*
 * Names, creates, fills and syncs the files an export writes. Output passes through a buffer to
 * the descriptor, and the first write error is kept and stops further writing, so a caller can put
 * many pieces and check once at the end. Flushing hands the data to the system only; forcing it to
 * disk is a separate call that has to come after it.
 */
#include "formats/export_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace plumet {
namespace {

namespace fs = std::filesystem;

// The path's text without its trailing "/" and "/." (a lone "/" becomes empty).
std::string without_trailing_separators(const fs::path& path) {
    std::string text = path.native();
    for (;;) {
        while (!text.empty() && text.back() == '/') text.pop_back();
        // Goes round again because the endings can alternate: "out/./" becomes "out/.", then
        // "out".
        if (text.size() >= 2 && text.ends_with("/.")) {
            text.resize(text.size() - 2);
            continue;
        }
        return text;
    }
}

}  // namespace

std::optional<std::string> target_file_name(const fs::path& target) {
    const std::string text = without_trailing_separators(target);
    if (text.empty()) return std::nullopt;
    std::string name = fs::path(text).filename().native();
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    return name;
}

fs::path target_file_path(const fs::path& target) {
    std::string text = without_trailing_separators(target);
    // A path made only of separators, such as "/", comes back unchanged instead of empty.
    return text.empty() ? target : fs::path(std::move(text));
}

fs::path part_file_path(const fs::path& target) {
    return target.parent_path() / ("." + target.filename().native() + ".part");
}

std::expected<FreshFile, std::error_code> create_part_file(const fs::path& part) { return create_fresh_file(part, 0666); }

std::expected<void, std::error_code> sync_file(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return std::unexpected(last_system_error());
    }
    return {};
}

// Has to be called straight after the failure, before another call can change errno.
std::error_code last_system_error() { return std::error_code(errno, std::system_category()); }

void FileOutput::put(std::string_view text) {
    if (error_) return;
    // Flushing first keeps the order of the bytes: text of 8 KiB or more is written directly
    // below, so nothing older may still be waiting in the buffer.
    if (buffer_.size() + text.size() > kBufferSize) flush();
    if (text.size() >= kBufferSize) {
        write_all(text);
        return;
    }
    buffer_.append(text);
}

bool FileOutput::flush() {
    if (!error_ && !buffer_.empty()) write_all(buffer_);
    buffer_.clear();
    return !error_;
}

void FileOutput::write_all(std::string_view text) {
    while (!error_ && !text.empty()) {
        const ssize_t n = ::write(fd_, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        // write may take only part of the text, and the loop goes on with the rest. A result of 0
        // leaves errno unset, so it is reported as EIO rather than tried forever.
        if (n <= 0) {
            error_ = n < 0 ? last_system_error() : std::error_code(EIO, std::system_category());
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace plumet
