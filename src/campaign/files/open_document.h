// What the shared document slot holds while a campaign is open: the store on its working copy, the files
// around it (the campaign file, our lock file beside it, the working copy's locked side file) and the state of
// the work in progress (a staged import, a running sending).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "campaign/store/store.h"
#include "model/import_records.h"
#include "model/json/record.h"

namespace plumet {

// A file descriptor closed when it goes away (the working copy's side file, held with an exclusive lock).
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd) : fd_(fd) {}
    FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle();
    int fd() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// The last successful import-staging operation, kept for the import commit.
struct StageCall {
    std::string operation;
    json::Value args;
};

// What the shared document slot holds while a campaign is open.
struct OpenDocument {
    Store store;
    std::filesystem::path work_path;                 // the working copy, "<id>.db" in the work folder
    std::optional<std::filesystem::path> path;       // the campaign file; none while untitled
    std::optional<std::filesystem::path> lock_path;  // our lock file beside path
    std::optional<std::string> warning;              // handed out once by the next snapshot
    std::optional<std::filesystem::path> suggested_path;
    std::optional<StagedImport> staged;
    std::optional<StageCall> last_stage_call;
    FileHandle work_info_file;
    bool sending = false;
    bool restored = false;
};

}  // namespace plumet
