/*
 * Tests the text helpers, mostly with tables of inputs and expected outputs: comparison keys,
 * cutting by characters, percent-encoding, blanking, joining, UTF-8 checks and ASCII case. The
 * inputs lean on the edges: empty strings, NUL bytes, ill-formed UTF-8 and characters of several
 * bytes. Strings that contain a NUL are built with an explicit length, since a plain literal would
 * end at it.
 */
#include "common/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plumet {
namespace {

struct Pair {
    std::string in, out;
};

// The key is the text in lower case without accents, each run of other characters made one "_",
// and none left at either end. In "Łódź" only ó and d count as letters, the two outer characters
// become separators, and the key is "od". When no letter or digit remains, the folded text is
// returned, so that "★" and "----" still have different keys.
TEST(FoldAccents, ComparisonKeys) {
    const std::vector<Pair> cases = {
        {"", ""},
        {" \t \t", ""},
        {"Nom", "nom"},
        {"NOM\t", "nom"},
        {"  Prénom ", "prenom"},
        {"prenom", "prenom"},
        {"PRÉNOM", "prenom"},
        {"Date d'envoi", "date_d_envoi"},
        {"N° de téléphone", "n_de_telephone"},
        {"Œuvre", "oeuvre"},
        {"œuf", "oeuf"},
        {"Straße", "strasse"},
        {"E-mail", "e_mail"},
        {"EMAIL", "email"},
        {"(Nom)", "nom"},
        {"a  -  b", "a_b"},
        {"__a__b__", "a_b"},
        {"Łódź", "od"},
        {"ÀÁÂÃÄÅàáâãäå", "aaaaaaaaaaaa"},
        {"Æsop æ", "aesop_ae"},
        {"ÇçÈÉÊËèéêë", "cceeeeeeee"},
        {"ÌÍÎÏìíîïÑñ", "iiiiiiiinn"},
        {"ÒÓÔÕÖØòóôõöø", "oooooooooooo"},
        {"ÙÚÛÜùúûüÝýÿŸ", "uuuuuuuuyyyy"},
        {"Ðð Þþ ×÷", "Ðð Þþ ×÷"},  // none of these folds and no letter is left: the folded form
        {"x×y", "x_y"},
        {"----", "----"},   // no letter or digit: the folded form itself
        {"★", "★"},
        {" ÉÉ★ ", "ee"},
        {"\u00A0Nom\u00A0", "nom"},  // no-break spaces are not trimmed, they become separators
        {"\vA1\0", "a1"},
        {"Ω ★", "Ω ★"},  // other letters keep their case in the folded form
    };
    for (const auto& c : cases) EXPECT_EQ(fold_accents(c.in), c.out) << "[" << c.in << "]";
}

TEST(FoldAccents, NulInsideIsASeparator) {
    EXPECT_EQ(fold_accents(std::string("a\0b", 3)), "a_b");
    // NUL bytes alone give an empty key, unlike "----", which stands for itself.
    EXPECT_EQ(fold_accents(std::string("\0\0", 2)), "");
}

TEST(FoldAccents, InvalidUtf8IsKeptAsOtherCharacters) {
    EXPECT_EQ(fold_accents("a\xC3"), "a");
    EXPECT_EQ(fold_accents("\xFF\xFE"), "\xFF\xFE");
    // The stray 0xC3 and the bracket are both separators, and separators at the start are dropped;
    // the b survives.
    EXPECT_EQ(fold_accents("\xC3(b"), "b");
}

// The limit counts code points, not bytes: "éàü" has 6 bytes, and a limit of 2 keeps the first 4.
// A limit beyond the end returns the whole text.
TEST(TruncateChars, CutsAtCharacterBoundaries) {
    struct Case {
        std::string in;
        std::size_t n;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"abc", 10, "abc"},      {"abc", 3, "abc"},  {"abc", 2, "ab"},   {"abc", 0, ""},
        {"", 5, ""},             {"éàü", 2, "éà"},   {"€uro", 1, "€"},  {"a😀b", 2, "a😀"},
        {"2024-07-01T10:00:00", 10, "2024-07-01"},
    };
    for (const auto& c : cases) EXPECT_EQ(truncate_chars(c.in, c.n), c.out) << c.in << " " << c.n;
}

TEST(PercentEncode, UnreservedStayOthersEncoded) {
    const std::vector<Pair> cases = {
        {"a b", "a%20b"},
        {"~._-", "~._-"},
        {"é", "%C3%A9"},
        {"AZaz09", "AZaz09"},
        {"a/b?c=d&e", "a%2Fb%3Fc%3Dd%26e"},
        {"%", "%25"},
        {"", ""},
    };
    for (const auto& c : cases) {
        // The text already in the buffer must stay, as the function appends to it.
        std::string out = "x=";
        percent_encode_into(c.in, out);
        EXPECT_EQ(out, "x=" + c.out) << c.in;
    }
    std::string nul;
    // Encoding goes byte by byte, and 0xFF must come out as two hex digits even where char is
    // signed.
    percent_encode_into(std::string("\0\xFF", 2), nul);
    EXPECT_EQ(nul, "%00%FF");
}

// Each brace or colon is replaced by one space and runs are not merged, so the length stays: the 8
// bytes of "{{Nom}}:" become two spaces, Nom and three spaces. Here too the result is appended.
TEST(BlankBracesAndColons, EachBecomesOneSpace) {
    const std::vector<Pair> cases = {
        {"{{Nom}}:", "  Nom   "},
        {"a:b", "a b"},
        {"sans", "sans"},
        {"", ""},
        {" é{ ", " é  "},
    };
    for (const auto& c : cases) {
        std::string out = ">";
        blank_braces_and_colons(c.in, out);
        EXPECT_EQ(out, ">" + c.out) << c.in;
    }
}

TEST(Join, SeparatorOnlyBetweenParts) {
    using Parts = std::vector<std::string>;
    EXPECT_EQ(join(Parts{}, ", "), "");
    EXPECT_EQ(join(Parts{"a"}, ", "), "a");
    // An empty part still counts as a part and gets its separators.
    EXPECT_EQ(join(Parts{"a", "", "b"}, " OR "), "a OR  OR b");
    EXPECT_EQ(join(Parts{"", ""}, ","), ",");
    EXPECT_EQ(join(Parts{"x", "y"}, ""), "xy");
}

TEST(IsValidUtf8, WellFormedOrNot) {
    for (const std::string ok : {"", "plain", "é€😀", "\xEF\xBF\xBD"}) {
        EXPECT_TRUE(is_valid_utf8(ok)) << ok;
        EXPECT_EQ(lossy_utf8(ok), ok);
    }
    // Besides stray and cut-off bytes, the list has an overlong NUL (C0 80), the surrogate U+D800
    // (ED A0 80) and U+110000 (F4 90 80 80), one past the last code point. The literal "a\x80" "b"
    // is split because the hex escape would otherwise take in the b.
    for (const std::string bad : {"\xFF", "ab\xC3", "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "a\x80" "b"}) {
        EXPECT_FALSE(is_valid_utf8(bad)) << bad;
        EXPECT_NE(lossy_utf8(bad), bad);
        EXPECT_TRUE(is_valid_utf8(lossy_utf8(bad))) << bad;
    }
}

// Only A-Z change: the bytes next to them in the ASCII table and every byte of a UTF-8 sequence stay.
TEST(AsciiLower, OnlyTheTwentySixLettersChange) {
    const std::vector<Pair> cases = {
        {"AZaz09", "azaz09"},
        {"@[`{", "@[`{"},
        {"ÉCOLE Été", "École Été"},
        {"\xC3\x89", "\xC3\x89"},
        {"K\u212A", "k\u212A"},  // the Kelvin sign is not an ASCII letter
        {std::string("A\0B", 3), std::string("a\0b", 3)},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ascii_lower(c.in), c.out) << c.in;
    // The counter is an int because a char could never reach 256 and end the loop. Bytes from 0x80
    // up are negative where char is signed and must come back unchanged.
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        EXPECT_EQ(ascii_lower(c), b >= 'A' && b <= 'Z' ? static_cast<char>(b + 32) : c) << b;
    }
}

TEST(AsciiEqualIgnoringCase, SameLengthAndSameLettersOnly) {
    struct Case {
        std::string a, b;
        bool equal;
    };
    const std::vector<Case> cases = {
        {"Content-Type", "content-type", true},
        {"CONTENT-TYPE", "Content-Type", true},
        {"", "", true},
        {"Content-Type", "Content-Typ", false},
        {"a", "ab", false},
        {"@", "`", false},   // 0x40 and 0x60 differ by the case bit but are not letters
        {"[", "{", false},
        {"É", "é", false},   // no folding beyond ASCII
        {"a\xC3\x89", "A\xC3\x89", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ascii_equal_ignoring_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
        // The swapped call puts the longer string first as well, so a difference in length is
        // tried from both sides.
        EXPECT_EQ(ascii_equal_ignoring_case(c.b, c.a), c.equal) << c.b << " / " << c.a;
    }
}

}  // namespace
}  // namespace plumet
