// The files around an open campaign: its private working copy in the work folder, the copy's side file (which
// names the campaign and, by an advisory lock, tells a live copy from one left by a crash) and the lock file
// beside the campaign file, which tells other instances who has it open.
//
// Files beside the campaign live in a folder that other users may share: what is written there is always a
// new file of ours (created exclusively, never through a link) renamed over its name, and what is read there
// is opened only when it is a regular file, checked on the opened descriptor, so that nothing planted under
// those names (a link, a FIFO, a device) is written through or blocks a reader. The working copies and their
// side files are the user's alone (0600 in a 0700 folder).
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "campaign/files/open_document.h"

namespace plumet {

// The workstation identifier of this installation, stored once at start-up (later values are discarded);
// empty until then.
void set_workstation_id(std::string id);
std::string_view workstation_id();

// A path text for SQLite: the path made absolute, so that it always starts with "/" and is never read as a
// "file:" URI whatever the connection's flags or the library's build.
std::string sqlite_file_name(const std::filesystem::path& path);

// Whether the path holds a NUL byte, which no file name can: the system would read the path cut short there.
bool has_nul_byte(const std::filesystem::path& path);

enum class FollowLinks { no, yes };
// The file opened for reading when it is a regular file (checked on the opened descriptor, which never waits
// for a FIFO's writer); else the system's error text, or the translated "ce n'est pas un fichier ordinaire".
std::expected<FileHandle, std::string> open_regular_file(const std::filesystem::path& path, FollowLinks follow);

// A short-lived read-only connection to a campaign file: a regular file, read through the descriptor that was
// checked (its path is never read as a URI and never opened again).
sql::Result<sql::Connection> open_read_only(const std::filesystem::path& path);

// Creates the folder and its missing parents, each new one readable by its owner only (0700).
std::expected<void, std::string> create_private_folders(const std::filesystem::path& folder);

// Whether the file's metadata can be read (following symbolic links).
bool file_exists(const std::filesystem::path& path);
// The whole file as UTF-8 text; none when it is not a regular file, cannot be read or is not valid UTF-8.
std::optional<std::string> read_text_file(const std::filesystem::path& path);

// A new file beside `file`, named "." + its name + "." + a random token + ".tmp", created exclusively (never
// through a link, never over an existing name) with `mode` before the umask, and locked (flock) for as long as
// the handle lives: the lock tells a write under way from a leftover. The system's error text on failure.
struct TemporaryFile {
    std::filesystem::path path;
    FileHandle handle;
};
std::expected<TemporaryFile, std::string> create_temporary_beside(const std::filesystem::path& file, mode_t mode);
// Removes what a program killed while writing left beside the campaign: the temporary files of the campaign
// file and of its lock file that no program holds locked, with the engine's journals beside them ("-journal"
// after the name). Failures are ignored.
void remove_leftover_temporaries(const std::filesystem::path& campaign);
// Removes a temporary file and the engine's journal beside it, ignoring failures.
void remove_temporary(const std::filesystem::path& temp);
// The file's modification time in UTC, "YYYY-MM-DDThh:mm:ssZ"; none when it cannot be read.
std::optional<std::string> modified_at_text(const std::filesystem::path& path);
// The path as display text, with what is not valid UTF-8 replaced.
std::string display_text(const std::filesystem::path& path);

// The path of a new, not yet existing working copy "<random token>.db" in the work folder (created 0700).
std::expected<std::filesystem::path, std::string> new_working_copy_path(const std::filesystem::path& work_folder);
// The side file of a working copy: the same name with the extension "json".
std::filesystem::path side_file_path(const std::filesystem::path& work_path);
// Writes the side file (created 0600) naming the source and this process, and returns its handle, locked
// exclusively; an empty handle when the file cannot be opened.
FileHandle write_work_info(const std::filesystem::path& work_path, const std::optional<std::filesystem::path>& source);
// Rewrites the side file through a handle already open (and locked) on it; write errors are ignored.
void rewrite_work_info(const FileHandle& handle, const std::optional<std::filesystem::path>& source);
// An existing working copy of the work folder by its id, or why there is none.
std::expected<std::filesystem::path, std::string> find_working_copy(const std::filesystem::path& work_folder,
                                                                    std::string_view id);
// Whether the path names a regular file that has no other name (neither a link nor a file with hard links).
bool is_lone_regular_file(const std::filesystem::path& path);
// Whether the working copy and those of its journal files that exist are regular files of their own, so that
// opening it writes to nothing else.
bool working_files_are_its_own(const std::filesystem::path& work_path);
// Deletes the copy, its journal files and its side file; failures are ignored.
void remove_working_files(const std::filesystem::path& work_path);

// The parsed content of a lock file: "name (pid, workstation)".
struct LockOwner {
    std::string name;
    std::string pid;
    std::optional<std::string> workstation;
    bool operator==(const LockOwner&) const = default;
};

struct LockResult {
    std::optional<std::filesystem::path> lock_path;
    std::optional<std::string> warning;
};

// ".~lock.<file name>#" beside the campaign; none when the path has no file name.
std::optional<std::filesystem::path> lock_file_path(const std::filesystem::path& campaign);
// Writes our lock file beside the campaign (a new file renamed over the name, readable by the other users as
// the umask allows), with a warning when another instance's lock was there.
LockResult write_lock_file(const std::filesystem::path& campaign);
// The content of a lock file: a regular file (not followed through a link), short, UTF-8; none otherwise.
std::optional<std::string> read_lock_file(const std::filesystem::path& path);
// Deletes the document's lock file while it still names this instance, and forgets it in every case.
void remove_lock_file(OpenDocument& document);
LockOwner parse_lock_owner(std::string_view text);
bool is_own_lock(std::string_view text);
// USERNAME, else USER (when set and valid UTF-8), else the translated "un autre utilisateur".
std::string current_user_name();
// Our lock line: "user (pid, workstation)".
std::string own_lock_line();

// The working copy's path as display text: the identity of the open document across a released lock.
std::string work_path_text(const OpenDocument& document);

}  // namespace plumet
