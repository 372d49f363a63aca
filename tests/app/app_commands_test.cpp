// The ten application commands: where each runs and what their bodies answer.
#include "app/app_commands.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "app/lib.h"
#include "campaign/files/documents.h"
#include "campaign/operations/document_operations.h"
#include "i18n/i18n.h"
#include "support/environment.h"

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
    EXPECT_EQ(parse_command_message("{\"cmd\":"), json::Value(nullptr)) << "no JSON: no command message";
    EXPECT_EQ(parse_command_message(""), json::Value(nullptr));
}

}  // namespace
}  // namespace plumet
