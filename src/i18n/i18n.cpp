/*
 * Holds one process-wide language and turns French source texts into the messages shown in it. In
 * French, a text passes through untouched; in English, it is looked up in a JSON table linked into
 * the program and parsed on the first lookup. build_message chains the steps: translation,
 * typography, then placeholders, so table entries must keep the French placeholder names. Digit
 * grouping and send-date names read the same language setting.
 */
#include "i18n/i18n.h"

#include "common/text.h"

#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>

// The two symbols bound the embedded JSON; its length is their difference, so no terminating zero
// is relied on.
extern "C" const char plumet_en_json[];
extern "C" const char plumet_en_json_end[];

namespace plumet {
namespace {

// Relaxed access suffices because no other data is published through this value.
std::atomic<Language> g_language{Language::French};

constexpr std::array<std::string_view, 6> kDateFieldsFr = {
    "Date d'envoi", "Date d'envoi en lettres", "Heure d'envoi", "Jour d'envoi", "Mois d'envoi", "Année d'envoi"};
constexpr std::array<std::string_view, 6> kDateFieldsEn = {"Send date", "Send date in words", "Send time",
                                                           "Send day",  "Send month",         "Send year"};

struct BuiltInTable {
    EnglishTable table;
    bool ok = false;
};

// The parse runs once, even when threads race here. A failed parse is not retried: ok stays false
// for the rest of the process. The table is not changed afterwards, so views into it stay valid.
const BuiltInTable& built_in_table() {
    static std::once_flag once;
    static BuiltInTable built;
    std::call_once(once, [] {
        auto parsed = load_english_table(
            std::string_view(plumet_en_json, static_cast<std::size_t>(plumet_en_json_end - plumet_en_json)));
        if (parsed) {
            built.table = std::move(*parsed);
            built.ok = true;
        }
    });
    return built;
}

// Looks a key up in the built-in table; the fault text when the table cannot be read.
const std::string* lookup(std::string_view key, bool& fault) {
    const BuiltInTable& t = built_in_table();
    // The flag separates an unreadable table from a missing key, since both return null.
    if (!t.ok) {
        fault = true;
        return nullptr;
    }
    auto it = t.table.find(key);
    return it == t.table.end() ? nullptr : &it->second;
}

// The search resumes after the inserted text, so a replacement is not scanned again. `from` must
// not be empty, or the loop would not end.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
    for (std::size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
        s.replace(pos, from.size(), to);
}

}  // namespace

Language interface_language() noexcept { return g_language.load(std::memory_order_relaxed); }

void set_interface_language(Language language) noexcept { g_language.store(language, std::memory_order_relaxed); }

bool is_english_locale(std::string_view locale) {
    const std::string s = ascii_lower(trim_white_space(locale));
    if (s == "en") return true;
    // "en_US.UTF-8" passes, while "eng" fails on its third character and so selects French.
    return s.size() > 2 && s.starts_with("en") && (s[2] == '-' || s[2] == '_');
}

Language set_language_from_locale(std::string_view locale) {
    const Language language = is_english_locale(locale) ? Language::English : Language::French;
    set_interface_language(language);
    return language;
}

std::expected<EnglishTable, std::string> load_english_table(std::string_view json_text) {
    nlohmann::json doc = nlohmann::json::parse(json_text, nullptr, /*allow_exceptions=*/false);
    // With exceptions off, a syntax error yields a discarded value, which is not an object either,
    // so this one test covers both cases.
    if (!doc.is_object()) return std::unexpected(std::string(kTableFault));
    EnglishTable table;
    table.reserve(doc.size());
    for (auto& [key, value] : doc.items()) {
        if (!value.is_string()) return std::unexpected(std::string(kTableFault));
        table.emplace(key, value.get<std::string>());
    }
    return table;
}

std::string_view translate(std::string_view french) {
    if (!english_active()) return french;
    bool fault = false;
    if (const std::string* english = lookup(french, fault)) return *english;
    return fault ? kTableFault : french;
}

std::string translate_owned(std::string_view french) { return std::string(translate(french)); }

std::string translate_in_context(std::string_view context, std::string_view text) {
    if (!english_active()) return std::string(text);
    std::string key;
    key.reserve(context.size() + 2 + text.size());
    // Context "menu" and text "Fermer" give the key "menu::Fermer".
    key.append(context).append("::").append(text);
    bool fault = false;
    if (const std::string* english = lookup(key, fault)) return *english;
    if (fault) return std::string(kTableFault);
    return translate_owned(text);
}

CowText fix_typography(std::string_view text) {
    // A text without a space, such as a lone "e-mail", stays as it is. Borrowed results need the
    // caller's text to outlive them.
    if (text.find(' ') == std::string_view::npos) return CowText(text);
    if (text.find("e-mail") == std::string_view::npos && text.find("E-mail") == std::string_view::npos)
        return CowText(text);
    std::string out(text);
    replace_all(out, "e-mail", "e\u2011mail");
    replace_all(out, "E-mail", "E\u2011mail");
    return CowText(std::move(out));
}

std::string fill_placeholders(std::string_view tmpl, std::span<const Placeholder> pairs) {
    std::string out;
    out.reserve(tmpl.size() + 16);
    std::size_t pos = 0;
    while (pos < tmpl.size()) {
        const std::size_t open = tmpl.find('{', pos);
        if (open == std::string_view::npos) {
            out.append(tmpl.substr(pos));
            break;
        }
        out.append(tmpl.substr(pos, open - pos));
        const std::size_t close = tmpl.find('}', open + 1);
        if (close != std::string_view::npos) {
            const std::string_view name = tmpl.substr(open + 1, close - open - 1);
            const Placeholder* found = nullptr;
            for (const Placeholder& p : pairs) {
                if (p.name == name) {
                    found = &p;
                    break;
                }
            }
            if (found) {
                out.append(found->value);
                pos = close + 1;
                continue;
            }
        }
        // No pair matched, so only the brace is copied and scanning resumes just after it. In "{a
        // {name}" the first try reads the name "a {name"; the second still finds "name".
        out.push_back('{');
        pos = open + 1;
    }
    return out;
}

std::string build_message(std::string_view french, std::initializer_list<Placeholder> pairs) {
    CowText typed = fix_typography(translate(french));
    // Without pairs, braces stay in the text unchanged.
    if (pairs.size() == 0) return std::move(typed).into_string();
    return fill_placeholders(typed.view(), pairs);
}

namespace {

std::string grouped(bool negative, std::uint64_t magnitude) {
    // Twenty digits hold the largest 64-bit value. They are stored last digit first.
    char digits[20];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    const std::string_view separator = english_active() ? std::string_view(",") : std::string_view("\u202F");
    std::string out;
    // Room for six separators of up to three UTF-8 bytes each, plus the sign.
    out.reserve(static_cast<std::size_t>(count) + 6 * 3 + 1);
    if (negative) out.push_back('-');
    for (int i = count - 1; i >= 0; --i) {
        out.push_back(digits[i]);
        // i counts the digits still to come: 1234567 gets separators at i = 6 and i = 3, giving
        // 1,234,567 in English.
        if (i > 0 && i % 3 == 0) out.append(separator);
    }
    return out;
}

}  // namespace

std::string group_digits(std::int64_t n) {
    // The magnitude as unsigned, so that the most negative value keeps its 19 digits.
    return grouped(n < 0, n < 0 ? ~static_cast<std::uint64_t>(n) + 1 : static_cast<std::uint64_t>(n));
}

std::string group_digits_unsigned(std::uint64_t n) { return grouped(false, n); }

// Both arrays keep the same order, so an index means the same field in either language.
std::span<const std::string_view> send_date_field_names(Language language) {
    return language == Language::English ? std::span<const std::string_view>(kDateFieldsEn)
                                         : std::span<const std::string_view>(kDateFieldsFr);
}

std::span<const std::string_view> list_send_date_fields() { return send_date_field_names(interface_language()); }

}  // namespace plumet
