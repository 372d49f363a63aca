/*
 * Turns bytes taken as UTF-8 into comparison keys, shortened or trimmed text, and escaped or
 * repaired output. Strict decoding comes from two inline functions of the header: the lossy
 * conversion steps through code points with one and re-encodes them, and the validity check
 * measures sequences with the other. The remaining functions do not validate: they find character
 * boundaries from the bit pattern of continuation bytes, or look at ASCII bytes alone, so
 * ill-formed input passes through them without an error. Functions that take an output string
 * append to it and keep what it already holds.
 */
#include "common/text.h"

namespace plumet {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\0' || c == '\v'; }

bool is_key_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Folding of the Latin-1 letters U+00C0..U+00FF; nullptr for those that stay as they are.
constexpr const char* kLatin1Fold[64] = {
    "a", "a", "a", "a", "a", "a", "ae", "c",  // C0-C7
    "e", "e", "e", "e", "i", "i", "i",  "i",  // C8-CF
    nullptr, "n", "o", "o", "o", "o", "o", nullptr,  // D0-D7 (Ð, ×)
    "o", "u", "u", "u", "u", "y", nullptr, "ss",  // D8-DF (Þ)
    "a", "a", "a", "a", "a", "a", "ae", "c",  // E0-E7
    "e", "e", "e", "e", "i", "i", "i",  "i",  // E8-EF
    nullptr, "n", "o", "o", "o", "o", "o", nullptr,  // F0-F7 (ð, ÷)
    "o", "u", "u", "u", "u", "y", nullptr, "y",  // F8-FF (þ)
};

// The replacement of a two-byte UTF-8 letter of the fold table, or nullptr.
const char* fold_two_bytes(unsigned char b0, unsigned char b1) {
    // Five bits of the lead byte and six of the next make the code point: C3 89 gives (3 << 6) | 9
    // = 0xC9, entry 9 of the table, "e".
    const unsigned cp = ((b0 & 0x1Fu) << 6) | (b1 & 0x3Fu);
    if (cp >= 0xC0 && cp <= 0xFF) return kLatin1Fold[cp - 0xC0];
    if (cp == 0x152 || cp == 0x153) return "oe";
    if (cp == 0x178) return "y";
    return nullptr;
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string fold_accents(std::string_view text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && is_blank(text[begin])) ++begin;
    while (end > begin && is_blank(text[end - 1])) --end;
    text = text.substr(begin, end - begin);

    // The folded form: A-Z lower-cased, the accented Latin letters of the table replaced.
    std::string folded;
    // Enough for the whole result: a two-byte letter is replaced by one or two bytes, and the rest
    // is copied byte for byte.
    folded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        // Longer sequences, and a lead byte without its continuation, take the other branch byte
        // by byte; ascii_lower leaves bytes of 0x80 and above alone, so they come out intact.
        if ((b & 0xE0) == 0xC0 && i + 1 < text.size() && is_continuation(text[i + 1])) {
            if (const char* repl = fold_two_bytes(b, static_cast<unsigned char>(text[i + 1]))) {
                folded.append(repl);
            } else {
                folded.append(text.substr(i, 2));
            }
            // Skips the continuation byte; the loop's own increment skips the lead byte.
            ++i;
        } else {
            folded.push_back(ascii_lower(text[i]));
        }
    }

    // The key: runs of characters other than a-z and 0-9 become one '_', none at either end.
    std::string key;
    key.reserve(folded.size());
    bool pending_gap = false;
    // Accents must be folded before this pass, which treats any non-ASCII byte as a gap.
    for (char c : folded) {
        if (is_key_char(c)) {
            // The '_' is written only once a key character follows, so a trailing run leaves
            // nothing, and the test for an empty key drops a leading one: "--a  b!" gives "a_b".
            if (pending_gap && !key.empty()) key.push_back('_');
            pending_gap = false;
            key.push_back(c);
        } else {
            pending_gap = true;
        }
    }
    return key.empty() ? folded : key;
}

std::string truncate_chars(std::string_view text, std::size_t n) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!is_continuation(text[i])) {
            // Cuts where character n + 1 starts, so a sequence is never split: "été" with n = 2
            // stops at byte 3 and gives "ét".
            if (count == n) return std::string(text.substr(0, i));
            ++count;
        }
    }
    return std::string(text);
}

void percent_encode_into(std::string_view bytes, std::string& out) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out.reserve(out.size() + bytes.size());
    for (char ch : bytes) {
        // Unsigned, so that b >> 4 stays within 0 to 15 for bytes of 0x80 and above.
        const auto b = static_cast<unsigned char>(ch);
        const bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                                b == '-' || b == '.' || b == '_' || b == '~';
        if (unreserved) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 0x0F]);
        }
    }
}

void blank_braces_and_colons(std::string_view text, std::string& out) {
    out.reserve(out.size() + text.size());
    // The replaced characters are ASCII and cannot occur inside a multi-byte sequence, so other
    // characters stay whole.
    for (char c : text) out.push_back(c == ':' || c == '{' || c == '}' ? ' ' : c);
}

void append_utf8(char32_t c, std::string& out) {
    // Done before the length is chosen, so a replaced value takes the three-byte branch, as EF BF
    // BD.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    // The decoder moves i by at least one byte, which ends the loop; one bad byte becomes three in
    // the output, so the reserved size is only a starting point.
    for (std::size_t i = 0; i < bytes.size();) append_utf8(next_code_point(bytes, i), out);
    return out;
}

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        std::uint32_t cp;
        const std::size_t len = utf8_sequence_at(text, i, cp);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

namespace {

// Length of the White_Space character that starts at s[i], or 0.
std::size_t white_space_at(std::string_view s, std::size_t i) {
    // Reads 0 past the end, which matches none of the patterns below, so a cut sequence is not
    // taken for white space.
    const auto b = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
    const unsigned c0 = b(0);
    if (c0 == ' ' || (c0 >= 0x09 && c0 <= 0x0D)) return 1;
    if (c0 == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;  // U+0085, U+00A0
    if (c0 == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;    // U+1680
    if (c0 == 0xE2 && b(1) == 0x80 && ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF))
        return 3;                                                 // U+2000..200A, U+2028, U+2029, U+202F
    if (c0 == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;    // U+205F
    if (c0 == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;    // U+3000
    return 0;
}

// Start of the UTF-8 character that ends just before s[end].
std::size_t char_start_before(std::string_view s, std::size_t end) {
    // Needs end > 0, or the subtraction wraps; the trimming loop calls it only while end > begin.
    std::size_t i = end - 1;
    while (i > 0 && is_continuation(s[i])) --i;
    return i;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t n = white_space_at(text, begin);
        if (n == 0) break;
        begin += n;
    }
    std::size_t end = text.size();
    while (end > begin) {
        const std::size_t start = char_start_before(text, end);
        // The white space must fill the range exactly: a space followed by a stray continuation
        // byte measures 1 against 2 and stops the trimming.
        if (white_space_at(text, start) != end - start) break;
        end = start;
    }
    // The result is a view into the caller's text and is valid only as long as that text.
    return text.substr(begin, end - begin);
}

std::string join(std::span<const std::string> parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
    // Lower-casing keeps the byte count, so texts of different sizes cannot match, and the loop
    // can index both by i.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

}  // namespace plumet
