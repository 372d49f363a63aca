// The browser sign-in: OAuth 2.0 authorization code with PKCE (S256) for a native application. The account
// service's authorization page opens in the system browser, the redirect comes back to the loopback
// callback server, the code is exchanged, the identity token checked, and the session stored.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>

#include "auth/auth_state.h"
#include "model/auth_records.h"

namespace plumet {

// "openid email plumet.api".
inline constexpr std::string_view kSignInScope = "openid email plumet.api";

// issuer (trailing "/" removed) + "/authorize" with client_id, response_type, scope, redirect_uri, state,
// code_challenge and code_challenge_method, form-encoded in that order.
std::expected<std::string, std::string> build_authorize_url(const OAuthConfig& config, std::string_view state,
                                                            std::string_view code_challenge);

// "http://127.0.0.1:PORT/callback".
std::string redirect_address(std::uint16_t port);

// base64url(SHA-256(verifier)), without padding.
std::string code_challenge_for(std::string_view verifier);

// How long a sign-in waits for the browser, and for the first bytes of each callback connection. Tests
// shorten them.
struct SignInLimits {
    std::chrono::milliseconds wait{std::chrono::seconds(300)};
    std::chrono::milliseconds read{std::chrono::seconds(5)};
};
SignInLimits sign_in_limits();
void set_sign_in_limits(SignInLimits limits);

// Opens an address in the user's default browser; the error is the opener's text. The default runs
// `xdg-open URL` (no shell) and reports a failure to start it or an early non-zero exit.
using BrowserOpener = std::function<std::expected<void, std::string>(const std::string& url)>;
void set_browser_opener(BrowserOpener opener);  // an empty function restores the default
std::expected<void, std::string> open_in_system_browser(const std::string& url);

// Brings the main window back (unminimise, then focus) after a sign-in; the shell installs it. Without one,
// nothing happens.
void set_main_window_presenter(std::function<void()> presenter);

// The command: signs in through the browser and answers the signed-in profile, or one finished sentence.
// Blocks while the browser sign-in waits; auth_cancel, or a later sign-in, ends that wait.
std::expected<UserProfile, std::string> auth_login(AuthState& state, const OAuthConfig& config);

}  // namespace plumet
