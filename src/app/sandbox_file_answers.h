// The sandbox variant's answers to the page's open and save dialogs, handed in by a window test (never in the
// shipped program): while the file that PLUMET_SANDBOX_FILE_ANSWER names exists, the next dialog is not shown;
// the file's JSON is its answer (a path, a list of paths, or null: a dialog cancelled), the file is removed, and
// what the dialog would have asked (the page's options, and whether it saves) is written beside it, in the same
// name with ".asked" added. Without that file the desktop's dialog is shown as in the shipped program.
#pragma once

#include <filesystem>
#include <optional>

#include "model/json/input.h"

namespace plumet {

// The answer taken from `file` as above, or nothing when there is no such file. A file that holds no answer
// (not JSON, or another kind of value) is removed and answers as a cancelled dialog, said on the error output.
std::optional<json::Value> take_file_answer(const std::filesystem::path& file, const json::Value& options, bool save);

}  // namespace plumet
