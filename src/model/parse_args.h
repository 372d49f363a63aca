// Reading an operation's `args` into its argument record. A failure is one translated sentence,
// "Paramètres invalides : {e}", {e} being the reader's own English text, neither translated nor adjusted.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "model/json/record.h"

namespace plumet {

// The sentence of a failed reading of an operation's arguments.
std::string invalid_args_message(std::string_view reading_error);

template <class T>
std::expected<T, std::string> parse_args(const json::Value& args) {
    auto record = json::from_value<T>(args);
    if (!record) return std::unexpected(invalid_args_message(record.error()));
    return record;
}

// For the few operations that take a null `args` as their record with every default, without reading it;
// any other value is read as by parse_args. Only records whose every field has a default qualify.
template <class T>
std::expected<T, std::string> parse_args_or_default(const json::Value& args) {
    static_assert(json::json_form<T>.whole_default, "only a record whose every field has a default");
    if (args.is_null()) return T{};
    return parse_args<T>(args);
}

}  // namespace plumet
