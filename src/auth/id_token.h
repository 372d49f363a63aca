// The identity token of a sign-in or restore: checked against the keys that the account service publishes
// (RS256 only; expiry with 300 s of leeway, issuer, audience), then read into the user's profile.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "model/auth_records.h"

namespace plumet {

// How far in the past `exp` may lie.
inline constexpr std::chrono::seconds kIdTokenLeeway{300};

// Fetches issuer + "/.well-known/jwks.json" (nothing is cached) and verifies the token. The error is one
// finished sentence. Takes no lock.
std::expected<UserProfile, std::string> verify_id_token(std::string_view id_token, const OAuthConfig& config);

// The profile from a verified token's claims; fails on the first missing required claim.
std::expected<UserProfile, std::string> profile_from_claims(const nlohmann::json& claims);

}  // namespace plumet
