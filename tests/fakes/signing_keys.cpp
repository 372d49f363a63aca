/*
 * Makes RSA and P-256 keys with OpenSSL and builds compact JWS tokens from them, from a shared
 * secret, or without a signature. A token is the base64url of the header, a dot, the base64url of
 * the claims, a dot, and the signature over all that precedes the second dot. The key's type
 * decides how a token is signed; the header's "alg" is written as the caller gives it and is not
 * compared with the key. jwk() gives the public half that a verifier needs.
 */
#include "signing_keys.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rsa.h>

#include <stdexcept>
#include <vector>

namespace plumet::fakes {

namespace {

// Without a width the number takes its fewest bytes; with one it is padded with zeros on the left,
// so 5 in width 4 becomes 00 00 00 05.
std::string bn_bytes(const BIGNUM* bn, int width = 0) {
    const int n = width > 0 ? width : BN_num_bytes(bn);
    std::string out(static_cast<std::size_t>(n), '\0');
    if (width > 0)
        BN_bn2binpad(bn, reinterpret_cast<unsigned char*>(out.data()), width);
    else
        BN_bn2bin(bn, reinterpret_cast<unsigned char*>(out.data()));
    return out;
}

std::string param_bn(EVP_PKEY* key, const char* name, int width = 0) {
    // Starting from null makes OpenSSL allocate the number, which is then ours to free once its
    // bytes are copied.
    BIGNUM* bn = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &bn) != 1) throw std::runtime_error("key parameter");
    std::string out = bn_bytes(bn, width);
    BN_free(bn);
    return out;
}

std::string signing_input(const nlohmann::json& header, const nlohmann::json& claims) {
    return b64url(header.dump()) + "." + b64url(claims.dump());
}

}  // namespace

std::string b64url(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t i = 0;
    // Three bytes make four characters: "Man" is 0x4D616E, cut into 19, 22, 5 and 46, which gives
    // "TWFu".
    for (; i + 3 <= bytes.size(); i += 3) {
        // Without the casts to unsigned char, a byte of 0x80 or more could be negative and spill
        // ones into the higher bits.
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        for (int s = 18; s >= 0; s -= 6) out.push_back(kAlphabet[(v >> s) & 63]);
    }
    // One byte left over gives two characters and two give three, with no "=" since JWS leaves
    // padding out: "M" becomes "TQ" and "Ma" becomes "TWE".
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        if (rest == 2) out.push_back(kAlphabet[(v >> 6) & 63]);
    }
    return out;
}

SigningKey SigningKey::rsa() {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    if (key == nullptr) throw std::runtime_error("RSA key generation");
    // The shared pointer frees the key with EVP_PKEY_free when its last owner goes.
    return SigningKey(std::shared_ptr<evp_pkey_st>(key, EVP_PKEY_free), false);
}

SigningKey SigningKey::ec_p256() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (key == nullptr) throw std::runtime_error("EC key generation");
    return SigningKey(std::shared_ptr<evp_pkey_st>(key, EVP_PKEY_free), true);
}

nlohmann::json SigningKey::jwk(const std::string& kid) const {
    nlohmann::json k;
    if (ec_) {
        // Coordinates are always 32 bytes, so one that starts with a zero byte keeps it, as the
        // JWK format requires.
        k = {{"kty", "EC"}, {"crv", "P-256"}, {"alg", "ES256"},
             {"x", b64url(param_bn(key_.get(), OSSL_PKEY_PARAM_EC_PUB_X, 32))},
             {"y", b64url(param_bn(key_.get(), OSSL_PKEY_PARAM_EC_PUB_Y, 32))}};
    } else {
        // Here the format wants no leading zeros, hence no width: an exponent of 65537 is the
        // bytes 01 00 01, written "AQAB".
        k = {{"kty", "RSA"}, {"alg", "RS256"}, {"use", "sig"},
             {"n", b64url(param_bn(key_.get(), OSSL_PKEY_PARAM_RSA_N))},
             {"e", b64url(param_bn(key_.get(), OSSL_PKEY_PARAM_RSA_E))}};
    }
    if (!kid.empty()) k["kid"] = kid;
    return k;
}

std::string SigningKey::sign(const nlohmann::json& header, const nlohmann::json& claims) const {
    return sign_text(header.dump(), claims.dump());
}

// Takes the two texts as they are, so a token can carry text that a JSON object would not write
// out, such as a repeated member or broken JSON.
std::string SigningKey::sign_text(std::string_view header, std::string_view claims) const {
    const std::string input = b64url(header) + "." + b64url(claims);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::size_t length = 0;
    // SHA-256 serves both key types, giving RS256 or ES256. The call with a null buffer only asks
    // for the largest size the signature can have.
    if (EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key_.get()) != 1 ||
        EVP_DigestSign(ctx, nullptr, &length, reinterpret_cast<const unsigned char*>(input.data()), input.size()) != 1)
        throw std::runtime_error("sign");
    std::vector<unsigned char> sig(length);
    if (EVP_DigestSign(ctx, sig.data(), &length, reinterpret_cast<const unsigned char*>(input.data()), input.size()) != 1)
        throw std::runtime_error("sign");
    EVP_MD_CTX_free(ctx);
    // A DER signature for EC varies in length and can be shorter than the size first announced, so
    // the buffer is cut to what was written.
    sig.resize(length);
    std::string signature;
    if (ec_) {
        // JWS wants R || S, 32 bytes each; OpenSSL gives DER.
        const unsigned char* p = sig.data();
        // d2i_ECDSA_SIG moves the pointer it is given, hence the separate p.
        ECDSA_SIG* der = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(sig.size()));
        // The get0 calls lend numbers that belong to der, so they are copied out before it is
        // freed. Padding each to 32 keeps the signature at 64 bytes.
        signature = bn_bytes(ECDSA_SIG_get0_r(der), 32) + bn_bytes(ECDSA_SIG_get0_s(der), 32);
        ECDSA_SIG_free(der);
    } else {
        signature.assign(reinterpret_cast<const char*>(sig.data()), sig.size());
    }
    return input + "." + b64url(signature);
}

std::string sign_hs256(const nlohmann::json& header, const nlohmann::json& claims, std::string_view secret) {
    const std::string input = signing_input(header, claims);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac, &length);
    // length is 32 for SHA-256, which makes 43 characters.
    return input + "." + b64url(std::string_view(reinterpret_cast<const char*>(mac), length));
}

std::string unsigned_token(const nlohmann::json& header, const nlohmann::json& claims) {
    // The final dot stays, so the token still has three parts, the last one empty.
    return signing_input(header, claims) + ".";
}

}  // namespace plumet::fakes
