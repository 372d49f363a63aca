/*
 * Rewrites old bracketed fields in successive passes, each working on the text left by the one
 * before. Three pattern passes handle the URL-encoded, function and base64 forms: replace_matches
 * finds them and a callback looks up the captured name, giving nothing when it is unknown. Plain
 * fields follow as literal replacements built from the field map. A last pattern then collects the
 * special forms still present, so it has to run after all the replacements.
 */
#include "campaign/legacy/legacy_merge_fields.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>
#include <utility>

#include "common/pattern.h"
#include "common/text.h"

namespace plumet {
namespace {

// The single group is the field name, without the optional UTF8_ part: [%URLENCODE_Ville] and
// [%URLENCODE_UTF8_Ville] both capture "Ville". The excluded characters keep a match on one line
// and inside one pair of brackets.
const FixedPattern& url_pattern() {
    static const FixedPattern pattern(R"(\[%URLENCODE_(?:UTF8_)?([^\]\[\r\n/{};]{1,80})\])", 0);
    return pattern;
}

const FixedPattern& function_pattern() {
    static const FixedPattern pattern(R"(\[FUNCTION_([^\]\[\r\n/{};]{1,64})\])", 0);
    return pattern;
}

const FixedPattern& base64_pattern() {
    static const FixedPattern pattern(R"(\[\$([^\]\[\r\n/{};]{1,64})\$\])", 0);
    return pattern;
}

// Used for finding only, so it has no capturing group. It also covers the starred form and
// [__RecipientId], which have no pattern pass of their own; a plain [Nom] is not matched.
const FixedPattern& detector_pattern() {
    static const FixedPattern pattern(
        R"(\[(?:\*[^\]\[\r\n/{};]{1,64}\*|\$[^\]\[\r\n/{};]{1,64}\$|%URLENCODE[^\]\[\r\n/{};]{1,80}|FUNCTION_[^\]\[\r\n/{};]{1,64}|__RecipientId)\])",
        0);
    return pattern;
}

// The text with each match of the pattern, left to right and without overlap, replaced by what `replace`
// gives for its first group; a match for which it gives none stays as written.
std::string replace_matches(const FixedPattern& pattern, std::string_view text,
                            const std::function<std::optional<std::string>(std::string_view)>& replace) {
    MatchData data = match_data_for(pattern);
    // Without match data no search can run, and the text is returned unchanged.
    if (!data) return std::string(text);
    std::string out;
    const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    std::size_t copied = 0;
    PCRE2_SIZE offset = 0;
    while (offset < text.size()) {
        const int rc = pcre2_match(pattern.code(), subject, text.size(), offset, 0, data.get(), nullptr);
        // pcre2_match returns one more than the highest group set, so 2 means that the name was
        // captured. A lower value is no match or an error, and the rest of the text is then copied
        // as it is.
        if (rc < 2) break;
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
        if (auto with = replace(text.substr(ov[2], ov[3] - ov[2]))) {
            out.append(text.substr(copied, ov[0] - copied));
            out.append(*with);
            // `copied` moves only on a replacement, so a refused match goes out with the next
            // stretch copied. In "a[$Nom$]b" the match covers bytes 1 to 7: "a" and the new text
            // are appended, `copied` becomes 8, and "b" follows after the loop.
            copied = ov[1];
        }
        offset = ov[1];
    }
    out.append(text.substr(copied));
    return out;
}

std::optional<std::string> lookup_field(const LegacyNameMap& fields, std::string_view name) {
    for (const auto& [legacy, current] : fields)
        if (ascii_equal_ignoring_case(legacy, name)) return current;
    return std::nullopt;
}

bool starts_with_function(std::string_view name) {
    // The 9 is the length of "function_"; the URL pass cuts the same number of bytes to get the
    // bare function name.
    return name.size() >= 9 && ascii_equal_ignoring_case(name.substr(0, 9), "function_");
}

std::string placeholder(std::string_view prefix, std::string_view name) {
    std::string out = "{{";
    out.append(prefix);
    out.append(name);
    out.append("}}");
    return out;
}

}  // namespace

std::optional<std::string> lookup_legacy_function(const LegacyNameMap& functions, std::string_view name) {
    // The campaign's functions are searched before the built-in dates, so one named "date" takes
    // the place of DATE.
    for (const auto& [legacy, current] : functions)
        if (ascii_equal_ignoring_case(legacy, name)) return current;
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kSendDates{{
        {"DATE", "Date d'envoi"},
        {"TIME", "Heure d'envoi"},
        {"DAY", "Jour d'envoi"},
        {"MONTH", "Mois d'envoi"},
        {"YEAR", "Année d'envoi"},
    }};
    for (const auto& [legacy, current] : kSendDates)
        if (ascii_equal_ignoring_case(legacy, name)) return std::string(current);
    return std::nullopt;
}

LegacyMergeText convert_legacy_merge_fields(std::string_view text, const LegacyNameMap& fields,
                                            const LegacyNameMap& functions) {
    std::string out = replace_matches(url_pattern(), text, [&](std::string_view name) -> std::optional<std::string> {
        // A URL-encoded name may itself refer to a function: [%URLENCODE_FUNCTION_DATE] captures
        // "FUNCTION_DATE", looks up "DATE" and, unless the campaign defines its own, becomes
        // {{url:Date d'envoi}}.
        std::optional<std::string> current = starts_with_function(name)
                                                 ? lookup_legacy_function(functions, name.substr(9))
                                                 : lookup_field(fields, name);
        if (!current) return std::nullopt;
        return placeholder("url:", *current);
    });
    out = replace_matches(function_pattern(), out, [&](std::string_view name) -> std::optional<std::string> {
        std::optional<std::string> current = lookup_legacy_function(functions, name);
        if (!current) return std::nullopt;
        return placeholder("", *current);
    });
    out = replace_matches(base64_pattern(), out, [&](std::string_view name) -> std::optional<std::string> {
        // Only fields are looked up here; a function name in this form stays as written unless a
        // field has the same name.
        std::optional<std::string> current = lookup_field(fields, name);
        if (!current) return std::nullopt;
        return placeholder("base64:", *current);
    });

    std::vector<const std::pair<std::string, std::string>*> by_length;
    for (const auto& pair : fields) by_length.push_back(&pair);
    // Longer names go first because a name may contain brackets: with fields "Nom" and "Titre
    // [Nom]", replacing [Nom] first would break up [Titre [Nom]]. Names of equal length keep the
    // map's order.
    std::stable_sort(by_length.begin(), by_length.end(),
                     [](const auto* a, const auto* b) { return a->first.size() > b->first.size(); });
    for (const auto* pair : by_length) {
        const std::string with = placeholder("", pair->second);
        out = replace_every(out, "[" + pair->first + "]", with);
        // The form found inside encoded links. Only the brackets and spaces are encoded, so "Code
        // postal" is searched as %5BCode%20postal%5D.
        out = replace_every(out, "%5B" + replace_every(pair->first, " ", "%20") + "%5D", with);
    }

    LegacyMergeText result;
    const FixedPattern& detector = detector_pattern();
    if (MatchData data = match_data_for(detector)) {
        const auto* subject = reinterpret_cast<PCRE2_SPTR>(out.data());
        for (PCRE2_SIZE offset = 0; offset < out.size();) {
            const int rc = pcre2_match(detector.code(), subject, out.size(), offset, 0, data.get(), nullptr);
            if (rc < 1) break;
            const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
            result.unconverted.emplace_back(out.substr(ov[0], ov[1] - ov[0]));
            offset = ov[1];
        }
    }
    // std::unique removes only neighbouring duplicates, so the list must be sorted first.
    std::sort(result.unconverted.begin(), result.unconverted.end());
    result.unconverted.erase(std::unique(result.unconverted.begin(), result.unconverted.end()),
                             result.unconverted.end());
    result.text = std::move(out);
    return result;
}

}  // namespace plumet
