#include "campaign/files/recovery.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "campaign/files/files.h"
#include "campaign/store/interrupted_sendings.h"
#include "i18n/i18n.h"
#include "model/recents.h"

namespace plumet {
namespace {

namespace fs = std::filesystem;

// The side file opened and locked by us, or an empty handle when it is missing or is no file of its own (a link,
// a file with other names: it is never written through); the lock refused means that a running program holds the
// copy.
struct SideFile {
    FileHandle handle;
    bool in_use = false;
};

SideFile lock_side_file(const fs::path& side) {
    SideFile out;
    out.handle = FileHandle(::open(side.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st{};
    if (out.handle && (::fstat(out.handle.fd(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1))
        out.handle = FileHandle();
    if (out.handle && ::flock(out.handle.fd(), LOCK_EX | LOCK_NB) != 0) {
        out.in_use = true;
        out.handle = FileHandle();
    }
    return out;
}

std::string in_use_message() {
    return build_message("Cette copie de récupération est encore utilisée par une campagne ouverte.");
}

std::optional<WorkInfo> read_work_info(const fs::path& side) {
    auto text = read_text_file(side);
    if (!text) return std::nullopt;
    auto info = json::from_text<WorkInfo>(*text);
    if (!info) return std::nullopt;
    return *info;
}

// A program stopped during a large insertion leaves a rollback journal beside the copy, which the engine plays
// back at the first opening for writing; until then a read-only connection cannot read the copy. Played back
// here, the copy keeping its modification time (that of its last change that stays).
void play_back_journal(const fs::path& db) {
    const std::string name = sqlite_file_name(db);
    struct stat st{};
    if (::stat((name + "-journal").c_str(), &st) != 0) return;
    struct stat before{};
    const bool timed = ::stat(name.c_str(), &before) == 0;
    {
        auto conn = sql::Connection::open(name, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
        if (!conn) return;
        // The first reading plays the journal back.
        if (auto stmt = conn->prepare("SELECT COUNT(*) FROM sqlite_schema")) (void)stmt->step();
    }
    if (timed) {
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        (void)::utimensat(AT_FDCWD, name.c_str(), times, 0);
    }
}

std::optional<std::int64_t> count_recipients(const fs::path& db) {
    play_back_journal(db);
    // By its path, so that the engine reads the copy's write-ahead log too (the folder is the user's alone).
    auto conn = sql::Connection::open(sqlite_file_name(db), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
    if (!conn) return std::nullopt;
    auto stmt = conn->prepare("SELECT COUNT(*) FROM recipients");
    if (!stmt) return std::nullopt;
    auto row = stmt->step();
    if (!row || !*row) return std::nullopt;
    return stmt->int64(0);
}

bool has_json_extension(const fs::path& name) {
    const std::string& n = name.native();
    const std::size_t dot = n.rfind('.');
    return dot != std::string::npos && dot != 0 && n.compare(dot + 1, std::string::npos, "json") == 0;
}

}  // namespace

std::vector<RecoveryCopy> list_orphan_working_copies(const fs::path& work_folder) {
    std::vector<RecoveryCopy> out;
    std::error_code ec;
    fs::directory_iterator it(work_folder, ec);
    if (ec) return out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path side = it->path();
        if (!has_json_extension(side.filename())) continue;
        SideFile locked = lock_side_file(side);
        if (!locked.handle) continue;  // missing, unreadable or held by a running program
        locked.handle = FileHandle();
        fs::path db = side;
        db.replace_extension("db");
        if (!working_files_are_its_own(db)) continue;
        auto info = read_work_info(side);
        if (!info) continue;
        auto rows = count_recipients(db);
        if (!rows) continue;
        RecoveryCopy copy;
        copy.id = display_text(db.stem());
        copy.source = info->source;
        const fs::path source_name = info->source ? fs::path(*info->source).filename() : fs::path();
        copy.file_name = source_name.empty() ? build_message("Sans titre.{ext}", {{"ext", "plumet"}})
                                             : display_text(source_name);
        copy.modified_at = modified_at_text(db);
        copy.rows = *rows;
        out.push_back(std::move(copy));
    }
    return out;
}

std::expected<OpenDocument, std::string> recover_working_copy(const fs::path& work_folder, std::string_view id) {
    auto work = find_working_copy(work_folder, id);
    if (!work) return std::unexpected(work.error());
    const fs::path side = side_file_path(*work);
    // The side file stays locked by us from the check to the end of the document, so that no other program
    // reopens or discards the copy in between.
    SideFile locked = lock_side_file(side);
    if (locked.in_use) return std::unexpected(in_use_message());
    auto info = read_work_info(side);
    if (!locked.handle || !info || !working_files_are_its_own(*work))
        return std::unexpected(build_message("Copie de récupération illisible."));
    auto store = open_store(fs::path(sqlite_file_name(*work)));
    if (!store) return std::unexpected(store.error());
    if (auto settled = settle_interrupted_sendings(*store); !settled) return std::unexpected(settled.error());
    std::optional<fs::path> source;
    if (info->source) source = fs::path(*info->source);
    rewrite_work_info(locked.handle, source);

    OpenDocument doc;
    doc.store = std::move(*store);
    doc.work_path = fs::path(sqlite_file_name(*work));
    doc.work_info_file = std::move(locked.handle);
    doc.path = source;
    if (source && file_exists(*source)) doc.lock_path = write_lock_file(*source).lock_path;
    doc.restored = true;
    return doc;
}

std::expected<void, std::string> discard_working_copy(const fs::path& work_folder, std::string_view id) {
    auto work = find_working_copy(work_folder, id);
    if (!work) return std::unexpected(work.error());
    SideFile locked = lock_side_file(side_file_path(*work));
    if (locked.in_use) return std::unexpected(in_use_message());
    remove_working_files(*work);
    return {};
}

}  // namespace plumet
