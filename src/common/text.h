// Comparison keys for names typed by people, and small text helpers. Pure functions, callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace plumet {

// "  Prénom " -> "prenom", "Date d'envoi" -> "date_d_envoi"; a text without any ASCII letter or digit
// comes back in its folded form.
std::string fold_accents(std::string_view text);

// The first n characters (Unicode scalar values) of the text, or the whole text when it is shorter.
std::string truncate_chars(std::string_view text, std::size_t n);

// The text without the Unicode white space (characters with the White_Space property) at both ends.
std::string_view trim_white_space(std::string_view text);

// Appends the bytes with everything but A-Z a-z 0-9 - . _ ~ written as %XX.
void percent_encode_into(std::string_view bytes, std::string& out);

// Appends the text with each ':', '{' and '}' replaced by one space.
void blank_braces_and_colons(std::string_view text, std::string& out);

// The code point that starts at text[i], moving i past it. An ill-formed or truncated sequence, a surrogate
// or a value above U+10FFFF gives U+FFFD and moves i by one byte. i must be below text.size().
inline char32_t next_code_point(std::string_view text, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    const std::size_t len = b0 >= 0xF5 ? 0 : b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 ? 2 : 0;
    if (len == 0 || i + len > text.size()) {
        ++i;
        return U'\uFFFD';
    }
    char32_t c = b0 & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return U'\uFFFD';
        }
        c = (c << 6) | (b & 0x3F);
    }
    static constexpr char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kMin[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++i;
        return U'\uFFFD';
    }
    i += len;
    return c;
}

// Appends the UTF-8 form of a code point (U+FFFD for a surrogate or a value above U+10FFFF).
void append_utf8(char32_t c, std::string& out);

// The bytes as UTF-8 text, each ill-formed byte replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
// Whether the bytes are well-formed UTF-8 (what lossy_utf8 gives back unchanged).
bool is_valid_utf8(std::string_view bytes);
// The length of the well-formed UTF-8 sequence of two to four bytes that starts at text[i] (a byte of 0x80 or
// more), its code point in cp; 0 where the bytes there are not one (a stray or cut sequence, an overlong form, a
// surrogate, a value past U+10FFFF). The rule of is_valid_utf8, for readers that decode as they check.
inline std::size_t utf8_sequence_at(std::string_view text, std::size_t i, std::uint32_t& cp) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t len;
    if ((b & 0xE0) == 0xC0) len = 2, cp = b & 0x1F;
    else if ((b & 0xF0) == 0xE0) len = 3, cp = b & 0x0F;
    else if ((b & 0xF8) == 0xF0) len = 4, cp = b & 0x07;
    else return 0;
    if (i + len > text.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto c = static_cast<unsigned char>(text[i + k]);
        if ((c & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (c & 0x3F);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
        return 0;
    return len;
}

// The parts with the separator between each two of them: {"a", "b"} and ", " give "a, b"; no part gives "".
std::string join(std::span<const std::string> parts, std::string_view separator);

constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A-Z as a-z; every other byte, those of UTF-8 sequences included, unchanged.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ascii_lower(std::string_view text);

// Whether the two texts are the same once A-Z are read as a-z; no other character is folded.
bool ascii_equal_ignoring_case(std::string_view a, std::string_view b);

}  // namespace plumet
