#include "campaign/files/workstation.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace plumet {
namespace {

namespace fs = std::filesystem;

TEST(WorkstationId, KeptTrimmedOrMadeAnew) {
    const fs::path dir = fs::temp_directory_path() / ("plumet-poste-" + std::to_string(::getpid())) / "deep/er";
    fs::remove_all(dir.parent_path().parent_path());
    const std::string made = read_workstation_id(dir);  // the folder is created with its parents
    ASSERT_EQ(made.size(), 21u);
    EXPECT_EQ(made[0], 'd');
    EXPECT_EQ(made.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789"), std::string::npos);
    EXPECT_EQ(read_workstation_id(dir), made);
    std::ofstream(dir / "poste.id", std::ios::trunc) << "  station-42\n";
    EXPECT_EQ(read_workstation_id(dir), "station-42");
    for (const char* bad : {"", "  \n", "\xff\xfe"}) {
        std::ofstream(dir / "poste.id", std::ios::trunc | std::ios::binary) << bad;
        const std::string fresh = read_workstation_id(dir);
        EXPECT_EQ(fresh.size(), 21u);
        EXPECT_EQ(read_workstation_id(dir), fresh) << "the new identifier was written";
    }
    fs::remove_all(dir.parent_path().parent_path());
}

// A new identifier never goes through a link or a hard link planted under the file's name: the file it led to
// keeps its bytes, and the identifier has a file of its own.
TEST(WorkstationId, ANewIdentifierIsNeverWrittenThroughALink) {
    const fs::path dir = fs::temp_directory_path() / ("plumet-poste-link-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path other = dir / "autre.txt";
    const fs::path file = dir / "poste.id";
    for (const bool hard : {false, true}) {
        fs::remove(file);
        std::ofstream(other, std::ios::trunc) << "";  // empty: the identifier is made anew
        if (hard) fs::create_hard_link(other, file);
        else fs::create_symlink(other, file);
        const std::string made = read_workstation_id(dir);
        EXPECT_EQ(made.size(), 21u) << hard;
        EXPECT_EQ(fs::file_size(other), 0u) << hard;
        EXPECT_FALSE(fs::is_symlink(file)) << hard;
        EXPECT_EQ(fs::hard_link_count(file), 1u) << hard;
        EXPECT_EQ(read_workstation_id(dir), made) << hard;
    }
    EXPECT_FALSE(fs::exists(dir / "poste.id.tmp"));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace plumet
