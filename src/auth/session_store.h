// The session that outlives a run: the refresh token and the last known profile, kept as compact JSON in
// the secret-store entry "session" (never in a file), and the account's time zone kept process-wide.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "auth/auth_state.h"
#include "model/auth_records.h"
#include "system/secrets.h"

namespace date {
class time_zone;
}

namespace plumet {

inline constexpr std::string_view kSessionAccount = "session";

// "Trousseau indisponible : {e}" when the secret store cannot be reached.
std::expected<SecretEntry, std::string> open_session_entry();

// None for a missing, unreadable or unparsable entry: that simply means signed out. Reports nothing.
std::optional<StoredSession> load_stored_session();

// Writes the session over the entry; "Écriture dans le trousseau impossible : {e}" when the store refuses.
std::expected<void, std::string> write_stored_session(const StoredSession& session);

// Deletes the entry; every failure is ignored.
void delete_stored_session();

// The stored profile's technicalId when there is one and it is not empty.
std::optional<std::string> stored_account_id();

// The stored refresh token when it may go to this configuration's issuer: the session records the issuer
// that gave it, and a token is never sent to another one.
std::optional<std::string> refresh_token_for(const StoredSession& session, const OAuthConfig& config);

// The last step of a sign-in or restore: sets the account's time zone, writes the stored session (the
// answer's refresh token, else the one already stored for the same issuer), then sets the access token,
// its expiry and the settings in the state under the session lock. A failed write leaves the state as it
// was. Must not be called while this thread holds the session lock.
std::expected<void, std::string> store_session(AuthState& state, const UserProfile& profile, const OAuthConfig& config,
                                               const TokenResponse& tokens);

// Looks the name up in the time-zone database by its exact name; none, or a name not there, makes the zone
// absent.
void set_account_timezone(const std::optional<std::string>& name);
// The signed-in account's zone, null while absent. Zones live for the whole process.
const date::time_zone* account_timezone();

}  // namespace plumet
