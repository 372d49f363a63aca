// The connector frame against a loopback HTTPS service: paged reading with the credentials in a header, a page
// failing midway, slow pages, the redirect rules, typed addresses, a token obtained first, the log lines
// (never a key, a token or a query) and the saved credentials in the real Secret Service.
#include "campaign/services/service_connector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "auth/session_store.h"
#include "campaign/connectors/saved_connectors.h"
#include "common/base64.h"
#include "common/redaction.h"
#include "system/log.h"
#include "support/connector_fixture.h"
#include "system/secrets.h"

namespace plumet {
namespace {

using fakes::ApiReply;
using fakes::PagedResource;
using fakes::ServiceRequest;
using json::Value;

// Shared by the queries of TestShop, its test for the last page and the fake's paging. All three
// must agree: if the fake served smaller pages, the first one would be taken for the last.
constexpr std::size_t kPerPage = 3;

// A shop that takes its key in a header and pages by offset.
class TestShop final : public ServiceConnector {
public:
    TestShop(std::string base, std::string key) : ServiceConnector("Boutique", std::move(base)), key_(std::move(key)) {}

private:
    // The key goes in a header and never in the query, so URLs built by this connector do not
    // contain it.
    void authorize(HttpRequest& request) const override { request.headers.emplace_back("X-Api-Key", key_); }
    // The body is ignored and the text depends on the status alone, which lets the tests tell a
    // refusal from any other failure by the message.
    std::string failure_text(long status, std::string_view) const override {
        if (status == 401 || status == 403) return "refusé";
        return "erreur HTTP " + std::to_string(status);
    }
    std::string unreadable_text(std::string_view path) const override { return "illisible : " + std::string(path); }
    // Only the offset is used. Over full pages it runs 0, 3, 6 and so on, which the fake turns
    // back into the first record to serve.
    QueryPairs page_query(std::string_view, std::size_t, std::size_t offset) const override {
        return {{"offset", std::to_string(offset)}, {"limit", std::to_string(kPerPage)}};
    }
    std::expected<Page, std::string> page_of(std::string_view, const Value& answer, std::size_t) const override {
        Page page;
        // A missing "customers", or one that is not an array, leaves the page empty. An empty page
        // also counts as the last one, so such an answer ends the reading without an error.
        if (const Value* list = json_lookup(answer, "customers"); list && list->is_array())
            page.records.assign(list->begin(), list->end());
        // A short page ends the reading: 7 records come as 3, 3 and 1. With 9 records the third
        // page is full, so a fourth, empty one has to be asked for.
        page.last = page.records.size() < kPerPage;
        return page;
    }
    std::string key_;
};

// A service that wants a token first.
class TokenService final : public ServiceConnector {
public:
    TokenService(std::string base, std::string id, std::string secret)
        : ServiceConnector("Billetterie", std::move(base)), id_(std::move(id)), secret_(std::move(secret)) {}

private:
    // Run by open(), which must therefore come before any get(): authorize() reads the token
    // stored here and would otherwise send an empty one.
    std::expected<void, std::string> authenticate() override {
        auto answer = post_form("oauth2/token",
                                {{"grant_type", "client_credentials"}, {"client_id", id_}, {"client_secret", secret_}});
        if (!answer) return std::unexpected(answer.error());
        // A failure status becomes the text of failure_text() here, which is how a 400 on the
        // token request ends up as the error of open().
        auto body = map_answer(*answer, "oauth2/token");
        if (!body) return std::unexpected(body.error());
        token_ = json_field_string(*body, "access_token");
        // A readable answer without a token still fails the opening, so no later request goes out
        // with a bare "Bearer ".
        if (token_.empty()) return std::unexpected(std::string("pas de jeton"));
        return {};
    }
    void authorize(HttpRequest& request) const override {
        request.headers.emplace_back("Authorization", "Bearer " + token_);
    }
    std::string failure_text(long status, std::string_view) const override {
        return "Billetterie HTTP " + std::to_string(status);
    }
    std::string unreadable_text(std::string_view) const override { return "illisible"; }
    std::string id_, secret_, token_;
};

Value customers(std::size_t n) {
    Value out = Value::array();
    // Phones run from 0612345100 upwards. Adding 100 keeps the suffix at three digits, and so the
    // number at ten, for up to 900 customers.
    for (std::size_t i = 0; i < n; ++i) out.push_back({{"id", i}, {"phone", "0612345" + std::to_string(100 + i)}});
    return out;
}

// serve_customers() sets up the fake's side and read_customers() runs the client's side, in that
// order. Each read builds a new TestShop, so nothing is carried from one read to the next except
// what the fake and the log have recorded.
class ServiceConnectorTest : public test_support::ConnectorFixture {
protected:
    // /api/customers paged by offset, `total` customers, with the given pages replaced.
    void serve_customers(std::size_t total, std::map<std::size_t, ApiReply> instead = {}) {
        PagedResource resource;
        resource.records = customers(total);
        resource.per_page = kPerPage;
        // Turns the request's offset back into a record index. A request without an offset gives
        // no start, so the paging parameter cannot be dropped unnoticed.
        resource.start = [](const ServiceRequest& r) -> std::optional<std::size_t> {
            if (!r.param("offset")) return std::nullopt;
            return std::stoul(*r.param("offset"));
        };
        resource.wrap = [](const nlohmann::json& page, std::size_t) { return nlohmann::json{{"customers", page}}; };
        // The replacements are keyed by page index from 0, so an entry 1 replaces the second page
        // and leaves the first one good.
        resource.instead = std::move(instead);
        fake.set_paged("GET", "/api/customers", std::move(resource));
    }
    std::expected<std::vector<Value>, std::string> read_customers(const std::string& key = "K3Y-s3cret") {
        TestShop shop(fake.base(), key);
        // The value types of the two results differ, so the error is wrapped again to be returned.
        if (auto opened = shop.open(); !opened) return std::unexpected(opened.error());
        // The longest list served here is 9 records, read in 4 pages, so the limit of 100 is not
        // what ends these reads.
        PageLimits limits;
        limits.max_pages = 100;
        limits.endless_text = "sans fin";
        return shop.get_paged("api/customers", {{"output_format", "JSON"}}, limits);
    }
};

TEST_F(ServiceConnectorTest, PagesAreReadWithTheKeyInAHeaderOnly) {
    // 7 records at 3 per page make three requests, the last of them short.
    serve_customers(7);
    auto all = read_customers();
    ASSERT_TRUE(all) << all.error();
    ASSERT_EQ(all->size(), 7u);
    EXPECT_EQ((*all)[6]["id"], 6);

    const auto requests = fake.requests_to("/api/customers");
    ASSERT_EQ(requests.size(), 3u);
    for (std::size_t i = 0; i < requests.size(); ++i) {
        // The whole query is compared, order included: the page's own parameters come first, then
        // the caller's.
        EXPECT_EQ(requests[i].query, "offset=" + std::to_string(i * kPerPage) + "&limit=3&output_format=JSON");
        EXPECT_EQ(requests[i].header("X-Api-Key"), "K3Y-s3cret");
        EXPECT_EQ(requests[i].header("Accept"), "application/json");
    }
    // The three lines are identical because only the path is logged, not the offset, and because
    // the duration is compared as N.
    EXPECT_EQ(log_lines(), std::vector<std::string>(3, "CONNECTEUR Boutique GET /api/customers : HTTP 200 (N ms)"));
    EXPECT_EQ(whole_log().find("s3cret"), std::string::npos);
    EXPECT_EQ(whole_log().find("offset"), std::string::npos);
}

TEST_F(ServiceConnectorTest, APageFailingMidwayGivesOnlyItsError) {
    // The time-out sits between the delays used below: 1500 ms must fail, while 200 ms must pass.
    set_timeout(std::chrono::milliseconds(700));
    const std::string unreachable = "Boutique injoignable : ";
    // Each reply stands in for the second page. A status of 200 is not enough to succeed: a body
    // that is cut or stalls counts as an unreachable service, and one that is not JSON is reported
    // with the path that was asked for.
    const std::vector<std::pair<ApiReply, std::string>> cases = {
        {ApiReply{500, R"({"error":"boom"})"}, "erreur HTTP 500"},
        {ApiReply{403, "{}"}, "refusé"},
        {ApiReply{200, "<html>"}, "illisible : api/customers"},
        {ApiReply{200, "{}", {}, {}, ApiReply::Mode::CloseInBody}, unreachable},
        {ApiReply{200, R"({"customers":[]})", {}, std::chrono::milliseconds(1500)}, unreachable},  // too slow
        {ApiReply{200, R"({"customers":[1,2,3]})", {}, std::chrono::milliseconds(1500), ApiReply::Mode::StallInBody},
         unreachable},
    };
    for (const auto& [reply, expected] : cases) {
        // The first page is good, so three customers have already been read when the failure
        // comes. They must not be returned with the error or in place of it.
        serve_customers(9, {{1, reply}});
        auto all = read_customers();
        ASSERT_FALSE(all) << expected;
        EXPECT_TRUE(all.error().starts_with(expected)) << all.error();
        // Network errors can quote the address they were trying to reach, and an address may carry
        // a key in its query, so none may remain in the message.
        EXPECT_EQ(all.error().find("https://"), std::string::npos) << all.error();
    }
    // A slow page within the time-out is read like any other.
    Value second = Value::array();
    // Records 3 to 5 are what the second page would normally hold, so the total is still 9 when
    // the delayed page is read.
    for (std::size_t i = 3; i < 6; ++i) second.push_back(customers(9)[i]);
    serve_customers(9, {{1, ApiReply{200, Value{{"customers", second}}.dump(), {}, std::chrono::milliseconds(200)}}});
    auto slow = read_customers();
    ASSERT_TRUE(slow) << slow.error();
    EXPECT_EQ(slow->size(), 9u);
}

TEST_F(ServiceConnectorTest, UnreachableServiceAndAddressesKeptOutOfTheMessage) {
    // The messages of the error are joined with " : ", and the address is cut out up to the next
    // blank. The blanks on both sides of it stay, hence the two spaces before "now".
    HttpError error{HttpError::Kind::Connect,
                    {"error sending request", "Failed to connect for https://shop.example/api?ws_key=SECRET now"}};
    EXPECT_EQ(service_unreachable_error("Boutique", error),
              "Boutique injoignable : error sending request : Failed to connect for  now");

    // A port where nothing listens.
    TestShop nowhere("https://127.0.0.1:1/", "k");
    // Opening succeeds although nothing listens: this connector has no authentication step, so the
    // first request is the one made by get().
    ASSERT_TRUE(nowhere.open());
    auto answer = nowhere.get("api/customers", {{"ws_key", "SECRET"}});
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("Boutique injoignable : ")) << answer.error();
    EXPECT_EQ(answer.error().find("SECRET"), std::string::npos);
    // Without an HTTP status the log line says "injoignable", and it still leaves out the query
    // that held the secret.
    EXPECT_EQ(log_lines(), std::vector<std::string>{"CONNECTEUR Boutique GET /api/customers : injoignable (N ms)"});
}

TEST_F(ServiceConnectorTest, RedirectsOnlyWithinTheSameHostPortAndScheme) {
    const std::string port = std::to_string(fake.port());
    fake.set_reply("GET", "/final", ApiReply{200, R"({"ok":true})"});
    // A successful answer is written as "=" followed by its JSON, so one string can hold either
    // result and an error text cannot be mistaken for an answer.
    struct Case {
        std::string location;
        std::string outcome;
        const char* why;
    };
    const std::vector<Case> cases = {
        {"/final", "={\"ok\":true}", "same host, relative"},
        {fake.base() + "final", "={\"ok\":true}", "same host, absolute"},
        {fake.base_on("localhost") + "final", "erreur HTTP 302", "another host"},
        {"http://127.0.0.1:" + port + "/final", "erreur HTTP 302", "https to http"},
        {"https://127.0.0.1:1/final", "erreur HTTP 302", "another port"},
    };
    for (const auto& c : cases) {
        fake.set_reply("GET", "/start", ApiReply{302, "", {{"Location", c.location}}});
        // The requests recorded by the fake add up over the cases, so each case compares with the
        // count taken just before its own request.
        const std::size_t before = fake.requests_to("/final").size();
        TestShop shop(fake.base(), "K3Y-s3cret");
        auto answer = shop.get("start");
        EXPECT_EQ(answer ? "=" + answer->dump() : answer.error(), c.outcome) << c.why;
        const auto finals = fake.requests_to("/final");
        if (answer) {
            ASSERT_EQ(finals.size(), before + 1) << c.why;
            // The key header is sent again to the address redirected to. That is why redirects
            // stay on the same origin: following one elsewhere would hand the key to another
            // server.
            EXPECT_EQ(finals.back().header("X-Api-Key"), "K3Y-s3cret") << c.why;
        } else {
            EXPECT_EQ(finals.size(), before) << c.why << ": nothing reached the other address";
        }
    }
    const auto lines = log_lines();
    // The three refused redirects have a log text of their own, while the two that are followed
    // are logged as a plain 302.
    EXPECT_EQ(std::ranges::count(lines, "CONNECTEUR Boutique GET /start : redirection non suivie (HTTP 302) (N ms)"), 3);
    EXPECT_EQ(std::ranges::count(lines, "CONNECTEUR Boutique GET /start : HTTP 302 (N ms)"), 2);
}

// An answer nested 200,000 levels is unreadable like one that is no JSON.
TEST_F(ServiceConnectorTest, AnAnswerNestedTooDeepIsUnreadable) {
    // The brackets are balanced, so this is well-formed JSON and only its depth can make it
    // unreadable. A parser that calls itself for each level could run out of stack on it.
    fake.set_reply("GET", "/deep", ApiReply{200, std::string(200000, '[') + std::string(200000, ']')});
    TestShop shop(fake.base(), "K3Y-s3cret");
    auto answer = shop.get("deep");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "illisible : deep");
}

// The credentials a request to a service carries (a key header, a Basic pair, a key in the query, a secret in a
// form) are secrets of the run: a log line or an error that echoes them shows none of them.
TEST_F(ServiceConnectorTest, CredentialsSentAreHiddenFromTheLogAndTheErrors) {
    fake.set_reply("GET", "/echo", ApiReply{200, "{}"});
    fake.set_reply("POST", "/token", ApiReply{200, "{}"});
    // The requests go straight through the HTTP client, without a ServiceConnector, so hiding the
    // credentials cannot depend on the connector classes.
    auto client = connector_http_client(std::chrono::seconds(5), "Boutique");
    ASSERT_TRUE(client) << client.error();
    HttpRequest get;
    // The query mixes a key with an ordinary parameter: the key must be hidden later, while
    // page=100000 must stay readable.
    get.url = fake.base() + "echo?api_key=Q-key-0042&page=100000";
    get.headers = {{"Accept", "application/json"},
                   {"Authorization", "Basic " + base64_encode("shop-user:pass-1234")},
                   {"X-Api-Key", "K3Y-header-77"}};
    ASSERT_TRUE(client->send(get, ""));
    HttpRequest post;
    post.method = "POST";
    post.url = fake.base() + "token";
    post.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    // The secret is sent as cs%2Bsecret-5 but logged below as cs+secret-5, so the decoded form has
    // to be recognised too. The client_id is not treated as a secret.
    post.body = "grant_type=client_credentials&client_id=app-id-0001&client_secret=cs%2Bsecret-5";
    ASSERT_TRUE(client->send(post, ""));
    // This has to come after both requests, since the values become secrets of the run by being
    // sent.
    log_line("écho : Q-key-0042 shop-user pass-1234 K3Y-header-77 cs+secret-5 page=100000 app-id-0001");
    EXPECT_EQ(log_lines().back(), "écho : *** *** *** *** *** page=100000 app-id-0001");
    // The encoded pair is hidden as well as the user and password it contains, and the word
    // "Basic" goes with it.
    EXPECT_EQ(scrub_secrets("Basic " + base64_encode("shop-user:pass-1234")), "***");
}

TEST_F(ServiceConnectorTest, TheSixthRedirectIsNotFollowed) {
    // Each address from r0 to r6 redirects to the next. Setting /r5 again below replaces its
    // redirect with a real answer, which makes a chain of exactly five.
    for (int i = 0; i < 7; ++i)
        fake.set_reply("GET", "/r" + std::to_string(i), ApiReply{301, "", {{"Location", "/r" + std::to_string(i + 1)}}});
    fake.set_reply("GET", "/r5", ApiReply{200, "[1]"});
    TestShop five(fake.base(), "k");
    auto answer = five.get("r0");
    ASSERT_TRUE(answer) << answer.error();  // five redirects: r0 -> r5
    EXPECT_EQ(*answer, Value::array({1}));

    // With its redirect back, /r5 would need a sixth hop. The reading stops there and reports the
    // 301 of /r5 as an ordinary failure status, and /r6 is never asked.
    fake.set_reply("GET", "/r5", ApiReply{301, "", {{"Location", "/r6"}}});
    TestShop six(fake.base(), "k");
    answer = six.get("r0");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "erreur HTTP 301");
    EXPECT_TRUE(fake.requests_to("/r6").empty());
}

TEST_F(ServiceConnectorTest, TypedAddresses) {
    struct Case {
        std::string typed;
        std::string outcome;  // the address, or the error's name
    };
    // A missing scheme is read as https, scheme and host are put in lower case, and the path
    // always ends with a slash so that "api/customers" can be appended. Even loopback addresses
    // need https at this point, since the setting that relaxes the rule is only turned on after
    // this table.
    const std::vector<Case> cases = {
        {"   ", "Empty"},
        {" boutique.example ", "https://boutique.example/"},
        {"https://boutique.example/shop", "https://boutique.example/shop/"},
        {"HTTPS://Boutique.Example/", "https://boutique.example/"},
        {"http://boutique.example/", "NotHttps"},
        {"http://127.0.0.1:8080", "NotHttps"},
        {"ftp://localhost/", "NotHttps"},
        {"https://", "Invalid"},
        {"https://exa mple.org/", "Invalid"},
    };
    auto outcome = [](std::string_view typed) -> std::string {
        auto url = read_typed_service_address(typed);
        if (url) return url->str();
        switch (url.error()) {
            case TypedAddressError::Empty: return "Empty";
            case TypedAddressError::Invalid: return "Invalid";
            case TypedAddressError::NotHttps: return "NotHttps";
        }
        // Reached only if the error is none of the three named values; the function then still
        // returns something that no case expects.
        return "?";
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.typed), c.outcome) << c.typed;
    // Plain http on the loopback only where the test settings allow it.
    allow_loopback_http(true);
    // This same address was refused in the table above. The setting opens plain http for loopback
    // hosts alone: other hosts still need https, and ftp stays refused even on localhost.
    EXPECT_EQ(outcome("http://127.0.0.1:8080"), "http://127.0.0.1:8080/");
    EXPECT_EQ(outcome("http://localhost/shop"), "http://localhost/shop/");
    EXPECT_EQ(outcome("http://boutique.example/"), "NotHttps");
    EXPECT_EQ(outcome("ftp://localhost/"), "NotHttps");
}

TEST_F(ServiceConnectorTest, TokenFirstThenBearerAndNeitherSecretNorTokenLogged) {
    fake.set_reply("POST", "/oauth2/token", ApiReply{200, R"({"access_token":"T0KEN-xyz"})"});
    // The guard answers 401 to any GET that lacks the exact bearer token. The POST is let through,
    // as it is the request that obtains the token.
    fake.set_guard([](const ServiceRequest& r) -> std::optional<ApiReply> {
        if (r.method == "GET" && r.header("Authorization") != "Bearer T0KEN-xyz") return ApiReply{401, "{}"};
        return std::nullopt;
    });
    fake.set_reply("GET", "/v5/me", ApiReply{200, R"({"name":"Asso"})"});
    // From here the name "billetterie" leads to the fake, so the default address given on the next
    // line is not used. The last check of this test shows the other side: a name that was not
    // redirected keeps its default.
    point_service_at("billetterie", fake.base());

    TokenService service(service_base_address("billetterie", "https://billetterie.example/"), "id x", "s&cret!");
    ASSERT_TRUE(service.open());
    auto me = service.get("v5/me");
    ASSERT_TRUE(me) << me.error();
    EXPECT_EQ((*me)["name"], "Asso");

    const auto token_requests = fake.requests_to("/oauth2/token");
    ASSERT_EQ(token_requests.size(), 1u);
    // The id and the secret hold characters that matter in a form. A raw "&" would end the secret
    // after "s", so it goes as %26, and the blank goes as %20.
    EXPECT_EQ(token_requests[0].body, "grant_type=client_credentials&client_id=id%20x&client_secret=s%26cret%21");
    EXPECT_EQ(token_requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(log_lines(), (std::vector<std::string>{"CONNECTEUR Billetterie POST /oauth2/token : HTTP 200 (N ms)",
                                                     "CONNECTEUR Billetterie GET /v5/me : HTTP 200 (N ms)"}));
    EXPECT_EQ(whole_log().find("T0KEN"), std::string::npos);
    // The fragment "cret" is common to the typed secret, its encoded form s%26cret%21 and the
    // field name client_secret, so one search covers all three.
    EXPECT_EQ(whole_log().find("cret"), std::string::npos);

    // A refused token request ends the opening.
    fake.set_reply("POST", "/oauth2/token", ApiReply{400, R"({"error":"invalid_client"})"});
    TokenService refused(fake.base(), "id", "wrong");
    EXPECT_EQ(refused.open().error(), "Billetterie HTTP 400");
    EXPECT_EQ(service_base_address("autre", "https://autre.example/"), "https://autre.example/");
}

TEST_F(ServiceConnectorTest, CredentialsSavedUsedAndForgotten) {
    (void)SecretEntry::open(kConnectorsAccount)->remove();
    // What the real store holds outlives a run, so the test starts with no saved connectors and no
    // session. Leftovers would otherwise show up in the exact comparisons below.
    delete_stored_session();
    const Value typed = {{"shop", fake.base()}, {"key", "K3Y-saved"}};

    ASSERT_TRUE(save_or_forget_connector("prestashop", true, typed));
    const Value saved = get_saved_connector("prestashop");
    EXPECT_EQ(saved, typed);

    // Used: a later operation reads the saved key back and sends it.
    serve_customers(2);
    TestShop shop(saved["shop"].get<std::string>(), saved["key"].get<std::string>());
    PageLimits limits{.max_pages = 10, .endless_text = "sans fin"};
    ASSERT_TRUE(shop.get_paged("api/customers", {}, limits));
    EXPECT_EQ(fake.requests_to("/api/customers").back().header("X-Api-Key"), "K3Y-saved");

    // A re-run without the flag keeps them; false forgets them.
    ASSERT_TRUE(save_or_forget_connector("prestashop", std::nullopt, Value{{"key", "other"}}));
    EXPECT_EQ(get_saved_connector("prestashop"), typed);
    // With false the entry is removed whatever values come with it, and reading it afterwards
    // gives null.
    ASSERT_TRUE(save_or_forget_connector("prestashop", false, typed));
    EXPECT_EQ(get_saved_connector("prestashop"), nullptr);
    // Forgetting the last connector leaves the secret in place with an empty map, so the test has
    // to remove the secret itself.
    EXPECT_EQ(*SecretEntry::open(kConnectorsAccount)->read(), R"({"byAccount":{}})");
    (void)SecretEntry::open(kConnectorsAccount)->remove();
}

}  // namespace
}  // namespace plumet
