// Signing keys made by the test (OpenSSL in-process) and the identity tokens they sign: RS256 and ES256
// with their public JWK, HS256 with a shared secret, and unsigned tokens ("alg" "none").
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

struct evp_pkey_st;

namespace plumet::fakes {

std::string b64url(std::string_view bytes);

class SigningKey {
public:
    static SigningKey rsa();      // RSA 2048, signs RS256
    static SigningKey ec_p256();  // P-256, signs ES256

    // The public key as a JWK with this key id ("kid" left out when empty).
    nlohmann::json jwk(const std::string& kid) const;
    // header.payload.signature; the header is given whole ("alg", "kid" ...).
    std::string sign(const nlohmann::json& header, const nlohmann::json& claims) const;
    // The same over header and claims given as JSON texts, written as they stand.
    std::string sign_text(std::string_view header, std::string_view claims) const;

private:
    SigningKey(std::shared_ptr<evp_pkey_st> key, bool ec) : key_(std::move(key)), ec_(ec) {}
    std::shared_ptr<evp_pkey_st> key_;
    bool ec_ = false;
};

std::string sign_hs256(const nlohmann::json& header, const nlohmann::json& claims, std::string_view secret);
// Header and claims with an empty signature.
std::string unsigned_token(const nlohmann::json& header, const nlohmann::json& claims);

}  // namespace plumet::fakes
