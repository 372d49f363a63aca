#include "system/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <system_error>

#include "common/redaction.h"

namespace plumet {

namespace {

// Creates the folder and its missing ancestors, each with rwx for the owner only.
void create_private_folders(const std::filesystem::path& folder) {
    if (folder.empty()) return;
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec)) return;
    create_private_folders(folder.parent_path());
    ::mkdir(folder.c_str(), 0700);
}

std::filesystem::path older_generation(const std::filesystem::path& file) {
    std::filesystem::path old = file;
    old.replace_extension(".log.1");
    return old;
}

std::atomic<bool> log_enabled{false};
std::once_flag log_file_once;
std::atomic<const std::filesystem::path*> log_file_value{nullptr};

// Keeps two threads that pass the limit together from rotating twice.
std::mutex rotation_lock;

std::string time_stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) return "0000-00-00 00:00:00";
    char buf[32];
    const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
    return std::string(buf, n);
}

// The log open for appending; never through a link: what is under its name and is no regular file of its own (a
// link, a file with other names) is removed and the log made anew. -1 when it cannot be opened.
int open_log_file(const std::filesystem::path& file) {
    constexpr int kFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = ::open(file.c_str(), kFlags | O_CREAT, 0600);
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1) return fd;
    if (fd >= 0) ::close(fd);
    if (::lstat(file.c_str(), &st) != 0 || S_ISDIR(st.st_mode) || ::unlink(file.c_str()) != 0) return -1;
    return ::open(file.c_str(), kFlags | O_CREAT | O_EXCL, 0600);
}

}  // namespace

std::string format_log_text(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 1);
    for (char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out.push_back(c);
        }
    }
    out.push_back('\n');
    return out;
}

void append_log_line(const std::filesystem::path& file, std::string_view text) try {
    create_private_folders(file.parent_path());
    const std::string line = time_stamp() + " " + format_log_text(text);

    int fd = -1;
    {
        std::lock_guard guard(rotation_lock);
        struct stat st {};
        if (::stat(file.c_str(), &st) == 0 && static_cast<std::uintmax_t>(st.st_size) > kLogSizeLimit)
            ::rename(file.c_str(), older_generation(file).c_str());
        fd = open_log_file(file);
    }
    if (fd < 0) return;
    // One write per line: with O_APPEND each line lands whole, whatever other threads append.
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
} catch (...) {
    // The log never fails its caller.
}

void log_line(std::string_view text) {
    try {
        if (!log_enabled.load(std::memory_order_acquire)) return;
        const std::filesystem::path* file = log_file_value.load(std::memory_order_acquire);
        if (file == nullptr || file->empty()) return;
        append_log_line(*file, scrub_secrets(text));
    } catch (...) {
    }
}

void set_log_enabled(bool on) { log_enabled.store(on, std::memory_order_release); }

void set_log_file(std::filesystem::path file) {
    std::call_once(log_file_once, [&] {
        static const std::filesystem::path value = std::move(file);
        log_file_value.store(&value, std::memory_order_release);
    });
}

std::optional<std::string> get_log_directory() {
    const std::filesystem::path* file = log_file_value.load(std::memory_order_acquire);
    if (file == nullptr) return std::nullopt;
    const std::filesystem::path parent = file->parent_path();
    if (parent.empty()) return std::nullopt;
    return parent.string();
}

}  // namespace plumet
