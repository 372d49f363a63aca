/*
 * Reads JSON members leniently and picks out phone numbers, for the connectors that turn records
 * into rows. json_field_string builds on json_lookup, and the form-field tests at the end build on
 * both. The phone functions first discard texts without an ASCII digit, then rely on
 * normalize_phone. No state is kept between calls.
 */
#include "campaign/services/service_fields.h"

#include <algorithm>
#include <vector>

#include "campaign/message/phone_numbers.h"
#include "common/text.h"

namespace plumet {
namespace {

bool has_ascii_digit(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string form_encode(const QueryPairs& pairs) {
    std::string out;
    for (const auto& [name, value] : pairs) {
        // Testing the output is enough to place the separator: even a pair with an empty name and
        // value has written its "=".
        if (!out.empty()) out.push_back('&');
        percent_encode_into(name, out);
        out.push_back('=');
        percent_encode_into(value, out);
    }
    return out;
}

// With members "Email" and "email", the key "email" gives the exact one, while "EMAIL" gives
// "Email", since capitals sort first. The pointer leads into the given value and must not outlive
// it.
const json::Value* json_lookup(const json::Value& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    if (auto it = value.find(key); it != value.end()) return &*it;
    // The members are held in byte order of their names: the first match is the one asked for.
    for (auto it = value.begin(); it != value.end(); ++it)
        if (ascii_equal_ignoring_case(it.key(), key)) return &*it;
    return nullptr;
}

std::string json_field_string(const json::Value& value, std::string_view key) {
    const json::Value* member = json_lookup(value, key);
    if (!member || member->is_null()) return {};
    if (member->is_string()) return std::string(trim_white_space(member->get_ref<const std::string&>()));
    return json::to_compact_text(*member);
}

std::string phone_from_field(std::string_view text) {
    const std::string_view trimmed = trim_white_space(text);
    if (!has_ascii_digit(trimmed)) return {};
    PhoneInfo info = normalize_phone(trimmed);
    if (!info.msisdn.empty()) return std::move(info.msisdn);
    // A text with digits that gives no msisdn is not dropped: its digits are returned, so the
    // result may be no valid number.
    return keep_digits(trimmed);
}

// Returns the chosen candidate as written, only trimmed, not its normalised form. A valid second
// candidate wins over a first one that merely holds digits.
std::string first_phone_in_text(std::span<const std::string> candidates) {
    std::vector<std::string_view> kept;
    for (const std::string& candidate : candidates) {
        const std::string_view trimmed = trim_white_space(candidate);
        if (has_ascii_digit(trimmed)) kept.push_back(trimmed);
    }
    for (std::string_view text : kept)
        if (normalize_phone(text).valid) return std::string(text);
    return kept.empty() ? std::string() : std::string(kept.front());
}

// Compares whole words between underscores, so "hotel" does not match "tel". A mobile word returns
// at once, while a general one only sets the rank, because a later word may still raise it:
// "telephone_portable" gives 2.
int looks_like_phone_label(std::string_view name) {
    const std::string folded = fold_accents(name);
    int rank = 0;
    std::size_t start = 0;
    // The bound is inclusive so that an empty last word ends normally; after the last word, start
    // is size + 1 and the loop stops.
    while (start <= folded.size()) {
        std::size_t end = folded.find('_', start);
        if (end == std::string::npos) end = folded.size();
        const std::string_view word = std::string_view(folded).substr(start, end - start);
        if (word == "portable" || word == "mobile" || word == "gsm" || word == "cellulaire") return 2;
        if (word == "telephone" || word == "tel" || word == "phone" || word == "numero") rank = 1;
        start = end + 1;
    }
    return rank;
}

bool field_type_is_phone(const json::Value& field) {
    return ascii_equal_ignoring_case(json_field_string(field, "type"), "phone");
}

// Tests for exactly 1, so a mobile field is not also reported here and the two name tests exclude
// each other.
bool field_name_is_phone(const json::Value& field) { return looks_like_phone_label(json_field_string(field, "name")) == 1; }

bool field_name_is_mobile(const json::Value& field) {
    return looks_like_phone_label(json_field_string(field, "name")) == 2;
}

}  // namespace plumet
