/*
 * Checks how a text is measured as SMS, and how it is fitted to the GSM alphabet. analyze_sms
 * picks or obeys an encoding, counts the text in that encoding's units and cuts it into parts;
 * substitute_gsm produces the text that a GSM sending would carry. The two must agree, so several
 * tests run both on the same input. The remaining tests cover the steps around the measure: line
 * endings made uniform beforehand, the encoding read from its name, and the result written as
 * JSON.
 */
#include "campaign/message/sms_text.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/text.h"

namespace plumet {
namespace {

std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// append_utf8 adds to the end of its second argument, so the string starts empty.
std::string utf8(char32_t c) {
    std::string s;
    append_utf8(c, s);
    return s;
}

const std::string kZhe = "\u0436";          // Cyrillic zhe: outside GSM, one UTF-16 unit
const std::string kEmoji = "\U0001F600";    // a surrogate pair: two UTF-16 units

// One row of the measuring table. Lengths are in units of the resulting encoding: septets for GSM,
// UTF-16 units for Unicode. last_part is what the last part holds and remaining what it can still
// take. gsm_parts has a value when Auto ended in Unicode, and tells how many parts the text would
// need in GSM.
struct Measured {
    std::string name;
    std::string text;
    SmsEncoding asked;
    std::string encoding;
    std::uint32_t chars, parts, last_part, remaining;
    std::optional<std::uint32_t> gsm_parts;
};

TEST(AnalyzeSms, LengthPartsAndRoom) {
    const auto A = SmsEncoding::Auto, G = SmsEncoding::Gsm, U = SmsEncoding::Unicode;
    // A text that fits one SMS may fill 160 septets or 70 units; beyond that each part holds 153
    // or 67. So 161 letters make 153 + 8, with 145 left. A character of two units is not split: of
    // 81 euro signs, 76 take 152 septets of the first part, whose last septet stays empty, and the
    // other 5 take 10 in the second. With 200 letters and one "â", Unicode needs 3 full parts of
    // 67 where GSM would need 2.
    const std::vector<Measured> cases = {
        {"empty auto", "", A, "gsm", 0, 0, 0, 160, std::nullopt},
        {"empty unicode", "", U, "unicode", 0, 0, 0, 70, std::nullopt},
        {"empty gsm", "", G, "gsm", 0, 0, 0, 160, std::nullopt},
        {"one septet", "a", A, "gsm", 1, 1, 1, 159, std::nullopt},
        {"160 fill one SMS", repeat("a", 160), A, "gsm", 160, 1, 160, 0, std::nullopt},
        {"161 need two", repeat("a", 161), A, "gsm", 161, 2, 8, 145, std::nullopt},
        {"two full parts", repeat("a", 306), A, "gsm", 306, 2, 153, 0, std::nullopt},
        {"third part", repeat("a", 307), A, "gsm", 307, 3, 1, 152, std::nullopt},
        {"brackets count two each", "[x]", A, "gsm", 5, 1, 5, 155, std::nullopt},
        {"80 euro signs fill one SMS", repeat("\u20AC", 80), A, "gsm", 160, 1, 160, 0, std::nullopt},
        {"81 euro signs: 76 per part", repeat("\u20AC", 81), A, "gsm", 162, 2, 10, 143, std::nullopt},
        {"euro sign never split", repeat("a", 152) + "\u20AC" + repeat("a", 10), A, "gsm", 164, 2, 12, 141,
         std::nullopt},
        {"70 units fill one Unicode SMS", repeat(kZhe, 70), A, "unicode", 70, 1, 70, 0, 0},
        {"71 units need two", repeat(kZhe, 71), A, "unicode", 71, 2, 4, 63, 0},
        {"two full Unicode parts", repeat(kZhe, 134), A, "unicode", 134, 2, 67, 0, 0},
        {"third Unicode part", repeat(kZhe, 135), A, "unicode", 135, 3, 1, 66, 0},
        {"surrogate pair never split", repeat(kZhe, 66) + kEmoji + repeat(kZhe, 3), A, "unicode", 71, 2, 5, 62, 0},
        {"emoji counts two units", kEmoji, U, "unicode", 2, 1, 2, 68, std::nullopt},
        {"emoji only: nothing left in GSM", repeat(kEmoji, 3), A, "unicode", 6, 1, 6, 64, 0},
        {"one outside character switches all", repeat("a", 100) + "\u0153", A, "unicode", 101, 2, 34, 33, 1},
        {"GSM would need two parts", repeat("a", 200) + "\u00E2", A, "unicode", 201, 3, 67, 0, 2},
        {"unicode asked for a GSM text", "abc", U, "unicode", 3, 1, 3, 67, std::nullopt},
        {"gsm asked: no substitute counts 0", "\u0153", G, "gsm", 0, 0, 0, 160, std::nullopt},
        {"gsm asked: substitute counts 1", "a\u0153\u00E2", G, "gsm", 2, 1, 2, 158, std::nullopt},
        {"gsm asked: dropped characters take no room", repeat("a", 153) + repeat("\u0153", 5) + repeat("b", 8), G,
         "gsm", 161, 2, 8, 145, std::nullopt},
        {"CR LF is two septets", "a\r\nb", A, "gsm", 4, 1, 4, 156, std::nullopt},
        {"ill-formed byte is outside GSM", "a\xFF", A, "unicode", 2, 1, 2, 68, 1},
    };
    for (const auto& c : cases) {
        const SmsStats st = analyze_sms(c.text, c.asked);
        // Names the row in each failure message below it.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(st.encoding, c.encoding);
        EXPECT_EQ(st.chars, c.chars);
        EXPECT_EQ(st.parts, c.parts);
        EXPECT_EQ(st.last_part, c.last_part);
        EXPECT_EQ(st.remaining, c.remaining);
        EXPECT_EQ(st.gsm_parts, c.gsm_parts);
        // The two limits follow the resulting encoding, even for an empty text or one that fits a
        // single SMS.
        EXPECT_EQ(st.per_sms, c.encoding == "gsm" ? 160u : 70u);
        EXPECT_EQ(st.per_part, c.encoding == "gsm" ? 153u : 67u);
    }
}

TEST(AnalyzeSms, EveryExtensionCharacterCountsTwo) {
    for (char32_t c : GSM_EXTENSION_CHARS) {
        const std::string s = utf8(c);
        SCOPED_TRACE(s);
        EXPECT_EQ(gsm_septets(c), 2);
        // The leading letter shows that the two septets are added to the count: 1 + 2 = 3.
        const SmsStats st = analyze_sms("a" + s, SmsEncoding::Auto);
        EXPECT_EQ(st.encoding, "gsm");
        EXPECT_EQ(st.chars, 3u);
        EXPECT_TRUE(st.substitutions.empty());
        EXPECT_TRUE(st.non_gsm.empty());
        EXPECT_EQ(substitute_gsm(s), s);
    }
    EXPECT_EQ(gsm_septets(U'\f'), 0);  // the extension table's form feed is not offered
}

TEST(AnalyzeSms, SubstitutionsAndOutsideCharacters) {
    const SmsStats auto_hat = analyze_sms("\u00E2", SmsEncoding::Auto);
    // Auto does not replace characters by itself: "â" has a substitute, yet the text goes to
    // Unicode unchanged. gsm_parts counts the text as it would be after substitution.
    EXPECT_EQ(auto_hat.encoding, "unicode");
    EXPECT_EQ(auto_hat.chars, 1u);
    EXPECT_EQ(auto_hat.parts, 1u);
    EXPECT_EQ(auto_hat.gsm_parts, 1u);
    EXPECT_FALSE(auto_hat.recommend_auto);
    EXPECT_EQ(auto_hat.substitutions, (std::vector<std::pair<std::string, std::string>>{{"\u00E2", "a"}}));

    const SmsStats gsm_hat = analyze_sms("\u00E2", SmsEncoding::Gsm);
    EXPECT_EQ(gsm_hat.encoding, "gsm");
    EXPECT_EQ(gsm_hat.chars, 1u);
    // Set here because GSM was asked for and would alter the text. The plain French text at the
    // end of this test, which GSM carries unchanged, leaves it false.
    EXPECT_TRUE(gsm_hat.recommend_auto);
    EXPECT_EQ(gsm_hat.substitutions, auto_hat.substitutions);  // filled whatever the alphabet

    // One pair or entry per distinct character, in order of first appearance.
    const SmsStats mixed = analyze_sms("\u00F4t\u00EA \u00F4\u0153\t\u00EA\u0153\u00AB", SmsEncoding::Unicode);
    EXPECT_EQ(mixed.substitutions,
              (std::vector<std::pair<std::string, std::string>>{{"\u00F4", "o"}, {"\u00EA", "e"}}));
    // Characters without a substitute are listed here and the others as pairs above, so no
    // character is in both lists. Both are filled although Unicode was asked for.
    EXPECT_EQ(mixed.non_gsm, (std::vector<std::string>{"\u0153", "\t", "\u00AB"}));
    EXPECT_FALSE(mixed.recommend_auto);  // only when gsm was asked for

    const SmsStats tab = analyze_sms("a\tb", SmsEncoding::Auto);
    EXPECT_EQ(tab.encoding, "unicode");
    EXPECT_EQ(tab.non_gsm, std::vector<std::string>{"\t"});

    const SmsStats plain = analyze_sms("Bonjour \u00E9t\u00E9 \u00E7a", SmsEncoding::Gsm);
    EXPECT_FALSE(plain.recommend_auto);
    EXPECT_TRUE(plain.substitutions.empty());
}

// A row of the alphabet table. septets is counted after substitution, so "ê" counts 1 as "e" does;
// 0 means that the character has no form in GSM and is dropped.
struct FrenchChar {
    std::string name;
    char32_t c;
    int septets;
    std::optional<char32_t> substitute;
    std::string as_gsm;  // what substitute_gsm makes of it
};

TEST(GsmAlphabet, FrenchCharacters) {
    // Three groups: characters GSM has, characters replaced by a close one, and characters with
    // neither, which vanish.
    const std::vector<FrenchChar> cases = {
        {"e acute", U'\u00E9', 1, std::nullopt, "\u00E9"},
        {"e grave", U'\u00E8', 1, std::nullopt, "\u00E8"},
        {"a grave", U'\u00E0', 1, std::nullopt, "\u00E0"},
        {"u grave", U'\u00F9', 1, std::nullopt, "\u00F9"},
        {"c cedilla", U'\u00E7', 1, std::nullopt, "\u00E7"},
        {"C cedilla", U'\u00C7', 1, std::nullopt, "\u00C7"},
        {"E acute", U'\u00C9', 1, std::nullopt, "\u00C9"},
        {"e circumflex", U'\u00EA', 1, U'e', "e"},
        {"a circumflex", U'\u00E2', 1, U'a', "a"},
        {"i circumflex", U'\u00EE', 1, U'i', "i"},
        {"o circumflex", U'\u00F4', 1, U'o', "o"},
        {"u circumflex", U'\u00FB', 1, U'u', "u"},
        {"e diaeresis", U'\u00EB', 1, U'e', "e"},
        {"i diaeresis", U'\u00EF', 1, U'i', "i"},
        {"y diaeresis", U'\u00FF', 1, U'y', "y"},
        {"E circumflex", U'\u00CA', 1, U'E', "E"},
        {"E grave", U'\u00C8', 1, U'E', "E"},
        {"A grave", U'\u00C0', 1, U'A', "A"},
        {"Y diaeresis", U'\u0178', 1, U'Y', "Y"},
        {"curly apostrophe", U'\u2019', 1, U'\'', "'"},
        {"opening curly quote", U'\u2018', 1, U'\'', "'"},
        {"curly double quotes", U'\u201C', 1, U'"', "\""},
        {"oe ligature", U'\u0153', 0, std::nullopt, ""},
        {"OE ligature", U'\u0152', 0, std::nullopt, ""},
        {"opening guillemet", U'\u00AB', 0, std::nullopt, ""},
        {"closing guillemet", U'\u00BB', 0, std::nullopt, ""},
        {"no-break space", U'\u00A0', 0, std::nullopt, ""},
        {"narrow no-break space", U'\u202F', 0, std::nullopt, ""},
        {"en dash", U'\u2013', 0, std::nullopt, ""},
        {"ellipsis", U'\u2026', 0, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(gsm_septets(c.c), c.septets);
        EXPECT_EQ(gsm_substitute(c.c), c.substitute);
        EXPECT_EQ(substitute_gsm(utf8(c.c)), c.as_gsm);
        const SmsStats st = analyze_sms(utf8(c.c), SmsEncoding::Auto);
        // The septet count alone cannot tell: "é" and "ê" both give 1, but "ê" gets there through
        // its substitute and still sends Auto to Unicode.
        const bool in_gsm = c.septets == 1 && !c.substitute;
        EXPECT_EQ(st.encoding, in_gsm ? "gsm" : "unicode");
        EXPECT_EQ(st.substitutions.size(), c.substitute ? 1u : 0u);
        EXPECT_EQ(st.non_gsm.size(), c.septets == 0 ? 1u : 0u);
    }
}

TEST(GsmAlphabet, SubstituteGsmKeepsOnlyGsmCharacters) {
    const std::string text =
        "C\u00F4te d\u2019Ivoire \u00AB\u00A0\u00E9t\u00E9\u00A0\u00BB \u0153uvre\t\u20AC [ok] \U0001F600\xFF";
    // The no-break spaces inside the guillemets are dropped, not turned into spaces, as are the
    // tab, the emoji and the ill-formed byte. The ordinary spaces stay, hence the one at the end.
    const std::string gsm = substitute_gsm(text);
    EXPECT_EQ(gsm, "Cote d'Ivoire \u00E9t\u00E9 uvre\u20AC [ok] ");
    const SmsStats st = analyze_sms(gsm, SmsEncoding::Auto);
    EXPECT_EQ(st.encoding, "gsm");
    EXPECT_TRUE(st.substitutions.empty());
    EXPECT_TRUE(st.non_gsm.empty());
    // Ties the two functions together: the length announced for a GSM sending is that of the text
    // substitute_gsm gives.
    EXPECT_EQ(st.chars, analyze_sms(text, SmsEncoding::Gsm).chars);  // same septets as measured in gsm
}

TEST(LineEndings, UnixEndings) {
    // CR LF counts as one ending, a CR or LF alone as one each. So "\r\r\n" is a lone CR and then
    // a pair, and "\n\r", in the wrong order, is two endings.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},           {"a\r\nb", "a\nb"}, {"a\rb", "a\nb"},       {"\r\r\n", "\n\n"},
        {"\n\r", "\n\n"},   {"a\n", "a\n"},     {"\r\n\r\n", "\n\n"},   {"x\r", "x\n"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(normalize_line_endings(in), out);
    // The conversion changes the measure: the same text counts 4 septets with its CR LF and 3
    // after it.
    EXPECT_EQ(analyze_sms(normalize_line_endings("a\r\nb"), SmsEncoding::Auto).chars, 3u);
}

TEST(SmsEncodingName, ExactNamesOnly) {
    EXPECT_EQ(parse_sms_encoding("gsm"), SmsEncoding::Gsm);
    EXPECT_EQ(parse_sms_encoding("unicode"), SmsEncoding::Unicode);
    // Anything but the two exact names falls back to Auto: another case, a leading space and the
    // empty string included.
    for (std::string_view other : {"auto", "GSM", "Unicode", "", " gsm", "utf8"})
        EXPECT_EQ(parse_sms_encoding(other), SmsEncoding::Auto) << other;
}

TEST(SerializeSmsStats, JsonForm) {
    // Each substitution becomes an array of two strings. gsmParts is 1 because "â" would count as
    // "a" and the ligature would be dropped.
    EXPECT_EQ(serialize_sms_stats(analyze_sms("\u00E2\u0153", SmsEncoding::Auto)), nlohmann::json::parse(R"({
        "encoding": "unicode", "chars": 2, "parts": 1, "perSms": 70, "perPart": 67,
        "substitutions": [["\u00e2", "a"]], "nonGsm": ["\u0153"], "recommendAuto": false,
        "remaining": 68, "lastPart": 2, "gsmParts": 1})"));
    // Without a GSM comparison, gsmParts is written as null and not left out.
    EXPECT_EQ(serialize_sms_stats(analyze_sms(repeat("a", 161), SmsEncoding::Gsm)), nlohmann::json::parse(R"({
        "encoding": "gsm", "chars": 161, "parts": 2, "perSms": 160, "perPart": 153,
        "substitutions": [], "nonGsm": [], "recommendAuto": false,
        "remaining": 145, "lastPart": 8, "gsmParts": null})"));
}

}  // namespace
}  // namespace plumet
