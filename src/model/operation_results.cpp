/*
 * Walks a built JSON answer depth first and in place, turning numbers that are not finite into
 * null and stopping at the first key or text that is not valid UTF-8. The writer's message for
 * that text is then wrapped in a translated sentence.
 */
#include "model/operation_results.h"

#include <cmath>
#include <exception>

#include "i18n/i18n.h"

namespace plumet {

namespace detail {

namespace {

// The JSON writer's own message about a text it cannot write.
std::string writer_message(const std::string& text) {
    // Writing the text alone makes the writer throw, which yields its exact wording; the fixed
    // text below covers a writer that accepts it.
    try {
        (void)json::Value(text).dump();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "invalid UTF-8";
}

}  // namespace

std::optional<std::string> settle_answer(json::Value& value) {
    switch (value.type()) {
        case json::Value::value_t::number_float:
            if (!std::isfinite(value.get<double>())) value = nullptr;
            return std::nullopt;
        case json::Value::value_t::string: {
            const auto& text = value.get_ref<const std::string&>();
            if (!json::is_valid_utf8(text)) return writer_message(text);
            return std::nullopt;
        }
        case json::Value::value_t::array:
            // Items are taken by reference so that a nulled number changes the answer itself.
            for (auto& item : value)
                if (auto failure = settle_answer(item)) return failure;
            return std::nullopt;
        case json::Value::value_t::object:
            for (auto it = value.begin(); it != value.end(); ++it) {
                // The key is checked before its value, so a bad key is the one reported.
                if (!json::is_valid_utf8(it.key())) return writer_message(it.key());
                if (auto failure = settle_answer(it.value())) return failure;
            }
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

std::string conversion_failure(const std::string& writer_message) {
    return build_message("Erreur interne : {e}", {{"e", writer_message}});
}

}  // namespace detail

std::expected<json::Value, std::string> result_to_json(json::Value value) {
    if (auto failure = detail::settle_answer(value)) return std::unexpected(detail::conversion_failure(*failure));
    return value;
}

}  // namespace plumet
