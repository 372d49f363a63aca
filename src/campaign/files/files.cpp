#include "campaign/files/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <system_error>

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
std::atomic<bool> workstation_set{false};

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

std::string pid_text() { return std::to_string(::getpid()); }

bool write_all(int fd, std::string_view bytes) {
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

std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !json::is_valid_utf8(v)) return std::nullopt;
    return std::string(v);
}

}  // namespace

void set_workstation_id(std::string id) {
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
    fs::path full = fs::absolute(path, ec);
    if (ec) full = fs::path("/") / path;  // no current folder: still never a URI
    return full.string();
}

sql::Result<sql::Connection> open_read_only(const fs::path& path) {
    return sql::Connection::open(sqlite_file_name(path), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
}

std::expected<void, std::string> create_private_folders(const fs::path& folder) {
    fs::path built;
    for (const fs::path& part : folder) {
        built /= part;
        if (part.empty() || part == built.root_path()) continue;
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
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    FileHandle handle(fd);
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    if (!json::is_valid_utf8(text)) return std::nullopt;
    return text;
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
    for (std::size_t i = 0; i < bytes.size();) append_utf8(next_code_point(bytes, i), out);
    return out;
}

std::expected<fs::path, std::string> new_working_copy_path(const fs::path& work_folder) {
    if (auto made = create_private_folders(work_folder); !made)
        return std::unexpected(build_message("Dossier de travail inaccessible : {e}", {{"e", made.error()}}));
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
    if (::ftruncate(handle.fd(), 0) != 0) return;
    if (::lseek(handle.fd(), 0, SEEK_SET) != 0) return;
    (void)write_all(handle.fd(), text);
}

FileHandle write_work_info(const fs::path& work_path, const std::optional<fs::path>& source) {
    const fs::path side = side_file_path(work_path);
    FileHandle handle(::open(side.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!handle) return handle;
    (void)::flock(handle.fd(), LOCK_EX | LOCK_NB);
    rewrite_work_info(handle, source);
    return handle;
}

std::expected<fs::path, std::string> find_working_copy(const fs::path& work_folder, std::string_view id) {
    bool well_formed = !id.empty();
    for (char c : id)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) well_formed = false;
    if (!well_formed) return std::unexpected(build_message("Copie de récupération inconnue."));
    fs::path path = work_folder / (std::string(id) + ".db");
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(build_message("Copie de récupération introuvable."));
    return path;
}

void remove_working_files(const fs::path& work_path) {
    const std::string base = (fs::path(work_path).replace_extension()).native();
    for (const char* ext : {".db", ".db-wal", ".db-shm", ".json"}) (void)::unlink((base + ext).c_str());
}

std::string current_user_name() {
    if (auto v = env_text("USERNAME")) return *v;
    if (auto v = env_text("USER")) return *v;
    return std::string(translate("un autre utilisateur"));
}

std::string own_lock_line() {
    return current_user_name() + " (" + pid_text() + ", " + std::string(workstation_id()) + ")";
}

LockOwner parse_lock_owner(std::string_view text) {
    const std::string_view trimmed = trim_white_space(text);
    LockOwner owner;
    const std::size_t open = trimmed.rfind(" (");
    if (open == std::string_view::npos) {
        owner.name = std::string(trimmed);
        return owner;
    }
    owner.name = std::string(trimmed.substr(0, open));
    std::string_view rest = trimmed.substr(open + 2);
    while (!rest.empty() && rest.back() == ')') rest.remove_suffix(1);
    const std::size_t comma = rest.find(", ");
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
    if (!owner.workstation) return owner.name == current_user_name();
    const std::string_view ours = workstation_id();
    return !owner.workstation->empty() && !ours.empty() && *owner.workstation == ours;
}

std::optional<fs::path> lock_file_path(const fs::path& campaign) {
    if (!campaign.has_filename()) return std::nullopt;
    return campaign.parent_path() / (".~lock." + campaign.filename().native() + "#");
}

LockResult write_lock_file(const fs::path& campaign) {
    LockResult result;
    result.lock_path = lock_file_path(campaign);
    if (!result.lock_path) return result;
    if (auto existing = read_text_file(*result.lock_path); existing && !is_own_lock(*existing)) {
        std::string owner = parse_lock_owner(*existing).name;
        if (owner.empty()) owner = translate("un autre utilisateur");
        result.warning = build_message(
            "Ce fichier semble déjà ouvert par {owner} (sur ce poste ou un autre). Si vous enregistrez tous les "
            "deux, les dernières modifications enregistrées remplaceront les autres.",
            {{"owner", owner}});
    }
    FileHandle handle(::open(result.lock_path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (handle) (void)write_all(handle.fd(), own_lock_line());
    return result;
}

void remove_lock_file(OpenDocument& document) {
    const std::optional<fs::path> lock = std::exchange(document.lock_path, std::nullopt);
    if (!lock) return;
    if (auto content = read_text_file(*lock); content && is_own_lock(*content)) (void)::unlink(lock->c_str());
}

std::string work_path_text(const OpenDocument& document) { return display_text(document.work_path); }

}  // namespace plumet
