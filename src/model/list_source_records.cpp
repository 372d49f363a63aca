#include "model/list_source_records.h"

#include <algorithm>
#include <set>

#include "common/text.h"

namespace plumet {

namespace {

// Lower-cases the letters that can take part in the credential words: ASCII letters, and the Kelvin sign
// (U+212A), whose lower-case form is the letter k.
std::string lower_for_secret_test(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (name.compare(i, 3, "\xE2\x84\xAA") == 0) {
            out.push_back('k');
            i += 2;
        } else {
            out.push_back(ascii_lower(c));
        }
    }
    return out;
}

// Removes every object member whose key names a credential, at any depth; gathers the removed names.
void strip_secrets(json::Value& value, std::set<std::string>& removed) {
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end();) {
            if (is_secret_key(it.key())) {
                removed.insert(it.key());
                it = value.erase(it);
            } else {
                strip_secrets(it.value(), removed);
                ++it;
            }
        }
    } else if (value.is_array()) {
        for (auto& item : value) strip_secrets(item, removed);
    }
}

}  // namespace

bool is_secret_key(std::string_view name) {
    const std::string lower = lower_for_secret_test(name);
    for (std::string_view word : {"key", "token", "secret", "password", "pass"})
        if (lower.find(word) != std::string::npos) return true;
    return false;
}

json::Value serialize_list_source(const ListSource& link) {
    json::Value out = json::to_value(link);
    if (!std::holds_alternative<ConnectorOrigin>(link.origin)) return out;
    json::Value& origin = out["origin"];
    std::set<std::string> removed;
    strip_secrets(origin["args"], removed);
    if (!removed.empty()) {
        for (const auto& name : std::get<ConnectorOrigin>(link.origin).secrets) removed.insert(name);
        origin["secrets"] = std::vector<std::string>(removed.begin(), removed.end());
    }
    return out;
}

std::string list_source_setting_text(const ListSource& link) {
    return json::to_compact_text(serialize_list_source(link));
}

std::optional<ListSource> list_source_from_setting(std::string_view text) {
    const auto value = json::parse_text(text);
    if (!value) return std::nullopt;
    auto link = json::from_value<ListSource>(*value);
    if (!link) return std::nullopt;
    return std::move(*link);
}

}  // namespace plumet
