/*
 * Restores, ends or cancels a sign-in by combining the stored session with the shared AuthState. A
 * restore passes the stored refresh token through the token endpoint, settles on a profile, then
 * hands both to store_session, which writes the session and publishes the access token. An empty
 * result means signed out, while an error is a failure worth showing.
 */
#include "auth/session_commands.h"

#include "auth/id_token.h"
#include "auth/session_store.h"
#include "auth/token_refresh.h"
#include "system/http.h"

namespace plumet {

std::expected<std::optional<UserProfile>, std::string> auth_restore(AuthState& state, const OAuthConfig& config) {
    if (auto checked = check_server_url(config.issuer_url, "du serveur de connexion"); !checked)
        return std::unexpected(checked.error());

    const auto stored = load_stored_session();
    if (!stored) return std::optional<UserProfile>{};
    const auto refresh_token = refresh_token_for(*stored, config);
    if (!refresh_token) return std::optional<UserProfile>{};

    auto tokens = request_token_refresh(*refresh_token, config);
    if (!tokens) {
        // request_token_refresh has already deleted the stored session here; other failures keep
        // it, so a later restore can try again.
        if (tokens.error().rejected) return std::optional<UserProfile>{};
        return std::unexpected(tokens.error().message);
    }

    UserProfile profile;
    if (tokens->id_token) {
        auto verified = verify_id_token(*tokens->id_token, config);
        if (!verified) return std::unexpected(verified.error());
        profile = std::move(*verified);
    } else if (stored->profile) {
        profile = *stored->profile;
    } else {
        return std::optional<UserProfile>{};
    }

    if (auto saved = store_session(state, profile, config, *tokens); !saved) return std::unexpected(saved.error());
    return std::optional<UserProfile>(std::move(profile));
}

void auth_logout(AuthState& state) {
    delete_stored_session();
    auto session = state.lock_session();
    session->access_token.reset();
    session->config.reset();
    session->expires_at = 0;
}

void auth_cancel(AuthState& state) {
    auto guard = state.lock_sign_in();
    // Moving from an optional leaves it engaged, hence the reset: a second cancel then finds
    // nothing to fire.
    std::optional<CancelSender> pending = std::move(guard.pending_cancel());
    guard.pending_cancel().reset();
    if (pending) pending->fire();
}

}  // namespace plumet
