/*
 * Checks and converts map keys and characters for the record templates, and turns finished JSON
 * values into text. Bad input comes back as an error or an empty optional, which the calling
 * reader raises as a failure at its cursor.
 */
#include "model/json/record.h"

#include "common/text.h"

#include <charconv>

namespace plumet::json {

std::expected<std::int64_t, std::string> integer_key(std::string_view key) {
    // The key must read as a JSON integer: an optional minus, then digits without a leading zero.
    const std::string_view digits = key.starts_with('-') ? key.substr(1) : key;
    // from_chars alone would accept "007" or stop early at "12x"; the size test still lets a lone
    // "0" through.
    const bool well_formed = !digits.empty() &&
                             digits.find_first_not_of("0123456789") == std::string_view::npos &&
                             (digits.size() == 1 || digits.front() != '0');
    if (!well_formed) return std::unexpected(std::string("invalid value: expected key to be a number in quotes"));
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), value);
    // Only range can fail by now: 9223372036854775808 is well formed but exceeds 64 signed bits.
    if (ec != std::errc{} || end != key.data() + key.size())
        return std::unexpected(invalid_value("integer `" + std::string(key) + "`", "i64"));
    return value;
}

namespace detail {

std::optional<char32_t> single_character(std::string_view text) {
    if (text.empty() || text.size() > 4 || !is_valid_utf8(text)) return std::nullopt;
    const auto b = static_cast<unsigned char>(text[0]);
    const std::size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 4;
    // The first byte gives the length of one character, so "ab" (1 against 2) is refused.
    if (len != text.size()) return std::nullopt;
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    // Each further byte adds six bits: C3 A9 gives 3, then 3 * 64 + 41 = 233, U+00E9.
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[k]) & 0x3F);
    return cp;
}

std::string character_text(char32_t c) {
    std::string out;
    append_utf8(c, out);
    return out;
}

}  // namespace detail

std::string to_compact_text(const OrderedValue& v) {
    return v.dump(-1, ' ', false, OrderedValue::error_handler_t::replace);
}

std::string to_indented_text(const OrderedValue& v) {
    return v.dump(2, ' ', false, OrderedValue::error_handler_t::replace);
}

std::string to_compact_text(const Value& v) { return v.dump(-1, ' ', false, Value::error_handler_t::replace); }

}  // namespace plumet::json
