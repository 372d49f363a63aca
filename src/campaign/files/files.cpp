/*
 * Handles the files around a campaign: checked opening, temporary files for replacement by rename,
 * working copies with their side files, and the lock files that tell other users who has a
 * campaign open. Two kinds of lock are used: flock on an open descriptor shows that a temporary or
 * side file is in use, while the lock file next to a campaign is plain text to be read and
 * compared. Since a name can be given to another file at any moment, checks are repeated on the
 * open descriptor. Clean-up is best effort and reports nothing.
 */
#include "campaign/files/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <system_error>

#include "common/file_handle.h"
#include "common/sqlite_descriptor.h"
#include "i18n/i18n.h"
#include "model/json/record.h"
#include "model/recents.h"
#include "common/text.h"
#include "common/utc_time.h"

namespace plumet {
namespace {

namespace fs = std::filesystem;

std::once_flag workstation_once;
std::string workstation_value;
// Set with release order after the string is written and read with acquire order, so a reader that
// sees true also sees the finished string.
std::atomic<bool> workstation_set{false};


std::string pid_text() { return std::to_string(::getpid()); }

bool write_all(int fd, std::string_view bytes) {
    // One write may accept part of the bytes; the loop goes on with the remainder and retries when
    // a signal interrupted it. Empty input succeeds without a call.
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The whole content of an open file, at most `limit` bytes; none when it is longer, unreadable or not UTF-8.
std::optional<std::string> read_text_from(const FileHandle& handle, std::size_t limit) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(handle.fd(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        // Tested after each block, so memory exceeds the limit by at most one buffer. With a limit
        // of 4096, a file of 4096 bytes is accepted and one of 4097 is refused.
        if (text.size() > limit) return std::nullopt;
    }
    // Tested on the whole text, because a character of several bytes may be split between two
    // reads.
    if (!json::is_valid_utf8(text)) return std::nullopt;
    return text;
}

// What the engine names the rollback journal it keeps beside a database while writing it.
constexpr std::string_view kJournalSuffix = "-journal";

// A lock line is a user name, a process id and a workstation identifier: anything longer is not one.
constexpr std::size_t kLockFileLimit = 4096;

// Whether the name still designates the open file (it may have been removed or given to another file).
bool names_open_file(const fs::path& path, int fd) {
    // Device and inode together identify a file. lstat looks at the name itself, so a link that
    // leads to the open file does not count as that file.
    struct stat named{}, opened{};
    return ::lstat(path.c_str(), &named) == 0 && ::fstat(fd, &opened) == 0 && named.st_dev == opened.st_dev &&
           named.st_ino == opened.st_ino;
}

bool is_token(std::string_view text) {
    // The length is tested first, so reading text[0] is valid even for an empty text.
    if (text.size() != 21 || text[0] != 'd') return false;
    return std::ranges::all_of(text.substr(1), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

// Whether `name` is a name made by `create_temporary_beside` for the file named `base`:
// "." + base + "." + token + ".tmp".
bool is_temporary_of(std::string_view name, std::string_view base) {
    constexpr std::string_view kEnd = ".tmp";
    // The exact length comes first and keeps every index below in range. For the base "a.plumet"
    // it is 1 + 8 + 1 + 21 + 4 = 35.
    if (name.size() != 1 + base.size() + 1 + 21 + kEnd.size()) return false;
    if (name[0] != '.' || name.substr(1, base.size()) != base || name[1 + base.size()] != '.') return false;
    if (!name.ends_with(kEnd)) return false;
    return is_token(name.substr(2 + base.size(), 21));
}

std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    // A value that is not UTF-8 counts as unset, since it would end up in texts that are read back
    // as UTF-8.
    if (!v || !json::is_valid_utf8(v)) return std::nullopt;
    return std::string(v);
}

}  // namespace

void set_workstation_id(std::string id) {
    // The first identifier stays for the life of the process; later calls do nothing. That is why
    // workstation_id can return a view of the string without a lock.
    std::call_once(workstation_once, [&] {
        workstation_value = std::move(id);
        workstation_set.store(true, std::memory_order_release);
    });
}

std::string_view workstation_id() {
    return workstation_set.load(std::memory_order_acquire) ? std::string_view(workstation_value) : std::string_view();
}

std::string sqlite_file_name(const fs::path& path) {
    std::error_code ec;
    // An absolute path begins with '/', so a file called "file:x" reaches SQLite as
    // "/folder/file:x" and is not parsed as a URI.
    fs::path full = fs::absolute(path, ec);
    if (ec) full = fs::path("/") / path;  // no current folder: still never a URI
    return full.string();
}

// System calls stop at the first NUL, so such a path would silently designate another, shorter
// name.
bool has_nul_byte(const fs::path& path) { return path.native().find('\0') != std::string::npos; }

std::expected<FileHandle, std::string> open_regular_file(const fs::path& path, FollowLinks follow) {
    if (has_nul_byte(path)) return std::unexpected(errno_text(EINVAL));
    // The status first, so that a device is never opened at all; then the descriptor itself, which is what
    // counts, since the name may be given to another file in between.
    struct stat st{};
    const int looked = follow == FollowLinks::yes ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (looked != 0) return std::unexpected(errno_text(errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(std::string(translate("ce n'est pas un fichier ordinaire")));
    const int no_follow = follow == FollowLinks::yes ? 0 : O_NOFOLLOW;
    // O_NONBLOCK keeps the open from waiting if a FIFO has taken the name since the check, and
    // O_NOCTTY keeps a terminal from becoming the controlling one.
    FileHandle handle(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | no_follow));
    if (!handle) return std::unexpected(errno_text(errno));
    if (::fstat(handle.fd(), &st) != 0) return std::unexpected(errno_text(errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(std::string(translate("ce n'est pas un fichier ordinaire")));
    return handle;
}

sql::Result<sql::Connection> open_read_only(const fs::path& path) {
    auto file = open_regular_file(path, FollowLinks::yes);
    if (!file) return std::unexpected(sql::Error{file.error(), SQLITE_CANTOPEN});
    // Opened from the checked descriptor and not by name, so the file that is read is the one that
    // was found to be regular.
    return sql::open_read_only_descriptor(file->fd());
}

std::expected<void, std::string> create_private_folders(const fs::path& folder) {
    fs::path built;
    // Builds the path one component at a time, as in "/", "/a", "/a/b". The root is not created,
    // and the empty component left by a trailing slash is skipped.
    for (const fs::path& part : folder) {
        built /= part;
        if (part.empty() || part == built.root_path()) continue;
        // Mode 0700 applies to folders created here; existing ones keep their permissions. The
        // stat that follows accepts a link to a folder and refuses a plain file.
        if (::mkdir(built.c_str(), 0700) == 0 || errno == EEXIST) {
            struct stat st{};
            if (::stat(built.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
            return std::unexpected(errno_text(ENOTDIR));
        }
        return std::unexpected(errno_text(errno));
    }
    return {};
}

bool file_exists(const fs::path& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

std::optional<std::string> read_text_file(const fs::path& path) {
    auto file = open_regular_file(path, FollowLinks::yes);
    if (!file) return std::nullopt;
    return read_text_from(*file, std::numeric_limits<std::size_t>::max());
}

std::optional<std::string> modified_at_text(const fs::path& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return utc_stamp(st.st_mtim.tv_sec);
}

std::string display_text(const fs::path& path) {
    const std::string& bytes = path.native();
    if (json::is_valid_utf8(bytes)) return bytes;
    std::string out;
    // next_code_point moves `i` forward. The result is for display: once bytes have been replaced,
    // it no longer names the file.
    for (std::size_t i = 0; i < bytes.size();) append_utf8(next_code_point(bytes, i), out);
    return out;
}

std::expected<TemporaryFile, std::string> create_temporary_beside(const fs::path& file, mode_t mode) {
    int failure = EEXIST;
    // A name already taken, a lock held by another program and a name lost before the lock each
    // lead to a new attempt with a new token. Any other error in opening ends the loop at once.
    for (int attempt = 0; attempt < 4; ++attempt) {
        TemporaryFile temp;
        // In the same folder as the target, so the later rename stays within one file system. The
        // leading dot and the token are what is_temporary_of recognises.
        temp.path = file.parent_path() / ("." + file.filename().native() + "." + random_token() + ".tmp");
        temp.handle = FileHandle(::open(temp.path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (!temp.handle) {
            failure = errno;
            if (failure == EEXIST) continue;
            break;
        }
        // Locked before anything is written, and still under its name once locked: a program clearing leftovers
        // between the creation and the lock may have taken it away. A file system without such locks only
        // loses the removal of leftovers (nothing there is ever taken for one).
        if (::flock(temp.handle.fd(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
            failure = EWOULDBLOCK;  // the program clearing leftovers holds it and removes it
            continue;
        }
        if (names_open_file(temp.path, temp.handle.fd())) return temp;
        failure = ENOENT;
    }
    return std::unexpected(errno_text(failure));
}

void remove_leftover_temporaries(const fs::path& file) {
    // A path without a file name has no lock path either, and then there is nothing to look for.
    const std::optional<fs::path> lock = lock_file_path(file);
    if (!lock) return;
    // Both the campaign file and its lock file are written through create_temporary_beside, so a
    // killed process may leave a temporary file of either.
    const std::string bases[] = {file.filename().native(), lock->filename().native()};
    auto is_temporary = [&](std::string_view name) {
        return std::ranges::any_of(bases, [&](const std::string& base) { return is_temporary_of(name, base); });
    };
    // A bare file name has an empty parent, which cannot be listed; "." stands for the current
    // folder.
    const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path path = it->path();
        const std::string name = path.filename().native();
        if (name.ends_with(kJournalSuffix)) {
            // The engine's journal of a temporary file goes with that file; alone, it is a leftover.
            const std::string_view of = std::string_view(name).substr(0, name.size() - kJournalSuffix.size());
            struct stat st{};
            if (is_temporary(of) && ::lstat((folder / of).c_str(), &st) != 0 && ::lstat(path.c_str(), &st) == 0 &&
                S_ISREG(st.st_mode))
                (void)::unlink(path.c_str());
            continue;
        }
        if (!is_temporary(name)) continue;
        auto leftover = open_regular_file(path, FollowLinks::no);
        if (!leftover) continue;
        // A save under way holds its file locked until the rename: only an abandoned one is removed.
        if (::flock(leftover->fd(), LOCK_EX | LOCK_NB) != 0 || !names_open_file(path, leftover->fd())) continue;
        // The lock is still held during the removal. A program that has just created this file
        // either finds it locked or finds its name gone, and create_temporary_beside then tries
        // another name.
        remove_temporary(path);
    }
}

void remove_temporary(const fs::path& temp) {
    (void)::unlink(temp.c_str());
    (void)::unlink((temp.native() + std::string(kJournalSuffix)).c_str());
}

std::expected<fs::path, std::string> new_working_copy_path(const fs::path& work_folder) {
    if (auto made = create_private_folders(work_folder); !made)
        return std::unexpected(build_message("Dossier de travail inaccessible : {e}", {{"e", made.error()}}));
    // Made absolute so that the working copy stays reachable if the current folder changes. The
    // token is the identifier that find_working_copy turns back into a path.
    return fs::path(sqlite_file_name(work_folder / (random_token() + ".db")));
}

fs::path side_file_path(const fs::path& work_path) {
    fs::path p = work_path;
    p.replace_extension("json");
    return p;
}

void rewrite_work_info(const FileHandle& handle, const std::optional<fs::path>& source) {
    if (!handle) return;
    WorkInfo info;
    if (source) info.source = display_text(*source);
    info.pid = static_cast<std::uint32_t>(::getpid());
    const std::string text = json::to_compact_text(json::to_ordered(info));
    // Truncating does not move the file position, hence the seek: after a first text of 60 bytes,
    // a second one would otherwise start at offset 60 behind 60 zero bytes. Writing in place keeps
    // the file's identity and its lock.
    if (::ftruncate(handle.fd(), 0) != 0) return;
    if (::lseek(handle.fd(), 0, SEEK_SET) != 0) return;
    (void)write_all(handle.fd(), text);
}

FileHandle write_work_info(const fs::path& work_path, const std::optional<fs::path>& source) {
    const fs::path side = side_file_path(work_path);
    // Created anew, never through a link or a hard link planted under its name: what is there is removed first.
    struct stat st{};
    // A folder under this name is left alone; the exclusive creation below then fails and an empty
    // handle is returned, which save_document tests for.
    if (::lstat(side.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) (void)::unlink(side.c_str());
    FileHandle handle(::open(side.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!handle) return handle;
    (void)::flock(handle.fd(), LOCK_EX | LOCK_NB);
    // The lock is taken before the content is written and lasts as long as the returned handle,
    // which the document keeps until it is closed.
    rewrite_work_info(handle, source);
    return handle;
}

std::expected<fs::path, std::string> find_working_copy(const fs::path& work_folder, std::string_view id) {
    // Letters and digits are the whole alphabet, so an identifier such as "../x" is refused and
    // the path cannot leave the working folder. An empty identifier is refused too.
    bool well_formed = !id.empty();
    for (char c : id)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) well_formed = false;
    if (!well_formed) return std::unexpected(build_message("Copie de récupération inconnue."));
    fs::path path = work_folder / (std::string(id) + ".db");
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return std::unexpected(build_message("Copie de récupération introuvable."));
    return path;
}

bool is_lone_regular_file(const fs::path& path) {
    struct stat st{};
    // A link fails the type test, since lstat does not follow it, and a file with a second hard
    // link fails the count, since it is also reachable under another name.
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
}

bool working_files_are_its_own(const fs::path& work_path) {
    // Without its extension, "x.db" gives the base "x" to which each companion's suffix is added.
    const std::string base = (fs::path(work_path).replace_extension()).native();
    if (!is_lone_regular_file(base + ".db")) return false;
    for (const char* ext : {".db-wal", ".db-shm", ".db-journal"}) {
        struct stat st{};
        // A missing companion is normal; one that exists must pass the same test as the database.
        if (::lstat((base + ext).c_str(), &st) == 0 && !is_lone_regular_file(base + ext)) return false;
    }
    return true;
}

void remove_working_files(const fs::path& work_path) {
    const std::string base = (fs::path(work_path).replace_extension()).native();
    // unlink removes a link and not what it points to, and a missing file is ignored. The side
    // file goes with the database files.
    for (const char* ext : {".db", ".db-wal", ".db-shm", ".db-journal", ".json"}) (void)::unlink((base + ext).c_str());
}

std::string current_user_name() {
    if (auto v = env_text("USERNAME")) return *v;
    if (auto v = env_text("USER")) return *v;
    return std::string(translate("un autre utilisateur"));
}

std::string own_lock_line() {
    // For process 4242 and identifier k1 this gives "user (4242, k1)". Without an identifier it
    // gives "user (4242, )", which parse_lock_owner reads as an empty workstation, not a missing
    // one.
    return current_user_name() + " (" + pid_text() + ", " + std::string(workstation_id()) + ")";
}

LockOwner parse_lock_owner(std::string_view text) {
    const std::string_view trimmed = trim_white_space(text);
    LockOwner owner;
    // The last " (" is taken because a name may hold parentheses: "user (lab) (4242, k1)" gives
    // the name "user (lab)", the process id "4242" and the workstation "k1".
    const std::size_t open = trimmed.rfind(" (");
    if (open == std::string_view::npos) {
        owner.name = std::string(trimmed);
        return owner;
    }
    owner.name = std::string(trimmed.substr(0, open));
    std::string_view rest = trimmed.substr(open + 2);
    while (!rest.empty() && rest.back() == ')') rest.remove_suffix(1);
    const std::size_t comma = rest.find(", ");
    // Without a comma the workstation stays unset, which is_own_lock treats differently from an
    // empty one.
    if (comma == std::string_view::npos) {
        owner.pid = std::string(rest);
    } else {
        owner.pid = std::string(rest.substr(0, comma));
        owner.workstation = std::string(rest.substr(comma + 2));
    }
    return owner;
}

bool is_own_lock(std::string_view text) {
    const LockOwner owner = parse_lock_owner(text);
    if (owner.pid == pid_text()) return true;
    // A line that carries no workstation at all leaves the user name as the remaining evidence.
    if (!owner.workstation) return owner.name == current_user_name();
    const std::string_view ours = workstation_id();
    // Two empty identifiers do not match: they mean unknown on both sides, not the same machine.
    return !owner.workstation->empty() && !ours.empty() && *owner.workstation == ours;
}

std::optional<std::string> read_lock_file(const fs::path& path) {
    auto file = open_regular_file(path, FollowLinks::no);
    // A link, a special file, an oversized text and a missing file all read as none, so callers
    // see them as no lock by someone else.
    if (!file) return std::nullopt;
    return read_text_from(*file, kLockFileLimit);
}

std::optional<fs::path> lock_file_path(const fs::path& campaign) {
    if (!campaign.has_filename()) return std::nullopt;
    // For "a.plumet" this gives ".~lock.a.plumet#" in the same folder.
    return campaign.parent_path() / (".~lock." + campaign.filename().native() + "#");
}

LockResult write_lock_file(const fs::path& campaign) {
    LockResult result;
    result.lock_path = lock_file_path(campaign);
    if (!result.lock_path) return result;
    // Read before it is replaced, since the new file takes its name. A lock recognised as our own,
    // such as one left by an earlier run on this workstation, gives no warning.
    if (auto existing = read_lock_file(*result.lock_path); existing && !is_own_lock(*existing)) {
        std::string owner = parse_lock_owner(*existing).name;
        if (owner.empty()) owner = translate("un autre utilisateur");
        result.warning = build_message(
            "Ce fichier semble déjà ouvert par {owner} (sur ce poste ou un autre). Si vous enregistrez tous les "
            "deux, les dernières modifications enregistrées remplaceront les autres.",
            {{"owner", owner}});
    }
    // A new file renamed over the name: whatever is there (a link, a FIFO, another user's file) is replaced,
    // never written through. Readable as the user's umask allows, since it is there for the other users.
    auto temp = create_temporary_beside(*result.lock_path, 0666);
    // Failing to write the lock is not an error for the caller: the path and any warning are
    // returned all the same.
    if (!temp) return result;
    if (!write_all(temp->handle.fd(), own_lock_line()) || ::rename(temp->path.c_str(), result.lock_path->c_str()) != 0)
        remove_temporary(temp->path);
    return result;
}

void remove_lock_file(OpenDocument& document) {
    // The path is taken out of the document first, so a second call finds none and does nothing.
    const std::optional<fs::path> lock = std::exchange(document.lock_path, std::nullopt);
    if (!lock) return;
    // Read again at this point because another user may have written their own lock over ours in
    // the meantime; theirs must stay.
    if (auto content = read_lock_file(*lock); content && is_own_lock(*content)) (void)::unlink(lock->c_str());
}

std::string work_path_text(const OpenDocument& document) { return display_text(document.work_path); }

}  // namespace plumet
