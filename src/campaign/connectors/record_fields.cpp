/*
 * Turns loosely shaped JSON records into text cells and picks one phone number for each. Member
 * lookup feeds the conversion to text, which feeds the predicates on a field's type and name.
 * Choosing a phone and normalising it stay separate steps, so that a row shows the text as it was
 * found while duplicates are judged on the normalised form. Absence is no error here: a missing
 * member, a null or a text without digits ends as an empty string, a zero rank or a refused row.
 */
#include "campaign/connectors/record_fields.h"

#include <algorithm>

#include "campaign/message/phone_numbers.h"
#include "common/text.h"

namespace plumet {
namespace {

bool has_ascii_digit(std::string_view text) {
    return std::ranges::any_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

const json::Value* json_lookup(const json::Value& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    // An exact name wins over one that sorts earlier. With members "Phone" and "phone", the key
    // "phone" gives the second; the key "PHONE" matches neither exactly and gives "Phone", since
    // 'P' sorts before 'p'.
    if (auto it = value.find(key); it != value.end()) return &*it;
    // Members are kept in byte order of their names: the first match is the smallest name.
    for (auto it = value.begin(); it != value.end(); ++it)
        if (ascii_equal_ignoring_case(it.key(), key)) return &*it;
    return nullptr;
}

std::string json_field_string(const json::Value& value, std::string_view key) {
    const json::Value* member = json_lookup(value, key);
    if (member == nullptr || member->is_null()) return {};
    if (member->is_string()) return std::string(trim_white_space(member->get_ref<const std::string&>()));
    // The replace handler substitutes U+FFFD for invalid UTF-8 inside nested strings, where the
    // default handler would throw.
    return member->dump(-1, ' ', false, json::Value::error_handler_t::replace);
}

std::string phone_from_field(std::string_view text) {
    const std::string_view trimmed = trim_white_space(text);
    if (!has_ascii_digit(trimmed)) return {};
    PhoneInfo info = normalize_phone(trimmed);
    if (!info.msisdn.empty()) return std::move(info.msisdn);
    return keep_digits(trimmed);
}

std::string first_phone_in_text(std::span<const std::string> candidates) {
    std::string first;
    for (const auto& candidate : candidates) {
        const std::string_view trimmed = trim_white_space(candidate);
        if (!has_ascii_digit(trimmed)) continue;
        // Validity outranks preference order, so a later valid number beats an earlier doubtful
        // one; the text returned is trimmed but not normalised.
        if (normalize_phone(trimmed).valid) return std::string(trimmed);
        if (first.empty()) first = trimmed;
    }
    return first;
}

int looks_like_phone_label(std::string_view name) {
    const std::string folded = fold_accents(name);
    int rank = 0;
    std::size_t start = 0;
    // The `<=` lets the last word through: without a further '_', `end` is the size and `start`
    // then passes it. For "tel_portable", "tel" sets rank 1 and "portable" returns 2.
    while (start <= folded.size()) {
        const std::size_t end = std::min(folded.find('_', start), folded.size());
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

bool field_name_is_phone(const json::Value& field) { return looks_like_phone_label(json_field_string(field, "name")) == 1; }

bool field_name_is_mobile(const json::Value& field) {
    return looks_like_phone_label(json_field_string(field, "name")) == 2;
}

bool PhoneRows::add(std::span<const std::string> phone_candidates, std::vector<std::string> other_cells) {
    std::string chosen = first_phone_in_text(phone_candidates);
    std::string key = phone_from_field(chosen);
    // The key is recorded even though the row keeps the original spelling: a second spelling with
    // the same normalised form is refused and adds no row.
    if (key.empty() || !seen_.insert(std::move(key)).second) return false;
    std::vector<std::string> row;
    row.reserve(other_cells.size() + 1);
    row.push_back(std::move(chosen));
    std::ranges::move(other_cells, std::back_inserter(row));
    rows_.push_back(std::move(row));
    return true;
}

}  // namespace plumet
