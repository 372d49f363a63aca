/*
 * Keeps one random identifier for the installation: text already stored in the data folder is
 * reused when usable, otherwise a new token is drawn and written there for later calls.
 */
#include "campaign/files/workstation.h"

#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

#include "campaign/store/store.h"
#include "common/fresh_file.h"
#include "model/json/record.h"
#include "common/text.h"

namespace plumet {

namespace {

std::optional<std::string> read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return std::move(s).str();
}

}  // namespace

std::string read_workstation_id(const std::filesystem::path& data_folder) {
    const std::filesystem::path file = data_folder / "poste.id";
    if (std::optional<std::string> text = read_file(file); text && json::is_valid_utf8(*text)) {
        // The trimmed view points into `text`, so it is copied into a string before that buffer
        // goes away.
        const std::string_view id = trim_white_space(*text);
        if (!id.empty()) return std::string(id);
    }
    // The new token is returned even when the writes below fail; it then lasts only as long as the
    // caller keeps it.
    std::string id = random_token();
    std::error_code ec;
    std::filesystem::create_directories(data_folder, ec);
    // A file of its own, never one reached through a link planted under its name.
    (void)replace_file_contents(file, id, 0666);
    return id;
}

}  // namespace plumet
