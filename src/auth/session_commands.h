// The session commands beside the browser sign-in: the silent restore at start, sign-out, and the
// cancellation of a browser sign-in that waits.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "auth/auth_state.h"
#include "model/auth_records.h"

namespace plumet {

// Turns the stored session into a fresh access token and answers the profile; none when nobody is signed
// in (no stored session, none for this issuer, no refresh token, a refused refresh token, no profile to
// show). Real failures are one finished sentence and leave the state as it was.
std::expected<std::optional<UserProfile>, std::string> auth_restore(AuthState& state, const OAuthConfig& config);

// Deletes the stored session and empties the session fields. A waiting browser sign-in goes on.
void auth_logout(AuthState& state);

// Ends the waiting browser sign-in, if any, with "Connexion annulée.".
void auth_cancel(AuthState& state);

}  // namespace plumet
