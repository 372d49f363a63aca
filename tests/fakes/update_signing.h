// A throw-away update-signing key made with OpenSSL (Ed25519, random key id) that writes its public-key
// setting and package signatures in the minisign text format, base64-encoded as the updater reads them.
#pragma once

#include <memory>
#include <string>
#include <string_view>

struct evp_pkey_st;

namespace plumet::fakes {

std::string b64(std::string_view bytes);

class UpdateSigningKey {
public:
    UpdateSigningKey();  // throws when OpenSSL fails

    // base64 of "untrusted comment: ...\n" + base64("Ed" + key id + public key) + "\n".
    std::string public_key_setting() const;
    // base64 of the four-line signature file; prehashed: "ED" over BLAKE2b-512 of the package, else "Ed".
    std::string sign(std::string_view package, std::string_view trusted_comment, bool prehashed = true) const;

private:
    std::string raw_sign(std::string_view message) const;
    std::shared_ptr<evp_pkey_st> key_;
    std::string key_id_;
};

}  // namespace plumet::fakes
