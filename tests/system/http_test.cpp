#include "system/http.h"
#include "system/http_clients.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fakes/loopback_server.h"
#include "fakes/ports.h"
#include "fakes/proxies.h"
#include "fakes/tls_ca.h"
#include "i18n/i18n.h"
#include "system/options.h"
#include "system/secrets.h"

namespace plumet {
namespace {

using namespace std::chrono_literals;
using fakes::LoopbackServer;

constexpr const char* kProxyVariables[] = {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy",
                                           "ALL_PROXY",  "all_proxy",  "NO_PROXY",    "no_proxy"};

// Sets proxy variables for one test and clears every one of them afterwards.
class ProxyEnvironment {
public:
    ProxyEnvironment() { clear(); }
    ~ProxyEnvironment() { clear(); }
    void set(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

private:
    static void clear() {
        for (const char* v : kProxyVariables) ::unsetenv(v);
    }
};

void store_proxy_password(const std::optional<std::string>& password) {
    auto entry = SecretEntry::open(kProxyPasswordAccount);
    ASSERT_TRUE(entry) << entry.error();
    if (password) {
        ASSERT_TRUE(entry->store(*password));
    } else {
        ASSERT_TRUE(entry->remove());
    }
}

Proxy manual(const std::string& kind, int port, bool auth = false, const std::string& user = "") {
    Proxy p;
    p.mode = "manual";
    p.kind = kind;
    p.host = "127.0.0.1";
    p.port = static_cast<std::uint16_t>(port);
    p.auth = auth;
    p.username = user;
    return p;
}

// One plain and one TLS server that answer what reached them: the user agent, the Via header that an HTTP
// proxy adds, and any proxy credentials that leaked through.
class HttpClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ca_ = new fakes::ThrowAwayCa();
        plain_ = new LoopbackServer();
        tls_ = new LoopbackServer(*ca_);
        for (LoopbackServer* s : {plain_, tls_}) {
            s->server().Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
                res.set_content(req.get_header_value("User-Agent") + "|" + req.get_header_value("Via") + "|" +
                                    req.get_header_value("Proxy-Authorization"),
                                "text/plain");
            });
            s->server().Get("/to-ftp", [](const httplib::Request&, httplib::Response& res) {
                res.set_redirect("ftp://127.0.0.1:21/file");
            });
            s->server().Get("/to-echo", [](const httplib::Request&, httplib::Response& res) {
                res.set_redirect("/echo");
            });
            s->start();
        }
    }
    static void TearDownTestSuite() {
        delete plain_;
        delete tls_;
        delete ca_;
    }
    void SetUp() override { replace_options(AppOptions{}); }

    static std::expected<HttpResponse, HttpError> get(const Proxy& proxy, const std::string& url,
                                                      ProxyPassword password = ProxyPassword::Stored) {
        auto client = build_blocking_client_with_proxy(proxy, 5s, password).add_root_certificate(ca_->ca_pem()).build();
        if (!client) return std::unexpected(HttpError{HttpError::Kind::Request, {"build: " + client.error()}});
        HttpRequest request;
        request.url = url;
        return client->send(request);
    }

    static fakes::ThrowAwayCa* ca_;
    static LoopbackServer* plain_;
    static LoopbackServer* tls_;
};

fakes::ThrowAwayCa* HttpClientTest::ca_ = nullptr;
LoopbackServer* HttpClientTest::plain_ = nullptr;
LoopbackServer* HttpClientTest::tls_ = nullptr;

TEST_F(HttpClientTest, DirectModeSendsTheUserAgentAndIgnoresTheProxyEnvironment) {
    EXPECT_EQ(user_agent(), "Plumet/8.0.1 (linux; Desktop/8.0.1)");
    ProxyEnvironment env;
    const std::string dead = "http://127.0.0.1:" + std::to_string(fakes::free_port());
    for (const char* v : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"})
        env.set(v, dead);
    Proxy direct;
    direct.mode = "direct";
    for (LoopbackServer* s : {plain_, tls_}) {
        const auto r = get(direct, s->url("/echo"));
        ASSERT_TRUE(r) << r.error().detail();
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(r->body, "Plumet/8.0.1 (linux; Desktop/8.0.1)||");
    }
    // The same environment applies in mode "system": the dead proxy makes the request fail.
    const auto through_env = get(Proxy{}, plain_->url("/echo"));
    ASSERT_FALSE(through_env);
    EXPECT_TRUE(through_env.error().is_connect()) << through_env.error().detail();
}

TEST_F(HttpClientTest, SystemModeFollowsTheEnvironmentVariablesOfEachScheme) {
    fakes::TinyProxy proxy;
    const std::string address = "http://127.0.0.1:" + std::to_string(proxy.port());
    struct Case {
        std::vector<std::pair<const char*, std::string>> vars;
        std::string mode;
        bool https;
        bool through_proxy;
    };
    const std::vector<Case> cases = {
        {{{"HTTP_PROXY", address}}, "system", false, true},
        {{{"http_proxy", address}}, "system", false, true},
        {{{"HTTPS_PROXY", address}}, "system", true, true},
        {{{"https_proxy", address}}, "system", true, true},
        {{{"HTTPS_PROXY", address}}, "system", false, false},  // not for http destinations
        {{{"ALL_PROXY", address}}, "system", false, true},
        {{{"all_proxy", address}}, "system", true, true},
        {{{"HTTP_PROXY", address}, {"NO_PROXY", "127.0.0.1"}}, "system", false, false},
        {{{"HTTP_PROXY", address}}, "System", false, true},  // any other mode is "system"
    };
    for (const Case& c : cases) {
        ProxyEnvironment env;
        for (const auto& [name, value] : c.vars) env.set(name, value);
        Proxy p;
        p.mode = c.mode;
        const std::string before = proxy.log();
        const auto r = get(p, (c.https ? tls_ : plain_)->url("/echo"));
        ASSERT_TRUE(r) << c.vars.front().first << ": " << r.error().detail();
        EXPECT_EQ(r->status, 200);
        // An HTTP request through the proxy carries its Via header; an HTTPS one went through a CONNECT.
        const bool via = r->body.find("tinyproxy") != std::string::npos;
        const bool connect = proxy.log().size() > before.size() &&
                             proxy.log().substr(before.size()).find("CONNECT") != std::string::npos;
        EXPECT_EQ(c.https ? connect : via, c.through_proxy) << c.vars.front().first << " " << c.mode;
    }
}

TEST_F(HttpClientTest, ManualHttpProxyGetsBasicCredentialsWithTheStoredPassword) {
    fakes::TinyProxy proxy(std::make_pair(std::string("alice"), std::string("s3cret")));
    ProxyEnvironment env;
    env.set("NO_PROXY", "127.0.0.1");  // manual mode does not read the exceptions either

    store_proxy_password("s3cret");
    const Proxy with_auth = manual("http", proxy.port(), true, "alice");
    for (LoopbackServer* s : {plain_, tls_}) {
        const auto r = get(with_auth, s->url("/echo"));
        ASSERT_TRUE(r) << r.error().detail();
        EXPECT_EQ(r->status, 200);
        if (s == plain_) {
            EXPECT_NE(r->body.find("tinyproxy"), std::string::npos) << r->body;
        }
        EXPECT_TRUE(r->body.ends_with("|")) << "the credentials stay with the proxy: " << r->body;
    }

    // No stored password: the user name with an empty password, which this proxy refuses.
    store_proxy_password(std::nullopt);
    const auto refused = get(with_auth, plain_->url("/echo"));
    ASSERT_TRUE(refused) << refused.error().detail();
    EXPECT_TRUE(refused->status == 401 || refused->status == 407) << refused->status;

    // auth off, or on with an empty user name: no credentials at all.
    store_proxy_password("s3cret");
    for (const Proxy& p : {manual("http", proxy.port(), false, "alice"), manual("http", proxy.port(), true, "")}) {
        const auto r = get(p, plain_->url("/echo"));
        ASSERT_TRUE(r) << r.error().detail();
        EXPECT_TRUE(r->status == 401 || r->status == 407) << r->status;
    }
    // An empty password in place of the stored one.
    const auto empty = get(with_auth, plain_->url("/echo"), ProxyPassword::Empty);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->status == 401 || empty->status == 407) << empty->status;
    store_proxy_password(std::nullopt);
}

TEST_F(HttpClientTest, ManualSocks5ProxyUsesTheUserNameAndPasswordMethod) {
    fakes::MicroSocks proxy("bob", "pa ss:wörd");
    const Proxy socks = manual("socks5", proxy.port(), true, "bob");
    store_proxy_password("pa ss:wörd");
    for (LoopbackServer* s : {plain_, tls_}) {
        const auto r = get(socks, s->url("/echo"));
        ASSERT_TRUE(r) << r.error().detail();
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(r->body, "Plumet/8.0.1 (linux; Desktop/8.0.1)||");
    }
    store_proxy_password("wrong");
    const auto refused = get(socks, plain_->url("/echo"));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is_connect()) << refused.error().detail();
    EXPECT_EQ(refused.error().detail().find("wrong"), std::string::npos);
    store_proxy_password(std::nullopt);
}

TEST_F(HttpClientTest, AManualProxyThatCannotBeFormedFailsTheBuildInsteadOfGoingDirect) {
    Proxy p = manual("http", 8080);
    p.host = "::1";  // an IPv6 address without brackets
    auto client = build_blocking_client_with_proxy(p, 5s).build();
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error(), "Adresse du proxy invalide : « ::1:8080 ».");
    set_interface_language(Language::English);
    client = build_blocking_client_with_proxy(p, 5s).build();
    set_interface_language(Language::French);
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error(), "Invalid proxy address: \"::1:8080\".");
}

TEST_F(HttpClientTest, OnlyHttpAndHttpsAreSpokenRedirectsIncluded) {
    Proxy direct;
    direct.mode = "direct";
    const auto followed = get(direct, plain_->url("/to-echo"));
    ASSERT_TRUE(followed) << followed.error().detail();
    EXPECT_EQ(followed->status, 200);
    EXPECT_TRUE(followed->body.starts_with("Plumet/"));

    for (const std::string& url : {plain_->url("/to-ftp"), std::string("ftp://127.0.0.1:21/file"),
                                   std::string("file:///etc/passwd")}) {
        const auto r = get(direct, url);
        ASSERT_FALSE(r) << url;
        EXPECT_EQ(r.error().kind, HttpError::Kind::Request) << url;
        EXPECT_NE(r.error().detail().find("not supported"), std::string::npos) << r.error().detail();
    }
}

TEST_F(HttpClientTest, TimeOutRefusalAndBadAddressAreToldApart) {
    Proxy direct;
    direct.mode = "direct";
    fakes::SilentListener silent;
    auto client = build_blocking_client_with_proxy(direct, 300ms).build();
    ASSERT_TRUE(client);
    HttpRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(silent.port()) + "/";
    auto r = client->send(request);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is_timeout()) << r.error().detail();

    request.url = "http://127.0.0.1:" + std::to_string(fakes::free_port()) + "/";
    r = client->send(request);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is_connect()) << r.error().detail();

    request.url = "127.0.0.1/no-scheme";
    r = client->send(request);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, HttpError::Kind::Request);
    EXPECT_EQ(r.error().detail(), "invalid request address : Bad scheme");

    request.url = "https://127.0.0.1:" + std::to_string(tls_->port()) + "/echo";  // CA not trusted here
    r = build_blocking_client_with_proxy(direct, 60s).build()->send(request);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().detail().find("certificate"), std::string::npos) << r.error().detail();
}

TEST_F(HttpClientTest, TheStoredPasswordNeverAppearsInAnError) {
    store_proxy_password("Zq9-secret-Zq9");
    for (const char* kind : {"http", "socks5"}) {
        const auto r = get(manual(kind, fakes::free_port(), true, "alice"), plain_->url("/echo"));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().detail().find("Zq9"), std::string::npos) << r.error().detail();
    }
    Proxy bad = manual("http", 3128, true, "alice");
    bad.host = "a b";
    const auto client = build_blocking_client_with_proxy(bad, 1s).build();
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().find("Zq9"), std::string::npos);
    store_proxy_password(std::nullopt);
}

TEST(ProxyUrl, IsFormedOnlyInManualModeFromKindHostAndPort) {
    struct Case {
        std::string mode, kind, host;
        int port;
        std::optional<std::string> url;
    };
    const std::vector<Case> cases = {
        {"manual", "socks5", "proxy.example", 1080, "socks5h://proxy.example:1080/"},
        {"manual", "http", "proxy.example", 3128, "http://proxy.example:3128/"},
        {"manual", "SOCKS5", "proxy.example", 1080, "http://proxy.example:1080/"},
        {"manual", "other", "10.0.0.1", 8080, "http://10.0.0.1:8080/"},
        {"manual", "http", "[::1]", 8080, "http://[::1]:8080/"},
        {"manual", "http", "::1", 8080, std::nullopt},
        {"manual", "http", "a b", 8080, std::nullopt},
        {"system", "http", "proxy.example", 3128, std::nullopt},
        {"direct", "http", "proxy.example", 3128, std::nullopt},
        {"Manual", "http", "proxy.example", 3128, std::nullopt},
    };
    for (const Case& c : cases) {
        Proxy p;
        p.mode = c.mode;
        p.kind = c.kind;
        p.host = c.host;
        p.port = static_cast<std::uint16_t>(c.port);
        const auto url = make_proxy_url(p);
        EXPECT_EQ(url ? std::optional<std::string>(url->str()) : std::nullopt, c.url) << c.mode << " " << c.host;
        EXPECT_EQ(build_proxy(p).has_value(), c.url.has_value());
    }
}

TEST(ProxyUrl, UpdaterAddressCarriesTheCredentialsPercentEncoded) {
    AppOptions o;
    o.proxy = manual("http", 3128, true, "jean dupont");
    o.proxy.host = "proxy.example";
    replace_options(o);
    store_proxy_password("p@ss:wörd");
    auto url = build_updater_proxy_url();
    ASSERT_TRUE(url);
    EXPECT_EQ(url->str(), "http://jean%20dupont:p%40ss%3aw%c3%b6rd@proxy.example:3128/");

    store_proxy_password(std::nullopt);
    url = build_updater_proxy_url();
    ASSERT_TRUE(url);
    EXPECT_EQ(url->str(), "http://jean%20dupont@proxy.example:3128/");

    o.proxy.auth = false;
    replace_options(o);
    EXPECT_EQ(build_updater_proxy_url()->str(), "http://proxy.example:3128/");
    o.proxy.mode = "system";
    replace_options(o);
    EXPECT_FALSE(build_updater_proxy_url());
    replace_options(AppOptions{});
}

TEST(ServerUrl, AcceptsHttpsAndLoopbackHttpOnly) {
    struct Case {
        std::string address;
        std::optional<std::string> accepted;  // the parsed address, or none when refused
        bool parse_error = false;
    };
    const std::vector<Case> cases = {
        {"https://api.example.com/v1", "https://api.example.com/v1"},
        {"HTTPS://API.EXAMPLE.COM/V1", "https://api.example.com/V1"},
        {"  https://api.example.com\t", "https://api.example.com/"},
        {"http://localhost:8080/api/", "http://localhost:8080/api/"},
        {"http://127.0.0.1:9/x", "http://127.0.0.1:9/x"},
        {"http://[::1]:9/", "http://[::1]:9/"},
        {"http://192.168.1.10/api", std::nullopt},
        {"http://localhost.example.com/", std::nullopt},
        {"ftp://files.example.com/", std::nullopt},
        {" api.example.com ", std::nullopt, true},
    };
    for (const Case& c : cases) {
        const auto r = check_server_url(c.address, "de l'API");
        if (c.accepted) {
            ASSERT_TRUE(r) << c.address << ": " << r.error();
            EXPECT_EQ(r->str(), *c.accepted);
        } else if (c.parse_error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), "Adresse de l'API invalide :  api.example.com ");
        } else {
            ASSERT_FALSE(r) << c.address;
            EXPECT_EQ(r.error(), "L'adresse de l'API doit commencer par https:// (elle reçoit vos identifiants).");
        }
    }
    set_interface_language(Language::English);
    EXPECT_EQ(check_server_url("http://10.0.0.1/", "du serveur de connexion").error(),
              "The sign-in server address must start with https:// (it receives your credentials).");
    EXPECT_EQ(check_server_url("nope", "d'accès E-deal").error(), "Invalid E-deal access address: nope");
    set_interface_language(Language::French);
}

}  // namespace
}  // namespace plumet
