/*
 * Checks the vCard parser by comparing the rows it returns with expected cells, both for whole
 * fixture files and for short inline cards. Fixture bytes are first decoded to UTF-8 with the
 * encoding detected, so those tests depend on the text decoder as well as the parser. Rows are
 * read by position: index 0 is the phone number, 3 the full name, 4 the organisation, 5 the title,
 * 6 the e-mail and 7 to 10 the address. The last tests take the line rules and the splitting and
 * unescaping helpers on their own.
 */
#include "formats/vcard.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "formats/text_decoding.h"

namespace plumet {
namespace {

// A file that cannot be opened or decoded yields an empty string rather than an error here; the
// caller then sees it as a wrong row count.
std::string fixture_text(const std::string& name) {
    std::ifstream in(std::string(PLUMET_SOURCE_DIR) + "/tests/fixtures/import/" + name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    auto decoded = decode_with_encoding(std::move(s).str(), std::nullopt);
    return decoded ? decoded->text : std::string();
}

// Fills the cells from index 0 in the order given, so the list must not hold more cells than a row
// has fields.
VcardRow row(std::initializer_list<std::string> cells) {
    VcardRow r;
    std::size_t i = 0;
    for (const std::string& c : cells) r[i++] = c;
    return r;
}

TEST(Vcard, Version21WithQuotedPrintableAndCharsets) {
    // The row count is asserted before any indexing, because a failed ASSERT leaves the test
    // before rows[0] is touched.
    const auto rows = parse_vcard(fixture_text("cards_21.vcf"));
    ASSERT_EQ(rows.size(), 1u);
    // The mobile number wins over the home number written before it; the quoted-printable full name is
    // joined over its soft line break and read in ISO-8859-1.
    EXPECT_EQ(rows[0], row({"06 12 34 56 78", "Élodie", "Dupont Jr", "Élodie Dupont de la Fontaine du Bois du Château",
                            "", "", "", "12 rue de la Paix", "Paris", "75002", "France"}));
}

TEST(Vcard, Version30WithGroupsEscapesAndFolding) {
    const auto rows = parse_vcard(fixture_text("cards_30.vcf"));
    ASSERT_EQ(rows.size(), 1u);  // the card with an e-mail only gives no row
    EXPECT_EQ(rows[0], row({"07 98 76 54 32", "Martin", "Fran,;çois", "François Martin", "Plumet SA",
                            "Directeur commercial", "fm@example.org", "", "", "", ""}));
}

TEST(Vcard, Version40UrisAndUnclosedCards) {
    const auto rows = parse_vcard(fixture_text("cards_40.vcf"));
    ASSERT_EQ(rows.size(), 2u);
    // A cell number written as a telephone URI; "Mailto:" with a capital stays; the folded address line gives
    // street, city and postal code, and no country.
    EXPECT_EQ(rows[0], row({"+33-6-98-76-54-32", "Lefèvre", "Anne", "Anne Lefèvre", "", "", "Mailto:anne@example.org",
                            "8 avenue Foch", "Lyon", "69006", ""}));
    // A card opened again before its end is dropped; a card left open at the end too.
    EXPECT_EQ(rows[1][0], "0622222222");
    EXPECT_EQ(rows[1][3], "Second");
}

TEST(Vcard, Utf16FileReadsLikeUtf8) {
    // The parser itself receives UTF-8: the conversion from UTF-16 has already happened in
    // fixture_text.
    const auto rows = parse_vcard(fixture_text("cards_utf16.vcf"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], "0612345678");
    EXPECT_EQ(rows[0][3], "Zoé Noël");
}

TEST(Vcard, LineRules) {
    struct Case {
        std::string_view name;
        std::string_view text;
        // Index of the one cell compared; the other cells of the row are not checked.
        std::size_t field;
        std::string expected;
    };
    // Cases about other fields still carry a TEL line, since a card without a number gives no row
    // and would fail the count below. In the unknown charset case, =C3=A9 becomes the two bytes of
    // é, while =ZZ is not hexadecimal and stays as written.
    const Case cases[] = {
        {"two cell numbers: the first", "BEGIN:VCARD\nTEL;TYPE=CELL:1\nTEL;TYPE=CELL:2\nEND:VCARD", 0, "1"},
        {"home only", "BEGIN:VCARD\nTEL;TYPE=HOME:3\nEND:VCARD", 0, "3"},
        {"CELL inside a type list", "BEGIN:VCARD\nTEL;TYPE=HOME:3\nTEL;TYPE=WORK,CELL:4\nEND:VCARD", 0, "4"},
        {"first non-empty full name stays", "BEGIN:VCARD\nFN:\nFN:A\nFN:B\nTEL:1\nEND:VCARD", 3, "A"},
        {"escaped semicolon in a family name", "BEGIN:VCARD\nN:Du\\;pont;Jean;;;\nTEL:1\nEND:VCARD", 1, "Du;pont"},
        {"backslash n is a blank", "BEGIN:VCARD\nTITLE: a\\nb \nTEL:1\nEND:VCARD", 5, "a b"},
        {"begin and end in any case", "begin:vCard\ntel:1\nFN:x\nEnd: VCARD \n", 3, "x"},
        {"quoted-printable UTF-8", "BEGIN:VCARD\nFN;CHARSET=UTF-8;QUOTED-PRINTABLE:=C3=A9t=C3=A9\nTEL:1\nEND:VCARD", 3, "été"},
        {"unknown charset falls back to UTF-8", "BEGIN:VCARD\nFN;CHARSET=nope;ENCODING=QUOTED-PRINTABLE:=C3=A9=ZZ\nTEL:1\nEND:VCARD", 3, "é=ZZ"},
        {"not quoted-printable: charset unused", "BEGIN:VCARD\nFN;CHARSET=ISO-8859-1:=E9\nTEL:1\nEND:VCARD", 3, "=E9"},
        {"mailto removed once", "BEGIN:VCARD\nEMAIL:mailto:mailto:a@b\nTEL:1\nEND:VCARD", 6, "mailto:a@b"},
        {"every leading tel: removed", "BEGIN:VCARD\nTEL:tel:tel:5\nEND:VCARD", 0, "5"},
        {"ORG: first non-empty part", "BEGIN:VCARD\nORG:;;Acme\nTEL:1\nEND:VCARD", 4, "Acme"},
        {"short address", "BEGIN:VCARD\nADR:;;Rue;Ville\nTEL:1\nEND:VCARD", 8, "Ville"},
        {"lines without colon skipped", "BEGIN:VCARD\ngarbage\nTEL:1\nEND:VCARD", 0, "1"},
    };
    for (const Case& c : cases) {
        const auto rows = parse_vcard(c.text);
        ASSERT_EQ(rows.size(), 1u) << c.name;
        EXPECT_EQ(rows[0][c.field], c.expected) << c.name;
    }
    // Lines outside an opened card are ignored, even a valid number.
    EXPECT_TRUE(parse_vcard("FN:Alone\nTEL:1\n").empty());
    EXPECT_TRUE(parse_vcard("").empty());
    EXPECT_EQ(parse_vcard("BEGIN:VCARD\r\nTEL:1\r\nEND:VCARD\r\n"), parse_vcard("BEGIN:VCARD\nTEL:1\nEND:VCARD\n"));
}

TEST(Vcard, Components) {
    // Empty input gives one empty component, not an empty list.
    EXPECT_EQ(split_vcard_components(""), std::vector<std::string>{""});
    // The escaped semicolon does not split, the blank after c is trimmed, and the lone backslash
    // at the end is dropped.
    EXPECT_EQ(split_vcard_components("a\\;b;c ; d\\"), (std::vector<std::string>{"a;b", "c", "d"}));
    EXPECT_EQ(unescape_vcard_text("  x\\,y\\\\z\\N "), "x,y\\z");
}

}  // namespace
}  // namespace plumet
