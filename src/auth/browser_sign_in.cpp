#include "auth/browser_sign_in.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <mutex>
#include <thread>

#include "auth/callback_server.h"
#include "auth/id_token.h"
#include "auth/jwt.h"
#include "auth/session_store.h"
#include "auth/token_endpoint.h"
#include "system/http.h"
#include "i18n/i18n.h"
#include "common/base64.h"
#include "common/url.h"

extern char** environ;

namespace plumet {

namespace {

std::mutex hooks_lock;
SignInLimits limits;
BrowserOpener opener;
std::function<void()> presenter;

// How long the default opener waits for xdg-open to report a failure before leaving it to run.
constexpr auto kOpenerGrace = std::chrono::seconds(2);

}  // namespace

std::string redirect_address(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port) + "/callback"; }

std::string code_challenge_for(std::string_view verifier) {
    return base64_encode(sha256_digest(verifier), Base64Form::Url);
}

std::expected<std::string, std::string> build_authorize_url(const OAuthConfig& config, std::string_view state,
                                                            std::string_view code_challenge) {
    auto url = Url::parse(std::string(issuer_base(config.issuer_url)) + "/authorize");
    if (!url)
        return std::unexpected(build_message("Adresse du serveur de connexion invalide : {e}", {{"e", url.error()}}));
    const Form query = {{"client_id", config.client_id},
                        {"response_type", "code"},
                        {"scope", std::string(kSignInScope)},
                        {"redirect_uri", redirect_address(config.redirect_port)},
                        {"state", std::string(state)},
                        {"code_challenge", std::string(code_challenge)},
                        {"code_challenge_method", "S256"}};
    url->append_query(encode_form(query));
    return url->str();
}

SignInLimits sign_in_limits() {
    std::lock_guard guard(hooks_lock);
    return limits;
}

void set_sign_in_limits(SignInLimits l) {
    std::lock_guard guard(hooks_lock);
    limits = l;
}

void set_browser_opener(BrowserOpener o) {
    std::lock_guard guard(hooks_lock);
    opener = std::move(o);
}

void set_main_window_presenter(std::function<void()> p) {
    std::lock_guard guard(hooks_lock);
    presenter = std::move(p);
}

std::expected<void, std::string> open_in_system_browser(const std::string& url) {
    std::string program = "xdg-open";
    std::string argument = url;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    if (const int rc = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ); rc != 0)
        return std::unexpected("xdg-open: " + std::string(std::strerror(rc)));
    // xdg-open usually hands the address over and exits at once; a quick non-zero exit is a failure.
    const auto until = std::chrono::steady_clock::now() + kOpenerGrace;
    while (std::chrono::steady_clock::now() < until) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
            if (WIFEXITED(status))
                return std::unexpected("xdg-open exited with status " + std::to_string(WEXITSTATUS(status)));
            return std::unexpected(std::string("xdg-open was stopped by a signal"));
        }
        if (done < 0) return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Still running (some browsers keep it in the foreground): reap it when it ends.
    std::thread([pid] {
        int status = 0;
        ::waitpid(pid, &status, 0);
    }).detach();
    return {};
}

std::expected<UserProfile, std::string> auth_login(AuthState& state, const OAuthConfig& config) {
    // The issuer must be https, or http on a loopback host.
    if (auto checked = check_server_url(config.issuer_url, "du serveur de connexion"); !checked)
        return std::unexpected(checked.error());

    // The verifier, the state and the challenge of this sign-in.
    const auto verifier = random_urlsafe_token(64);
    const auto expected_state = random_urlsafe_token(24);
    if (!verifier || !expected_state) return std::unexpected(build_message("Générateur aléatoire indisponible."));
    const std::string challenge = code_challenge_for(*verifier);
    const std::string redirect = redirect_address(config.redirect_port);

    // The loopback listener.
    auto listener = CallbackListener::open(config.redirect_port);
    if (!listener)
        return std::unexpected(build_message("Le port {port} est déjà utilisé sur ce poste ({e}).",
                                             {{"port", std::to_string(config.redirect_port)}, {"e", listener.error()}}));

    // The authorization address, opened in the browser.
    const auto authorize = build_authorize_url(config, *expected_state, challenge);
    if (!authorize) return std::unexpected(authorize.error());
    BrowserOpener open;
    SignInLimits wait_limits;
    std::function<void()> present;
    {
        std::lock_guard guard(hooks_lock);
        open = opener;
        wait_limits = limits;
        present = presenter;
    }
    const auto opened = open ? open(*authorize) : open_in_system_browser(*authorize);
    if (!opened)
        return std::unexpected(build_message("Impossible d'ouvrir le navigateur : {e}", {{"e", opened.error()}}));

    // The cancel signal of this sign-in replaces (and so ends) the one of an earlier sign-in.
    std::string signal_error;
    auto signal = CancelSignal::make(&signal_error);
    if (!signal)
        return std::unexpected(build_message("Connexion impossible : {e}", {{"e", signal_error}}));
    auto& [sender, receiver] = *signal;
    {
        auto guard = state.lock_sign_in();
        guard.pending_cancel() = std::move(sender);
    }

    // Waits for the first of: the callback, the cancel signal, the time limit.
    CallbackWait wait;
    wait.wake_fd = receiver.fd();
    wait.deadline = std::chrono::steady_clock::now() + wait_limits.wait;
    wait.read_limit = wait_limits.read;
    auto served = serve_auth_callback(std::move(*listener), *expected_state, wait);
    // Read before the signal is taken back below, which resolves it too.
    const bool cancelled = receiver.resolved();

    // Takes back this sign-in's own signal; one put there by a later sign-in stays.
    {
        auto guard = state.lock_sign_in();
        auto& pending = guard.pending_cancel();
        if (pending && pending->pairs_with(receiver)) pending.reset();
    }

    // The outcome of the wait: cancelled, out of time, or a failure the callback answered.
    if (!served) {
        if (cancelled) return std::unexpected(build_message("Connexion annulée."));
        return std::unexpected(
            build_message("Délai dépassé : la connexion n'a pas été terminée dans le navigateur."));
    }
    if (!*served) return std::unexpected(served->error());

    // The code exchanged for tokens.
    const Form form = {{"grant_type", "authorization_code"},
                       {"code", (*served)->code},
                       {"redirect_uri", redirect},
                       {"client_id", config.client_id},
                       {"code_verifier", *verifier}};
    auto tokens = post_token_request(form, config);
    if (!tokens) return std::unexpected(tokens.error().message);

    // The identity token, present and verified.
    if (!tokens->id_token) return std::unexpected(build_message("ID token manquant dans la réponse d'account."));
    auto profile = verify_id_token(*tokens->id_token, config);
    if (!profile) return std::unexpected(profile.error());

    // The session, stored.
    if (auto stored = store_session(state, *profile, config, *tokens); !stored) return std::unexpected(stored.error());

    // The main window back to the front.
    if (present) present();
    return std::move(*profile);
}

}  // namespace plumet
