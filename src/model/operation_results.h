// An operation's typed result turned into the JSON value that `doc_call` hands to the page.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "model/import_records.h"
#include "model/json/record.h"

namespace plumet {

namespace detail {

// Makes a built answer ready to be written out: a number that is not finite becomes null. Gives the JSON
// writer's message for a text (or key) that is no valid UTF-8, which no JSON text can carry.
std::optional<std::string> settle_answer(json::Value& value);

// "Erreur interne : {e}" in the interface language, {e} being the writer's message as it stands.
std::string conversion_failure(const std::string& writer_message);

}  // namespace detail

// The answer for a result: a record as its JSON object (keys in byte order), a list as an array in its
// order, texts, flags and integers as themselves, a number that is not finite as null. Fails only when a
// text cannot be written as JSON; work done before stays done.
template <class T>
std::expected<json::Value, std::string> to_json(const T& result) {
    json::Value value = json::to_value(result);
    if (auto failure = detail::settle_answer(value)) return std::unexpected(detail::conversion_failure(*failure));
    return value;
}

inline std::expected<json::Value, std::string> import_preview_to_json(const ImportPreview& preview) {
    return to_json(preview);
}

// A JSON value composed by the operation itself, handed on equal (save for numbers that are not finite).
std::expected<json::Value, std::string> result_to_json(json::Value value);

}  // namespace plumet
