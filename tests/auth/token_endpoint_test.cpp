// The token endpoint exchange against a loopback server: the request it sends, and every answer and
// failure turned into the token answer or its sentence.
#include "auth/token_endpoint.h"

#include <gtest/gtest.h>

#include <mutex>

#include "common/redaction.h"
#include "fakes/loopback_server.h"
#include "fakes/ports.h"
#include "i18n/i18n.h"
#include "system/options.h"

namespace plumet {
namespace {

// Drives post_token_request against an HTTP server on this machine and compares what it sends and
// what it returns. A global environment sets the proxy mode to direct before the tests run.
// Endpoint plays the server: a test sets the answer, makes the exchange, then reads the request
// that arrived. The handler runs on the server's threads, so the answer and the kept request are
// shared under one mutex. Failures are compared by their sentence, in French except where a test
// switches the language, and by a flag that tells a refusal from the other failures.
struct DirectProxy : ::testing::Environment {
    void SetUp() override {
        AppOptions o;
        o.proxy.mode = "direct";
        replace_options(o);
    }
};
// GoogleTest takes ownership of the environment and deletes it. The registration has to happen
// before RUN_ALL_TESTS, which the initialiser of a namespace-scope variable ensures; the pointer
// itself is not needed afterwards.
const auto* const kDirect = ::testing::AddGlobalTestEnvironment(new DirectProxy);

// A token endpoint that answers what the test sets and keeps the last request.
class Endpoint {
public:
    // The route is registered before the server starts. The handler captures this, so an Endpoint
    // has to stay where it was built; its mutex member already makes it impossible to copy or
    // move.
    explicit Endpoint(const std::string& path = "/token") {
        server_.server().Post(path, [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard guard(lock_);
            last_ = req;
            res.status = status_;
            res.set_content(body_, content_type_);
        });
        server_.start();
    }
    // Status, body and type change under one lock, so a request never gets the status of one case
    // with the body of another. Until the first call the answer is a 200 with an empty body.
    void answer(int status, std::string body, std::string type = "application/json") {
        std::lock_guard guard(lock_);
        status_ = status;
        body_ = std::move(body);
        content_type_ = std::move(type);
    }
    // Returns a copy taken under the lock. Before any request it is a default Request with an
    // empty body, which the redirect test uses as its sign that nothing arrived.
    httplib::Request last() {
        std::lock_guard guard(lock_);
        return last_;
    }
    OAuthConfig config(const std::string& suffix = "") const {
        return OAuthConfig{server_.url(suffix), "plumet-desktop", 47822};
    }

private:
    fakes::LoopbackServer server_;
    std::mutex lock_;
    httplib::Request last_;
    int status_ = 200;
    std::string body_;
    std::string content_type_;
};

// The refresh token holds a space, a slash, a plus and an equals sign, so the body shows how each
// one is encoded.
const Form kRefreshForm = {{"grant_type", "refresh_token"}, {"refresh_token", "r t/+="}, {"client_id", "plumet-desktop"}};

TEST(TokenEndpoint, PostsTheFormInOrderToTheIssuersTokenAddress) {
    Endpoint endpoint("/realm/token");
    endpoint.answer(200, R"({"access_token":"a"})");
    // One, several or no trailing slashes on the issuer must lead to the same address. The server
    // knows no route but /realm/token, so "/realm///token" would get no token.
    for (const std::string suffix : {"/realm", "/realm/", "/realm///"}) {
        const auto r = post_token_request(kRefreshForm, endpoint.config(suffix));
        // The streamed text is evaluated only when the assertion fails, so error() is not called
        // on a success.
        ASSERT_TRUE(r) << suffix << ": " << r.error().message;
        const auto req = endpoint.last();
        EXPECT_EQ(req.path, "/realm/token");
        // The pairs keep the order of the form. The space becomes "+", so the token's own plus has
        // to be sent as %2B or the server would read it as a space.
        EXPECT_EQ(req.body, "grant_type=refresh_token&refresh_token=r+t%2F%2B%3D&client_id=plumet-desktop");
        EXPECT_EQ(req.get_header_value("Content-Type"), "application/x-www-form-urlencoded");
        EXPECT_EQ(req.get_header_value("User-Agent"), user_agent());
    }
}

struct AnswerCase {
    int status;
    std::string body;
    std::string outcome;  // "ok" or the message
    bool rejected = false;
};

// Writes the flag only on a failure. The caller has to set it to false first, or a success would
// show the value of the case before.
std::string outcome_of(const std::expected<TokenResponse, TokenError>& r, bool* rejected) {
    if (r) return "ok";
    *rejected = r.error().rejected;
    return r.error().message;
}

TEST(TokenEndpoint, EveryAnswerGivesTheTokensOrItsSentence) {
    // Longer than the 200 characters an error sentence quotes from a body that gives no usable
    // reason.
    const std::string long_text(300, 'x');
    const std::string accents(250, '\xC3');  // lone lead bytes: each becomes U+FFFD
    // Each replacement character takes three bytes, so the expected text is 600 bytes long: the
    // limit of 200 counts characters, not bytes.
    std::string first_200_accents;
    for (int i = 0; i < 200; ++i) first_200_accents += "\xEF\xBF\xBD";
    // Nested 200,000 levels: refused while it is read, the error's start shown as any other error body.
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    // The text before the brackets takes 28 columns, so the error expected at column 155 falls on
    // the 127th bracket, which is level 128 with the outer object.
    const std::string deep_tokens = R"({"access_token":"a","extra":)" + deep + "}";
    const std::string deep_error = R"({"error_description":)" + deep + "}";
    // Statuses 400 and 401 are refusals; 403, 503 and 599 give the general sentence and leave the
    // flag false. A refusal quotes error_description, or error when there is no description. A
    // description that is null, or an error that is a number, makes it quote the raw body instead.
    // In the unreadable 200 answers the column is where reading stops: 23 is the closing brace,
    // where the missing field is noticed, and 35 is the colon after the second access_token.
    const std::vector<AnswerCase> cases = {
        {200, R"({"access_token":"a","refresh_token":"r","id_token":"i","expires_in":3600,"scope":"x"})", "ok"},
        {201, R"({"access_token":"a","token_type":"Bearer"})", "ok"},
        {401, R"({"error":"invalid_grant","error_description":"Token expired"})",
         "Connexion refusée par account (HTTP 401 Unauthorized) : Token expired", true},
        {400, R"({"error":"invalid_grant"})", "Connexion refusée par account (HTTP 400 Bad Request) : invalid_grant",
         true},
        {400, R"({"error":"invalid_grant","error_description":null})",
         R"(Connexion refusée par account (HTTP 400 Bad Request) : {"error":"invalid_grant","error_description":null})",
         true},
        {400, R"({"error":7})", R"(Connexion refusée par account (HTTP 400 Bad Request) : {"error":7})", true},
        {400, long_text, "Connexion refusée par account (HTTP 400 Bad Request) : " + long_text.substr(0, 200), true},
        {401, accents, "Connexion refusée par account (HTTP 401 Unauthorized) : " + first_200_accents, true},
        {503, "<html><body>down</body></html>",
         "Le serveur de connexion ne répond pas correctement (HTTP 503 Service Unavailable), réessayez dans un "
         "instant."},
        {403, R"({"error":"forbidden"})",
         "Le serveur de connexion ne répond pas correctement (HTTP 403 Forbidden), réessayez dans un instant."},
        {599, "", "Le serveur de connexion ne répond pas correctement (HTTP 599 <unknown status code>), réessayez "
                  "dans un instant."},
        {200, "<html>", "Réponse /token illisible : expected value at line 1 column 1"},
        {200, deep_tokens, "Réponse /token illisible : recursion limit exceeded at line 1 column 155"},
        {400, deep_error, "Connexion refusée par account (HTTP 400 Bad Request) : " + deep_error.substr(0, 200), true},
        {200, R"({"token_type":"Bearer"})", "Réponse /token illisible : missing field `access_token` at line 1 column 23"},
        {200, R"({"access_token":"a","expires_in":"3600"})",
         "Réponse /token illisible : invalid type: string \"3600\", expected u64 at line 1 column 39"},
        {200, R"({"access_token":"a","access_token":"b"})",
         "Réponse /token illisible : duplicate field `access_token` at line 1 column 35"},
    };
    Endpoint endpoint;
    for (const auto& c : cases) {
        endpoint.answer(c.status, c.body);
        bool rejected = false;
        const auto r = post_token_request(kRefreshForm, endpoint.config());
        EXPECT_EQ(outcome_of(r, &rejected), c.outcome) << c.status << " " << c.body;
        EXPECT_EQ(rejected, c.rejected) << c.status << " " << c.body;
    }

    endpoint.answer(200, R"({"access_token":"a","refresh_token":"r","id_token":"i","expires_in":3600})");
    EXPECT_EQ(*post_token_request(kRefreshForm, endpoint.config()), (TokenResponse{"a", "r", "i", 3600}));
    // A null lifetime reads the same as a missing one.
    endpoint.answer(200, R"({"access_token":"a","expires_in":null})");
    EXPECT_EQ(*post_token_request(kRefreshForm, endpoint.config()),
              (TokenResponse{"a", std::nullopt, std::nullopt, std::nullopt}));
}

// The token request follows a redirect only on the same address (scheme, host, port): the form, which carries
// the refresh token, never reaches another server.
TEST(TokenEndpoint, RedirectsOnlyWithinTheSameAddress) {
    // This server would answer a valid token "b", so a redirect followed to it would show up as a
    // success and not pass unnoticed.
    Endpoint elsewhere;
    elsewhere.answer(200, R"({"access_token":"b"})");
    fakes::LoopbackServer issuer;
    int here = 0;
    std::string location;
    std::mutex lock;
    issuer.server().Post("/token", [&](const httplib::Request&, httplib::Response& res) {
        std::lock_guard guard(lock);
        // A 307 asks for the same method and body at the new address, so following it means
        // sending the form again.
        res.status = 307;
        res.set_header("Location", location);
    });
    issuer.server().Post("/here", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard guard(lock);
        ++here;
        // Gives a token only if the form came along. A redirect followed without its body would
        // get "{}", which has no access_token and fails.
        res.set_content(req.body.find("refresh_token=") != std::string::npos ? R"({"access_token":"a"})" : "{}",
                        "application/json");
    });
    issuer.start();
    const OAuthConfig config{issuer.url(""), "plumet-desktop", 47822};
    {
        std::lock_guard guard(lock);
        location = "/here";
    }
    const auto followed = post_token_request(kRefreshForm, config);
    ASSERT_TRUE(followed) << followed.error().message;
    EXPECT_EQ(followed->access_token, "a");
    EXPECT_EQ(here, 1);
    {
        std::lock_guard guard(lock);
        // Same scheme and host, another port: the port alone has to be enough to stop the
        // redirect.
        location = elsewhere.config().issuer_url + "/token";
    }
    const auto refused = post_token_request(kRefreshForm, config);
    ASSERT_FALSE(refused);
    // A redirect that is not followed ends like any other unexpected status, not as a refusal.
    EXPECT_EQ(refused.error().message,
              "Le serveur de connexion ne répond pas correctement (HTTP 307 Temporary Redirect), réessayez dans un "
              "instant.");
    EXPECT_TRUE(elsewhere.last().body.empty()) << "the form reached another port";
}

// The tokens a request sends and an answer gives are secrets of the run: a server that echoes them in its error
// words gets none of them shown.
TEST(TokenEndpoint, TokensSentAndReceivedAreHiddenFromTheErrorsShown) {
    Endpoint endpoint;
    const Form form = {{"grant_type", "refresh_token"}, {"refresh_token", "rt-7c1f9e22"}, {"client_id", "plumet-desktop"}};
    endpoint.answer(200, R"({"access_token":"at-55aa1c0d","refresh_token":"rt-0b3e77f1","id_token":"it-9d02c4e8"})");
    // This exchange has to succeed first: it is how the three received tokens become known as
    // secrets before the next answer echoes them.
    ASSERT_TRUE(post_token_request(form, endpoint.config()));
    endpoint.answer(400, R"({"error_description":"rt-7c1f9e22, rt-0b3e77f1, at-55aa1c0d, it-9d02c4e8: plumet-desktop"})");
    const auto r = post_token_request(form, endpoint.config());
    ASSERT_FALSE(r);
    // The client id is sent in the same form but stays readable: the tokens are hidden, not each
    // value of the form.
    EXPECT_EQ(scrub_secrets(r.error().message),
              "Connexion refusée par account (HTTP 400 Bad Request) : ***, ***, ***, ***: plumet-desktop");
}

TEST(TokenEndpoint, AnUnreachableServerIsATransportFailureNotARefusal) {
    const int port = fakes::free_port();
    const OAuthConfig config{"http://127.0.0.1:" + std::to_string(port), "plumet-desktop", 47822};
    const auto r = post_token_request(kRefreshForm, config);
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().rejected);
    // Only the start is compared; the detail that follows in the parentheses is left open.
    EXPECT_TRUE(r.error().message.starts_with(
        "Serveur de connexion injoignable : vérifiez votre connexion à Internet, puis réessayez. (error sending "
        "request"))
        << r.error().message;
}

TEST(TokenEndpoint, MessagesFollowTheInterfaceLanguage) {
    Endpoint endpoint;
    endpoint.answer(401, R"({"error_description":"Token expired"})");
    set_interface_language(Language::English);
    const auto r = post_token_request(kRefreshForm, endpoint.config());
    // Restored before the first assertion, because a failed ASSERT leaves the test and later tests
    // would run in English. The message is compared after the switch back, so its language has to
    // be fixed when the exchange fails.
    set_interface_language(Language::French);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Sign-in rejected by account (HTTP 401 Unauthorized): Token expired");
}

TEST(TokenEndpoint, StatusTexts) {
    EXPECT_EQ(http_status_text(401), "401 Unauthorized");
    EXPECT_EQ(http_status_text(502), "502 Bad Gateway");
    // An unlisted code keeps its number and gets a fixed text, so the sentence is never left
    // without a status.
    EXPECT_EQ(http_status_text(299), "299 <unknown status code>");
}

}  // namespace
}  // namespace plumet
