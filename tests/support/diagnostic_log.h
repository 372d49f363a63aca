// The diagnostic log of a test process: switched on, with direct connections, in a folder of its own made once
// per process (the log's path can be fixed only once), and its lines read back without their time stamps.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "system/options.h"

namespace plumet::test_support {

inline std::filesystem::path diagnostic_log_file() {
    static const std::filesystem::path file = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "plumet-log.XXXXXX").string();
        const std::filesystem::path dir = ::mkdtemp(tmpl.data());
        remember_paths(dir / "options.json", dir / "plumet.log");
        return remembered_paths()->log_file;
    }();
    return file;
}

// Settings with direct connections and the log on; the log emptied.
inline void start_diagnostic_log() {
    const std::filesystem::path file = diagnostic_log_file();
    AppOptions options;
    options.proxy.mode = "direct";
    options.diagnostic_log = true;
    replace_options(options);
    std::error_code ec;
    std::filesystem::remove(file, ec);
}

// The log's lines without their time stamps, the milliseconds written as N.
inline std::vector<std::string> diagnostic_log_lines() {
    std::ifstream in(diagnostic_log_file());
    std::vector<std::string> out;
    static const std::regex ms(R"(\(\d+ ms\)$)");
    for (std::string line; std::getline(in, line);)
        out.push_back(std::regex_replace(line.size() > 20 ? line.substr(20) : line, ms, "(N ms)"));
    return out;
}

inline std::string diagnostic_log_text() {
    std::ifstream in(diagnostic_log_file());
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace plumet::test_support
