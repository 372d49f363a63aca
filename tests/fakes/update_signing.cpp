/*
 * Makes an Ed25519 key with a random 8-byte id and writes its public key and package signatures as
 * text with base64 inside and around it. A package is signed directly or through its digest, then
 * a second signature covers the first one and the trusted comment. The key and its id are set in
 * the constructor and only read afterwards.
 */
#include "update_signing.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace plumet::fakes {

std::string b64(std::string_view bytes) {
    // Four characters for each three bytes begun, plus the NUL that EVP_EncodeBlock adds: 42 bytes
    // need 4 * 14 + 1 = 57, and the resize below keeps 56.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

UpdateSigningKey::UpdateSigningKey() {
    EVP_PKEY* raw = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    if (raw == nullptr) throw std::runtime_error("Ed25519 key generation failed");
    key_.reset(raw, EVP_PKEY_free);
    key_id_.resize(8);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(key_id_.data()), 8) != 1) throw std::runtime_error("RAND_bytes");
}

std::string UpdateSigningKey::public_key_setting() const {
    std::string pub(32, '\0');
    std::size_t size = pub.size();
    if (EVP_PKEY_get_raw_public_key(key_.get(), reinterpret_cast<unsigned char*>(pub.data()), &size) != 1)
        throw std::runtime_error("raw public key");
    return b64("untrusted comment: throw-away update key\n" + b64("Ed" + key_id_ + pub) + "\n");
}

std::string UpdateSigningKey::raw_sign(std::string_view message) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::string sig(64, '\0');
    std::size_t size = sig.size();
    // Ed25519 takes no separate digest, hence the null one, and signs only in a single call over
    // the whole message.
    const bool ok = ctx != nullptr && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_.get()) == 1 &&
                    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &size,
                                   reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
    // Freed before the check, so a failure does not leak the context.
    EVP_MD_CTX_free(ctx);
    if (!ok || size != 64) throw std::runtime_error("Ed25519 signing failed");
    return sig;
}

std::string UpdateSigningKey::sign(std::string_view package, std::string_view trusted_comment, bool prehashed) const {
    std::string message(package);
    if (prehashed) {
        unsigned char digest[64];
        unsigned int n = 0;
        if (EVP_Digest(package.data(), package.size(), digest, &n, EVP_blake2b512(), nullptr) != 1)
            throw std::runtime_error("BLAKE2b-512");
        message.assign(reinterpret_cast<const char*>(digest), n);
    }
    const std::string sig = raw_sign(message);
    // Binds the comment to this signature: changing either one invalidates the global signature.
    const std::string global = raw_sign(sig + std::string(trusted_comment));
    return b64("untrusted comment: signature from a throw-away key\n" + b64((prehashed ? "ED" : "Ed") + key_id_ + sig) +
               "\ntrusted comment: " + std::string(trusted_comment) + "\n" + b64(global) + "\n");
}

}  // namespace plumet::fakes
