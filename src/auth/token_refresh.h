// A usable access token at hand: the refresh grant that keeps the stored session consistent, the one entry
// point that answers the current token or renews it under the session lock, and the process-wide
// access-token provider through which code on worker threads asks for one.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "auth/auth_state.h"
#include "auth/token_endpoint.h"

namespace plumet {

// A token with this many seconds left, or fewer, is renewed.
inline constexpr std::uint64_t kFreshnessMargin = 60;

// Sends the refresh grant. A refusal (HTTP 400/401) deletes the stored session; a new refresh token is
// written into it, beside its profile. Takes no lock: the caller may hold the session lock.
std::expected<TokenResponse, TokenError> request_token_refresh(const std::string& refresh_token,
                                                               const OAuthConfig& config);

// The current access token while more than kFreshnessMargin seconds remain (unless force), else a renewed
// one; none when nobody signed in during this run. Holds the session lock throughout, so that concurrent
// callers make one exchange. Blocks; must not be called while this thread holds the session lock.
std::expected<std::optional<std::string>, std::string> refresh_access_token(AuthState& state, bool force);

// refresh_access_token with the error dropped: the token, or none when nobody is signed in or on failure.
std::optional<std::string> current_access_token(AuthState& state, bool force);

// The process-wide access-token provider: set once (a later value is discarded), read from any thread.
using TokenProvider = std::function<std::optional<std::string>(bool force)>;
// The provider over the shared state, as the start-up installs it.
TokenProvider make_token_provider(std::shared_ptr<AuthState> state);
// Answers whether this value was stored (false when a provider was already set).
bool install_token_provider(TokenProvider provider);
// The installed provider, null before start-up installed one.
const TokenProvider* token_provider();

}  // namespace plumet
