// Length of a text message as the SMS network carries it: GSM 7-bit alphabet or UTF-16, single message or
// concatenated parts, and the close GSM characters that stand for the characters the alphabet lacks.
// Pure functions on UTF-8 texts, walked by code point; callable from any thread; none of them fails.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plumet {

// The encoding asked for by the message.
enum class SmsEncoding : unsigned char { Auto, Gsm, Unicode };

// Exactly "gsm" or "unicode" (case-sensitive); any other text is auto.
SmsEncoding parse_sms_encoding(std::string_view name);

// One septet each: the GSM default alphabet without its escape code, plus the lower-case c cedilla.
inline constexpr std::array<char32_t, 128> GSM_BASIC_CHARS = {
    // 88 ASCII characters
    U'\n', U'\r', U' ', U'!', U'"', U'#', U'$', U'%', U'&', U'\'', U'(', U')', U'*', U'+', U',', U'-', U'.', U'/',
    U'0', U'1', U'2', U'3', U'4', U'5', U'6', U'7', U'8', U'9', U':', U';', U'<', U'=', U'>', U'?', U'@',
    U'A', U'B', U'C', U'D', U'E', U'F', U'G', U'H', U'I', U'J', U'K', U'L', U'M', U'N', U'O', U'P', U'Q', U'R',
    U'S', U'T', U'U', U'V', U'W', U'X', U'Y', U'Z',
    U'a', U'b', U'c', U'd', U'e', U'f', U'g', U'h', U'i', U'j', U'k', U'l', U'm', U'n', U'o', U'p', U'q', U'r',
    U's', U't', U'u', U'v', U'w', U'x', U'y', U'z', U'_',
    // 30 Latin-1 characters
    U'\u00A3', U'\u00A5', U'\u00A1', U'\u00BF', U'\u00A7', U'\u00A4', U'\u00E0', U'\u00E4', U'\u00E5', U'\u00E6',
    U'\u00E7', U'\u00E8', U'\u00E9', U'\u00EC', U'\u00F1', U'\u00F2', U'\u00F6', U'\u00F8', U'\u00F9', U'\u00FC',
    U'\u00C4', U'\u00C5', U'\u00C6', U'\u00C7', U'\u00C9', U'\u00D1', U'\u00D6', U'\u00D8', U'\u00DC', U'\u00DF',
    // 10 Greek capitals
    U'\u0393', U'\u0394', U'\u0398', U'\u039B', U'\u039E', U'\u03A0', U'\u03A3', U'\u03A6', U'\u03A8', U'\u03A9',
};

// Two septets each (the escape code and the character).
inline constexpr std::array<char32_t, 9> GSM_EXTENSION_CHARS = {
    U'[', U']', U'\\', U'^', U'{', U'}', U'|', U'~', U'\u20AC',
};

struct GsmSubstitute {
    char32_t character;  // outside both sets
    char substitute;     // the basic-set character that stands for it (always ASCII)
};

inline constexpr std::array<GsmSubstitute, 51> GSM_SUBSTITUTES = {{
    {U'\u0060', '\''}, {U'\u2018', '\''}, {U'\u2019', '\''},
    {U'\u201A', ','},
    {U'\u201C', '"'}, {U'\u201D', '"'},
    {U'\u2039', '<'},
    {U'\u203A', '>'},
    {U'\u00C0', 'A'}, {U'\u00C1', 'A'}, {U'\u00C2', 'A'}, {U'\u00C3', 'A'},
    {U'\u00E1', 'a'}, {U'\u00E2', 'a'}, {U'\u00E3', 'a'},
    {U'\u00C8', 'E'}, {U'\u00CA', 'E'}, {U'\u00CB', 'E'},
    {U'\u00EA', 'e'}, {U'\u00EB', 'e'},
    {U'\u00CC', 'I'}, {U'\u00CD', 'I'}, {U'\u00CE', 'I'}, {U'\u00CF', 'I'},
    {U'\u00ED', 'i'}, {U'\u00EE', 'i'}, {U'\u00EF', 'i'},
    {U'\u00D2', 'O'}, {U'\u00D3', 'O'}, {U'\u00D4', 'O'}, {U'\u00D5', 'O'},
    {U'\u00F3', 'o'}, {U'\u00F4', 'o'}, {U'\u00F5', 'o'},
    {U'\u00D9', 'U'}, {U'\u00DA', 'U'}, {U'\u00DB', 'U'},
    {U'\u00FA', 'u'}, {U'\u00FB', 'u'}, {U'\u00B5', 'u'},
    {U'\u00DD', 'Y'}, {U'\u0178', 'Y'},
    {U'\u00FD', 'y'}, {U'\u00FF', 'y'},
    {U'\u00D0', 'D'},
    {U'\u0192', 'f'},
    {U'\u0160', 'S'},
    {U'\u0161', 's'},
    {U'\u017D', 'Z'},
    {U'\u017E', 'z'},
    {U'\u00D7', 'x'},
}};

// The analysis of a message text.
struct SmsStats {
    std::string encoding;        // "gsm" or "unicode": the alphabet the text is measured in
    std::uint32_t chars = 0;     // septets for gsm, UTF-16 code units for unicode
    std::uint32_t parts = 0;     // number of SMS; 0 for an empty text
    std::uint32_t per_sms = 0;   // room of a single SMS: 160 or 70
    std::uint32_t per_part = 0;  // room of each part of a long message: 153 or 67
    // [character, substitute] for each distinct substituted character, in order of first appearance.
    std::vector<std::pair<std::string, std::string>> substitutions;
    // Each distinct character in neither set and without substitute, in order of first appearance.
    std::vector<std::string> non_gsm;
    bool recommend_auto = false;      // gsm asked for, and a character is substituted or dropped
    std::uint32_t remaining = 0;      // room left in the last SMS
    std::uint32_t last_part = 0;      // length of the last part (the whole length for a single SMS)
    std::optional<std::uint32_t> gsm_parts;  // auto asked and measured in unicode: the SMS count in GSM
    bool operator==(const SmsStats&) const = default;
};

// Every CR LF becomes LF, then every CR left becomes LF.
std::string normalize_line_endings(std::string_view text);

// The basic-set character that stands for c, when it has one.
std::optional<char32_t> gsm_substitute(char32_t c);

// 2 for an extension character, 1 for a basic-set character or one with a substitute, 0 otherwise.
int gsm_septets(char32_t c);

// The text with substitutes put in and the characters without substitute left out.
std::string substitute_gsm(std::string_view text);

SmsStats analyze_sms(std::string_view text, SmsEncoding asked);

// The JSON object with the keys encoding, chars, parts, perSms, perPart, substitutions, nonGsm,
// recommendAuto, remaining, lastPart and gsmParts (null when absent).
nlohmann::json serialize_sms_stats(const SmsStats& stats);

}  // namespace plumet
