#include "system/diagnose.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fakes/loopback_server.h"
#include "fakes/ports.h"
#include "fakes/proxies.h"
#include "fakes/tls_ca.h"
#include "i18n/i18n.h"
#include "model/diagnose_records.h"
#include "system/options.h"
#include "system/secrets.h"

namespace plumet {
namespace {

using namespace std::chrono_literals;

Proxy direct_proxy() {
    Proxy p;
    p.mode = "direct";
    return p;
}

Proxy manual_proxy(int port, bool auth = false, const std::string& user = "") {
    Proxy p;
    p.mode = "manual";
    p.host = "127.0.0.1";
    p.port = static_cast<std::uint16_t>(port);
    p.auth = auth;
    p.username = user;
    return p;
}

void store_proxy_password(const std::optional<std::string>& password) {
    auto entry = SecretEntry::open(kProxyPasswordAccount);
    ASSERT_TRUE(entry) << entry.error();
    if (password) {
        ASSERT_TRUE(entry->store(*password));
    } else {
        ASSERT_TRUE(entry->remove());
    }
}

class DiagnoseTest : public ::testing::Test {
protected:
    void SetUp() override {
        replace_options(AppOptions{});
        server_.server().Get(R"(/status/(\d+)/after/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(req.matches[2])));
            res.status = std::stoi(req.matches[1]);
            res.set_content("body", "text/plain");
        });
        server_.start();
    }
    std::string status_url(int status, int delay_ms) {
        return server_.url("/status/" + std::to_string(status) + "/after/" + std::to_string(delay_ms));
    }
    fakes::LoopbackServer server_;
};

TEST_F(DiagnoseTest, OneRowPerTargetInTheOrderGivenWhateverOrderTheAnswersComeIn) {
    fakes::ThrowAwayCa ca;
    fakes::LoopbackServer untrusted(ca);
    untrusted.start();
    fakes::SilentListener silent;
    const std::string refused = "http://127.0.0.1:" + std::to_string(fakes::free_port()) + "/";

    // The first three answer in reverse order.
    const std::vector<DiagnoseTarget> targets = {
        {"API", status_url(200, 900)},
        {"Connexion", status_url(401, 450)},
        {"Panne", status_url(503, 0)},
        {"Refus", refused},
        {"Muet", "http://127.0.0.1:" + std::to_string(silent.port()) + "/"},
        {"Certificat", untrusted.url("/")},
        {"Pas une adresse", "api.example.com/v1"},
    };
    // Long enough for a refused TLS handshake on a loaded machine; the silent target waits it out.
    const auto rows = run_network_diagnostics(direct_proxy(), targets, std::nullopt, 6s);
    ASSERT_EQ(rows.size(), targets.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].name, targets[i].name);
        EXPECT_EQ(rows[i].url, targets[i].url);
    }
    struct Expected {
        bool ok;
        bool has_ms;
        std::string message;
    };
    const std::vector<Expected> expected = {
        {true, true, "Joignable."},
        {true, true, "Joignable (réponse HTTP 401, normale sans être connecté)."},
        {false, true, "Le serveur répond, mais signale une panne (HTTP 503)."},
        {false, false, "Connexion impossible : pare-feu, proxy ou accès à internet en cause."},
        {false, false, "Pas de réponse (délai dépassé)."},
        {false, false, ""},
        {false, false, "Échec : invalid request address : Bad scheme"},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(rows[i].ok, expected[i].ok) << rows[i].name;
        EXPECT_EQ(rows[i].ms.has_value(), expected[i].has_ms) << rows[i].name;
        if (!expected[i].message.empty()) {
            EXPECT_EQ(rows[i].message, expected[i].message) << rows[i].name;
        }
    }
    EXPECT_GE(*rows[0].ms, 900);
    EXPECT_GE(*rows[1].ms, 450);
    EXPECT_TRUE(rows[5].message.starts_with(
        "Certificat refusé : un proxy ou un antivirus intercepte peut-être les connexions sécurisées ("))
        << rows[5].message;
    EXPECT_NE(rows[5].message.find("certificate"), std::string::npos) << "the full detail stands in parentheses";
}

TEST_F(DiagnoseTest, ARefusingManualProxyIsNamedInTheRow) {
    const int dead = fakes::free_port();
    const std::vector<DiagnoseTarget> targets = {{"API", status_url(200, 0)}};
    auto rows = run_network_diagnostics(manual_proxy(dead), targets, std::nullopt);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_FALSE(rows[0].ok);
    EXPECT_EQ(rows[0].message, "Le proxy 127.0.0.1:" + std::to_string(dead) + " ne répond pas, ou refuse la connexion.");

    set_interface_language(Language::English);
    rows = run_network_diagnostics(manual_proxy(dead), targets, std::nullopt);
    set_interface_language(Language::French);
    EXPECT_EQ(rows[0].message, "The proxy 127.0.0.1:" + std::to_string(dead) + " isn't responding, or refuses the connection.");
}

TEST_F(DiagnoseTest, AClientThatCannotBeBuiltGivesTheSameRowForEveryTarget) {
    Proxy bad = manual_proxy(8080);
    bad.host = "::1";
    const std::vector<DiagnoseTarget> targets = {{"A", status_url(200, 0)}, {"B", status_url(200, 0)}};
    const auto rows = run_network_diagnostics(bad, targets, std::nullopt);
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& row : rows) {
        EXPECT_FALSE(row.ok);
        EXPECT_EQ(row.ms, std::nullopt);
        EXPECT_EQ(row.message, "Client HTTP indisponible : Adresse du proxy invalide : « ::1:8080 ».");
    }
}

TEST_F(DiagnoseTest, TheStoredPasswordGoesOnlyToTheSavedProxy) {
    const auto credentials = std::make_pair(std::string("alice"), std::string("s3cret"));
    fakes::TinyProxy saved_proxy(credentials);
    fakes::TinyProxy other_proxy(credentials);
    store_proxy_password("s3cret");
    AppOptions saved;
    saved.proxy = manual_proxy(saved_proxy.port(), true, "alice");
    replace_options(saved);

    const std::vector<DiagnoseTarget> targets = {{"API", status_url(200, 0)}};
    auto rows = run_network_diagnostics(saved.proxy, targets, std::nullopt);
    EXPECT_EQ(rows[0].message, "Joignable.");

    // The same user at another address, typed but not saved: the password stays home, the proxy refuses.
    rows = run_network_diagnostics(manual_proxy(other_proxy.port(), true, "alice"), targets, std::nullopt);
    EXPECT_TRUE(rows[0].message.find("HTTP 401") != std::string::npos ||
                rows[0].message.find("HTTP 407") != std::string::npos)
        << rows[0].message;
    Proxy other_kind = saved.proxy;
    other_kind.kind = "HTTP";
    rows = run_network_diagnostics(other_kind, targets, std::nullopt);
    EXPECT_NE(rows[0].message, "Joignable.");
    store_proxy_password(std::nullopt);
}

TEST(CallbackPort, FreeOrTakenAndLeftAsItWas) {
    EXPECT_TRUE(run_network_diagnostics(Proxy{}, {}, std::nullopt).empty());

    const int free = fakes::free_port();
    auto rows = run_network_diagnostics(Proxy{}, {}, static_cast<std::uint16_t>(free));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (DiagnoseResult{"Retour de la connexion (port local)", "127.0.0.1:" + std::to_string(free), true,
                                       std::nullopt,
                                       "Libre : la connexion par le navigateur pourra revenir dans l'application."}));
    EXPECT_TRUE(check_callback_port(static_cast<std::uint16_t>(free)).ok) << "the port is still free afterwards";

    fakes::PortHolder taken;
    const DiagnoseResult row = check_callback_port(static_cast<std::uint16_t>(taken.port()));
    EXPECT_FALSE(row.ok);
    EXPECT_EQ(row.ms, std::nullopt);
    EXPECT_EQ(row.message,
              "Déjà pris par un autre programme (Address already in use (os error 98)) : la connexion par le "
              "navigateur ne pourra pas revenir dans l'application.");

    set_interface_language(Language::English);
    EXPECT_EQ(check_callback_port(static_cast<std::uint16_t>(free)).name, "Sign-in return (local port)");
    set_interface_language(Language::French);
}

TEST(DiagnoseJson, ArgumentsAreReadInEitherFormWithTheReadersErrors) {
    using json::Value;
    const auto read = [](const char* text) { return json::from_value<DiagnoseArgs>(Value::parse(text)); };

    auto args = read(R"({"proxy":{"mode":"manual","port":3128},"targets":[{"name":"API","url":"https://x"},)"
                     R"(["Connexion","https://y"]],"callbackPort":null,"other":1})");
    ASSERT_TRUE(args) << args.error();
    EXPECT_EQ(args->proxy.mode, "manual");
    EXPECT_EQ(args->proxy.port, 3128);
    EXPECT_EQ(args->proxy.kind, "http");
    EXPECT_EQ(args->targets, (std::vector<DiagnoseTarget>{{"API", "https://x"}, {"Connexion", "https://y"}}));
    EXPECT_EQ(args->callback_port, std::nullopt);

    args = read(R"([{}, [], 4321])");
    ASSERT_TRUE(args) << args.error();
    EXPECT_EQ(args->callback_port, 4321);

    const std::vector<std::pair<const char*, std::string>> failures = {
        {R"({"targets":[]})", "missing field `proxy`"},
        {R"({"proxy":{}})", "missing field `targets`"},
        {R"({"proxy":{},"targets":[],"callbackPort":70000})", "invalid value: integer `70000`, expected u16"},
        {R"({"proxy":{},"targets":[{"name":"A"}]})", "missing field `url`"},
        {R"({"proxy":{},"targets":[["A"]]})", "invalid length 1, expected struct Target with 2 elements"},
        {R"([{}, []])", "invalid length 2, expected struct T with 3 elements"},
        {R"("x")", "invalid type: string \"x\", expected struct T"},
    };
    for (const auto& [text, error] : failures) {
        const auto r = read(text);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error(), error) << text;
    }
}

TEST(DiagnoseJson, RowsAreWrittenWithSortedKeysAndNullForNoTime) {
    const std::vector<DiagnoseResult> rows = {{"API", "https://x", true, 42, "Joignable."},
                                              {"Port", "127.0.0.1:1", false, std::nullopt, "Déjà pris"}};
    EXPECT_EQ(json::to_value(rows).dump(),
              R"([{"message":"Joignable.","ms":42,"name":"API","ok":true,"url":"https://x"},)"
              R"({"message":"Déjà pris","ms":null,"name":"Port","ok":false,"url":"127.0.0.1:1"}])");
}

}  // namespace
}  // namespace plumet
