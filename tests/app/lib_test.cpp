#include "app/lib.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "app/app_config.h"
#include "auth/token_refresh.h"
#include "campaign/files/documents.h"
#include "campaign/files/files.h"
#include "campaign/files/workstation.h"
#include "system/options.h"

namespace plumet {
namespace {

namespace fs = std::filesystem;

std::string run_dev_log(const json::Value& args, CommandAnswer* answer) {
    std::FILE* f = std::tmpfile();
    *answer = dev_log(args, f);
    std::rewind(f);
    std::string out;
    char buf[256];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    std::fclose(f);
    return out;
}

TEST(AppCommands, TheTenNamesAndWhereTheyRun) {
    const std::map<std::string, CommandPlace> expected = {
        {"dev_log", CommandPlace::Inline},        {"launch_take", CommandPlace::Inline},
        {"doc_call", CommandPlace::Task},         {"auth_login", CommandPlace::Task},
        {"auth_cancel", CommandPlace::Task},      {"auth_logout", CommandPlace::Task},
        {"auth_restore", CommandPlace::Task},     {"update_check", CommandPlace::Task},
        {"update_install", CommandPlace::Task},   {"rollback_start", CommandPlace::Task},
        {"Doc_call", CommandPlace::NotHandled},   {"doc_call ", CommandPlace::NotHandled},
        {"doc_cal", CommandPlace::NotHandled},    {"", CommandPlace::NotHandled},
        {"plugin:window|destroy", CommandPlace::NotHandled}};
    for (const auto& [name, place] : expected) EXPECT_EQ(command_place(name), place) << name;
}

TEST(AppCommands, DevLogWritesOneCleanLine) {
    CommandAnswer answer;
    EXPECT_EQ(run_dev_log({{"message", "x"}}, &answer), "[webview] x\n");
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->is_null());
    // A message cannot forge lines or terminal sequences.
    EXPECT_EQ(run_dev_log({{"message", "a\nb\r\x1b[31mc\x7f\xc2\x9b" "d\tÉ"}}, &answer), "[webview] ab[31mcdÉ\n");
    EXPECT_EQ(run_dev_log({{"other", 1}}, &answer), "");
    EXPECT_EQ(answer.error(), "Arguments invalides pour la commande dev_log : missing field `message`");
    EXPECT_EQ(run_dev_log({{"message", 3}}, &answer), "");
    EXPECT_EQ(answer.error(), "Arguments invalides pour la commande dev_log : invalid type: integer `3`, expected a string");
}

TEST(AppCommands, BodiesAnswerOnTheCallingThread) {
    AppStates states;
    states.launch.append({"/a.plumet", "/b.sms"});
    EXPECT_EQ(run_app_command(states, "launch_take", json::Value::object()).value(), json::Value({"/a.plumet", "/b.sms"}));
    EXPECT_EQ(run_app_command(states, "launch_take", json::Value::object()).value(), json::Value::array());
    EXPECT_EQ(run_app_command(states, "rollback_start", json::Value::object()).error(),
              "Le retour à l'ancienne version n'existe que sous Windows.");
    // This build ships without the maker's update key: no automatic updates, and nothing kept to install.
    EXPECT_EQ(run_app_command(states, "update_check", json::Value::object()).error(),
              "Les mises à jour automatiques ne sont pas encore en place pour cette version.");
    EXPECT_EQ(run_app_command(states, "update_install", json::Value::object()).error(),
              "Aucune mise à jour à installer : relancez la recherche.");
    // Sign-in: the configuration is read before the body runs; signed out, cancel and sign-out answer null.
    EXPECT_EQ(run_app_command(states, "auth_restore", json::Value::object()).error(),
              "Arguments invalides pour la commande auth_restore : missing field `config`");
    EXPECT_TRUE(run_app_command(states, "auth_login", {{"config", {{"issuerUrl", 1}}}}).error().starts_with(
        "Arguments invalides pour la commande auth_login : invalid type: integer `1`"));
    EXPECT_EQ(run_app_command(states, "auth_cancel", json::Value::object()).value(), nullptr);
}

// Installing restarts the program: refused while a sending runs, and the release found is kept for later.
TEST(AppCommands, NoUpdateInstallWhileASendingRuns) {
    const fs::path work = fs::temp_directory_path() / ("plumet_lib_update_" + std::to_string(::getpid()));
    fs::create_directories(work);
    {
        AppStates states;
        auto document = new_document(work);
        ASSERT_TRUE(document.has_value()) << document.error();
        document->sending = true;
        states.doc.lock().document() = std::move(*document);
        states.update.store(UpdateRelease{"9.0.0", "8.0.1", std::nullopt, std::nullopt, "https://127.0.0.1/p", "sig"});
        EXPECT_EQ(run_app_command(states, "update_install", json::Value::object()).error(),
                  "Un envoi est en cours : attendez qu'il se termine avant de fermer ou de changer de campagne.");
        states.doc.lock().document()->sending = false;
        // The release was still kept: this build without an update key then refuses to install it.
        EXPECT_EQ(run_app_command(states, "update_install", json::Value::object()).error(),
                  "Les mises à jour automatiques ne sont pas encore en place pour cette version.");
        std::optional<OpenDocument> open = std::exchange(states.doc.lock().document(), std::nullopt);
        close_document(std::move(*open));
    }
    fs::remove_all(work);
}

class NullPort : public ShellPort {
public:
    void emit_event(std::string_view name, const json::Value&) override { events.emplace_back(name); }
    void present_main_window() override { ++presented; }
    std::vector<std::string> events;
    int presented = 0;
};

// setup_app changes process-wide values that are set once: one test runs it.
TEST(AppCommands, DocCallRunsTheOperationThroughTheGateway) {
    AppStates states;
    auto language = run_app_command(states, "doc_call", json::Value::parse(R"({"cmd":"i18n_set","args":{"locale":"en-GB"}})"));
    ASSERT_TRUE(language.has_value()) << language.error();
    EXPECT_EQ(*language, json::Value("en"));
    auto back = run_app_command(states, "doc_call", json::Value::parse(R"({"cmd":"i18n_set","args":{"locale":"fr"},"apiUrl":null})"));
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, json::Value("fr"));
    EXPECT_EQ(run_app_command(states, "doc_call", json::Value::parse(R"({"cmd":"nope","args":{}})")).error(),
              "Opération inconnue : nope");
    EXPECT_EQ(run_app_command(states, "doc_call", json::Value::parse(R"({"args":{}})")).error(),
              invalid_command_arguments("doc_call", "missing field `cmd`"));
    EXPECT_EQ(run_app_command(states, "doc_call", json::Value::parse(R"({"cmd":5})")).error(),
              invalid_command_arguments("doc_call", "`cmd`: expected a string"));
}

TEST(SetupHook, PreparesTheFoldersSettingsIdentifierAndLaunchFiles) {
    const fs::path root = fs::temp_directory_path() / ("plumet-setup-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "cfg/com.corvane.plumet");
    fs::create_directories(root / "cwd");
    std::ofstream(root / "cfg/com.corvane.plumet/options.json") << "{ corrupt";
    for (const char* f : {"a.SMS", "b.Plumet", "notes.txt"}) std::ofstream(root / "cwd" / f) << "x";
    std::map<std::string, std::string> vars = {{"HOME", (root / "home").string()},
                                               {"XDG_CONFIG_HOME", (root / "cfg").string()},
                                               {"XDG_DATA_HOME", (root / "data").string()}};
    SetupInput input;
    input.arguments = {"/usr/bin/plumet", "a.SMS", "b.Plumet", "notes.txt"};
    input.current_folder = (root / "cwd").string();
    input.env = [&](const char* name) -> std::optional<std::string> {
        auto it = vars.find(name);
        return it == vars.end() ? std::nullopt : std::optional(it->second);
    };
    AppStates states;
    NullPort port;
    ASSERT_TRUE(setup_app(states, port, input));

    EXPECT_EQ(*get_options(), AppOptions{}) << "a corrupt settings file gives the defaults";
    ASSERT_NE(remembered_paths(), nullptr);
    EXPECT_EQ(remembered_paths()->log_file, root / "data/com.corvane.plumet/logs/plumet.log");
    std::ifstream id_file(root / "data/com.corvane.plumet/poste.id");
    std::string stored((std::istreambuf_iterator<char>(id_file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(stored.size(), 21u);
    EXPECT_EQ(workstation_id(), stored);
    ASSERT_NE(token_provider(), nullptr);
    EXPECT_EQ((*token_provider())(false), std::nullopt) << "signed out: no token, no error";
    EXPECT_EQ(port.events, std::vector<std::string>{"launch-files"});
    EXPECT_EQ(port.presented, 1);
    const std::string cwd = (root / "cwd").string();
    EXPECT_EQ(take_launch_files(states.launch), json::Value({cwd + "/a.SMS", cwd + "/b.Plumet"}));
    fs::remove_all(root);
}

TEST(SetupHook, FailsWithoutAConfigurationFolder) {
    SetupInput input;
    input.arguments = {"plumet"};
    input.env = [](const char*) -> std::optional<std::string> { return std::nullopt; };
    AppStates states;
    NullPort port;
    const auto r = setup_app(states, port, input);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Dossier de configuration introuvable : ni XDG_CONFIG_HOME ni HOME ne le donnent.");
    EXPECT_EQ(port.presented, 0);
}

TEST(Folders, XdgVariablesWinWhenAbsolute) {
    std::map<std::string, std::string> vars = {{"HOME", "/home/u"}, {"XDG_DATA_HOME", "relative/path"}};
    auto env = [&](const char* name) -> std::optional<std::string> {
        auto it = vars.find(name);
        return it == vars.end() ? std::nullopt : std::optional(it->second);
    };
    EXPECT_EQ(config_folder(env).value(), "/home/u/.config/com.corvane.plumet");
    EXPECT_EQ(data_folder(env).value(), "/home/u/.local/share/com.corvane.plumet");
    vars["XDG_CONFIG_HOME"] = "/x/cfg";
    vars["XDG_DATA_HOME"] = "/x/data";
    EXPECT_EQ(config_folder(env).value(), "/x/cfg/com.corvane.plumet");
    EXPECT_EQ(log_folder(env).value(), "/x/data/com.corvane.plumet/logs");
}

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

TEST(AppContext, BuiltInConfigurationAndItsThread) {
    const AppConfig c = built_in_config();
    EXPECT_EQ(c.identifier, "com.corvane.plumet");
    EXPECT_EQ(c.version, "8.0.1");
    ASSERT_EQ(c.windows.size(), 1u);
    EXPECT_EQ(c.windows[0].label, "main");
    EXPECT_EQ(c.windows[0].width, 1280);
    EXPECT_EQ(c.windows[0].min_height, 600);
    EXPECT_TRUE(c.windows[0].maximized);
    EXPECT_EQ(c.csp.size(), 143u);
    const json::Value& updater = c.plugins.at("updater");
    EXPECT_EQ(updater.at("pubkey"), "");  // no maker's key in this build
    EXPECT_EQ(updater.at("requireSignedVersion"), true);
    EXPECT_TRUE(updater.at("endpoints").at(0).get<std::string>().starts_with("https://"));
    EXPECT_TRUE(updater.at("endpoints").at(0).get<std::string>().ends_with("/desktop/plumet/latest.json"));

    // The builder gets a stack of 8 MiB: 6 MiB of locals fit.
    auto deep = build_on_config_thread([] {
        volatile char big[6 * 1024 * 1024];
        big[0] = 1;
        big[sizeof big - 1] = big[0];
        return generated_context();
    });
    EXPECT_TRUE(deep);
    auto failed = build_on_config_thread([]() -> AppContext { throw std::runtime_error("bad value"); });
    ASSERT_FALSE(failed);
    EXPECT_FALSE(failed.error().thread_not_started);
    EXPECT_EQ(describe_context_failure(failed.error()),
              "La configuration de l'application a échoué pendant sa création : bad value");
}

}  // namespace
}  // namespace plumet
