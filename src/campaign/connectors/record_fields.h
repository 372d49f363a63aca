// Reading the records that outside services answer: a member looked up by key (exact, else without regard
// to ASCII case), a member as text, the phone number of a record chosen among its candidate fields, the rank
// of a field name as a phone label, and the rows of a fetch built by the one convention of every connector
// (a phone is chosen, normalised, deduplicated; the first cell is the chosen text as found). Pure functions
// and one small collector; no I/O.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "model/json/record.h"

namespace plumet {

// The member of an object named exactly `key`, else the first member (in byte order of the names) whose name
// equals `key` when ASCII letters are compared without case; null when none or `value` is no object.
const json::Value* json_lookup(const json::Value& value, std::string_view key);

// The member as text: "" when missing or null, a string trimmed of Unicode white space, anything else its
// compact JSON text (true gives "true", 1 gives "1").
std::string json_field_string(const json::Value& value, std::string_view key);

// The member named `key` (as json_lookup finds it) when it is an object, else null.
inline const json::Value* json_object_member(const json::Value& value, std::string_view key) {
    const json::Value* member = json_lookup(value, key);
    return member && member->is_object() ? member : nullptr;
}

// json_field_string of an object that may be missing: "" when it is.
inline std::string json_field_string(const json::Value* object, std::string_view key) {
    return object ? json_field_string(*object, key) : std::string();
}

// The normalised phone of one field: "" without any ASCII digit, else the msisdn (valid or not), else the
// field's digits.
std::string phone_from_field(std::string_view text);

// Among the candidates in order of preference (those with a digit, trimmed): the first valid number, else the
// first with a digit, else "".
std::string first_phone_in_text(std::span<const std::string> candidates);

// 0: not a phone label; 1: a phone ("Tél.", "Numéro"); 2: a mobile phone ("Téléphone portable", "N° de mobile").
int looks_like_phone_label(std::string_view name);

// Predicates on a form-field record: its "type" is "phone" (any ASCII case); its "name" ranks 1; ranks 2.
bool field_type_is_phone(const json::Value& field);
bool field_name_is_phone(const json::Value& field);
bool field_name_is_mobile(const json::Value& field);

// The rows of one fetch. Each record gives its phone candidates and its other cells; the record is kept when
// a phone can be chosen and its normalised form was not met before in this collector (forget_seen starts a
// new scope where a service's Part asks for one).
class PhoneRows {
public:
    // Whether the record was kept.
    bool add(std::span<const std::string> phone_candidates, std::vector<std::string> other_cells);
    void forget_seen() { seen_.clear(); }
    std::size_t size() const { return rows_.size(); }
    bool empty() const { return rows_.empty(); }
    std::vector<std::vector<std::string>> take() { return std::move(rows_); }

private:
    std::unordered_set<std::string> seen_;
    std::vector<std::vector<std::string>> rows_;
};

}  // namespace plumet
