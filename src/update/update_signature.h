// Signatures of update packages, in the minisign format, checked with OpenSSL (Ed25519).
//
// The public key setting is the base64 text of a two-line key file: an untrusted comment line, then the
// base64 of "Ed", the key id (8 bytes) and the Ed25519 public key (32 bytes). A package's signature is the
// base64 text of a four-line signature file: an untrusted comment line; the base64 of the algorithm ("ED":
// Ed25519 over the BLAKE2b-512 digest of the package, or "Ed": over the package itself), the key id and the
// signature (64 bytes); "trusted comment: " and its text; the base64 of the global signature, over the 64
// signature bytes followed by the trusted comment.
#pragma once

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace plumet {

struct UpdatePublicKey {
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 32> key{};
};


// The error is a translated sentence.
std::expected<UpdatePublicKey, std::string> read_update_public_key(std::string_view setting);

// Checks the package against its signature; gives the trusted comment that the global signature covers.
std::expected<std::string, std::string> verify_update_signature(const UpdatePublicKey& key, std::string_view package,
                                                                std::string_view signature);

}  // namespace plumet
