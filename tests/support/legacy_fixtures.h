// The old campaign files of tests/fixtures/legacy, and their database taken out of the archive.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "formats/zip_archive.h"

namespace plumet::test_support {

inline std::filesystem::path legacy_fixture(const std::string& name) {
    return std::filesystem::path(PLUMET_SOURCE_DIR) / "tests" / "fixtures" / "legacy" / name;
}

inline std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The entry `entry` of the fixture archive written to `target`.
inline void extract_fixture_entry(const std::string& fixture, const std::string& entry,
                                  const std::filesystem::path& target) {
    auto archive = ZipArchive::open_buffer(file_bytes(legacy_fixture(fixture)));
    ASSERT_TRUE(archive.has_value()) << fixture;
    const auto index = archive->locate(entry);
    ASSERT_TRUE(index.has_value()) << entry;
    std::ofstream out(target, std::ios::binary);
    auto copied = archive->stream_entry(*index, UINT64_MAX, [&](std::string_view piece) -> std::expected<void, std::string> {
        out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
        return {};
    });
    ASSERT_TRUE(copied.has_value()) << copied.error();
}

}  // namespace plumet::test_support
