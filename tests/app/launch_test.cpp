/*
 * Runs the launch-file code against a real temporary folder, from one raw argument to the paths
 * the page collects. Arguments that pass the filter are appended to a LaunchState, the page is
 * told by an event that carries no paths, and it then fetches them with take_launch_files, which
 * empties the state. The folder tests share a fixture that rebuilds the same files before each
 * one. The last test shares one LaunchState between threads to check that a take cannot split a
 * hand-over.
 */
#include "app/launch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace plumet {
namespace {

namespace fs = std::filesystem;

// Names and payloads are pushed together, so index i in both vectors describes the same event.
class RecordingPort : public ShellPort {
public:
    void emit_event(std::string_view name, const json::Value& payload) override {
        events.emplace_back(name);
        payloads.push_back(payload);
    }
    void present_main_window() override { ++presented; }
    std::vector<std::string> events;
    std::vector<json::Value> payloads;
    int presented = 0;
};

class LaunchFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps simultaneous runs apart, and the removal clears what an earlier
        // process with the same id may have left.
        dir = fs::temp_directory_path() / ("plumet-launch-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        // A folder with a campaign extension: its name passes, so only the regular-file test can
        // drop it.
        fs::create_directories(dir / "x.sms");
        for (const char* f : {"a.SMS", "b.plumet", "B.Plumet", "notes.txt", ".sms", "report.sms.txt", "c.",
                              "target.bin", "name\xff.plumet"})
            std::ofstream(dir / f) << "x";
        // The target's own extension does not qualify, so the link is kept on the strength of its
        // own name.
        fs::create_symlink(dir / "target.bin", dir / "c.sms");
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(LaunchFiles, TheFilterKeepsRegularCampaignFilesOnly) {
    const std::string d = dir.string();
    EXPECT_EQ(filter_launch_path("a.SMS", d), d + "/a.SMS");
    EXPECT_EQ(filter_launch_path("B.Plumet", d), d + "/B.Plumet");
    // An absolute argument ignores the current folder, which here does not even exist.
    EXPECT_EQ(filter_launch_path(d + "/b.plumet", "/elsewhere"), d + "/b.plumet");
    EXPECT_EQ(filter_launch_path("c.sms", d), d + "/c.sms") << "a link to a regular file, kept under its own path";
    EXPECT_EQ(filter_launch_path("./sub/../a.SMS", d), std::nullopt) << "sub does not exist";
    EXPECT_EQ(filter_launch_path("x.sms/../a.SMS", d), d + "/x.sms/../a.SMS") << "components stay as written";
    // The byte 0xFF cannot occur in UTF-8, so the returned text holds U+FFFD (EF BF BD) in its
    // place.
    EXPECT_EQ(filter_launch_path("name\xff.plumet", d), d + "/name\xEF\xBF\xBD.plumet");
    for (const char* dropped : {"x.sms", "x.sms/", ".sms", "report.sms.txt", "notes.txt", "c.", "missing.sms", "..",
                                "", "/", "a.SMS\xff"})
        EXPECT_EQ(filter_launch_path(dropped, d), std::nullopt) << dropped;
    // No current folder: the argument is tested as given, against the process's folder.
    const fs::path here = fs::current_path();
    // The current folder belongs to the whole process, so it is put back below for the tests that
    // follow.
    fs::current_path(dir);
    EXPECT_EQ(filter_launch_path("a.SMS", ""), "a.SMS");
    fs::current_path(here);
}

TEST_F(LaunchFiles, StartUpArgumentsAreFilteredInOrderAfterTheProgramPath) {
    const std::string d = dir.string();
    // The first argument stands for the program path and is skipped although it would pass the
    // filter; the repeated a.SMS is kept twice.
    EXPECT_EQ(filter_launch_arguments({"b.plumet", "a.SMS", "B.Plumet", "notes.txt", "a.SMS"}, d),
              (std::vector<std::string>{d + "/a.SMS", d + "/B.Plumet", d + "/a.SMS"}));
}

TEST_F(LaunchFiles, HandOversAccumulateUntilTakenAndTellThePage) {
    LaunchState state;
    RecordingPort port;
    const std::string d = dir.string();
    launch_callback(state, port, {"/usr/bin/plumet"}, d);
    EXPECT_TRUE(port.events.empty()) << "no campaign file: no event";
    EXPECT_EQ(port.presented, 1) << "the window still comes forward";
    launch_callback(state, port, {"/usr/bin/plumet", "a.SMS", "notes.txt"}, d);
    launch_callback(state, port, {"/usr/bin/plumet", "b.plumet"}, d);
    EXPECT_EQ(port.events, (std::vector<std::string>{"launch-files", "launch-files"}));
    EXPECT_TRUE(port.payloads[0].is_null());
    EXPECT_EQ(port.presented, 3);
    EXPECT_EQ(take_launch_files(state), json::Value({d + "/a.SMS", d + "/b.plumet"}));
    EXPECT_EQ(take_launch_files(state), json::Value::array());
}

TEST(LaunchState, AppendsFromManyThreadsAreAtomicAgainstTakes) {
    LaunchState state;
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&state, t] {
            for (int i = 0; i < 500; ++i) state.append({std::to_string(t), std::to_string(t)});
        });
    std::size_t taken = 0;
    for (int i = 0; i < 200; ++i) {
        const auto batch = state.take();
        // Every append adds two paths, so an odd batch would mean a take ran in the middle of one.
        EXPECT_EQ(batch.size() % 2, 0u) << "a hand-over's paths arrive together";
        taken += batch.size();
    }
    // Joining first matters: paths appended after the final take would be missing from the total
    // of 4 x 500 x 2 = 4000.
    for (auto& w : writers) w.join();
    taken += state.take().size();
    EXPECT_EQ(taken, 4000u);
}

}  // namespace
}  // namespace plumet
