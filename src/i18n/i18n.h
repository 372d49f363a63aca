// Interface language, the French-to-English table and the helpers that build every message shown to users.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

namespace plumet {

enum class Language : unsigned char { French, English };

// The process-wide interface language: French at start, read without a lock from any thread.
Language interface_language() noexcept;
void set_interface_language(Language language) noexcept;
inline bool english_active() noexcept { return interface_language() == Language::English; }

// Whether a locale text ("en", "en-GB", "en_US.UTF-8", ...) selects English.
bool is_english_locale(std::string_view locale);

// Sets the language from a locale, as the page asks at start-up; returns the language now stored.
Language set_language_from_locale(std::string_view locale);

// Heterogeneous-lookup hash map from French text to English text.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
using EnglishTable = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;

// Parses a table: one JSON object whose values are all strings. The error is the internal fault text.
std::expected<EnglishTable, std::string> load_english_table(std::string_view json_text);

// The internal fault reported in place of a translation when the built-in table cannot be read.
inline constexpr std::string_view kTableFault = "src/i18n/en.json illisible";

// The English of a French text while the language is English and the table holds it, else the text itself.
// The view points into the built-in table or into the argument.
std::string_view translate(std::string_view french);
std::string translate_owned(std::string_view french);
// Looks "context::text" up first, then the text alone.
std::string translate_in_context(std::string_view context, std::string_view text);

// A text that is either the caller's (borrowed) or a new string.
class CowText {
public:
    explicit CowText(std::string_view borrowed) : value_(borrowed) {}
    explicit CowText(std::string owned) : value_(std::move(owned)) {}
    std::string_view view() const {
        return std::visit([](const auto& v) { return std::string_view(v); }, value_);
    }
    bool is_owned() const { return std::holds_alternative<std::string>(value_); }
    std::string into_string() && {
        if (auto* s = std::get_if<std::string>(&value_)) return std::move(*s);
        return std::string(std::get<std::string_view>(value_));
    }

private:
    std::variant<std::string_view, std::string> value_;
};

// Gives "e-mail" a non-breaking hyphen in texts of several words.
CowText fix_typography(std::string_view text);

struct Placeholder {
    std::string_view name;
    std::string_view value;
};

// Replaces each "{name}" that has a pair by its value; values are never scanned again.
std::string fill_placeholders(std::string_view tmpl, std::span<const Placeholder> pairs);
inline std::string fill_placeholders(std::string_view tmpl, std::initializer_list<Placeholder> pairs) {
    return fill_placeholders(tmpl, std::span<const Placeholder>(pairs.begin(), pairs.size()));
}

// translate, then fix_typography, then fill_placeholders: the way every message is built.
std::string build_message(std::string_view french, std::initializer_list<Placeholder> pairs = {});

// Thousands grouped with U+202F in French and "," in English.
std::string group_digits(std::int64_t n);
// The same for an unsigned 64-bit count, up to its maximum.
std::string group_digits_unsigned(std::uint64_t n);

// The six send-date field names of a language: date, date in words, time, day, month, year.
std::span<const std::string_view> send_date_field_names(Language language);
// The six send-date field names in the interface language.
std::span<const std::string_view> list_send_date_fields();

}  // namespace plumet
