/*
 * Wraps the OpenSSL calls that the sign-in needs: hashing, random tokens, and reading and
 * verifying signed tokens. split_jwt takes a compact token apart without checking its signature,
 * RsaPublicKey::from_jwk builds a key from a published JSON key, and verify_rs256 joins the two by
 * checking the signature over the signing input. Failures come back as values, and OpenSSL objects
 * are held by smart pointers, so an early return leaks nothing.
 */
#include "auth/jwt.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include <array>
#include <vector>

#include "common/base64.h"
#include "model/json/input.h"

namespace plumet {

namespace {

// The free function is a template argument, so the deleter carries no state and each OpenSSL type
// needs just one alias below.
template <auto Free>
struct Deleter {
    template <class T>
    void operator()(T* p) const { Free(p); }
};
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BN_free>>;
using BldPtr = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD_free>>;
using ParamPtr = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM_free>>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>>;

// Reads one big-endian base64url integer, the form that JSON keys use. "AQAB" decodes to the bytes
// 01 00 01, which is 65537. An empty value is refused, because BN_bin2bn would turn it into zero.
std::expected<BnPtr, std::string> jwk_number(const nlohmann::json& jwk, const char* member) {
    const auto it = jwk.find(member);
    if (it == jwk.end() || !it->is_string()) return std::unexpected(std::string("missing RSA member ") + member);
    const auto bytes = base64_decode(it->get<std::string>(), Base64Form::Url);
    if (!bytes || bytes->empty()) return std::unexpected(std::string("invalid RSA member ") + member);
    BnPtr bn(BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes->data()), static_cast<int>(bytes->size()),
                       nullptr));
    if (!bn) return std::unexpected(std::string("invalid RSA member ") + member);
    return bn;
}

}  // namespace

// Returns the raw 32 bytes, not hex. The buffer has room for the largest digest, so length cuts it
// to size, and the explicit length also keeps zero bytes in the result.
std::string sha256_digest(std::string_view data) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), md.data(), &length, EVP_sha256(), nullptr);
    return std::string(reinterpret_cast<const char*>(md.data()), length);
}

// n counts random bytes, not characters: base64 writes four characters for three bytes, so the
// text is longer. If the generator fails the answer is none, so the zero-filled buffer is not
// passed off as a token.
std::optional<std::string> random_urlsafe_token(std::size_t n) {
    std::vector<unsigned char> bytes(n);
    if (n > 0 && RAND_bytes(bytes.data(), static_cast<int>(n)) != 1) return std::nullopt;
    return base64_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), n), Base64Form::Url);
}

std::expected<CompactJwt, std::string> split_jwt(std::string_view token) {
    const std::size_t d1 = token.find('.');
    // When there is no first dot, d2 takes over npos, so the single test below covers zero dots
    // and one dot; its second half refuses a third. For "h.p.s", d1 is 1 and d2 is 3.
    const std::size_t d2 = d1 == std::string_view::npos ? d1 : token.find('.', d1 + 1);
    if (d2 == std::string_view::npos || token.find('.', d2 + 1) != std::string_view::npos)
        return std::unexpected(std::string("not a token in compact form (three parts separated by dots)"));
    const auto header_bytes = base64_decode(token.substr(0, d1), Base64Form::Url);
    if (!header_bytes) return std::unexpected(std::string("the header is not base64url"));
    CompactJwt jwt;
    auto header = json::parse_text(*header_bytes);
    if (!header || !header->is_object()) return std::unexpected(std::string("the header is not a JSON object"));
    jwt.header = std::move(*header);
    const auto alg = jwt.header.find("alg");
    // validate reads "alg" as a string without checking again and relies on this.
    if (alg == jwt.header.end() || !alg->is_string())
        return std::unexpected(std::string("the header has no algorithm"));
    if (const auto kid = jwt.header.find("kid"); kid != jwt.header.end() && !kid->is_string())
        return std::unexpected(std::string("the header's key id is not a string"));
    auto payload = base64_decode(token.substr(d1 + 1, d2 - d1 - 1), Base64Form::Url);
    if (!payload) return std::unexpected(std::string("the payload is not base64url"));
    auto signature = base64_decode(token.substr(d2 + 1), Base64Form::Url);
    if (!signature) return std::unexpected(std::string("the signature is not base64url"));
    // Keeps the encoded text as received, "h.p" in the example above, because the signature was
    // made over exactly those characters. Encoding the parsed header again could give different
    // bytes.
    jwt.signing_input = std::string(token.substr(0, d2));
    jwt.payload = std::move(*payload);
    jwt.signature = std::move(*signature);
    return jwt;
}

// Accepts RSA keys alone and reads just the modulus "n" and the exponent "e"; other members such
// as "alg" or "use" are not looked at.
std::expected<RsaPublicKey, std::string> RsaPublicKey::from_jwk(const nlohmann::json& jwk) {
    if (!jwk.is_object()) return std::unexpected(std::string("the key is not a JSON object"));
    const auto kty = jwk.find("kty");
    if (kty == jwk.end() || !kty->is_string()) return std::unexpected(std::string("the key has no key type"));
    if (*kty != "RSA") return std::unexpected("unsupported key type " + kty->get<std::string>());
    auto n = jwk_number(jwk, "n");
    if (!n) return std::unexpected(n.error());
    auto e = jwk_number(jwk, "e");
    if (!e) return std::unexpected(e.error());

    // The builder refers to the two numbers until OSSL_PARAM_BLD_to_param copies them, so n and e
    // must stay alive up to that call.
    BldPtr bld(OSSL_PARAM_BLD_new());
    if (!bld || OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n->get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e->get()) != 1)
        return std::unexpected(std::string("cannot build the RSA key"));
    ParamPtr params(OSSL_PARAM_BLD_to_param(bld.get()));
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
        EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0 || key == nullptr)
        return std::unexpected(std::string("invalid RSA key"));
    // EVP_PKEY_fromdata hands over a raw pointer that the caller must free; the shared pointer
    // takes it here and frees it with its last owner.
    return RsaPublicKey(std::shared_ptr<evp_pkey_st>(key, EVP_PKEY_free));
}

// Starts a new context on each call, so no state carries over between checks. RSA keys use PKCS #1
// v1.5 padding by default here, which is what RS256 requires.
bool RsaPublicKey::verify_rs256(std::string_view signing_input, std::string_view signature) const {
    MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key_.get()) <= 0) return false;
    // The result must be compared with 1: a mismatch gives 0, but other errors can be negative and
    // would count as true in a plain test.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(signing_input.data()), signing_input.size()) == 1;
}

}  // namespace plumet
