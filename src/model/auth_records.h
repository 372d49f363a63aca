// Sign-in records: the configuration the page passes, the token endpoint's answer, the signed-in user and
// the session kept in the secret store.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "model/json/record.h"

namespace plumet {

struct OAuthConfig {
    std::string issuer_url;
    std::string client_id;
    std::uint16_t redirect_port = 0;
    bool operator==(const OAuthConfig&) const = default;
};

struct UserProfile {
    std::string user_uuid;
    std::string email;
    std::string technical_id;
    std::optional<std::string> on_behalf_of;
    std::optional<std::string> account_name;
    bool is_admin = false;
    std::optional<std::string> timezone;
    std::optional<std::string> locale;
    bool operator==(const UserProfile&) const = default;
};

// The token endpoint's answer keeps the endpoint's snake-case keys.
struct TokenResponse {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::optional<std::string> id_token;
    std::optional<std::uint64_t> expires_in;
    bool operator==(const TokenResponse&) const = default;
};

struct StoredSession {
    std::optional<std::string> refresh_token;
    std::optional<UserProfile> profile;
    // The issuer (without trailing "/") whose token endpoint gave the refresh token: the token is sent to
    // no other. Written only when known.
    std::optional<std::string> issuer;
    bool operator==(const StoredSession&) const = default;
};

template <>
inline constexpr auto json::json_form<OAuthConfig> = json::record<OAuthConfig>(
    "OAuthConfig",
    json::field("issuerUrl", &OAuthConfig::issuer_url),
    json::field("clientId", &OAuthConfig::client_id),
    json::field("redirectPort", &OAuthConfig::redirect_port));

template <>
inline constexpr auto json::json_form<UserProfile> = json::record<UserProfile>(
    "UserProfile",
    json::field("userUuid", &UserProfile::user_uuid),
    json::field("email", &UserProfile::email),
    json::field("technicalId", &UserProfile::technical_id),
    json::field("onBehalfOf", &UserProfile::on_behalf_of),
    json::field("accountName", &UserProfile::account_name),
    json::field("isAdmin", &UserProfile::is_admin),
    json::field("timezone", &UserProfile::timezone).defaulted(),
    json::field("locale", &UserProfile::locale).defaulted());

template <>
inline constexpr auto json::json_form<TokenResponse> = json::record<TokenResponse>(
    "TokenResponse",
    json::field("access_token", &TokenResponse::access_token),
    json::field("refresh_token", &TokenResponse::refresh_token).defaulted(),
    json::field("id_token", &TokenResponse::id_token).defaulted(),
    json::field("expires_in", &TokenResponse::expires_in).defaulted());

template <>
inline constexpr auto json::json_form<StoredSession> = json::record<StoredSession>(
    "StoredSession",
    json::field("refreshToken", &StoredSession::refresh_token),
    json::field("profile", &StoredSession::profile),
    json::field("issuer", &StoredSession::issuer).defaulted().omitted_when_none());

}  // namespace plumet
