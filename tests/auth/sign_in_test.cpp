// The browser sign-in and the session commands end to end: the account fake on loopback, a stand-in for
// the system browser that follows the authorization address, the real Secret Service.
#include "auth/browser_sign_in.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include "auth/callback_server.h"
#include "auth/jwt.h"
#include "auth/session_commands.h"
#include "auth/session_store.h"
#include "auth/token_refresh.h"
#include "fakes/account_service.h"
#include "fakes/ports.h"
#include "system/http.h"
#include "system/http_clients.h"
#include "system/log.h"
#include "system/options.h"

namespace plumet {
namespace {

using namespace std::chrono_literals;

const fakes::SigningKey& key() {
    static const auto k = fakes::SigningKey::rsa();
    return k;
}

// Stands where the system browser is: records each address it is asked to open and, when told to, loads it
// as a browser would (following the account service's redirect back to the loopback callback).
class BrowserStandIn {
public:
    // The installed opener captures this, so the object must outlive any sign-in that may still
    // call it.
    explicit BrowserStandIn(bool follow_at_once) : follow_at_once_(follow_at_once) {
        set_browser_opener([this](const std::string& url) -> std::expected<void, std::string> {
            {
                // The guard ends before follow is called, because follow takes the same mutex,
                // which is not recursive.
                std::lock_guard guard(lock_);
                opened_.push_back(url);
            }
            changed_.notify_all();
            // follow only starts a thread, so the opener returns to the sign-in without waiting
            // for the page.
            if (follow_at_once_) follow(url);
            return {};
        });
    }
    ~BrowserStandIn() {
        // The opener goes first so that no later sign-in can add a thread while the existing ones
        // are being joined.
        set_browser_opener(nullptr);
        for (auto& t : threads_) t.join();
    }

    // Waits for the n-th address opened (1-based).
    std::string wait_for_url(std::size_t n = 1) {
        std::unique_lock guard(lock_);
        // After ten seconds the caller gets an empty string, so a sign-in that never opens the
        // browser fails an expectation instead of hanging the test.
        changed_.wait_for(guard, 10s, [&] { return opened_.size() >= n; });
        return opened_.size() >= n ? opened_[n - 1] : std::string();
    }
    std::size_t opened() {
        std::lock_guard guard(lock_);
        return opened_.size();
    }
    void follow(const std::string& url) {
        // The mutex protects the thread list here. The new thread takes it only once its request
        // is over, so a slow page does not hold up the other methods.
        std::lock_guard guard(lock_);
        threads_.emplace_back([this, url] {
            auto client = build_blocking_http_client(10s).build();
            auto answer = client->send(HttpRequest{"GET", url, {}, {}, true});
            std::lock_guard g(lock_);
            // A failed load is kept as text too, so a test that looks for a page heading can print
            // what went wrong.
            pages_.push_back(answer ? answer->body : "error: " + answer.error().detail());
        });
    }
    std::vector<std::string> pages() {
        // Joined without the mutex, since each thread needs it to add its page; holding it here
        // would deadlock. The list is then cleared because a thread can be joined only once and
        // the destructor joins whatever remains. Pages pile up over successive calls, so index 0
        // stays the first one loaded.
        for (auto& t : threads_) t.join();
        threads_.clear();
        std::lock_guard guard(lock_);
        return pages_;
    }

private:
    bool follow_at_once_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> opened_;
    std::vector<std::string> pages_;
    std::vector<std::thread> threads_;
};

std::map<std::string, std::string> query_of(const std::string& address) {
    std::map<std::string, std::string> out;
    // The address must parse, as the result is used unchecked. Parameters that are absent are left
    // out of the map, so at() in a test throws for them.
    const auto url = *Url::parse(address);
    for (const char* name : {"client_id", "response_type", "scope", "redirect_uri", "state", "code_challenge",
                             "code_challenge_method"})
        if (auto v = find_query_param(url, name)) out[name] = *v;
    return out;
}

void wait_until_waiting(AuthState& state, bool waiting = true) {
    // Polls for at most 500 times 10 ms, about five seconds, and returns silently either way; a
    // test that depends on the outcome has to check it.
    for (int i = 0; i < 500 && state.sign_in_waiting() != waiting; ++i) std::this_thread::sleep_for(10ms);
}

class SignIn : public ::testing::Test {
protected:
    void SetUp() override {
        AppOptions o;
        o.proxy.mode = "direct";
        // Options are replaced as a whole, so whatever an earlier test turned on, such as the
        // diagnostic log, is off again here.
        replace_options(o);
        delete_stored_session();
        set_sign_in_limits(SignInLimits{});
    }
    void TearDown() override {
        delete_stored_session();
        set_sign_in_limits(SignInLimits{});
        // A test's presenter may refer to its local variables, which are gone once the test body
        // has returned.
        set_main_window_presenter(nullptr);
    }
    OAuthConfig config(int port = 0) {
        // Port 0 stands for a newly chosen free port on each call. A test that needs the same port
        // twice must therefore keep the returned configuration.
        return OAuthConfig{account.issuer(), fakes::AccountService::kClientId,
                           static_cast<std::uint16_t>(port != 0 ? port : fakes::free_port())};
    }

    // GoogleTest builds a new fixture object for each test, so the request counts, recorded forms
    // and scripted answers start afresh.
    fakes::AccountService account{key()};
    AuthState state;
};

// Has to match the profile the fake gives by default, field by field, because the tests compare
// whole profiles.
const UserProfile kAda{"u-1", "ada@example.org", "T-42", std::nullopt, "Atelier Ada", true, "Europe/Paris", "fr-FR"};

TEST_F(SignIn, TheFullSignInAnswersTheProfileAndStoresTheSession) {
    BrowserStandIn browser(true);
    int presented = 0;
    set_main_window_presenter([&] { ++presented; });
    const OAuthConfig cfg = config();

    const auto profile = auth_login(state, cfg);
    ASSERT_TRUE(profile) << profile.error();
    EXPECT_EQ(*profile, kAda);
    // The main window is presented exactly once for a completed sign-in.
    EXPECT_EQ(presented, 1);

    // The authorization address.
    const std::string address = browser.wait_for_url();
    // The fixed part is compared literally, including parameter order and encoding; the random
    // values after it can be checked only by length and alphabet.
    EXPECT_TRUE(address.starts_with(account.issuer() + "/authorize?client_id=plumet-desktop&response_type=code&"
                                    "scope=openid+email+plumet.api&redirect_uri=http%3A%2F%2F127.0.0.1%3A" +
                                    std::to_string(cfg.redirect_port) + "%2Fcallback&state="))
        << address;
    const auto q = query_of(address);
    EXPECT_EQ(q.at("redirect_uri"), redirect_address(cfg.redirect_port));
    EXPECT_EQ(q.at("code_challenge_method"), "S256");
    const std::regex urlsafe("[A-Za-z0-9_-]+");
    // 24 random bytes make 32 base64url characters (24 × 8 / 6). The challenge is a 32-byte
    // SHA-256 hash: 256 bits at 6 per character need 43, without padding.
    EXPECT_EQ(q.at("state").size(), 32u);
    EXPECT_EQ(q.at("code_challenge").size(), 43u);
    EXPECT_TRUE(std::regex_match(q.at("state"), urlsafe));
    EXPECT_TRUE(std::regex_match(q.at("code_challenge"), urlsafe));

    // The code exchange: the fake checked the verifier against the challenge.
    const auto form = account.token_forms().at(0);
    EXPECT_EQ(form.at("grant_type"), "authorization_code");
    EXPECT_EQ(form.at("redirect_uri"), redirect_address(cfg.redirect_port));
    // 64 random bytes are 512 bits, which need 86 characters at 6 bits each.
    EXPECT_EQ(form.at("code_verifier").size(), 86u);
    EXPECT_TRUE(std::regex_match(form.at("code_verifier"), urlsafe));
    EXPECT_EQ(code_challenge_for(form.at("code_verifier")), q.at("code_challenge"));

    // The browser's page, the state and the stored session.
    const auto pages = browser.pages();
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_NE(pages[0].find("<h1>Connexion réussie</h1>"), std::string::npos) << pages[0];
    const auto fields = state.session_snapshot();
    EXPECT_EQ(fields.access_token, account.last_access_token());
    EXPECT_EQ(fields.config, cfg);
    // One second less than an hour leaves room for the clock to move on between the store and this
    // check.
    EXPECT_GE(fields.expires_at, unix_now() + 3599);
    EXPECT_FALSE(state.sign_in_waiting());
    const auto stored = load_stored_session();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->profile, kAda);
    EXPECT_EQ(stored->issuer, account.issuer());
    EXPECT_TRUE(stored->refresh_token && stored->refresh_token->starts_with("refresh-"));
    EXPECT_EQ(stored_account_id(), "T-42");
    ASSERT_NE(account_timezone(), nullptr);
    // Binding the port again is the proof; the listener opened here is a temporary and is gone at
    // the end of the statement.
    EXPECT_TRUE(CallbackListener::open(cfg.redirect_port)) << "the callback port is free again";
}

TEST_F(SignIn, RestoreAfterARestartAndSignOut) {
    {
        BrowserStandIn browser(true);
        ASSERT_TRUE(auth_login(state, config()));
    }
    const std::string first_token = account.last_access_token();

    // A new run: an empty state, the same secret store.
    AuthState next;
    // This configuration has another callback port. Restoring still works, because the stored
    // token is tied to the issuer and not to the port.
    const auto restored = auth_restore(next, config());
    ASSERT_TRUE(restored) << restored.error();
    // The result has two layers: an error for a real failure, and an empty optional for signed
    // out.
    EXPECT_EQ(restored->value(), kAda);
    const auto fields = next.session_snapshot();
    EXPECT_EQ(fields.access_token, account.last_access_token());
    // A different access token shows that an exchange took place and that the earlier token was
    // not reused.
    EXPECT_NE(fields.access_token, first_token);
    EXPECT_EQ(account.token_forms().back().at("grant_type"), "refresh_token");

    // Without an identity token the stored profile answers.
    account.set_answers(false, true, 3600);
    AuthState third;
    const auto from_store = auth_restore(third, config());
    ASSERT_TRUE(from_store && *from_store);
    EXPECT_EQ(**from_store, kAda);

    // Sign-out: nothing stored, nothing in memory; the next restore answers null without an exchange.
    auth_logout(third);
    const auto cleared = third.session_snapshot();
    EXPECT_EQ(cleared.access_token, std::nullopt);
    EXPECT_EQ(cleared.config, std::nullopt);
    EXPECT_EQ(cleared.expires_at, 0u);
    EXPECT_EQ(load_stored_session(), std::nullopt);
    // Comparing the count before and after shows that a signed-out restore sends nothing to the
    // account service.
    const int before = account.token_requests();
    EXPECT_EQ(*auth_restore(third, config()), std::nullopt);
    EXPECT_EQ(account.token_requests(), before);
    auth_logout(third);  // signed out already: nothing happens
}

TEST_F(SignIn, RestoreSeparatesSignedOutFromRealFailures) {
    // Nothing stored: null, no exchange.
    EXPECT_EQ(*auth_restore(state, config()), std::nullopt);
    EXPECT_EQ(account.token_requests(), 0);

    // A refused refresh token: null, and the stored session is gone.
    ASSERT_TRUE(write_stored_session(StoredSession{"unknown", kAda, account.issuer()}));
    // The fake never issued this token and refuses it. A refusal is final, so the entry is deleted
    // and the user simply appears signed out.
    EXPECT_EQ(*auth_restore(state, config()), std::nullopt);
    EXPECT_EQ(load_stored_session(), std::nullopt);
    EXPECT_EQ(account.token_requests(), 1);

    // No refresh token, or none for this issuer: null without an exchange, and the entry stays.
    ASSERT_TRUE(write_stored_session(StoredSession{std::nullopt, kAda, account.issuer()}));
    EXPECT_EQ(*auth_restore(state, config()), std::nullopt);
    fakes::AccountService elsewhere(key());
    // The second fake uses the same key and issued this token itself, so only the issuer address
    // sets the session apart from one that would be accepted here.
    ASSERT_TRUE(write_stored_session(StoredSession{elsewhere.issue_refresh_token(), kAda, elsewhere.issuer()}));
    EXPECT_EQ(*auth_restore(state, config()), std::nullopt) << "a page naming another issuer";
    EXPECT_EQ(account.token_requests(), 1) << "the other issuer's refresh token was not sent here";
    EXPECT_TRUE(load_stored_session());

    // The account service unreachable: its message, the session stays.
    OAuthConfig closed = config();
    // A free port has no listener, so the connection is refused.
    closed.issuer_url = "http://127.0.0.1:" + std::to_string(fakes::free_port());
    // The session has to name the closed address as its issuer; otherwise the restore would answer
    // null for a foreign token and never try the network.
    ASSERT_TRUE(write_stored_session(StoredSession{"r", kAda, closed.issuer_url}));
    const auto unreachable = auth_restore(state, closed);
    ASSERT_FALSE(unreachable);
    EXPECT_TRUE(unreachable.error().starts_with("Serveur de connexion injoignable")) << unreachable.error();
    // An outage says nothing about the token, so the session is kept for a later attempt.
    EXPECT_TRUE(load_stored_session());
    EXPECT_EQ(state.session_snapshot().access_token, std::nullopt);

    // An issuer that is neither https nor loopback.
    OAuthConfig plain = config();
    plain.issuer_url = "http://account.example";
    // The stored session belongs to another issuer, which alone would give null. Getting an error
    // shows that the address is checked before that comparison.
    EXPECT_EQ(auth_restore(state, plain).error(),
              "L'adresse du serveur de connexion doit commencer par https:// (elle reçoit vos identifiants).");
}

TEST_F(SignIn, FailuresBeforeTheBrowserOpens) {
    BrowserStandIn browser(true);
    OAuthConfig plain = config();
    plain.issuer_url = "http://account.example";
    EXPECT_EQ(auth_login(state, plain).error(),
              "L'adresse du serveur de connexion doit commencer par https:// (elle reçoit vos identifiants).");

    // Keeps its port taken until the end of the test, so the listener cannot bind there.
    const fakes::PortHolder other_program;
    const auto busy = auth_login(state, config(other_program.port()));
    EXPECT_EQ(busy.error(), "Le port " + std::to_string(other_program.port()) +
                                " est déjà utilisé sur ce poste (Address already in use).");
    // Covers both failures above: neither the refused address nor the busy port got as far as
    // opening the browser.
    EXPECT_EQ(browser.opened(), 0u);

    set_browser_opener([](const std::string&) -> std::expected<void, std::string> {
        return std::unexpected(std::string("no browser here"));
    });
    const OAuthConfig cfg = config();
    EXPECT_EQ(auth_login(state, cfg).error(), "Impossible d'ouvrir le navigateur : no browser here");
    EXPECT_TRUE(CallbackListener::open(cfg.redirect_port)) << "the listener was closed";
    EXPECT_FALSE(state.sign_in_waiting());
}

TEST_F(SignIn, FailuresAfterTheBrowserLeaveTheSessionAsItWas) {
    BrowserStandIn browser(true);
    account.set_authorize_error("access_denied");
    EXPECT_EQ(auth_login(state, config()).error(), "Connexion refusée dans le navigateur.");
    EXPECT_NE(browser.pages().at(0).find("<h1>Connexion annulée</h1>"), std::string::npos);

    account.set_authorize_error(std::nullopt);
    // The fake keeps its settings from one sign-in to the next, so each step first undoes the one
    // before.
    account.set_answers(false, true, 3600);
    EXPECT_EQ(auth_login(state, config()).error(), "ID token manquant dans la réponse d'account.");

    account.set_answers(true, true, 3600);
    // These claims identify the user but no account, so a validly signed identity token is still
    // turned down.
    account.set_profile_claims({{"user_uuid", "u-1"}, {"email", "ada@example.org"}});
    EXPECT_EQ(auth_login(state, config()).error(),
              "Aucun compte Corvane n'est associé à votre profil. Contactez le support.");

    // The reduced claims are still set, but the exchange itself fails first, so the message comes
    // from this answer: the HTTP status, then error_description.
    account.script_token_answer(400, R"({"error":"invalid_grant","error_description":"Code expired"})");
    EXPECT_EQ(auth_login(state, config()).error(),
              "Connexion refusée par account (HTTP 400 Bad Request) : Code expired");

    // Checked once after four failed sign-ins: none of them left a stored session or an access
    // token.
    EXPECT_EQ(load_stored_session(), std::nullopt);
    EXPECT_EQ(state.session_snapshot().access_token, std::nullopt);
}

TEST_F(SignIn, CancelAndTimeOut) {
    BrowserStandIn browser(false);  // nobody completes the sign-in
    const auto fresh = state.session_snapshot();
    EXPECT_EQ(fresh.access_token, std::nullopt);
    EXPECT_EQ(fresh.config, std::nullopt);
    EXPECT_EQ(fresh.expires_at, 0u);
    EXPECT_FALSE(state.sign_in_waiting()) << "a fresh state has no waiting sign-in";
    auth_cancel(state);  // nothing waits: no effect

    const OAuthConfig cfg = config();
    // auth_login blocks until the sign-in ends, so it runs on another thread while this one
    // cancels it.
    auto login = std::async(std::launch::async, [&] { return auth_login(state, cfg); });
    // A cancel sent before the wait has begun has no effect, as shown just above, and the login
    // would then run until its time limit.
    wait_until_waiting(state);
    ASSERT_TRUE(state.sign_in_waiting());
    auth_logout(state);  // does not stop the wait
    EXPECT_TRUE(state.sign_in_waiting());
    // A timeout here means that the login is still running after the sign-out.
    EXPECT_EQ(login.wait_for(100ms), std::future_status::timeout);
    auth_cancel(state);
    EXPECT_EQ(login.get().error(), "Connexion annulée.");
    EXPECT_FALSE(state.sign_in_waiting());
    EXPECT_TRUE(CallbackListener::open(cfg.redirect_port)) << "the port is free again";

    // The first limit bounds the whole wait for the browser, the second the reading of a single
    // connection. Only the first can expire here, as nobody connects.
    set_sign_in_limits(SignInLimits{300ms, 5s});
    EXPECT_EQ(auth_login(state, config()).error(),
              "Délai dépassé : la connexion n'a pas été terminée dans le navigateur.");
    EXPECT_FALSE(state.sign_in_waiting());
}

TEST_F(SignIn, ASecondSignInOnTheSamePortFailsAndOnAnotherPortReplacesTheFirst) {
    BrowserStandIn browser(false);
    const OAuthConfig first_cfg = config();
    auto first = std::async(std::launch::async, [&] { return auth_login(state, first_cfg); });
    wait_until_waiting(state);
    // Waits until the first address has been opened, so that the next one recorded is number 2.
    const std::string first_url = browser.wait_for_url(1);

    // Same port: busy, and the first goes on waiting.
    EXPECT_TRUE(auth_login(state, first_cfg).error().starts_with("Le port "));
    // The failed attempt must not disturb the waiting one: it neither ends it nor takes over its
    // signal in the state.
    EXPECT_EQ(first.wait_for(100ms), std::future_status::timeout);
    EXPECT_TRUE(state.sign_in_waiting());

    // Another port: the first ends as cancelled, the second waits on.
    const OAuthConfig second_cfg = config();
    auto second = std::async(std::launch::async, [&] { return auth_login(state, second_cfg); });
    // Nobody calls auth_cancel here; the first login ends because the second has taken its place
    // in the state.
    EXPECT_EQ(first.get().error(), "Connexion annulée.");
    // The attempt on the busy port failed before opening the browser, so it added no address and
    // the second sign-in's is number 2.
    const std::string second_url = browser.wait_for_url(2);
    EXPECT_EQ(second.wait_for(100ms), std::future_status::timeout);
    EXPECT_TRUE(state.sign_in_waiting()) << "the first left the second's signal in place";

    // The user completes the second in the browser.
    browser.follow(second_url);
    const auto profile = second.get();
    ASSERT_TRUE(profile) << profile.error();
    EXPECT_EQ(*profile, kAda);
    // The state holds the configuration of the sign-in that completed, with the second port.
    EXPECT_EQ(state.session_snapshot().config, second_cfg);
}

TEST_F(SignIn, ASilentConnectionDoesNotStopTheSignIn) {
    BrowserStandIn browser(false);
    // The short read limit drops a silent connection after 200 ms, while the 30-second limit on
    // the whole wait leaves time for the real callback.
    set_sign_in_limits(SignInLimits{30s, 200ms});
    const OAuthConfig cfg = config();
    auto login = std::async(std::launch::async, [&] { return auth_login(state, cfg); });
    const std::string url = browser.wait_for_url();
    // Connect and say nothing: dropped after the read limit.
    auto silent_thread = std::thread([&] {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(cfg.redirect_port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        // Held for 600 ms, three times the read limit, so the listener has to give up on the
        // connection itself and is not rescued by the close.
        std::this_thread::sleep_for(600ms);
        ::close(fd);
    });
    // Gives the silent connection a head start, so that it reaches the listener before the
    // browser's.
    std::this_thread::sleep_for(50ms);
    browser.follow(url);
    const auto profile = login.get();
    // Joined before the assertion: a failed ASSERT leaves the function, and destroying a thread
    // that is still joinable ends the program.
    silent_thread.join();
    ASSERT_TRUE(profile) << profile.error();
}

TEST_F(SignIn, NoTokenOrCodeReachesTheDiagnosticLog) {
    // The process id keeps the directories of simultaneous runs apart.
    const auto dir = std::filesystem::temp_directory_path() / ("plumet-sign-in-log-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    remember_paths(dir / "options.json", dir / "plumet.log");
    AppOptions o;
    o.proxy.mode = "direct";
    o.diagnostic_log = true;
    replace_options(o);
    // A marker that must be found later. Without it, the searches for secrets would also succeed
    // on a log that was never written.
    log_line("sign-in test start");

    {
        BrowserStandIn browser(true);
        ASSERT_TRUE(auth_login(state, config()));
    }
    // Refresh and restore handle tokens as well, so both run before the log is read.
    ASSERT_TRUE(refresh_access_token(state, true));
    ASSERT_TRUE(auth_restore(state, config()));

    std::ifstream in(remembered_paths()->log_file);
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("sign-in test start"), std::string::npos) << "the log is on";
    // Prefixes are enough to find a leak whatever the random part is. The fake's refresh tokens
    // start with "refresh-", and a JWT starts with "eyJ" because its header is a JSON object in
    // base64url.
    for (const char* secret : {"access-", "refresh-", "code-", "eyJ"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    std::filesystem::remove_all(dir);
}

TEST(SystemBrowser, RunsXdgOpenWithoutAShellAndReportsItsFailure) {
    const auto dir = std::filesystem::temp_directory_path() / ("plumet-opener-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const char* old_path = std::getenv("PATH");
    // Copied into a string because the pointer from getenv may no longer be valid once setenv has
    // changed the variable.
    const std::string saved = old_path != nullptr ? old_path : "";
    const auto script = dir / "xdg-open";
    {
        std::ofstream s(script);
        // The script writes its first argument without a newline, so the file can be compared with
        // the address byte for byte. Any address containing "fail" makes it exit with status 4.
        s << "#!/bin/sh\nprintf '%s' \"$1\" > \"" << (dir / "opened").string() << "\"\n"
          << "case \"$1\" in *fail*) exit 4;; esac\n";
    }
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    ::setenv("PATH", (dir.string() + ":/usr/bin:/bin").c_str(), 1);

    // Holds characters that a shell would act on: an ampersand, a command substitution and a
    // semicolon. They arrive unchanged only if the address is passed directly as an argument.
    const std::string address = "http://127.0.0.1:1/authorize?a=1&b=$(touch x);c";
    EXPECT_TRUE(open_in_system_browser(address));
    std::ifstream opened(dir / "opened");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(opened)), std::istreambuf_iterator<char>()), address)
        << "one argument, as given";
    EXPECT_EQ(open_in_system_browser("http://fail").error(), "xdg-open exited with status 4");

    ::setenv("PATH", dir.string().c_str(), 1);
    // PATH now names only this directory, so once the script is removed no xdg-open installed on
    // the machine can be found in its place.
    std::filesystem::remove(script);
    EXPECT_EQ(open_in_system_browser(address).error(), "xdg-open: No such file or directory");
    ::setenv("PATH", saved.c_str(), 1);
    std::filesystem::remove_all(dir);
}

TEST(AuthorizeAddress, TrailingSlashesAndUnparsableIssuers) {
    // The doubled slash at the end is dropped while the path stays, and the space in the client
    // name becomes a plus sign.
    const OAuthConfig cfg{"https://account.example/realm//", "plumet desktop", 47822};
    const auto url = build_authorize_url(cfg, "st", "ch");
    ASSERT_TRUE(url);
    EXPECT_EQ(*url, "https://account.example/realm/authorize?client_id=plumet+desktop&response_type=code&"
                    "scope=openid+email+plumet.api&redirect_uri=http%3A%2F%2F127.0.0.1%3A47822%2Fcallback&state=st&"
                    "code_challenge=ch&code_challenge_method=S256");
    EXPECT_TRUE(build_authorize_url(OAuthConfig{"not a url", "c", 1}, "s", "c")
                    .error()
                    .starts_with("Adresse du serveur de connexion invalide : "));
    // RFC 7636, appendix B.
    EXPECT_EQ(code_challenge_for("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    // The argument counts random bytes, not characters: 64 bytes give 86 characters and 24 give
    // 32.
    EXPECT_EQ(random_urlsafe_token(64)->size(), 86u);
    EXPECT_EQ(random_urlsafe_token(24)->size(), 32u);
    // Two calls must differ, as a repeated value would make the state or the verifier predictable.
    EXPECT_NE(*random_urlsafe_token(24), *random_urlsafe_token(24));
}

}  // namespace
}  // namespace plumet
