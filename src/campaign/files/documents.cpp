/*
 * Carries a campaign through opening, editing, saving and closing, with edits made in a private
 * database copy and not in the user's file. Opening, creating and copying share one routine that
 * makes the working copy, fills it and cleans up on failure; they differ in the fill step. Saving
 * goes the other way, from the store to a temporary file beside the target and then by rename.
 * Lock files and side files follow the document's path, so they are updated when a save changes
 * that path and released on closing.
 */
#include "campaign/files/documents.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "common/file_handle.h"
#include "campaign/files/files.h"
#include "campaign/store/interrupted_sendings.h"
#include "campaign/store/results_reset.h"
#include "campaign/store/schema.h"
#include "i18n/i18n.h"

namespace plumet {
namespace {

namespace fs = std::filesystem;


// Creates the empty working copy readable by its owner only; SQLite gives its journal files the same mode.
std::expected<void, std::string> create_private_file(const fs::path& path) {
    // O_EXCL refuses a name that already exists, even as a link. The file is left empty because
    // SQLite's VACUUM INTO accepts an existing target only when it is empty.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(build_message("Dossier de travail inaccessible : {e}", {{"e", errno_text(errno)}}));
    ::close(fd);
    return {};
}

std::string unsupported_path_message() { return build_message("Chemin de fichier non pris en charge."); }

// Gives a new file the group (where the user may set it) and the permission bits of the file it replaces; the
// group first, since changing it clears the set-id bits.
void keep_group_and_mode(int fd, const struct stat& replaced) {
    struct stat now{};
    // The user id -1 leaves the owner unchanged. A refused group change is ignored and the
    // permission bits are still applied.
    if (::fstat(fd, &now) == 0 && now.st_gid != replaced.st_gid) (void)::fchown(fd, static_cast<uid_t>(-1), replaced.st_gid);
    (void)::fchmod(fd, replaced.st_mode & 0777);
}

void make_private(const fs::path& work_path) {
    // The empty suffix stands for the database itself; a companion that does not exist makes its
    // chmod fail without effect.
    for (const char* ext : {"", "-wal", "-shm"}) (void)::chmod((work_path.native() + ext).c_str(), 0600);
}

// Flushes a file (or a folder) to the disk; the system's error text on failure.
std::expected<void, std::string> sync_to_disk(const fs::path& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno_text(errno));
    const bool synced = ::fsync(fd) == 0;
    // Saved before close, which may overwrite errno and hide the reason of the failed fsync.
    const int sync_error = errno;
    const bool closed = ::close(fd) == 0;
    if (!synced) return std::unexpected(errno_text(sync_error));
    if (!closed) return std::unexpected(errno_text(errno));
    return {};
}

OpenDocument make_document(Store store, fs::path work_path, FileHandle side) {
    OpenDocument doc;
    doc.store = std::move(store);
    doc.work_path = std::move(work_path);
    doc.work_info_file = std::move(side);
    return doc;
}

// A store on a new working copy filled by `fill`; the copy's files are removed when anything fails.
template <class Fill>
std::expected<OpenDocument, std::string> make_working_copy(const fs::path& work_folder,
                                                           const std::optional<fs::path>& source, Fill fill) {
    // Until the path exists there is nothing to clean up; from the next step on, a failed fill may
    // have left a database or its companions behind.
    auto work = new_working_copy_path(work_folder);
    if (!work) return std::unexpected(work.error());
    auto store = fill(*work);
    if (!store) {
        remove_working_files(*work);
        return std::unexpected(store.error());
    }
    make_private(*work);
    FileHandle side = write_work_info(*work, source);
    return make_document(std::move(*store), std::move(*work), std::move(side));
}

// Selects the wording of a copy error: reading the user's file failed, or copying the open
// campaign did. The copying itself is the same for both.
enum class CopyFrom { campaign_file, open_store };

std::expected<Store, std::string> vacuum_then_open(sql::Connection& from, const fs::path& work, CopyFrom what) {
    if (auto made = create_private_file(work); !made) return std::unexpected(made.error());
    if (auto r = vacuum_into(from, sqlite_file_name(work)); !r)
        return std::unexpected(what == CopyFrom::campaign_file
                                   ? build_message("Lecture du fichier impossible : {e}", {{"e", r.error().message}})
                                   : build_message("Copie de la campagne impossible : {e}", {{"e", r.error().message}}));
    return open_store(work);
}

}  // namespace

std::vector<std::string> default_column_labels() {
    return {translate_in_context("colonne", "Nom"), translate_owned("Prénom")};
}

std::string untitled_name() { return build_message("Sans titre.{ext}", {{"ext", "plumet"}}); }

fs::path with_document_extension(const fs::path& path) {
    // The standard library's idea of an extension decides: "spring" becomes "spring.plumet",
    // "spring.v2" stays as it is because ".v2" counts as one, and "folder/" has no file name and
    // is returned unchanged.
    if (!path.has_filename() || path.has_extension()) return path;
    fs::path out = path;
    out += ".plumet";
    return out;
}

bool same_path(const fs::path& a, const fs::path& b) {
    // Works on the text of the paths without touching the disk. "/a//b" equals "/a/b" by
    // components, but "/a/./b" does not, and links are not resolved.
    return a.native() == b.native() || std::ranges::equal(a, b);
}

std::string document_title(const OpenDocument& document) {
    // The real path comes first; the suggested one gives a title to a document that has not been
    // saved yet.
    const std::optional<fs::path>& used = document.path ? document.path : document.suggested_path;
    if (!used || !used->has_filename()) return untitled_name();
    return display_text(used->filename());
}

std::expected<OpenDocument, std::string> open_document(const fs::path& work_folder, const fs::path& path) {
    if (has_nul_byte(path)) return std::unexpected(unsupported_path_message());
    if (!file_exists(path))
        return std::unexpected(build_message("Le fichier « {name} » est introuvable.", {{"name", display_text(path)}}));
    auto source = open_read_only(path);
    if (!source) return std::unexpected(build_message("Ouverture impossible : {e}", {{"e", source.error().message}}));
    // Checked on the read-only connection, so a file of the wrong format is refused before any
    // working copy is created.
    if (auto ok = check_campaign_format(*source); !ok) return std::unexpected(ok.error());
    auto doc = make_working_copy(work_folder, path, [&](const fs::path& work) -> std::expected<Store, std::string> {
        // The source connection is dropped right after the copy, whether it succeeded or not, so
        // the campaign file is not kept open while the user edits.
        auto store = vacuum_then_open(*source, work, CopyFrom::campaign_file);
        *source = sql::Connection();
        if (!store) return store;
        // Done inside the fill step so that a failure here also removes the working copy. It
        // changes the copy, not the campaign file.
        if (auto settled = settle_interrupted_sendings(*store); !settled) return std::unexpected(settled.error());
        return store;
    });
    if (!doc) return doc;
    doc->path = path;
    remove_leftover_temporaries(path);
    // Reached once the document is open, so a failed opening leaves no lock file. Another user's
    // lock does not stop the opening; it becomes a warning carried by the document.
    LockResult lock = write_lock_file(path);
    doc->lock_path = std::move(lock.lock_path);
    doc->warning = std::move(lock.warning);
    return doc;
}

std::expected<OpenDocument, std::string> new_document(const fs::path& work_folder) {
    return make_working_copy(work_folder, std::nullopt, [](const fs::path& work) { return create_store(work, default_column_labels()); });
}

std::expected<OpenDocument, std::string> copy_document(const fs::path& work_folder, Store& store) {
    // No source is recorded and no path is set, so the copy is untitled until save_document gives
    // it a target.
    return make_working_copy(work_folder, std::nullopt, [&](const fs::path& work) {
        return vacuum_then_open(store.conn, work, CopyFrom::open_store);
    });
}

std::expected<void, std::string> save_document(OpenDocument& document, const std::optional<fs::path>& target) {
    const std::optional<fs::path>& chosen = target ? target : document.path;
    if (!chosen) return std::unexpected(build_message("Choisissez où enregistrer la campagne."));
    // A separate value, not a reference: `chosen` may refer to document.path, which is assigned
    // further down.
    const fs::path to = with_document_extension(*chosen);
    if (has_nul_byte(to)) return std::unexpected(unsupported_path_message());
    const fs::path folder = to.parent_path();
    remove_leftover_temporaries(to);

    // The saved file keeps the permission bits and the group of the one it replaces; a new campaign file
    // gets the user's umask.
    struct stat replaced{};
    const bool replacing = ::stat(to.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode);
    // A replacement starts at 0600 so that its content is not exposed while it is being written;
    // keep_group_and_mode sets the final bits afterwards. With 0666 and a umask of 022, a new file
    // gets 0644.
    auto temp = create_temporary_beside(to, replacing ? 0600 : 0666);
    if (!temp) return std::unexpected(build_message("Enregistrement impossible : {e}", {{"e", temp.error()}}));
    auto write = [&]() -> std::expected<void, std::string> {
        if (auto r = save_store_to(document.store, fs::path(sqlite_file_name(temp->path))); !r) return r;
        if (replacing) keep_group_and_mode(temp->handle.fd(), replaced);
        // Flushed before the rename: otherwise a crash could leave the campaign's name on a file
        // whose content had not reached the disk.
        if (::fsync(temp->handle.fd()) != 0)
            return std::unexpected(build_message("Enregistrement impossible : {e}", {{"e", errno_text(errno)}}));
        if (::rename(temp->path.c_str(), to.c_str()) != 0)
            return std::unexpected(build_message(
                "Enregistrement impossible (le fichier est peut-être ouvert dans un autre programme) : {e}",
                {{"e", errno_text(errno)}}));
        return {};
    };
    // Every failure inside `write` happens with the old campaign file still under its name, so
    // removing the temporary file is the whole clean-up.
    if (auto r = write(); !r) {
        remove_temporary(temp->path);
        return r;
    }
    // The handle carries the lock taken by create_temporary_beside. After the rename it refers to
    // the campaign file itself, so it is closed here to release that lock.
    temp->handle = FileHandle();
    // The rename is durable only once the folder is on the disk too.
    if (auto r = sync_to_disk(folder.empty() ? fs::path(".") : folder, O_RDONLY | O_DIRECTORY); !r)
        return std::unexpected(build_message("Enregistrement impossible : {e}", {{"e", r.error()}}));

    if (!document.path || !same_path(*document.path, to)) {
        // The old lock goes first because lock_path holds a single value, and overwriting it would
        // leave the earlier lock file without an owner to remove it.
        remove_lock_file(document);
        document.lock_path = write_lock_file(to).lock_path;
        document.path = to;
        // Rewriting through the open handle keeps the same file and its lock; a new side file is
        // made only when the document has none.
        if (document.work_info_file) rewrite_work_info(document.work_info_file, to);
        else document.work_info_file = write_work_info(document.work_path, to);
    }
    // Comes last: an error on any earlier step returns before it and leaves the document's saved
    // state as it was.
    mark_saved(document.store);
    document.restored = false;
    return {};
}

std::expected<SavedCopy, std::string> save_document_under_new_path(OpenDocument& document, const fs::path& work_folder,
                                                                   const fs::path& target) {
    if (has_nul_byte(target)) return std::unexpected(unsupported_path_message());
    auto copy = copy_document(work_folder, document.store);
    if (!copy) return std::unexpected(copy.error());
    // Results are cleared in the copy and before it is saved, so the target file has none of them
    // and the first document keeps its own.
    auto cleared = reset_results(copy->store);
    if (!cleared) {
        close_document(std::move(*copy));
        return std::unexpected(cleared.error());
    }
    // The copy has no path yet, so this save takes the branch for a changed path, which writes the
    // lock file and records the target in the side file.
    if (auto saved = save_document(*copy, target); !saved) {
        close_document(std::move(*copy));
        return std::unexpected(saved.error());
    }
    return SavedCopy{std::move(*copy), *cleared};
}

void close_document(OpenDocument document) {
    // The order matters: the lock file is checked while its path is known, the connection is
    // closed before its database is unlinked, and the side file's lock is released before that
    // file goes.
    remove_lock_file(document);
    document.store = Store();
    document.work_info_file = FileHandle();
    remove_working_files(document.work_path);
}

void close_document_keep_lock(OpenDocument document) {
    // Without a lock path, remove_lock_file returns at once and the rest of the closing runs as
    // usual.
    document.lock_path.reset();
    close_document(std::move(document));
}

}  // namespace plumet
