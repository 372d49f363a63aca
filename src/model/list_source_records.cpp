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

// The source tags in declaration order: a file origin's source may name its kind by position.
constexpr std::string_view kSourceTags[] = {"paste", "csv", "excel", "campaign", "vcard", "staged"};

void name_numbered_tag(json::Value& tag) {
    if (!tag.is_number_unsigned()) return;
    const auto position = tag.get<std::uint64_t>();
    if (position < std::size(kSourceTags)) tag = std::string(kSourceTags[position]);
}

// The tag of a Source value, where it stands in its object or array form.
void name_numbered_source_tag(json::Value& source) {
    if (source.is_object()) {
        if (auto it = source.find("kind"); it != source.end()) name_numbered_tag(*it);
    } else if (source.is_array() && !source.empty()) {
        name_numbered_tag(source.front());
    }
}

// The source of a file origin, in the origin's object or array form.
void name_numbered_origin_source(json::Value& origin) {
    if (origin.is_object()) {
        auto kind = origin.find("kind");
        auto source = origin.find("source");
        if (kind != origin.end() && *kind == "file" && source != origin.end()) name_numbered_source_tag(*source);
    } else if (origin.is_array() && origin.size() >= 2 && origin.front() == "file") {
        name_numbered_source_tag(origin[1]);
    }
}

}  // namespace

std::expected<ListSource, std::string> read_list_source(const json::Value& value) {
    json::Value named = value;
    if (named.is_object()) {
        if (auto it = named.find("origin"); it != named.end()) name_numbered_origin_source(*it);
    } else if (named.is_array() && named.size() >= 2) {
        name_numbered_origin_source(named[1]);
    }
    return json::from_value<ListSource>(named);
}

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
    auto link = read_list_source(*value);
    if (!link) return std::nullopt;
    return std::move(*link);
}

}  // namespace plumet
