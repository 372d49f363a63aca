/*
 * Renews access tokens and hands them to the rest of the process. request_token_refresh does the
 * exchange and keeps the stored session in step; refresh_access_token puts the freshness check and
 * the lock around it. current_access_token drops the error, and the provider wraps that call for
 * code that has no AuthState at hand.
 */
#include "auth/token_refresh.h"

#include <atomic>

#include "auth/session_store.h"
#include "i18n/i18n.h"

namespace plumet {

namespace {

std::string session_expired() { return build_message("Votre session a expiré : reconnectez-vous."); }

}  // namespace

std::expected<TokenResponse, TokenError> request_token_refresh(const std::string& refresh_token,
                                                               const OAuthConfig& config) {
    const Form form = {{"grant_type", "refresh_token"}, {"refresh_token", refresh_token}, {"client_id", config.client_id}};
    auto tokens = post_token_request(form, config);
    if (!tokens) {
        if (tokens.error().rejected) delete_stored_session();
        return tokens;
    }
    if (tokens->refresh_token) {
        // Starts from the stored session so that its profile survives the rewrite; with none
        // stored, a session without a profile is written.
        StoredSession session = load_stored_session().value_or(StoredSession{});
        session.refresh_token = tokens->refresh_token;
        session.issuer = std::string(issuer_base(config.issuer_url));
        // A server that rotates refresh tokens may void the old one, so failing to save the new
        // one fails the whole exchange.
        if (auto written = write_stored_session(session); !written)
            return std::unexpected(TokenError{written.error(), false});
    }
    return tokens;
}

std::expected<std::optional<std::string>, std::string> refresh_access_token(AuthState& state, bool force) {
    auto session = state.lock_session();
    // At time 1000, a token expiring at 1061 is reused and one expiring at 1060 is renewed.
    if (!force && session->access_token && session->expires_at > unix_now() + kFreshnessMargin)
        return session->access_token;
    // Without settings there has been no sign-in in this run, or a logout cleared them: no token,
    // but no error either.
    if (!session->config) return std::optional<std::string>{};

    const auto stored = load_stored_session();
    const auto refresh_token = stored ? refresh_token_for(*stored, *session->config) : std::nullopt;
    if (!refresh_token) return std::unexpected(session_expired());

    const OAuthConfig config = *session->config;
    auto tokens = request_token_refresh(*refresh_token, config);
    if (!tokens) return std::unexpected(tokens.error().rejected ? session_expired() : tokens.error().message);
    session->access_token = tokens->access_token;
    session->expires_at = expiry_after(tokens->expires_in);
    return session->access_token;
}

std::optional<std::string> current_access_token(AuthState& state, bool force) {
    auto token = refresh_access_token(state, force);
    if (!token) return std::nullopt;
    return *token;
}

namespace {

std::once_flag provider_once;
std::atomic<const TokenProvider*> provider_slot{nullptr};

}  // namespace

TokenProvider make_token_provider(std::shared_ptr<AuthState> state) {
    // The closure shares ownership of the state, keeping it alive as long as the provider exists.
    return [state = std::move(state)](bool force) { return current_access_token(*state, force); };
}

bool install_token_provider(TokenProvider provider) {
    bool stored = false;
    // Later callers skip the lambda, so their stored stays false and their provider is discarded.
    std::call_once(provider_once, [&] {
        // Lives for the whole process, like the slot.
        provider_slot.store(new TokenProvider(std::move(provider)), std::memory_order_release);
        stored = true;
    });
    return stored;
}

// This acquire pairs with the release in install_token_provider: a reader that sees the pointer
// also sees the finished function object.
const TokenProvider* token_provider() { return provider_slot.load(std::memory_order_acquire); }

}  // namespace plumet
