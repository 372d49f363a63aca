// The pieces of JSON Web Tokens and Keys that the sign-in needs, on OpenSSL 3: SHA-256, secure random tokens,
// the compact token form, and RS256 verification with an RSA key read from its JWK.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

struct evp_pkey_st;

namespace plumet {

// The 32-byte digest.
std::string sha256_digest(std::string_view data);

// n bytes from the system's secure generator, base64url-encoded (ceil(4n/3) characters); none when the
// generator fails.
std::optional<std::string> random_urlsafe_token(std::size_t n);

// A token in compact form, split and decoded; nothing is verified.
struct CompactJwt {
    nlohmann::json header;      // an object
    std::string signing_input;  // "header.payload" as written
    std::string payload;        // decoded bytes
    std::string signature;      // decoded bytes
};
// The error is an English description of what is wrong.
std::expected<CompactJwt, std::string> split_jwt(std::string_view token);

// An RSA public key made from a JWK ("kty" "RSA", "n", "e").
class RsaPublicKey {
public:
    // The error is an English description.
    static std::expected<RsaPublicKey, std::string> from_jwk(const nlohmann::json& jwk);
    // RSASSA-PKCS1-v1_5 with SHA-256.
    bool verify_rs256(std::string_view signing_input, std::string_view signature) const;

private:
    explicit RsaPublicKey(std::shared_ptr<evp_pkey_st> key) : key_(std::move(key)) {}
    std::shared_ptr<evp_pkey_st> key_;
};

}  // namespace plumet
