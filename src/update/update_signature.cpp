/*
 * Reads a minisign public key and checks a package against its signature file. Both arrive as
 * base64 text that wraps a small text file, whose lines hold further base64. Verification goes
 * from form to key id to the two Ed25519 signatures, and the trusted comment is handed out after
 * both signatures have passed. OpenSSL failures count as an invalid signature.
 */
#include "update/update_signature.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "i18n/i18n.h"
#include "common/base64.h"

namespace plumet {

namespace {

// The lines of a text, without their line ends; a last empty line is left out.
std::vector<std::string_view> text_lines(std::string_view text) {
    // The views point into the caller's text, which has to outlive them. "a\nb\n" gives two lines,
    // while "a\n\n" gives "a" and an empty one.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

bool ed25519_verify(const UpdatePublicKey& key, std::string_view message, std::string_view signature) {
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!pkey || !ctx) return false;
    // The digest argument stays null because Ed25519 does its own hashing. OpenSSL then accepts
    // just the one-shot EVP_DigestVerify, not piecewise updates.
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

std::optional<std::string> blake2b512(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &size, EVP_blake2b512(), nullptr) != 1) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(digest), size);
}

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

std::string unreadable_signature() { return build_message("signature de la mise à jour illisible"); }

}  // namespace

std::expected<UpdatePublicKey, std::string> read_update_public_key(std::string_view setting) {
    const auto unreadable = [] { return std::unexpected(build_message("clé publique de mise à jour illisible")); };
    const auto file = base64_decode(setting);
    if (!file) return unreadable();
    const auto lines = text_lines(*file);
    if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) return unreadable();
    const auto raw = base64_decode(lines[1]);
    // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key, which gives the
    // offsets 2 and 10 used below.
    if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed") return unreadable();
    UpdatePublicKey key;
    std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
    std::copy_n(raw->begin() + 10, 32, key.key.begin());
    return key;
}

std::expected<std::string, std::string> verify_update_signature(const UpdatePublicKey& key, std::string_view package,
                                                                std::string_view signature) {
    const auto file = base64_decode(signature);
    if (!file) return std::unexpected(unreadable_signature());
    const auto lines = text_lines(*file);
    if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
        return std::unexpected(unreadable_signature());
    const auto raw = base64_decode(lines[1]);
    const auto global = base64_decode(lines[3]);
    // The first blob is 2 + 8 + 64 = 74 bytes; the global signature is a bare 64. These sizes must
    // be checked before the fixed offsets below are read.
    if (!raw || raw->size() != 74 || !global || global->size() != 64) return std::unexpected(unreadable_signature());
    const std::string_view algorithm = std::string_view(*raw).substr(0, 2);
    if (algorithm != "ED" && algorithm != "Ed") return std::unexpected(unreadable_signature());
    // Comparing the ids before any cryptography lets a package signed with another key get its own
    // message instead of "invalid".
    if (std::memcmp(key.key_id.data(), raw->data() + 2, key.key_id.size()) != 0)
        return std::unexpected(build_message("la mise à jour est signée par une autre clé"));
    const std::string_view sig = std::string_view(*raw).substr(10, 64);
    bool valid = false;
    if (algorithm == "ED") {
        const auto digest = blake2b512(package);
        // A failed digest leaves valid false, so it ends in the invalid signature error.
        valid = digest && ed25519_verify(key, *digest, sig);
    } else {
        valid = ed25519_verify(key, package, sig);
    }
    const std::string trusted(lines[2].substr(kTrusted.size()));
    // The global signature covers the 64 raw signature bytes followed by the comment text without
    // its "trusted comment: " prefix. It ties the comment to this package's signature, so a
    // comment copied from another signature file does not pass.
    if (!valid || !ed25519_verify(key, std::string(sig) + trusted, *global))
        return std::unexpected(build_message("signature de la mise à jour invalide"));
    return trusted;
}

}  // namespace plumet
