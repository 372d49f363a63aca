// The ten application commands: where each runs, what their bodies answer, and that long commands never keep
// the others waiting.
#include "app/app_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/lib.h"
#include "auth/browser_sign_in.h"
#include "campaign/files/documents.h"
#include "campaign/operations/document_operations.h"
#include "campaign/operations/progress.h"
#include "common/redaction.h"
#include "fakes/ports.h"
#include "i18n/i18n.h"
#include "support/environment.h"
#include "system/blocking_pool.h"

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

// No error a command answers holds a secret of the run, whatever words it was built from.
TEST(AppCommands, ErrorsAnsweredHideTheSecretsOfTheRun) {
    AppStates states;
    remember_secret("sk-live-93f1c0");
    EXPECT_EQ(run_app_command(states, "doc_call", json::Value::parse(R"({"cmd":"nope-sk-live-93f1c0","args":{}})")).error(),
              "Opération inconnue : nope-***");
}

// `args` is required: a call without it is refused by the command layer and nothing runs. Arguments nested far
// too deep are refused too, before they are copied or read: the campaign stays as it was.
TEST(AppCommands, DocCallRefusesMissingOrTooDeepArgumentsBeforeTheOperation) {
    set_interface_language(Language::French);
    test_support::XdgFolders folders("plumet_doc_call_args");
    AppStates states;
    EXPECT_EQ(run_app_command(states, "doc_call", json::Value::parse(R"({"cmd":"doc_new"})")).error(),
              invalid_command_arguments("doc_call", "missing field `args`"));
    EXPECT_FALSE(states.doc.lock().has_document()) << "no campaign was made";
    EXPECT_FALSE(fs::exists(folders.root() / "data")) << "no working copy was made";

    auto made = run_app_command(states, "doc_call", json::Value::parse(R"({"cmd":"doc_new","args":null})"));
    ASSERT_TRUE(made.has_value()) << made.error();
    EXPECT_EQ((*made)["dirty"], false);
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    for (const std::string& args : {R"({"key":"campaignName","value":)" + deep + "}", deep}) {
        const json::Value call = json::Value::parse(R"({"cmd":"setting_set","args":)" + args + "}");
        EXPECT_EQ(run_app_command(states, "doc_call", call).error(), "Paramètres invalides : recursion limit exceeded");
    }
    auto info = run_app_command(states, "doc_call", json::Value::parse(R"({"cmd":"doc_info","args":null})"));
    ASSERT_TRUE(info.has_value()) << info.error();
    EXPECT_EQ((*info)["dirty"], false) << "no setting was written";
    std::optional<OpenDocument> open = std::exchange(states.doc.lock().document(), std::nullopt);
    close_document(std::move(*open));
}

// The page's message as the shell receives it: text, parsed with the nesting limit, two levels of envelope
// around an operation's arguments.
TEST(AppCommands, CommandMessagesAreParsedWithTheNestingLimit) {
    set_interface_language(Language::French);
    auto message = [](std::size_t depth) {
        return R"({"cmd":"doc_call","args":{"cmd":"setting_set","args":)" + std::string(depth, '[') +
               std::string(depth, ']') + "}}";
    };
    auto deepest = parse_command_message(message(json::kMaxDepth));
    ASSERT_TRUE(deepest.has_value()) << deepest.error();
    EXPECT_EQ((*deepest)["cmd"], "doc_call");
    for (std::size_t depth : {std::size_t{json::kMaxDepth + 1}, std::size_t{100'000}}) {
        auto refused = parse_command_message(message(depth));
        ASSERT_FALSE(refused.has_value()) << depth;
        EXPECT_EQ(refused.error(), "Paramètres invalides : recursion limit exceeded at line 1 column 181") << depth;
    }
    auto wide = parse_command_message(R"({"cmd":"doc_call","args":{"args":{"total":18446744073709551616}}})");
    ASSERT_TRUE(wide.has_value()) << wide.error();
    EXPECT_EQ(json::ValueIn((*wide)["args"]["args"]["total"]).describe(), "integer `18446744073709551616`")
        << "an integer past 64 bits keeps its digits for the records read from the message";
    EXPECT_EQ(parse_command_message("{\"cmd\":"), json::Value(nullptr)) << "no JSON: no command message";
    EXPECT_EQ(parse_command_message(""), json::Value(nullptr));
}

// The answers of started commands, by command name, as they arrive from the workers.
class Answers {
public:
    CommandDone slot(const std::string& name) {
        return [this, name](CommandAnswer answer) {
            std::lock_guard lock(mutex_);
            answers_[name].push_back(std::move(answer));
            arrived_.notify_all();
        };
    }
    // The first `count` answers of that name; fewer when they did not all come within a long minute.
    std::vector<CommandAnswer> wait(const std::string& name, std::size_t count = 1) {
        std::unique_lock lock(mutex_);
        arrived_.wait_for(lock, std::chrono::seconds(60), [&] { return answers_[name].size() >= count; });
        return answers_[name];
    }
    std::size_t count(const std::string& name) {
        std::lock_guard lock(mutex_);
        return answers_[name].size();
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::map<std::string, std::vector<CommandAnswer>> answers_;
};

// More long commands under way than the pool keeps threads (operations waiting for the document that a long
// operation holds, a sign-in waiting for the browser): the sign-in still starts, and cancelling it and the
// progress poll answer while every long operation still waits.
TEST(AppCommands, LongCommandsNeverKeepTheShortOnesWaiting) {
    const test_support::XdgFolders folders("plumet_app_commands");
    std::vector<std::string> opened;
    std::mutex opened_mutex;
    set_browser_opener([&](const std::string& url) -> std::expected<void, std::string> {
        std::lock_guard lock(opened_mutex);
        opened.push_back(url);
        return {};
    });
    const SignInLimits limits = sign_in_limits();
    set_sign_in_limits(SignInLimits{std::chrono::seconds(30), limits.read});  // bounds a failed run
    AppStates states;
    Answers answers;
    // Whatever fails below, the commands end before what they answer into, and the hooks come back.
    struct EndOfTest {
        AppStates& states;
        SignInLimits limits;
        ~EndOfTest() {
            for (int i = 0; i < 6000 && states.commands_under_way > 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            set_browser_opener(nullptr);
            set_sign_in_limits(limits);
        }
    } end_of_test{states, limits};
    const std::size_t long_calls = kBlockingWorkers + 4;
    {
        DocGuard held = states.doc.lock();
        for (std::size_t i = 0; i < long_calls; ++i)
            start_app_command(states, "doc_call", {{"cmd", "doc_info"}, {"args", json::Value::object()}},
                              answers.slot("doc_info"));
        const json::Value config = {{"issuerUrl", "https://127.0.0.1:9"}, {"clientId", "plumet-desktop"},
                                    {"redirectPort", fakes::free_port()}};
        start_app_command(states, "auth_login", {{"config", config}}, answers.slot("auth_login"));

        publish_send_progress(SendProgress{.phase = "send", .done = 2, .total = 7});
        start_app_command(states, "doc_call", {{"cmd", "send_progress"}, {"args", nullptr}},
                          answers.slot("send_progress"));
        const auto progress = answers.wait("send_progress");
        clear_send_progress();
        ASSERT_EQ(progress.size(), 1u) << "the progress poll waited behind the long commands";
        ASSERT_TRUE(progress[0].has_value()) << progress[0].error();
        EXPECT_EQ((*progress[0])["done"], 2);

        // The sign-in waits for the browser once it has opened it; cancelling it ends that wait.
        for (int i = 0; i < 6000 && !states.auth->sign_in_waiting(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(states.auth->sign_in_waiting()) << "the sign-in did not start beside the long operations";
        start_app_command(states, "auth_cancel", json::Value::object(), answers.slot("auth_cancel"));
        const auto cancelled = answers.wait("auth_cancel");
        ASSERT_EQ(cancelled.size(), 1u) << "auth_cancel waited behind the long commands";
        EXPECT_EQ(cancelled[0], CommandAnswer(nullptr));
        const auto login = answers.wait("auth_login");
        ASSERT_EQ(login.size(), 1u);
        EXPECT_EQ(login[0], CommandAnswer(std::unexpected(std::string("Connexion annulée."))));
        {
            std::lock_guard lock(opened_mutex);
            EXPECT_EQ(opened.size(), 1u);
        }

        EXPECT_EQ(answers.count("doc_info"), 0u) << "the operations wait for the document";
        EXPECT_EQ(states.commands_under_way, long_calls);
    }
    // The document is free: every waiting operation answers.
    const auto infos = answers.wait("doc_info", long_calls);
    ASSERT_EQ(infos.size(), long_calls);
    for (const CommandAnswer& info : infos) EXPECT_EQ(info, CommandAnswer(std::unexpected(no_open_document_message())));
    EXPECT_EQ(states.commands_under_way, 0u);
}

}  // namespace
}  // namespace plumet
