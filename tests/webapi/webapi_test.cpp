// The web-API client against the loopback HTTPS fake: what each shape sends, the address it builds, the
// transport failures, the exchange lines of the log, demo mode, the paged header and the sending call.
#include "webapi/webapi.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/redaction.h"
#include "common/text.h"
#include "fakes/ports.h"
#include "system/http_clients.h"
#include "support/web_api_fixture.h"

namespace plumet {
namespace {

using namespace std::chrono_literals;
using fakes::ApiReply;
using test_support::outcome_text;

// Gives these tests their own suite name; the fake server, the access helper and the log reading
// come from the shared fixture.
class WebApiClient : public test_support::WebApiFixture {};

// Slashes at the end of the base are dropped before the path is joined, while a path inside the
// base is kept. Names and values are percent-encoded byte by byte: a space becomes %20 and not a
// plus, a plus becomes %2B, and "1&x=y" becomes 1%26x%3Dy. An empty value keeps its equals sign.
TEST(WebApiAddress, BaseSlashesPathAndQuery) {
    const std::vector<std::tuple<std::string, std::string, QueryPairs, std::string>> cases = {
        {"https://h/api///", "/user", {}, "https://h/api/user"},
        {"https://h/api", "/user", {}, "https://h/api/user"},
        {"https://h/", "/user", {}, "https://h/user"},
        {"https://h/a/b", "/lists/7/contacts", {{"page", "2"}, {"size", "500"}},
         "https://h/a/b/lists/7/contacts?page=2&size=500"},
        {"https://h", "/scheduled", {{"sendingid", "1&x=y"}}, "https://h/scheduled?sendingid=1%26x%3Dy"},
        {"https://h", "/ai/tone", {{"text", "Été à 50 % ?"}, {"tone", "a+b#c"}},
         "https://h/ai/tone?text=%C3%89t%C3%A9%20%C3%A0%2050%20%25%20%3F&tone=a%2Bb%23c"},
        {"https://h", "/x", {{"a b", ""}}, "https://h/x?a%20b="},
    };
    for (const auto& [base, path, query, address] : cases) EXPECT_EQ(api_address(base, path, query), address);
}

TEST_F(WebApiClient, EachShapeSendsItsMethodQueryBodyAndToken) {
    // One way of calling the client and what the server and the log must show for it. An empty
    // content_type means that the call sends no such header value along with its empty body.
    struct Shape {
        std::function<ApiResult(const ApiAccess&)> call;
        std::string method, target, body, content_type, log;
    };
    const json::Value body = {{"Text", "Bonjour"}, {"N", 2}};
    // The log lines name the method and the path but not the query: the sender, the dates and the
    // sendingid appear in the target and are absent from the line. N stands where the measured
    // duration would be.
    const std::vector<Shape> shapes = {
        {[](const ApiAccess& a) { return api_request(a, "/user"); }, "GET", "/user", "", "", "API GET /user : OK (N ms)"},
        {[](const ApiAccess& a) { return api_request(a, "/history", {{"start", "2026-01-01T00:00:00Z"}}); }, "GET",
         "/history?start=2026-01-01T00%3A00%3A00Z", "", "", "API GET /history : OK (N ms)"},
        {[](const ApiAccess& a) { return api_post_query(a, "/senders", {{"sender", "Pizza75"}}); }, "POST",
         "/senders?sender=Pizza75", "", "", "API POST /senders : OK (N ms)"},
        {[&](const ApiAccess& a) { return api_post_json(a, "/cost", body); }, "POST", "/cost", body.dump(),
         "application/json", "API POST /cost : OK (N ms)"},
        {[](const ApiAccess& a) { return api_delete(a, "/scheduled", {{"sendingid", "1&x=y"}}); }, "DELETE",
         "/scheduled?sendingid=1%26x%3Dy", "", "", "API DELETE /scheduled : OK (N ms)"},
        {[&](const ApiAccess& a) { return api_delete_json(a, "/blacklist", {}, body); }, "DELETE", "/blacklist",
         body.dump(), "application/json", "API DELETE /blacklist : OK (N ms)"},
        {[](const ApiAccess& a) {
             // The paged call returns the value together with a header; it is reduced to the value
             // here so that all shapes can share one signature and one check.
             auto r = api_get_paged(a, "/bouncelist", {{"lastid", "9"}}, "x-plumet-details");
             return r ? ApiResult(r->value) : ApiResult(std::unexpected(r.error()));
         },
         "GET", "/bouncelist?lastid=9", "", "", "API GET /bouncelist : OK (N ms)"},
    };
    // The reply repeats the method the server saw, so the value each call returns also proves that
    // its own answer was read and parsed.
    fake.set_responder([](const fakes::ApiRequest& r) { return ApiReply{200, json::Value{{"echo", r.method}}.dump()}; });
    std::vector<std::string> expected_log;
    for (const Shape& s : shapes) {
        // Counted before the call, so that the check below catches a call sending nothing as well
        // as one sending twice.
        const auto before = fake.requests().size();
        const std::string expected = "=" + json::Value{{"echo", s.method}}.dump();
        EXPECT_EQ(outcome_text(s.call(access("t-123"))), expected) << s.target;
        const auto seen = fake.requests();
        ASSERT_EQ(seen.size(), before + 1);
        const fakes::ApiRequest& r = seen.back();
        EXPECT_EQ(r.method, s.method);
        EXPECT_EQ(r.target, s.target);
        // Compared with dump() byte for byte: the JSON body travels in its compact form.
        EXPECT_EQ(r.body, s.body) << s.target;
        EXPECT_EQ(r.content_type, s.content_type) << s.target;
        EXPECT_EQ(r.token, "t-123");
        EXPECT_EQ(r.user_agent, std::string(user_agent()));
        expected_log.push_back(s.log);
    }
    // The whole log is compared once at the end, which checks the order and also that no exchange
    // wrote a second line.
    EXPECT_EQ(log_lines(), expected_log);
}

// A redirect is followed only where the request went: the same scheme, host and port, never from https to http.
// Any other is the web API's refusal, and nothing reaches the other address.
TEST_F(WebApiClient, RedirectsOnlyWithinTheSameSchemeHostAndPort) {
    fakes::WebApiFake plain(fakes::WebApiFake::Transport::Plain);
    fakes::WebApiFake other;
    // All three servers would answer /final with success, so a redirect wrongly followed would
    // show up as a value instead of failing by accident.
    for (fakes::WebApiFake* f : {&fake, &plain, &other}) f->set_reply("GET", "/final", ApiReply{200, R"({"ok":true})"});
    std::string on_localhost = fake.base();
    on_localhost.replace(on_localhost.find("127.0.0.1"), 9, "localhost");
    struct Case {
        std::string location;
        std::string outcome;
        const char* why;
    };
    // A redirect that is not followed falls under the general refusal, with the first path and the
    // 302 itself.
    const std::string refused = "L'API a refusé la demande /start (HTTP 302)";
    const std::vector<Case> cases = {
        {"/final", R"(={"ok":true})", "same address, relative"},
        {fake.base() + "/final", R"(={"ok":true})", "same address, absolute"},
        {plain.base() + "/final", refused, "https to http"},
        {other.base() + "/final", refused, "another port"},
        {on_localhost + "/final", refused, "another host"},
    };
    for (const Case& c : cases) {
        fake.set_reply("GET", "/start", ApiReply{302, "", {{"Location", c.location}}});
        const auto before = fake.requests().size();
        EXPECT_EQ(outcome_text(api_request(access("t-123"), "/start")), c.outcome) << c.why;
        const auto seen = fake.requests();
        if (c.outcome == refused) {
            // One more request, the /start itself: the refused hop did not come back to this
            // server under its other name either.
            EXPECT_EQ(seen.size(), before + 1) << c.why;
        } else {
            // Two more requests, /start and then /final. The token must be sent again on the
            // second one, or a real server would refuse it.
            ASSERT_EQ(seen.size(), before + 2) << c.why;
            EXPECT_EQ(seen.back().path, "/final") << c.why;
            EXPECT_EQ(seen.back().token, "t-123") << c.why;
        }
    }
    EXPECT_TRUE(plain.requests().empty());
    EXPECT_TRUE(other.requests().empty());

    // The sixth redirect is not followed.
    fake.set_reply("GET", "/loop", ApiReply{302, "", {{"Location", "/loop"}}});
    const auto before = fake.requests().size();
    EXPECT_EQ(outcome_text(api_request(access("t-123"), "/loop")), "L'API a refusé la demande /loop (HTTP 302)");
    // Six requests are the first one plus five followed redirects; the sixth 302 is handed back as
    // the answer.
    EXPECT_EQ(fake.requests().size(), before + 6);
}

// An answer longer than the client keeps is refused with its sentence, whatever its status; one within it is read.
TEST_F(WebApiClient, AnswersLargerThanTheCapAreRefused) {
    // The last setting is the cap on an answer's size, 1u << 20 or 1,048,576 bytes, kept small so
    // the test bodies stay small.
    set_api_client_settings(ApiClientSettings{std::chrono::milliseconds(5000), {fake.ca_pem()}, 1u << 20});
    // Builds a JSON string whose length counts its two quotes, so the body is exactly the asked
    // size. The argument must be at least 2, as the subtraction is unsigned.
    const auto string_of = [](std::size_t bytes) { return "\"" + std::string(bytes - 2, 'x') + "\""; };
    // One byte over the cap, while /within below is exactly at it: together they pin the limit as
    // inclusive.
    fake.set_reply("GET", "/big", ApiReply{200, string_of((1u << 20) + 1)});
    // The size is judged before the status: this 500 gets the size sentence and not the general
    // refusal.
    fake.set_reply("GET", "/big-error", ApiReply{500, string_of(4u << 20)});
    fake.set_reply("GET", "/within", ApiReply{200, string_of(1u << 20)});
    const std::string refused = "Réponse de l'API Plumet trop volumineuse : elle n'a pas été lue.";
    EXPECT_EQ(outcome_text(api_request(access(), "/big")), refused);
    EXPECT_EQ(outcome_text(api_request(access(), "/big-error")), refused);
    const auto within = api_request(access(), "/within");
    ASSERT_TRUE(within) << within.error().message();
    // The cap counts the raw body; the parsed string has lost its two quotes, hence 1,048,574
    // characters.
    EXPECT_EQ(within->get_ref<const std::string&>().size(), (1u << 20) - 2);
    EXPECT_EQ(log_lines(), (std::vector<std::string>{"API GET /big : erreur : " + refused + " (N ms)",
                                                     "API GET /big-error : erreur : " + refused + " (N ms)",
                                                     "API GET /within : OK (N ms)"}));
}

// A server whose error words echo the request's Authorization header puts no token in the log: the line keeps
// the words and hides the token.
TEST_F(WebApiClient, AServerEchoingTheTokenLeavesItOutOfTheLog) {
    // The refusal repeats the token the server received, inside the Message field that the client
    // quotes to its callers.
    fake.set_responder([](const fakes::ApiRequest& r) {
        return ApiReply{400, json::Value{{"Message", "en-tête refusé : Authorization: Bearer " + r.token}}.dump()};
    });
    const std::string token = "eyJ-session-token-4821";
    // The path /senders is used because a 400 there returns the server's words alone, so the
    // expected line holds nothing but those words.
    const auto answer = api_post_query(access(token), "/senders", {{"sender", "Pizza75"}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(log_lines(), (std::vector<std::string>{
                               "API POST /senders : erreur : en-tête refusé : Authorization: Bearer *** (N ms)"}));
    // Scrubbing a text whose token is already hidden changes nothing further: the stars stay as
    // they are.
    EXPECT_EQ(scrub_secrets(answer.error().message()), "en-tête refusé : Authorization: Bearer ***");
}

// The error a call answers, which travels on inside other answers (a sending's result, a list's last failure)
// and into the campaign file, already hides the token: for a read, a write and a sending alike.
TEST_F(WebApiClient, AServerEchoingTheTokenLeavesItOutOfTheErrorItself) {
    fake.set_responder([](const fakes::ApiRequest& r) {
        return ApiReply{400, json::Value{{"Message", "en-tête refusé : Authorization: Bearer " + r.token}}.dump()};
    });
    const std::string token = "eyJ-echoed-token-5930";
    const json::Value body = {{"Recipients", json::Value::array()}};
    // The sending's error is a structure around the message, hence the extra .message on the last
    // call. Reading error() without a check relies on the responder above answering 400 to
    // everything.
    const std::vector<std::pair<const char*, std::function<OpError()>>> calls = {
        {"GET /user", [&] { return api_request(access(token), "/user").error(); }},
        {"POST /senders", [&] { return api_post_query(access(token), "/senders", {{"sender", "Pizza75"}}).error(); }},
        {"POST /send", [&] { return api_post_send_with(access(token), "/send", body, nullptr).error().message; }},
    };
    for (const auto& [what, call] : calls) {
        const std::string message = call().message();
        EXPECT_EQ(message.find(token), std::string::npos) << what << ": " << message;
        // The other half of the check: the words around the token must survive, so dropping the
        // whole message would not pass.
        EXPECT_NE(message.find("Authorization: Bearer ***"), std::string::npos) << what << ": " << message;
    }
}

TEST_F(WebApiClient, AnIdentifierWithSeparatorsAddsNoParameter) {
    std::map<std::string, std::string> params;
    fake.set_responder([&](const fakes::ApiRequest&) { return ApiReply{}; });
    // The two values hold the characters that split or end a query: an ampersand, equals signs, a
    // question mark and a hash, next to a letter of two bytes.
    ASSERT_TRUE(api_delete(access(), "/scheduled", {{"sendingid", "1&x=y"}, {"b", "é=?#"}}));
    const auto seen = fake.requests();
    ASSERT_EQ(seen.size(), 1u);
    // The server's own decoding of the query gives two pairs, the values as sent.
    httplib::Params decoded;
    // Decoded by the HTTP library's own parser, independently of the client's encoding. Had the
    // ampersand gone out bare, there would be three pairs: sendingid, x and b.
    httplib::detail::parse_query_text(seen[0].query, decoded);
    EXPECT_EQ(decoded.size(), 2u);
    EXPECT_EQ(decoded.find("sendingid")->second, "1&x=y");
    EXPECT_EQ(decoded.find("b")->second, "é=?#");
}

// The same joining as in the address test, here seen from the server's side of a real exchange.
TEST_F(WebApiClient, BaseAddressWithTrailingSlashes) {
    ASSERT_TRUE(api_request(ApiAccess{fake.base() + "/api///", "t"}, "/user"));
    ASSERT_TRUE(api_request(ApiAccess{fake.base() + "/api", "t"}, "/user", {}));
    const auto seen = fake.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].target, "/api/user");
    EXPECT_EQ(seen[1].target, "/api/user") << "an empty query adds no question mark";
}

TEST_F(WebApiClient, TransportFailuresAndTheirLogLines) {
    // The 700 ms limit is what the delays below are measured against: 2000 ms is beyond it, 450 ms
    // within it.
    set_api_client_settings(ApiClientSettings{700ms, {fake.ca_pem()}});
    // The client is given only the fake's certificate authority. A server signed by this other one
    // is reached but not accepted, and that must read as unreachable.
    fakes::ThrowAwayCa other_ca;
    fakes::LoopbackServer untrusted(other_ca);
    untrusted.start();
    // A port reported free, with nothing started on it, so that the connection is refused.
    const std::string refused = "https://127.0.0.1:" + std::to_string(fakes::free_port());
    struct Case {
        std::string base;
        ApiReply reply;
        std::string outcome;  // a prefix for the texts that carry the client's own detail
        std::string log;      // a prefix of the line
    };
    // The SlowBody row shows that the limit applies to each wait and not to the whole exchange:
    // 450 ms passes twice although the sum, 900 ms, exceeds 700 ms. Port 99999 is above the
    // highest possible one, 65535, and still ends in the unreachable sentence with a log line. A
    // 401 is logged by its bare number, without the word for an error.
    const std::vector<Case> cases = {
        {fake.base(), ApiReply{200, "{\"a\":1}", {}, 2000ms}, "L'API Plumet ne répond pas (délai dépassé).",
         "API GET /user : erreur : L'API Plumet ne répond pas (délai dépassé). (N ms)"},
        {fake.base(), ApiReply{200, "{\"a\":", {}, 2000ms, ApiReply::Mode::StallInBody},
         "L'API Plumet ne répond plus (délai dépassé pendant la lecture de la réponse).",
         "API GET /user : erreur : L'API Plumet ne répond plus (délai dépassé pendant la lecture de la réponse). (N ms)"},
        // The answer and its body each within the limit, together beyond it.
        {fake.base(), ApiReply{200, R"({"data":[1,2,3,4,5,6]})", {}, 450ms, ApiReply::Mode::SlowBody},
         R"(={"data":[1,2,3,4,5,6]})", "API GET /user : OK (N ms)"},
        {fake.base(), ApiReply{200, "{}", {}, 0ms, ApiReply::Mode::CloseInBody},
         "Réponse de l'API Plumet interrompue : ", "API GET /user : erreur : Réponse de l'API Plumet interrompue : "},
        {fake.base(), ApiReply{200, "{\"a\":1,,}"},
         "Réponse inattendue de l'API Plumet (pas du JSON) : un proxy ou un portail réseau s'interpose peut-être.",
         "API GET /user : erreur : Réponse inattendue de l'API Plumet (pas du JSON)"},
        {fake.base(), ApiReply{204, ""}, "=null", "API GET /user : OK (N ms)"},
        {fake.base(), ApiReply{401, "<html></html>"}, "RETRY", "API GET /user : 401 (N ms)"},
        {fake.base(), ApiReply{500, R"({"Message":"boom","Secret":"0612345678"})"},
         "L'API a refusé la demande /user (HTTP 500) : boom",
         "API GET /user : erreur : L'API a refusé la demande /user (HTTP 500) : boom (N ms)"},
        {refused, ApiReply{}, "API Plumet injoignable : ", "API GET /user : erreur : API Plumet injoignable : "},
        {untrusted.url(""), ApiReply{}, "API Plumet injoignable : ", "API GET /user : erreur : API Plumet injoignable : "},
        {"https://127.0.0.1:99999", ApiReply{}, "API Plumet injoignable : ",
         "API GET /user : erreur : API Plumet injoignable : "},
    };
    for (const Case& c : cases) {
        fake.set_reply("GET", "/user", c.reply);
        // The log is removed before each row so that exactly one line can be expected after it.
        std::filesystem::remove(log_file());
        const std::string got = outcome_text(api_request(ApiAccess{c.base, "secret-token-xyz"}, "/user"));
        // Compared by prefix because the end of some sentences comes from the network or TLS layer
        // and varies with the system.
        EXPECT_TRUE(got.starts_with(c.outcome)) << got;
        const auto lines = log_lines();
        ASSERT_EQ(lines.size(), 1u) << c.outcome;
        EXPECT_TRUE(lines[0].starts_with(c.log)) << lines[0];
        EXPECT_TRUE(lines[0].ends_with(" ms)")) << lines[0];
        // Matters for the 500 row, whose body holds this number in a Secret field: only the
        // Message is quoted in the line.
        EXPECT_EQ(lines[0].find("0612345678"), std::string::npos) << "an error body is never logged whole";
        EXPECT_EQ(lines[0].find("secret-token-xyz"), std::string::npos) << "the token stays out of the log";
    }
}

TEST_F(WebApiClient, WithoutATokenNothingIsSentNorLogged) {
    // An access without a token is what puts the client in demo mode; the base address is still
    // that of the running fake, so a request sent by mistake would be seen.
    const ApiAccess demo = access(std::nullopt);
    const std::string message = "Mode démo : pas de connexion à l'API Plumet. Connectez-vous avec votre compte Corvane.";
    EXPECT_EQ(outcome_text(api_request(demo, "/user")), message);
    EXPECT_EQ(outcome_text(api_post_query(demo, "/senders", {{"sender", "A"}})), message);
    EXPECT_EQ(outcome_text(api_post_json(demo, "/cost", json::Value::object())), message);
    EXPECT_EQ(outcome_text(api_delete(demo, "/senders", {})), message);
    EXPECT_EQ(outcome_text(api_delete_json(demo, "/blacklist", {}, json::Value::object())), message);
    // The paged read and the sending have result types of their own, so their errors are read
    // directly instead of through outcome_text.
    EXPECT_EQ(api_get_paged(demo, "/blacklist", {}, "x").error().message(), message);
    auto sent = api_post_send_with(demo, "/send", json::Value::object(), nullptr);
    EXPECT_EQ(sent.error().message.message(), message);
    // Nothing left the program, so the sending can be tried later without risk of a duplicate.
    EXPECT_FALSE(sent.error().maybe_sent);
    EXPECT_TRUE(fake.requests().empty());
    // The refusal comes before the exchange, and only exchanges write a line.
    EXPECT_TRUE(log_lines().empty());
    set_interface_language(Language::English);
    EXPECT_EQ(outcome_text(api_request(demo, "/user")),
              "Demo mode: no connection to the Plumet API. Sign in with your Corvane account.");
}

TEST_F(WebApiClient, AClientThatCannotBeBuiltSendsNothing) {
    // Works on a copy of the current options and puts it in place whole, leaving the other
    // settings as they were.
    AppOptions options = *get_options();
    options.proxy.mode = "manual";
    // The space makes the proxy address invalid. The port 8080 in the expected sentence is not set
    // here; it comes from the options already in place.
    options.proxy.host = "bad host";
    replace_options(options);
    EXPECT_EQ(outcome_text(api_request(access(), "/user")),
              "Client HTTP indisponible : Adresse du proxy invalide : « bad host:8080 ».");
    EXPECT_TRUE(fake.requests().empty());
    // The failure happens while the client is being built, before any exchange, so there is no
    // duration and no line to log.
    EXPECT_TRUE(log_lines().empty());
}

std::string trim(const std::string& s) {
    const std::size_t a = s.find_first_not_of(" \t");
    // For "  abc \t" the first kept character is at 2 and the last at 4, so 4 - 2 + 1 = 3
    // characters are taken. An all-blank text has no first character and is answered early, since
    // substr would throw on npos.
    return a == std::string::npos ? "" : s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

TEST_F(WebApiClient, PagedHeader) {
    // Blanks and tabs around the value are dropped and a tab inside it is kept. A value with a
    // byte from 0x80 up counts as no header at all, even when it is valid UTF-8 as in "café", and
    // so does a blank one. The literal "\x80" is split from "abc" because those letters are
    // hexadecimal digits and would join the escape.
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
        {"  abc \t", "abc"}, {"a\tb", "a\tb"}, {"\x80" "abc", std::nullopt}, {"caf\xc3\xa9", std::nullopt},
        {"   ", std::nullopt}, {std::nullopt, std::nullopt},
    };
    for (const auto& [sent, expected] : cases) {
        ApiReply reply{200, R"({"Numbers":[]})"};
        // Without a value the header is left out entirely, which is a different case from sending
        // blanks.
        if (sent) reply.headers.emplace_back("X-Next-After", *sent);
        fake.set_reply("GET", "/status", reply);
        // The fake really sends the value as written (a plain client sees it).
        auto plain = build_blocking_http_client(std::chrono::milliseconds(5000)).add_root_certificate(fake.ca_pem()).build();
        ASSERT_TRUE(plain);
        HttpRequest probe;
        probe.url = fake.base() + "/status";
        auto raw = plain->send(probe);
        ASSERT_TRUE(raw);
        if (sent) {
            // Finding the text at position 0 means that the raw value starts with it. For the
            // blank value the trimmed text is empty and is found at 0 in anything, so that row
            // proves little here.
            EXPECT_EQ(raw->header("X-Next-After").value_or("(none)").find(trim(*sent)), 0u) << *sent;
        }

        // The name is asked for in lower case and sent in mixed case: header names are matched
        // without regard to case.
        auto r = api_get_paged(access(), "/status", {{"after", "1"}}, "x-next-after");
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(r->value, json::Value::parse(R"({"Numbers":[]})"));
        EXPECT_EQ(r->header, expected) << sent.value_or("(none)");
    }
    // The header is present, but an error status answers the error alone and the cursor is not
    // handed over.
    fake.set_reply("GET", "/status", ApiReply{500, "{}", {{"X-Next-After", "abc"}}});
    EXPECT_EQ(api_get_paged(access(), "/status", {}, "X-Next-After").error().message(),
              "L'API a refusé la demande /status (HTTP 500)");
}

TEST_F(WebApiClient, PagedReadHandsTheAnswerTextToItsReaderAsItArrives) {
    std::vector<std::string> pieces;
    int finished = 0;
    bool refuse = false;
    AnswerReader reader;
    // The callbacks hold these variables by reference, so one reader serves the whole test and the
    // refusal can be switched on later. A piece is recorded before it is refused, which is why the
    // refused one is still counted.
    reader.read = [&](std::string_view piece) {
        pieces.emplace_back(piece);
        return !refuse;
    };
    // Judges the text as a whole once the pieces are in; a false answer makes the client report
    // that the answer was not JSON.
    reader.finish = [&] {
        ++finished;
        std::string text;
        for (const std::string& p : pieces) text += p;
        return json::Value::accept(text);
    };
    const auto joined = [&] {
        std::string text;
        for (const std::string& p : pieces) text += p;
        return text;
    };

    // The body starts with a blank and a line break and holds the byte FF, which no UTF-8 text
    // contains. The header has a blank on each side of its 1.
    fake.set_reply("GET", "/blacklist", ApiReply{200, " \n[{\"PhoneNumber\":\"06\xFF\"}]", {{"x-plumet-details", " 1 "}}});
    auto read = api_get_paged_read(access(), "/blacklist", {{"lastid", "0"}}, "x-plumet-details", reader);
    ASSERT_TRUE(read.has_value()) << read.error().message();
    // A successful read returns only the trimmed header; the body has already gone to the reader.
    EXPECT_EQ(*read, "1");
    EXPECT_EQ(joined(), "[{\"PhoneNumber\":\"06\uFFFD\"}]") << "leading blanks dropped, ill-formed UTF-8 replaced";
    EXPECT_EQ(finished, 1);

    // A large answer comes in many pieces, cut anywhere: characters of two, three and four bytes and ill-formed
    // bytes read as in the whole text.
    std::string big = "[\"";
    // Characters of two, three and four bytes take turns by i % 3, and every 97th place holds E2
    // 82, the euro sign without its last byte. With widths mixed this way, the cuts between pieces
    // are likely to fall inside a character.
    for (int i = 0; i < 40'000; ++i) big += i % 97 == 0 ? "\xE2\x82" : i % 3 == 0 ? "é" : i % 3 == 1 ? "€" : "\U0001F600";
    // F0 announces a character of four bytes, but the quote follows at once: an unfinished
    // character near the very end must be replaced without swallowing the quote.
    big += "\xF0\"]";
    fake.set_reply("GET", "/blacklist", ApiReply{200, big});
    pieces.clear();
    ASSERT_TRUE(api_get_paged_read(access(), "/blacklist", {}, "x", reader).has_value());
    EXPECT_GT(pieces.size(), 1u);
    // Replacing bad bytes piece by piece must equal doing it on the whole text, so a character cut
    // between two pieces has to wait for its remaining bytes and not be replaced twice.
    EXPECT_EQ(joined(), lossy_utf8(big));
    EXPECT_EQ(finished, 2);

    // Not JSON for the reader, at its end or as soon as it refuses a piece: the client's sentence, and the
    // exchange logged as failed.
    for (const bool refusing : {false, true}) {
        refuse = refusing;
        pieces.clear();
        // The refusing turn uses the large body because it arrives in several pieces: a client
        // that went on after the refusal would be noticed. The short one is accepted as a piece
        // and only fails in finish.
        fake.set_reply("GET", "/blacklist", ApiReply{200, refusing ? big : "<html>"});
        EXPECT_EQ(api_get_paged_read(access(), "/blacklist", {}, "x", reader).error().message(),
                  "Réponse inattendue de l'API Plumet (pas du JSON) : un proxy ou un portail réseau s'interpose "
                  "peut-être.")
            << refusing;
        EXPECT_EQ(log_lines().back(), "API GET /blacklist : erreur : Réponse inattendue de l'API Plumet (pas du JSON) : "
                                      "un proxy ou un portail réseau s'interpose peut-être. (N ms)");
        if (refusing) {
            EXPECT_EQ(pieces.size(), 1u) << "nothing handed over after a refusal";
        }
    }
    refuse = false;
    // Two calls more than before the loop, one for each turn: finish also runs after a refused
    // piece, so a reader can rely on it to close its work.
    EXPECT_EQ(finished, 4);

    // Blank or no body: nothing to read. An error status never reaches the reader.
    pieces.clear();
    // A 200 with blanks only, a 204 and a 503 with a valid JSON body: neither read nor finish is
    // called for any of them.
    for (const ApiReply& quiet : {ApiReply{200, "  \n"}, ApiReply{204, ""}, ApiReply{503, "[]"}}) {
        fake.set_reply("GET", "/blacklist", quiet);
        (void)api_get_paged_read(access(), "/blacklist", {}, "x", reader);
    }
    EXPECT_TRUE(pieces.empty());
    EXPECT_EQ(finished, 4);
    // With every token refused, the paged read gives the same retry signal as the other calls,
    // leaving the renewal to its caller.
    fake.set_token_rule([](const std::string&) { return false; });
    EXPECT_TRUE(api_get_paged_read(access(), "/blacklist", {}, "x", reader).error().is_auth_retry());
}

class WebApiSend : public test_support::WebApiFixture {
protected:
    // A provider that hands out "p0", then "p1" on the first forced renewal, and so on; none once `dry`.
    TokenProvider provider() {
        // The calls go in order: false gives p0, true gives p1, and a later false gives p1 again,
        // since only a forced ask renews. The ask is recorded even when there is no token to give.
        // The function holds the fixture by pointer and must not outlive the test.
        return [this](bool force) -> std::optional<std::string> {
            asks.push_back(force);
            if (dry) return std::nullopt;
            if (force) ++renewals;
            return "p" + std::to_string(renewals);
        };
    }
    // The force flag of each ask, in order, which shows when the client wanted a new token and not
    // only how often.
    std::vector<bool> asks;
    int renewals = 0;
    bool dry = false;
};

TEST_F(WebApiSend, ARefusedTokenIsRenewedOnceAndTheSendingSentAgain) {
    // p0 is refused and p1 accepted, so the sending can succeed only after exactly one renewal.
    fake.set_token_rule([](const std::string& token) { return token == "p1"; });
    fake.set_reply("POST", "/send", ApiReply{200, R"({"SendingId":"S1"})"});
    const TokenProvider p = provider();
    // The token of the access must not reach the server here, because the provider has one to give
    // and comes first.
    auto r = api_post_send_with(access("from-access"), "/send", json::Value{{"Text", "x"}}, &p);
    ASSERT_TRUE(r) << r.error().message.message();
    EXPECT_EQ((*r)["SendingId"], "S1");
    // An ordinary ask before the first attempt, then a forced one after the 401.
    EXPECT_EQ(asks, (std::vector<bool>{false, true}));
    const auto seen = fake.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].token, "p0");
    EXPECT_EQ(seen[1].token, "p1");
    // The renewed attempt must carry the same sending, with nothing but the token changed.
    EXPECT_EQ(seen[1].body, seen[0].body);
    EXPECT_EQ(log_lines(), (std::vector<std::string>{"API POST /send : 401 (N ms)", "API POST /send : OK (N ms)"}));

    // Refused again after the renewal: no third attempt.
    fake.set_token_rule([](const std::string&) { return false; });
    // The provider now starts from p1 and renews to p2; both are refused, and the second refusal
    // is returned as the retry signal.
    auto again = api_post_send_with(access("from-access"), "/send", json::Value::object(), &p);
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().message.is_auth_retry());
    // A 401 means the server turned the sending away, so even after two attempts nothing can have
    // been taken.
    EXPECT_FALSE(again.error().maybe_sent);
    // Two requests from the first call and two from this one; a third attempt would make five.
    EXPECT_EQ(fake.requests().size(), 4u);
}

TEST_F(WebApiSend, WithoutAUsableProviderTheRefusalIsTheAnswer) {
    // No call in this test carries the token "never", so each attempt is refused.
    fake.set_token_rule([](const std::string& token) { return token == "never"; });
    // With no provider there is nothing to renew with: the access's own token is tried once and
    // the 401 is the answer.
    auto none = api_post_send_with(access("from-access"), "/send", json::Value::object(), nullptr);
    ASSERT_FALSE(none);
    EXPECT_TRUE(none.error().message.is_auth_retry());
    EXPECT_FALSE(none.error().maybe_sent);
    EXPECT_EQ(fake.requests().back().token, "from-access");

    dry = true;
    const TokenProvider p = provider();
    auto dried = api_post_send_with(access("from-access"), "/send", json::Value::object(), &p);
    ASSERT_FALSE(dried);
    EXPECT_TRUE(dried.error().message.is_auth_retry());
    EXPECT_FALSE(dried.error().maybe_sent);
    // The client still asks twice. The first empty answer makes it fall back on the access's
    // token, the second, forced one leaves it nothing new to send, so there is no second attempt.
    EXPECT_EQ(asks, (std::vector<bool>{false, true}));
    EXPECT_EQ(fake.requests().back().token, "from-access") << "a provider without a token leaves the operation's";
    // One request for each of the two calls: the same refused token is not sent again.
    EXPECT_EQ(fake.requests().size(), 2u);
    EXPECT_EQ(log_lines(), (std::vector<std::string>{"API POST /send : 401 (N ms)", "API POST /send : 401 (N ms)"}));
}

TEST_F(WebApiSend, WhetherAFailedSendingMayHaveBeenTaken) {
    set_api_client_settings(ApiClientSettings{700ms, {fake.ca_pem()}});
    const std::string refused = "https://127.0.0.1:" + std::to_string(fakes::free_port());
    // The flag tells a caller whether sending again could deliver twice. It is false where the
    // server declined (400, 402, 503) or no connection was made. It is true where the request went
    // out and its fate is unknown: 500, 502, a timeout, a body cut short, or a 200 that cannot be
    // read.
    const std::vector<std::tuple<std::string, ApiReply, bool>> cases = {
        {fake.base(), ApiReply{500, "{}"}, true},
        {fake.base(), ApiReply{502, "{}"}, true},
        {fake.base(), ApiReply{503, "{}"}, false},
        {fake.base(), ApiReply{400, "{}"}, false},
        {fake.base(), ApiReply{402, R"({"Reason":"NOT_ENOUGH_CREDIT"})"}, false},
        {fake.base(), ApiReply{200, "<html>"}, true},
        {fake.base(), ApiReply{200, "{}", {}, 2000ms}, true},
        {fake.base(), ApiReply{200, "{}", {}, 0ms, ApiReply::Mode::CloseInBody}, true},
        // Answered, then sent on to an address the client refuses to follow.
        {fake.base(), ApiReply{307, "", {{"Location", "gopher://127.0.0.1/x"}}}, true},
        {refused, ApiReply{}, false},
        {"https://127.0.0.1:99999", ApiReply{}, false},
    };
    for (const auto& [base, reply, maybe_sent] : cases) {
        // Set on the fake for every row; the last two rows use an address that does not lead to
        // it, so their reply plays no part.
        fake.set_reply("POST", "/send", reply);
        auto r = api_post_send_with(ApiAccess{base, "t"}, "/send", json::Value::object(), nullptr);
        ASSERT_FALSE(r) << reply.status;
        EXPECT_EQ(r.error().maybe_sent, maybe_sent) << base << " " << reply.status << " " << r.error().message.message();
    }
}

}  // namespace
}  // namespace plumet
