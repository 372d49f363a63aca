// The loopback callback server, driven by raw requests over TCP: pages, the one outcome, stray requests,
// silent clients, abandonment; and the query reading.
#include "auth/callback_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "auth/auth_state.h"
#include "fakes/ports.h"
#include "i18n/i18n.h"

namespace plumet {
namespace {

using namespace std::chrono_literals;
using Outcome = std::optional<std::expected<AuthCallback, std::string>>;

// Returns a connected socket that the caller must close, or -1. One test relies on the -1 to show
// that nothing listens on the port any more.
int connect_to(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Port and address go into the structure in network byte order.
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends the bytes and reads the whole answer.
std::string send_raw(int port, const std::string& request) {
    // After sending, the write side is shut down, so the server sees the end of the input even
    // when the request is empty or has no blank line. Without that, such a request would only end
    // at the server's read limit.
    const int fd = connect_to(port);
    // This text matches no status line, so a failed connection shows up in the caller's
    // comparison.
    if (fd < 0) return "no connection";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    std::string answer;
    char buf[4096];
    // recv gives 0 once the server closes the connection, and that is what ends the loop;
    // Content-Length is not consulted. A server that kept the connection open would block the test
    // here.
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return answer;
}

std::string get(int port, const std::string& target) {
    return send_raw(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

// Without a line break find gives npos, and substr then returns the whole text, which helps when a
// comparison fails.
std::string status_line(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

std::string body(const std::string& answer) {
    const auto at = answer.find("\r\n\r\n");
    // The 4 skips the "\r\n\r\n" that separates the headers from the body.
    return at == std::string::npos ? "" : answer.substr(at + 4);
}

// Repeats the served markup character for character, as bodies are compared whole. A change to the
// server's page or its style must be made here too.
std::string page(const std::string& title, const std::string& text, const std::string& lang = "fr") {
    return "<!doctype html><html lang=\"" + lang +
           "\"><head><meta charset=\"utf-8\"><title>Plumet</title><style>body{font-family:system-ui,sans-serif;"
           "display:grid;place-items:center;height:100vh;margin:0;background:#f4f6f9;color:#1d2733}"
           "div{text-align:center}h1{font-size:20px;margin:0 0 8px}p{margin:0;color:#5b6675}</style></head><body>"
           "<div><h1>" + title + "</h1><p>" + text + "</p></div></body></html>";
}

// A server on a free port, running on its own thread.
struct Running {
    int port = fakes::free_port();
    std::future<Outcome> outcome;
    Running(const std::string& state, CallbackWait wait = {}) {
        // Opened on the test's own thread, so the port is already taken when the constructor
        // returns and a test can connect at once, even if the task has not started.
        auto listener = CallbackListener::open(static_cast<std::uint16_t>(port));
        EXPECT_TRUE(listener) << listener.error();
        // The listener is moved into the task and from there into serve_auth_callback, hence the
        // mutable lambda. A future made by std::async waits for its task when destroyed, so a test
        // has to bring the wait to an end or it will hang on leaving.
        outcome = std::async(std::launch::async, [l = std::move(*listener), state, wait]() mutable {
            return serve_auth_callback(std::move(l), state, wait);
        });
    }
    // A wait of zero only looks at the state; the outcome stays in the future for a later get,
    // which may be called once.
    bool finished() { return outcome.wait_for(0ms) == std::future_status::ready; }
};

const std::string kCloseTab = "Vous pouvez fermer cet onglet et revenir à Plumet.";

TEST(CallbackServer, StrayRequestsGetTheirPageAndTheRightRedirectEndsTheWait) {
    Running server("S-1");
    struct Stray {
        std::string request;
        std::string status;
        std::string page;
    };
    // None of these may end the wait: unknown paths get 404, a callback whose state is absent or
    // different gets 400, and a target that cannot be read as an address gets the invalid-request
    // page. Parameter names are case-sensitive, so STATE does not count as state.
    const std::vector<Stray> strays = {
        {"GET /favicon.ico HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", page("Introuvable", "")},
        {"GET\r\n\r\n", "HTTP/1.1 404 Not Found", page("Introuvable", "")},
        {"", "HTTP/1.1 404 Not Found", page("Introuvable", "")},
        {"GET /callback?code=c&state=S-2 HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request",
         page("Réponse inattendue", "Cette page ne correspond pas à la connexion en cours.")},
        {"GET /callback?code=c HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request",
         page("Réponse inattendue", "Cette page ne correspond pas à la connexion en cours.")},
        {"GET /callback?code=c&STATE=S-1 HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request",
         page("Réponse inattendue", "Cette page ne correspond pas à la connexion en cours.")},
        {"GET @/callback?state=S-1&code=c HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", page("Requête invalide", "")},
        {"GET :99999/callback HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", page("Requête invalide", "")},
    };
    for (const auto& s : strays) {
        const std::string answer = send_raw(server.port, s.request);
        EXPECT_EQ(status_line(answer), s.status) << s.request;
        EXPECT_EQ(body(answer), s.page) << s.request;
        // size() counts bytes, which is what the header must give: each accented letter takes two
        // in UTF-8.
        EXPECT_NE(answer.find("Content-Length: " + std::to_string(s.page.size()) + "\r\n"), std::string::npos);
        EXPECT_FALSE(server.finished()) << s.request;
    }

    // The method plays no part; the first of a repeated parameter wins; "+" is a space.
    const std::string answer =
        send_raw(server.port, "POST  /callback?code=a+b&state=S-1&code=zz HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
    // The request has two spaces after the method, and its target is still found.
    EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK");
    EXPECT_EQ(body(answer), page("Connexion réussie", kCloseTab));
    const std::string expected_length = "Content-Length: " + std::to_string(page("Connexion réussie", kCloseTab).size());
    EXPECT_NE(answer.find(expected_length), std::string::npos) << "bytes, not characters";
    EXPECT_NE(answer.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos);
    EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos);
    auto outcome = server.outcome.get();
    // Two layers: an empty optional means the wait was abandoned, an error inside it means the
    // sign-in failed. Both must hold before the code and state are read.
    ASSERT_TRUE(outcome && *outcome);
    EXPECT_EQ((*outcome)->code, "a b");
    EXPECT_EQ((*outcome)->state, "S-1");
    // get() has returned, so the task is over and the listener it owned is gone.
    EXPECT_EQ(connect_to(server.port), -1) << "the listener is closed once the outcome is known";
}

TEST(CallbackServer, RefusalsAndIncompleteRedirectsEndTheSignIn) {
    struct Case {
        std::string target;
        std::string status;
        std::string page;
        std::string failure;
    };
    // With the right state, an error parameter wins even when a code is present. access_denied has
    // its own sentence; other errors are quoted, followed by the description if there is one. A
    // missing code answers 400 but, unlike a stray request, still ends the wait.
    const std::vector<Case> cases = {
        {"/callback?state=S&error=access_denied&code=c", "HTTP/1.1 200 OK", page("Connexion annulée", kCloseTab),
         "Connexion refusée dans le navigateur."},
        {"/callback?state=S&error=server_error", "HTTP/1.1 200 OK", page("Connexion annulée", kCloseTab),
         "Connexion refusée : server_error"},
        {"/callback?state=S&error=invalid_scope&error_description=Scope+unknown", "HTTP/1.1 200 OK",
         page("Connexion annulée", kCloseTab), "Connexion refusée : invalid_scope Scope unknown"},
        {"/callback?state=S", "HTTP/1.1 400 Bad Request", page("Réponse incomplète", "Code d'autorisation manquant."),
         "Réponse d'account incomplète (code ou state manquant)."},
    };
    for (const auto& c : cases) {
        // A new server for each case, since each of these requests ends the wait.
        Running server("S");
        const std::string answer = get(server.port, c.target);
        EXPECT_EQ(status_line(answer), c.status) << c.target;
        EXPECT_EQ(body(answer), c.page) << c.target;
        auto outcome = server.outcome.get();
        // The wait ended with an answer, and that answer is a failure.
        ASSERT_TRUE(outcome && !*outcome) << c.target;
        EXPECT_EQ(outcome->error(), c.failure);
    }
}

TEST(CallbackServer, PagesInEnglish) {
    Running server("S");
    // The language is a process-wide setting, changed here after the server started: the page
    // takes the one in force when it is built.
    set_interface_language(Language::English);
    const std::string answer = get(server.port, "/callback?state=S&code=c");
    // The answer has been read in full by now, so French can come back before any check, ready for
    // the tests that follow.
    set_interface_language(Language::French);
    EXPECT_EQ(body(answer), page("Signed in", "You can close this tab and return to Plumet.", "en"));
    server.outcome.get();
}

TEST(CallbackServer, ASilentClientIsDroppedAfterTheReadLimit) {
    CallbackWait wait;
    // Short, so the test does not have to sit through the default limit.
    wait.read_limit = 200ms;
    Running server("S", wait);
    // Connects first and sends nothing, so it stands ahead of the valid redirect in the queue.
    const int silent = connect_to(server.port);
    ASSERT_GE(silent, 0);
    // Served after the silent one has been dropped.
    const std::string answer = get(server.port, "/callback?state=S&code=c");
    EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK");
    char byte;
    // A result of 0 is an orderly close with no byte before it; a reset would give -1.
    EXPECT_EQ(::recv(silent, &byte, 1, 0), 0) << "closed without an answer";
    ::close(silent);
    auto outcome = server.outcome.get();
    ASSERT_TRUE(outcome && *outcome);
}

TEST(CallbackServer, AbandonedByTheSignalOrTheDeadline) {
    auto signal = CancelSignal::make();
    ASSERT_TRUE(signal);
    CallbackWait wait;
    // The wait only borrows the descriptor; the signal pair stays in scope until the test ends, so
    // it remains open while the server watches it.
    wait.wake_fd = signal->second.fd();
    Running cancelled("S", wait);
    // A connection in progress is abandoned too, without an answer.
    const int pending = connect_to(cancelled.port);
    // Leaves the server time to pick up the pending connection, so the signal arrives while a
    // client is being waited for.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(cancelled.finished());
    signal->first.fire();
    // An empty optional, not an error: giving up is kept apart from a sign-in that failed.
    EXPECT_FALSE(cancelled.outcome.get().has_value());
    char byte;
    EXPECT_EQ(::recv(pending, &byte, 1, 0), 0);
    ::close(pending);
    // The outcome has been collected, so the task and its listener are gone; the one opened here
    // closes at the end of the statement.
    EXPECT_TRUE(CallbackListener::open(static_cast<std::uint16_t>(cancelled.port))) << "the port is free again";

    CallbackWait short_wait;
    // The deadline is a point in time, not a duration, so it is computed just before the server
    // starts. No client connects: time alone ends this wait.
    short_wait.deadline = std::chrono::steady_clock::now() + 100ms;
    Running timed("S", short_wait);
    EXPECT_FALSE(timed.outcome.get().has_value());
}

TEST(CallbackListener, LoopbackOnlyAndOnePerPort) {
    const int port = fakes::free_port();
    auto listener = CallbackListener::open(static_cast<std::uint16_t>(port));
    ASSERT_TRUE(listener);
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(listener->fd(), reinterpret_cast<sockaddr*>(&addr), &len);
    EXPECT_EQ(addr.sin_family, AF_INET);
    EXPECT_EQ(ntohl(addr.sin_addr.s_addr), INADDR_LOOPBACK);
    // The first listener is still alive here, which is what makes the second one fail.
    const auto second = CallbackListener::open(static_cast<std::uint16_t>(port));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "Address already in use");
}

TEST(FindQueryParam, FormDecodingFirstPairExactName) {
    // Names are decoded before they are compared: n%61me is "name". In values "+" becomes a space
    // and %2B a plus sign; %FF decodes to a byte that is not UTF-8 and becomes U+FFFD, while %zz
    // is not hexadecimal and stays as written.
    const auto url = *Url::parse("http://127.0.0.1/callback?a=1&b=x+y%2Bz&a=2&empty=&flag&n%61me=v&bad=%FF%zz&C=up");
    EXPECT_EQ(find_query_param(url, "a"), "1");
    EXPECT_EQ(find_query_param(url, "b"), "x y+z");
    // Present but empty gives an empty string, with or without "="; only an absent name gives
    // nullopt.
    EXPECT_EQ(find_query_param(url, "empty"), "");
    EXPECT_EQ(find_query_param(url, "flag"), "");
    EXPECT_EQ(find_query_param(url, "name"), "v");
    EXPECT_EQ(find_query_param(url, "bad"), "\xEF\xBF\xBD%zz");
    EXPECT_EQ(find_query_param(url, "c"), std::nullopt);
    EXPECT_EQ(find_query_param(url, "missing"), std::nullopt);
    EXPECT_EQ(find_query_param(*Url::parse("http://127.0.0.1/callback"), "a"), std::nullopt);
}

}  // namespace
}  // namespace plumet
