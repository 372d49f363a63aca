// What the shared document slot holds while a campaign is open: the store on its working copy, the files
// around it (the campaign file, our lock file beside it, the working copy's locked side file) and the state of
// the work in progress (a staged import, a running sending).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "campaign/store/store.h"
#include "common/file_handle.h"
#include "model/import_records.h"
#include "model/json/record.h"

namespace plumet {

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
