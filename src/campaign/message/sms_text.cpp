/*
 * Measures a text as SMS and rewrites it for the GSM alphabet. One classification, read from a
 * table built at compile time or from a switch for the few characters beyond it, decides how each
 * code point is counted, replaced or dropped, so measuring and rewriting agree. The analysis walks
 * the text once to total septets and UTF-16 units and to collect the characters outside the
 * alphabet, then picks the encoding and cuts the text into parts with that encoding's limits. No
 * mutable state is shared between calls.
 */
#include "campaign/message/sms_text.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "common/text.h"

namespace plumet {
namespace {

// None comes first and is the default of GsmEntry, so a table slot that no list fills marks a
// character that substitution drops.
enum class GsmClass : unsigned char { None, Basic, Extension, Substituted };

struct GsmEntry {
    GsmClass cls = GsmClass::None;
    char substitute = 0;
};

// Every character of the three tables lies below this bound except the few handled in classify().
constexpr char32_t kTableEnd = 0x180;

// The three lists share no character, which tables_consistent() proves, so the order of the loops
// does not matter. Entries at or above the bound are skipped here and need a case in classify().
constexpr std::array<GsmEntry, kTableEnd> build_table() {
    std::array<GsmEntry, kTableEnd> t{};
    for (char32_t c : GSM_BASIC_CHARS)
        if (c < kTableEnd) t[c] = {GsmClass::Basic, 0};
    for (char32_t c : GSM_EXTENSION_CHARS)
        if (c < kTableEnd) t[c] = {GsmClass::Extension, 0};
    for (const auto& s : GSM_SUBSTITUTES)
        if (s.character < kTableEnd) t[s.character] = {GsmClass::Substituted, s.substitute};
    return t;
}

constexpr std::array<GsmEntry, kTableEnd> kTable = build_table();

// A listed character above the bound that has no case here comes back as None, and the
// static_assert below then stops the build.
constexpr GsmEntry classify(char32_t c) {
    if (c < kTableEnd) return kTable[c];
    switch (c) {
        case U'\u0393': case U'\u0394': case U'\u0398': case U'\u039B': case U'\u039E':
        case U'\u03A0': case U'\u03A3': case U'\u03A6': case U'\u03A8': case U'\u03A9':
            return {GsmClass::Basic, 0};
        case U'\u20AC': return {GsmClass::Extension, 0};
        case U'\u0192': return {GsmClass::Substituted, 'f'};
        case U'\u2018': case U'\u2019': return {GsmClass::Substituted, '\''};
        case U'\u201A': return {GsmClass::Substituted, ','};
        case U'\u201C': case U'\u201D': return {GsmClass::Substituted, '"'};
        case U'\u2039': return {GsmClass::Substituted, '<'};
        case U'\u203A': return {GsmClass::Substituted, '>'};
        default: return {};
    }
}

// The tables hold what they should: sizes, no character twice, and classify() agreeing with every entry.
constexpr bool tables_consistent() {
    // One slot for each entry of the three lists, 188 in all. A list that grows must change this
    // sum too: writing past the end is no constant expression, so the build fails.
    std::array<char32_t, 128 + 9 + 51> all{};
    std::size_t n = 0;
    for (char32_t c : GSM_BASIC_CHARS) {
        if (classify(c).cls != GsmClass::Basic) return false;
        all[n++] = c;
    }
    for (char32_t c : GSM_EXTENSION_CHARS) {
        if (classify(c).cls != GsmClass::Extension) return false;
        all[n++] = c;
    }
    for (const auto& s : GSM_SUBSTITUTES) {
        const GsmEntry e = classify(s.character);
        if (e.cls != GsmClass::Substituted || e.substitute != s.substitute) return false;
        // A substitute must itself be basic: septets_of() counts a substituted character as one
        // septet, and substitute_gsm() writes the substitute without classifying it again.
        if (classify(static_cast<unsigned char>(s.substitute)).cls != GsmClass::Basic) return false;
        all[n++] = s.character;
    }
    // Sorting brings equal characters together, so comparing neighbours finds a duplicate within
    // one list or across two.
    std::sort(all.begin(), all.end());
    return std::adjacent_find(all.begin(), all.end()) == all.end();
}
static_assert(tables_consistent());

// Substituted weighs as much as the basic character that replaces it, and None weighs nothing
// because it is dropped. The sum over a text is therefore the septet length of what
// substitute_gsm() would write.
int septets_of(GsmClass cls) { return cls == GsmClass::Extension ? 2 : cls == GsmClass::None ? 0 : 1; }

// Beyond U+FFFF, UTF-16 needs a surrogate pair, so U+1F600 counts 2.
int utf16_units(char32_t c) { return c > 0xFFFF ? 2 : 1; }

struct Measure {
    std::uint32_t parts = 0;
    std::uint32_t last_part = 0;
};

// Cuts a text of the given total length into parts of at most per_part, never splitting a character.
template <typename Weight>
Measure measure(std::string_view text, std::uint32_t total, std::uint32_t per_sms, std::uint32_t per_part,
                Weight weight) {
    if (total == 0) return {};
    // The total must be the sum of the weights of the whole text. Up to per_sms the text travels
    // as one message; past it every part, the first included, has only per_part: 161 basic
    // characters give parts of 153 and 8.
    if (total <= per_sms) return {1, total};
    Measure m{1, 0};
    for (std::size_t i = 0; i < text.size();) {
        const auto w = static_cast<std::uint32_t>(weight(next_code_point(text, i)));
        if (w == 0) continue;
        // A character too wide for the room left moves whole to the next part. With 152 septets
        // used out of 153, a euro sign of 2 opens a new part and leaves one septet empty, so
        // dividing the total by per_part could give too few parts.
        if (m.last_part + w <= per_part) {
            m.last_part += w;
        } else {
            ++m.parts;
            m.last_part = w;
        }
    }
    return m;
}

std::string utf8_of(char32_t c) {
    std::string s;
    append_utf8(c, s);
    return s;
}

}  // namespace

SmsEncoding parse_sms_encoding(std::string_view name) {
    if (name == "gsm") return SmsEncoding::Gsm;
    if (name == "unicode") return SmsEncoding::Unicode;
    return SmsEncoding::Auto;
}

std::string normalize_line_endings(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out.push_back('\n');
            // Skipping the LF of a pair makes CR LF one line break; a CR LF followed by a lone CR
            // gives two.
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::optional<char32_t> gsm_substitute(char32_t c) {
    const GsmEntry e = classify(c);
    if (e.cls != GsmClass::Substituted) return std::nullopt;
    return static_cast<char32_t>(e.substitute);
}

int gsm_septets(char32_t c) { return septets_of(classify(c).cls); }

std::string substitute_gsm(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        const char32_t c = next_code_point(text, i);
        const GsmEntry e = classify(c);
        if (e.cls == GsmClass::Basic || e.cls == GsmClass::Extension) {
            // Copies the source bytes of the character, so one that takes several bytes in UTF-8
            // stays intact.
            out.append(text.substr(start, i - start));
        } else if (e.cls == GsmClass::Substituted) {
            out.push_back(e.substitute);
        }
    }
    return out;
}

SmsStats analyze_sms(std::string_view text, SmsEncoding asked) {
    SmsStats st;
    // Both totals are kept, because the encoding is settled only once the whole text has been
    // seen.
    std::uint32_t septets = 0;
    std::uint32_t units = 0;
    for (std::size_t i = 0; i < text.size();) {
        const char32_t c = next_code_point(text, i);
        units += static_cast<std::uint32_t>(utf16_units(c));
        const GsmEntry e = classify(c);
        septets += static_cast<std::uint32_t>(septets_of(e.cls));
        if (e.cls == GsmClass::Substituted) {
            std::string ch = utf8_of(c);
            // The search is linear, but the list cannot outgrow the 51 entries of GSM_SUBSTITUTES.
            if (std::none_of(st.substitutions.begin(), st.substitutions.end(),
                             [&](const auto& pair) { return pair.first == ch; }))
                st.substitutions.emplace_back(std::move(ch), std::string(1, e.substitute));
        } else if (e.cls == GsmClass::None) {
            std::string ch = utf8_of(c);
            if (std::find(st.non_gsm.begin(), st.non_gsm.end(), ch) == st.non_gsm.end())
                st.non_gsm.push_back(std::move(ch));
        }
    }

    const bool outside_gsm = !st.substitutions.empty() || !st.non_gsm.empty();
    // Asking for GSM holds even when characters will be replaced or dropped. Auto takes GSM only
    // if nothing would change, so a single curly quote is enough to have the text measured in
    // unicode.
    const bool gsm = asked == SmsEncoding::Gsm || (asked == SmsEncoding::Auto && !outside_gsm);
    const auto septet_weight = [](char32_t c) { return gsm_septets(c); };
    Measure m;
    if (gsm) {
        st.encoding = "gsm";
        st.per_sms = 160;
        st.per_part = 153;
        st.chars = septets;
        m = measure(text, septets, st.per_sms, st.per_part, septet_weight);
    } else {
        st.encoding = "unicode";
        st.per_sms = 70;
        st.per_part = 67;
        st.chars = units;
        m = measure(text, units, st.per_sms, st.per_part, utf16_units);
        // Lets the caller compare costs: 99 basic characters and one U+2019 make 2 parts in
        // unicode but 1 in GSM after substitution.
        if (asked == SmsEncoding::Auto) st.gsm_parts = measure(text, septets, 160, 153, septet_weight).parts;
    }
    st.parts = m.parts;
    st.last_part = m.last_part;
    // An empty text has 0 parts and so keeps the full room of a single SMS. For 161 basic
    // characters the last part holds 8 and 153 - 8 = 145 remain.
    const std::uint32_t room = st.parts >= 2 ? st.per_part : st.per_sms;
    st.remaining = room > st.last_part ? room - st.last_part : 0;
    st.recommend_auto = asked == SmsEncoding::Gsm && outside_gsm;
    return st;
}

nlohmann::json serialize_sms_stats(const SmsStats& stats) {
    nlohmann::json substitutions = nlohmann::json::array();
    for (const auto& [character, substitute] : stats.substitutions)
        substitutions.push_back(nlohmann::json::array({character, substitute}));
    // Each inner list is a pair that begins with a string, which makes nlohmann::json build an
    // object and not an array.
    return {
        {"encoding", stats.encoding},
        {"chars", stats.chars},
        {"parts", stats.parts},
        {"perSms", stats.per_sms},
        {"perPart", stats.per_part},
        {"substitutions", std::move(substitutions)},
        {"nonGsm", stats.non_gsm},
        {"recommendAuto", stats.recommend_auto},
        {"remaining", stats.remaining},
        {"lastPart", stats.last_part},
        {"gsmParts", stats.gsm_parts ? nlohmann::json(*stats.gsm_parts) : nlohmann::json(nullptr)},
    };
}

}  // namespace plumet
