// Reading fields out of the JSON records that outside services answer, and choosing a record's phone number
// among its candidates. Pure functions over values already parsed; callable from any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/json/record.h"

namespace plumet {

// Name and value pairs of a query or of a form-encoded body, in their order.
using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// "name=value&..." with every byte but A-Z a-z 0-9 - . _ ~ percent-encoded.
std::string form_encode(const QueryPairs& pairs);

// The member of an object: the one named exactly `key`, else the first (in byte order of the names) whose name
// equals `key` with ASCII letters compared without regard to case; nothing for a value that is no object.
const json::Value* json_lookup(const json::Value& value, std::string_view key);

// The member as a text: "" when missing or null, a string trimmed of Unicode white space, anything else as its
// compact JSON text (true gives "true", 1 gives "1").
std::string json_field_string(const json::Value& value, std::string_view key);

// The normalised number in one field: "" without any ASCII digit; the msisdn when the number can be read;
// else the field's digits.
std::string phone_from_field(std::string_view text);

// Among candidates in order of preference, those holding a digit (trimmed): the first valid number, else the
// first of them, else "".
std::string first_phone_in_text(std::span<const std::string> candidates);

// 2 for a mobile-phone field name, 1 for a phone field name, 0 otherwise (words of the folded name).
int looks_like_phone_label(std::string_view name);

// On a form-field record: its "type" is "phone" (ASCII case ignored); its "name" ranks 1; its "name" ranks 2.
bool field_type_is_phone(const json::Value& field);
bool field_name_is_phone(const json::Value& field);
bool field_name_is_mobile(const json::Value& field);

}  // namespace plumet
