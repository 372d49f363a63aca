// The setup hook that the shell runs once the window exists.
#include "app/lib.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "auth/token_refresh.h"
#include "campaign/files/files.h"
#include "system/options.h"

namespace plumet {
namespace {

namespace fs = std::filesystem;

class NullPort : public ShellPort {
public:
    void emit_event(std::string_view name, const json::Value&) override { events.emplace_back(name); }
    void present_main_window() override { ++presented; }
    std::vector<std::string> events;
    int presented = 0;
};

// setup_app changes process-wide values that are set once: one test runs it.
TEST(SetupHook, PreparesTheFoldersSettingsIdentifierAndLaunchFiles) {
    // Everything setup_app reads or writes here lives under this folder, so the user's own
    // settings stay untouched.
    const fs::path root = fs::temp_directory_path() / ("plumet-setup-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "cfg/com.corvane.plumet");
    fs::create_directories(root / "cwd");
    // The file exists but is not valid JSON, so setup has to go on with default options instead of
    // failing.
    std::ofstream(root / "cfg/com.corvane.plumet/options.json") << "{ corrupt";
    for (const char* f : {"a.SMS", "b.Plumet", "notes.txt"}) std::ofstream(root / "cwd" / f) << "x";
    // The lambda below captures this map by reference, so it must stay alive as long as input.env
    // may be called.
    std::map<std::string, std::string> vars = {{"HOME", (root / "home").string()},
                                               {"XDG_CONFIG_HOME", (root / "cfg").string()},
                                               {"XDG_DATA_HOME", (root / "data").string()}};
    SetupInput input;
    input.arguments = {"/usr/bin/plumet", "a.SMS", "b.Plumet", "notes.txt"};
    input.current_folder = (root / "cwd").string();
    // Answers from the map and not from the process environment; a name that is not in the map
    // reads as unset.
    input.env = [&](const char* name) -> std::optional<std::string> {
        auto it = vars.find(name);
        return it == vars.end() ? std::nullopt : std::optional(it->second);
    };
    AppStates states;
    NullPort port;
    // An assertion that stops the test, since the lines below dereference values that setup puts
    // in place.
    ASSERT_TRUE(setup_app(states, port, input));

    EXPECT_EQ(*get_options(), AppOptions{}) << "a corrupt settings file gives the defaults";
    ASSERT_NE(remembered_paths(), nullptr);
    // The log goes under the data folder, while the options file is read from the configuration
    // folder.
    EXPECT_EQ(remembered_paths()->log_file, root / "data/com.corvane.plumet/logs/plumet.log");
    std::ifstream id_file(root / "data/com.corvane.plumet/poste.id");
    std::string stored((std::istreambuf_iterator<char>(id_file)), std::istreambuf_iterator<char>());
    // The length is checked on its own because two empty strings would also pass the comparison
    // below.
    EXPECT_EQ(stored.size(), 21u);
    EXPECT_EQ(workstation_id(), stored);
    ASSERT_NE(token_provider(), nullptr);
    EXPECT_EQ((*token_provider())(false), std::nullopt) << "signed out: no token, no error";
    // Two accepted files still make one event, since they belong to the same launch.
    EXPECT_EQ(port.events, std::vector<std::string>{"launch-files"});
    EXPECT_EQ(port.presented, 1);
    const std::string cwd = (root / "cwd").string();
    // The program path and notes.txt are gone, and the relative names have been joined to
    // current_folder.
    EXPECT_EQ(take_launch_files(states.launch), json::Value({cwd + "/a.SMS", cwd + "/b.Plumet"}));
    fs::remove_all(root);
}

TEST(SetupHook, FailsWithoutAConfigurationFolder) {
    SetupInput input;
    input.arguments = {"plumet"};
    // Every variable reads as unset, so neither XDG_CONFIG_HOME nor HOME can give a folder.
    input.env = [](const char*) -> std::optional<std::string> { return std::nullopt; };
    AppStates states;
    NullPort port;
    const auto r = setup_app(states, port, input);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Dossier de configuration introuvable : ni XDG_CONFIG_HOME ni HOME ne le donnent.");
    // The failure is returned before the window is brought forward.
    EXPECT_EQ(port.presented, 0);
}

}  // namespace
}  // namespace plumet
