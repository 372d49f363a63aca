/*
 * Checks how log lines reach the disk at two levels: log_line, which depends on the remembered
 * paths and the diagnostic_log option, and append_log_line, which is handed its file directly. The
 * LogLine test walks through the process-wide state step by step, so the order of its calls
 * matters and it has to come before anything else that sets the paths. The LogFile tests work in
 * temporary folders of their own, append, then read the bytes back through read_file and lines_of,
 * so they need no order among themselves.
 */
#include "system/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "system/options.h"

namespace plumet {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as empty text, the same as an empty file.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A final newline adds no empty entry: "a\nb\n" gives two lines, and empty text gives none. A
// carriage return stays in its line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Owns one fresh folder for the length of a scope. Removal takes an error_code so that a failed
// cleanup cannot throw out of the destructor.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "plumet-log.XXXXXX").string();
        // mkdtemp writes the chosen name over the X's, so it needs a modifiable buffer.
        path_ = ::mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Replaces the whole set of options: everything but diagnostic_log goes back to its default.
void set_logging(bool on) {
    AppOptions o;
    o.diagnostic_log = on;
    replace_options(o);
}

// Group 1 is the text after the stamp. The dot matches neither \n nor \r, so with regex_match a
// raw line break left in the line makes the match fail.
const std::regex kStamped(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d (.*))");

// The process's log paths are set once; the first test here looks at the state before that.
TEST(LogLine, WritesNothingBeforeThePathIsSetNorWhileOffAndFollowsTheSetting) {
    // Static because the remembered paths point into this folder until the process ends.
    static TempDir dir;
    const fs::path log_dir = dir.path() / "data" / "logs";
    const fs::path file = log_dir / "plumet.log";

    set_logging(true);
    ASSERT_EQ(remembered_paths(), nullptr) << "this test must run first in its process";
    EXPECT_EQ(get_log_directory(), std::nullopt);
    log_line("before the path");
    EXPECT_FALSE(fs::exists(dir.path() / "data"));

    ASSERT_TRUE(remember_paths(dir.path() / "config" / "options.json", file));
    // The second call is refused and the first paths stay, as the directory read next confirms.
    EXPECT_FALSE(remember_paths("/elsewhere/options.json", "/elsewhere/plumet.log"));
    EXPECT_EQ(get_log_directory(), log_dir.string());

    set_logging(false);
    log_line("while off");
    EXPECT_FALSE(fs::exists(dir.path() / "data")) << "no folder is created while logging is off";

    set_logging(true);
    log_line("options enregistrées (proxy : system)");
    // A single line here also shows that the two earlier calls were dropped, not held back until
    // logging came on.
    const auto lines = lines_of(read_file(file));
    ASSERT_EQ(lines.size(), 1u);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, kStamped)) << lines[0];
    EXPECT_EQ(m[1], "options enregistrées (proxy : system)");

    set_logging(false);
    log_line("switched off again");
    EXPECT_EQ(lines_of(read_file(file)).size(), 1u);
}

TEST(LogFile, FoldersAreCreatedPrivateAndTheFileOwnerOnlyWhateverTheUmask) {
    TempDir dir;
    const fs::path file = dir.path() / "a" / "b" / "plumet.log";
    // With a umask of 0 nothing is masked out, so the modes seen below are the ones the logger
    // asked for itself. The umask belongs to the process and is put back before the first ASSERT,
    // which could leave the test early.
    const mode_t old = ::umask(0);
    append_log_line(file, "line");
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Both missing levels are checked, since a parent could get other permissions than the last
    // folder.
    for (const fs::path& folder : {dir.path() / "a", dir.path() / "a" / "b"}) {
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
    }
}

// A link or a hard link planted under the log's name is never appended to: the file it led to keeps its bytes,
// and the line goes to a log file of its own.
TEST(LogFile, NothingUnderTheLogsNameIsWrittenThrough) {
    for (const bool hard : {false, true}) {
        TempDir dir;
        const fs::path file = dir.path() / "plumet.log";
        const fs::path other = dir.path() / "autre.txt";
        // The unnamed stream closes at the end of the statement, so the bytes are in the file
        // before it is linked.
        std::ofstream(other) << "données de quelqu'un d'autre";
        if (hard) fs::create_hard_link(other, file);
        else fs::create_symlink(other, file);
        append_log_line(file, "line");
        EXPECT_EQ(read_file(other), "données de quelqu'un d'autre") << hard;
        // This matters for the symbolic link; the count below matters for the hard link, which
        // starts with two names on one file. hard_link_count follows symbolic links and would see
        // 1 there anyway.
        EXPECT_FALSE(fs::is_symlink(file)) << hard;
        EXPECT_EQ(fs::hard_link_count(file), 1u) << hard;
        const auto lines = lines_of(read_file(file));
        ASSERT_EQ(lines.size(), 1u) << hard;
        EXPECT_TRUE(lines[0].ends_with(" line")) << hard;
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << hard;
    }
}

TEST(LogFile, LineBreaksInATextCannotForgeLines) {
    TempDir dir;
    const fs::path file = dir.path() / "plumet.log";
    append_log_line(file, "API GET /user: OK (3 ms)\n2026-03-01 14:05:09 forged\r\nmore");
    const auto lines = lines_of(read_file(file));
    ASSERT_EQ(lines.size(), 1u);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, kStamped));
    // In the raw string \n and \r are a backslash and a letter: each break character is written as
    // a visible escape, so the forged stamp stays inside the first line's text.
    EXPECT_EQ(m[1], R"(API GET /user: OK (3 ms)\n2026-03-01 14:05:09 forged\r\nmore)");
}

TEST(LogFile, RotatesOnlyPastTheSizeLimit) {
    struct Case {
        std::uintmax_t size;
        bool rotated;
    };
    // The size is tested before the append: a file of exactly kLogSizeLimit still takes the line
    // and ends up larger, while one byte more moves it to plumet.log.1 first.
    for (const Case c : {Case{kLogSizeLimit + 1, true}, Case{kLogSizeLimit, false}, Case{10, false}}) {
        TempDir dir;
        const fs::path file = dir.path() / "plumet.log";
        const fs::path older = dir.path() / "plumet.log.1";
        std::ofstream(older) << "older generation\n";
        std::ofstream(file, std::ios::binary) << std::string(c.size, 'x');
        append_log_line(file, "next");
        if (c.rotated) {
            EXPECT_EQ(fs::file_size(older), c.size) << "the full file replaces the older generation";
            const auto lines = lines_of(read_file(file));
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_TRUE(lines[0].ends_with(" next"));
        } else {
            EXPECT_EQ(read_file(older), "older generation\n") << c.size;
            const std::string text = read_file(file);
            // The filler has no newline, so the new entry continues the same line; the text is
            // compared by position instead of through lines_of.
            EXPECT_EQ(text.substr(0, c.size), std::string(c.size, 'x'));
            EXPECT_TRUE(text.ends_with(" next\n"));
        }
    }
}

TEST(LogFile, TenThousandLinesFromEightThreadsNeverMix) {
    TempDir dir;
    const fs::path file = dir.path() / "plumet.log";
    constexpr int kThreads = 8;
    constexpr int kPerThread = 1250;
    {
        // The enclosing block ends the threads' life: jthread joins on destruction, so all the
        // lines are written before the file is read.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // t is copied because the loop goes on changing it; file is shared by reference and
            // outlives the threads.
            threads.emplace_back([&, t] {
                for (int i = 0; i < kPerThread; ++i) {
                    // Lines of different lengths, each carrying what it should read back as.
                    const std::string payload(static_cast<std::size_t>(20 + (i * 37 + t * 11) % 400), char('a' + t));
                    append_log_line(file, "t" + std::to_string(t) + " n" + std::to_string(i) + " " + payload);
                }
            });
        }
    }
    const auto lines = lines_of(read_file(file));
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kPerThread));
    std::set<std::pair<int, int>> seen;
    const std::regex shape(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d t(\d) n(\d+) ([a-h]+))");
    for (const auto& line : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, shape)) << line.substr(0, 80);
        const int t = std::stoi(m[1]);
        const int i = std::stoi(m[2]);
        const std::string payload = m[3];
        // The payload is worked out again from the numbers in the line. For t=0 and i=11 it is 20
        // + 407 % 400 = 27 letters 'a'; a piece of another thread's line would change the letter
        // or the length.
        ASSERT_EQ(payload, std::string(static_cast<std::size_t>(20 + (i * 37 + t * 11) % 400), char('a' + t)));
        seen.emplace(t, i);
    }
    // As many distinct pairs as lines means none was written twice in place of a lost one.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kPerThread));
}

TEST(LogFile, EveryFailureIsSilent) {
    TempDir dir;
    std::ofstream(dir.path() / "not-a-folder") << "x";
    // A regular file stands where a parent folder is needed, so the folders cannot be created.
    EXPECT_NO_THROW(append_log_line(dir.path() / "not-a-folder" / "logs" / "plumet.log", "lost"));
    EXPECT_FALSE(fs::exists(dir.path() / "not-a-folder" / "logs"));
    fs::create_directories(dir.path() / "plumet.log");  // a folder where the file should be
    EXPECT_NO_THROW(append_log_line(dir.path() / "plumet.log", "lost"));
    EXPECT_TRUE(fs::is_directory(dir.path() / "plumet.log"));
}

}  // namespace
}  // namespace plumet
