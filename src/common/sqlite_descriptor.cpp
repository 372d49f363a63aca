#include "common/sqlite_descriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

namespace plumet::sql {
namespace {

// The connection names its file "/proc/self/fd/<n>": a name that no journal or log can ever be created beside
// (the engine looks for "<name>-journal" and "<name>-wal" and never finds them), and that tells in a log which
// descriptor was read. The file itself is never opened through that name.
constexpr std::string_view kNamePrefix = "/proc/self/fd/";
constexpr const char* kVfsName = "plumet-descriptor";

// The engine's lock bytes (its default pending byte).
constexpr off_t kPendingByte = 0x40000000;
constexpr off_t kSharedFirst = kPendingByte + 2;
constexpr off_t kSharedSize = 510;

sqlite3_vfs* base_vfs = nullptr;
sqlite3_vfs descriptor_vfs;

struct DescriptorFile {
    sqlite3_file base;
    int fd;
    int lock;  // SQLITE_LOCK_NONE or SQLITE_LOCK_SHARED
};

DescriptorFile& file_of(sqlite3_file* file) { return *reinterpret_cast<DescriptorFile*>(file); }

// Taking or releasing a lock: true unless another program holds a conflicting one. Where the file system
// has no such locks, reading goes on without them, as reading did before locks.
bool set_lock(int fd, short type, off_t start, off_t length) {
    struct flock range{};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = start;
    range.l_len = length;
    for (;;) {
        if (::fcntl(fd, F_OFD_SETLK, &range) == 0) return true;
        if (errno != EINTR) return errno != EAGAIN && errno != EACCES;
    }
}

int descriptor_close(sqlite3_file* file) {
    DescriptorFile& f = file_of(file);
    if (f.fd >= 0) ::close(f.fd);
    f.fd = -1;
    return SQLITE_OK;
}

int descriptor_read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
    DescriptorFile& f = file_of(file);
    auto* out = static_cast<unsigned char*>(buffer);
    int got = 0;
    while (got < amount) {
        const ssize_t n = ::pread(f.fd, out + got, static_cast<std::size_t>(amount - got), offset + got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return SQLITE_IOERR_READ;
        }
        if (n == 0) break;
        got += static_cast<int>(n);
    }
    // The header's write and read versions (bytes 18 and 19): a file written with the write-ahead journal
    // is read as a plain file, since no log is ever read beside it.
    for (sqlite3_int64 at : {18, 19})
        if (at >= offset && at < offset + got && out[at - offset] == 2) out[at - offset] = 1;
    if (got < amount) {
        std::memset(out + got, 0, static_cast<std::size_t>(amount - got));
        return SQLITE_IOERR_SHORT_READ;
    }
    return SQLITE_OK;
}

int descriptor_write(sqlite3_file*, const void*, int, sqlite3_int64) { return SQLITE_READONLY; }
int descriptor_truncate(sqlite3_file*, sqlite3_int64) { return SQLITE_READONLY; }
int descriptor_sync(sqlite3_file*, int) { return SQLITE_OK; }

int descriptor_size(sqlite3_file* file, sqlite3_int64* size) {
    struct stat st{};
    if (::fstat(file_of(file).fd, &st) != 0) return SQLITE_IOERR_FSTAT;
    *size = st.st_size;
    return SQLITE_OK;
}

// The engine's shared lock: the pending byte held for a moment (so that a writer waiting for its exclusive
// lock is not starved), then the shared range.
int descriptor_lock(sqlite3_file* file, int level) {
    DescriptorFile& f = file_of(file);
    if (level <= f.lock) return SQLITE_OK;
    if (level != SQLITE_LOCK_SHARED) return SQLITE_READONLY;
    if (!set_lock(f.fd, F_RDLCK, kPendingByte, 1)) return SQLITE_BUSY;
    const bool shared = set_lock(f.fd, F_RDLCK, kSharedFirst, kSharedSize);
    (void)set_lock(f.fd, F_UNLCK, kPendingByte, 1);
    if (!shared) return SQLITE_BUSY;
    f.lock = SQLITE_LOCK_SHARED;
    return SQLITE_OK;
}

int descriptor_unlock(sqlite3_file* file, int level) {
    DescriptorFile& f = file_of(file);
    if (level == SQLITE_LOCK_NONE && f.lock != SQLITE_LOCK_NONE) {
        (void)set_lock(f.fd, F_UNLCK, kSharedFirst, kSharedSize);
        f.lock = SQLITE_LOCK_NONE;
    }
    return SQLITE_OK;
}

int descriptor_check_reserved(sqlite3_file*, int* reserved) {
    *reserved = 0;  // asked only about a journal beside the file, and there never is one
    return SQLITE_OK;
}

int descriptor_file_control(sqlite3_file*, int, void*) { return SQLITE_NOTFOUND; }
int descriptor_sector_size(sqlite3_file*) { return 4096; }
int descriptor_device_characteristics(sqlite3_file*) { return 0; }

const sqlite3_io_methods kDescriptorMethods = {
    1,
    descriptor_close,
    descriptor_read,
    descriptor_write,
    descriptor_truncate,
    descriptor_sync,
    descriptor_size,
    descriptor_lock,
    descriptor_unlock,
    descriptor_check_reserved,
    descriptor_file_control,
    descriptor_sector_size,
    descriptor_device_characteristics,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// The descriptor a name of ours carries, or -1 for any other name.
int descriptor_in(const char* name) {
    if (!name) return -1;
    const std::string_view text(name);
    if (!text.starts_with(kNamePrefix)) return -1;
    const std::string_view digits = text.substr(kNamePrefix.size());
    int fd = -1;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), fd);
    if (ec != std::errc() || end != digits.data() + digits.size() || fd < 0) return -1;
    return fd;
}

int descriptor_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
    const int fd = descriptor_in(name);
    if (fd < 0 || !(flags & SQLITE_OPEN_MAIN_DB)) return base_vfs->xOpen(base_vfs, name, file, flags, out_flags);
    file->pMethods = nullptr;
    if (flags & (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) return SQLITE_CANTOPEN;
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (own < 0) return SQLITE_CANTOPEN;
    DescriptorFile& f = file_of(file);
    f.fd = own;
    f.lock = SQLITE_LOCK_NONE;
    file->pMethods = &kDescriptorMethods;
    if (out_flags) *out_flags = SQLITE_OPEN_READONLY;
    return SQLITE_OK;
}

int descriptor_full_pathname(sqlite3_vfs*, const char* name, int size, char* out) {
    if (descriptor_in(name) < 0) return base_vfs->xFullPathname(base_vfs, name, size, out);
    const std::size_t length = std::strlen(name);
    if (length + 1 > static_cast<std::size_t>(size)) return SQLITE_CANTOPEN;
    std::memcpy(out, name, length + 1);
    return SQLITE_OK;
}

const char* registered_vfs() {
    static std::once_flag once;
    std::call_once(once, [] {
        base_vfs = sqlite3_vfs_find(nullptr);
        descriptor_vfs = *base_vfs;
        descriptor_vfs.pNext = nullptr;
        descriptor_vfs.zName = kVfsName;
        descriptor_vfs.szOsFile = std::max(base_vfs->szOsFile, static_cast<int>(sizeof(DescriptorFile)));
        descriptor_vfs.xOpen = descriptor_open;
        descriptor_vfs.xFullPathname = descriptor_full_pathname;
        sqlite3_vfs_register(&descriptor_vfs, 0);
    });
    return kVfsName;
}

}  // namespace

Result<Connection> open_read_only_descriptor(int fd) {
    if (fd < 0) return std::unexpected(Error{std::error_code(EBADF, std::generic_category()).message(), SQLITE_CANTOPEN});
    const std::string name = std::string(kNamePrefix) + std::to_string(fd);
    return Connection::open(name, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, registered_vfs(),
                            Connection::ProgramFunctions::None);
}

}  // namespace plumet::sql
