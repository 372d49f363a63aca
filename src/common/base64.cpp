/*
 * Turns bytes into Base64 text and back with plain bit arithmetic. Encoding packs three bytes into
 * a 24-bit number and cuts it into four 6-bit alphabet indexes; decoding feeds 6-bit values into
 * an accumulator and takes a byte out as soon as eight bits are there. Both directions take the
 * alphabet and the padding rule from the same form flag.
 */
#include "common/base64.h"

namespace plumet {
namespace {

constexpr char kStandardAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

}  // namespace

std::string base64_encode(std::string_view bytes, Base64Form form) {
    const bool url = form == Base64Form::Url;
    const char* alphabet = url ? kUrlAlphabet : kStandardAlphabet;
    std::string out;
    out.reserve(url ? (bytes.size() * 4 + 2) / 3 : (bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out.push_back(alphabet[(v >> 6) & 63]);
        out.push_back(alphabet[v & 63]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // One leftover byte gives two characters and two give three, with zeros for the missing
        // low bits: "M" (77) gives indexes 19 and 16, so "TQ==" in Standard and "TQ" in Url.
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        if (rest == 2) out.push_back(alphabet[(v >> 6) & 63]);
        if (!url) out.append(3 - rest, '=');
    }
    return out;
}

std::optional<std::string> base64_decode(std::string_view text, Base64Form form) {
    const bool url = form == Base64Form::Url;
    // One character beyond a multiple of four carries 6 bits, too few for a byte.
    if (url ? text.size() % 4 == 1 : text.size() % 4 != 0) return std::nullopt;
    // At most two "=" are cut; a third stays and is refused by sextet.
    if (!url)
        for (int pad = 0; pad < 2 && text.ends_with('='); ++pad) text.remove_suffix(1);
    const auto sextet = [url](char c) {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == (url ? '-' : '+')) return 62;
        if (c == (url ? '_' : '/')) return 63;
        return -1;
    };
    std::string out;
    out.reserve(text.size() * 3 / 4);
    unsigned acc = 0;
    int bits = 0;
    for (const char c : text) {
        const int v = sextet(c);
        if (v < 0) return std::nullopt;
        acc = (acc << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            // For "TQ" acc is 19 * 64 + 16 = 1232 with 12 bits; 1232 >> 4 gives 77, "M", and 4
            // bits stay over.
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    // The unused bits of the last character of the unpadded form must be zero (a canonical encoding).
    if (url && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

}  // namespace plumet
