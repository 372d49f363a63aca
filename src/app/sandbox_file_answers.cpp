/*
 * Answers a file dialog from a prepared file: reads and removes it, records the request beside it,
 * then checks the content and returns it.
 */
#include "app/sandbox_file_answers.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>


namespace plumet {

namespace {

// An empty array passes as a list of paths; a single item that is not a string rejects the whole
// list.
bool is_answer(const json::Value& v) {
    if (v.is_null() || v.is_string()) return true;
    if (!v.is_array()) return false;
    for (const json::Value& item : v)
        if (!item.is_string()) return false;
    return true;
}

}  // namespace

std::optional<json::Value> take_file_answer(const std::filesystem::path& file, const json::Value& options, bool save) {
    std::ifstream in(file, std::ios::binary);
    // With nothing to open, no request is recorded either.
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    in.close();
    std::error_code ignored;
    // Removed before its content is checked, so a malformed file cannot answer the following
    // dialog as well.
    std::filesystem::remove(file, ignored);

    // What was asked goes next to it whole, under its final name only once written.
    const std::filesystem::path asked = file.string() + ".asked";
    const std::filesystem::path part = file.string() + ".asked.part";
    {
        // The inner block closes the stream, so the text is flushed before the rename.
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out << json::Value{{"options", options}, {"save", save}}.dump();
    }
    std::filesystem::rename(part, asked, ignored);

    auto parsed = json::parse_text(text.str());
    if (!parsed || !is_answer(*parsed)) {
        std::fprintf(stderr, "sandbox: %s holds no dialog answer (a path, a list of paths or null); cancelled\n",
                     file.c_str());
        return json::Value(nullptr);
    }
    return std::move(*parsed);
}

}  // namespace plumet
