// The layers of src/: every file belongs to one folder of the table below, and includes only files of its own
// folder or of the folders listed before it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Lowest first. A file belongs to the longest folder of the table that holds it.
const std::vector<std::string_view> kLayers = {
    "common",
    "i18n",
    "formats",
    "model",
    "system",
    "auth",
    "webapi",
    "update",
    "campaign/message",
    "campaign/store",
    "campaign/files",
    "campaign/blocklists",
    "campaign/import",
    "campaign/connectors",
    "campaign/services",
    "campaign/list_source",
    "campaign/sending",
    "campaign/checklist",
    "campaign/results",
    "campaign/legacy",
    "campaign/operations",
    "app",
    "shell",
    // The programs: the executable's entry points (the program, its sandbox variant) and the build tools.
    "main.cpp",
    "sandbox_main.cpp",
    "tools",
};

// The position of the layer of a path relative to src/ (a source file or an include), none when no folder of
// the table holds it.
std::optional<std::size_t> layer_of(std::string_view path) {
    std::optional<std::size_t> found;
    std::size_t found_length = 0;
    for (std::size_t i = 0; i < kLayers.size(); ++i) {
        const std::string_view layer = kLayers[i];
        const bool inside = path == layer || (path.starts_with(layer) && path.size() > layer.size() &&
                                              path[layer.size()] == '/');
        if (inside && layer.size() > found_length) {
            found = i;
            found_length = layer.size();
        }
    }
    return found;
}

struct Include {
    std::string file;  // relative to src/
    int line = 0;
    std::string target;
};

// The quoted name of an #include "..." line, none for any other line.
std::optional<std::string> quoted_include(std::string_view line) {
    auto skip_blanks = [&] {
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    };
    skip_blanks();
    if (!line.starts_with('#')) return std::nullopt;
    line.remove_prefix(1);
    skip_blanks();
    if (!line.starts_with("include")) return std::nullopt;
    line.remove_prefix(7);
    skip_blanks();
    if (!line.starts_with('"')) return std::nullopt;
    line.remove_prefix(1);
    const std::size_t end = line.find('"');
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(line.substr(0, end));
}

std::vector<Include> project_includes(const fs::path& src) {
    std::vector<Include> out;
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        if (!entry.is_regular_file()) continue;
        const std::string name = entry.path().filename().string();
        if (!name.ends_with(".h") && !name.ends_with(".cpp") && !name.ends_with(".h.in")) continue;
        std::ifstream in(entry.path());
        std::string text;
        int number = 0;
        const std::string relative = fs::relative(entry.path(), src).generic_string();
        out.push_back({relative, 0, ""});  // the file itself, so that a file outside every layer is seen
        while (std::getline(in, text)) {
            ++number;
            if (auto target = quoted_include(text)) out.push_back({relative, number, std::move(*target)});
        }
    }
    return out;
}

TEST(IncludeOrder, EveryIncludePointsDownTheLayers) {
    const fs::path src = fs::path(PLUMET_SOURCE_DIR) / "src";
    const std::vector<Include> includes = project_includes(src);
    ASSERT_GT(includes.size(), 100u) << "no sources found under " << src;
    std::vector<std::string> faults;
    for (const Include& inc : includes) {
        const auto own = layer_of(inc.file);
        if (!own) {
            if (inc.line == 0) faults.push_back(inc.file + " is in no folder of the layer table");
            continue;
        }
        if (inc.line == 0) continue;
        const auto target = layer_of(inc.target);
        const std::string where = inc.file + ":" + std::to_string(inc.line) + " includes \"" + inc.target + "\"";
        if (!target) faults.push_back(where + ", which is in no folder of the layer table");
        else if (*target > *own)
            faults.push_back(where + ": " + std::string(kLayers[*own]) + " may not include " +
                             std::string(kLayers[*target]));
    }
    std::ranges::sort(faults);
    std::string report;
    for (const std::string& f : faults) report += "\n  " + f;
    EXPECT_TRUE(faults.empty()) << faults.size() << " include(s) against the layer order:" << report;
}

TEST(IncludeOrder, TheLongestFolderOfTheTableHoldsAPath) {
    const std::vector<std::pair<std::string_view, std::optional<std::string_view>>> cases = {
        {"common/text.h", "common"},
        {"campaign/store/store.h", "campaign/store"},
        {"campaign/operations/x/y.h", "campaign/operations"},
        {"campaign/storefront.h", std::nullopt},  // a prefix of a folder name is not that folder
        {"campaign/x.h", std::nullopt},
        {"main.cpp", "main.cpp"},
        {"lib.h", std::nullopt},
        {"shell/shell.h", "shell"},
    };
    for (const auto& [path, expected] : cases) {
        const auto layer = layer_of(path);
        ASSERT_EQ(layer.has_value(), expected.has_value()) << path;
        if (layer) {
            EXPECT_EQ(kLayers[*layer], *expected) << path;
        }
    }
}

}  // namespace
