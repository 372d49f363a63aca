#include "formats/text_decoding.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <fstream>
#include <sstream>

#include "i18n/i18n.h"

namespace plumet {
namespace {

std::string fixture(const std::string& name) {
    std::ifstream in(std::string(PLUMET_SOURCE_DIR) + "/tests/fixtures/import/" + name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return std::move(s).str();
}

TEST(TextDecoding, LabelsAreThoseOfTheEncodingStandard) {
    struct Case {
        std::string_view label;
        std::optional<std::string_view> name;
    };
    const Case cases[] = {
        {"utf-8", "UTF-8"},
        {"  UTF8\t", "UTF-8"},           // white space and case do not count
        {"latin1", "windows-1252"},      // the standard reads Latin-1 as windows-1252
        {"iso-8859-1", "windows-1252"},
        {"ascii", "windows-1252"},
        {"l9", "ISO-8859-15"},
        {"utf-16", "UTF-16LE"},
        {"x-sjis", "Shift_JIS"},
        {"iso-2022-kr", "replacement"},
        {"utf-7", std::nullopt},
        {"latin-1", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(encoding_for_label(c.label), c.name) << c.label;
}

// Every label of the standard's own list (the copy the label table is generated from) names its encoding,
// whatever its case and the white space around it.
TEST(TextDecoding, EveryLabelOfTheStandardsListIsKnown) {
    std::ifstream in(std::string(PLUMET_SOURCE_DIR) + "/src/formats/encodings.json");
    ASSERT_TRUE(in);
    const nlohmann::json groups = nlohmann::json::parse(in);
    std::size_t labels = 0;
    for (const auto& group : groups)
        for (const auto& encoding : group.at("encodings")) {
            const std::string name = encoding.at("name");
            for (const auto& entry : encoding.at("labels")) {
                const std::string label = entry;
                ++labels;
                EXPECT_EQ(encoding_for_label(label), name) << label;
                std::string upper = label;
                for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                EXPECT_EQ(encoding_for_label(" " + upper + "\n"), name) << upper;
            }
        }
    EXPECT_GT(labels, 0u);

    // Labels added to the standard in 2020 read their bytes as the encoding they name.
    set_interface_language(Language::French);
    const auto utf16be = decode_with_encoding(std::string_view("\0N\0o\0m", 6), "unicodefffe");
    ASSERT_TRUE(utf16be) << utf16be.error();
    EXPECT_EQ(*utf16be, (DecodedText{"Nom", "UTF-16BE"}));
    const auto utf16le = decode_with_encoding(std::string_view("N\0o\0m\0", 6), "ucs-2");
    ASSERT_TRUE(utf16le) << utf16le.error();
    EXPECT_EQ(*utf16le, (DecodedText{"Nom", "UTF-16LE"}));
    const auto utf8 = decode_with_encoding(std::string_view("Téléphone"), "x-unicode20utf8");
    ASSERT_TRUE(utf8) << utf8.error();
    EXPECT_EQ(*utf8, (DecodedText{"Téléphone", "UTF-8"}));
    // "replacement" is a label of the replacement encoding, refused with that encoding's sentence.
    EXPECT_EQ(decode_with_encoding(std::string_view("Nom"), "replacement").error(),
              "L'encodage « replacement » ne permet pas de lire ce fichier : choisissez un autre encodage.");
}

TEST(TextDecoding, FixturesDecodeToTheSameText) {
    const std::string expected = fixture("utf8.csv");
    struct Case {
        const char* file;
        std::optional<std::string_view> label;
        std::string_view encoding;
    };
    const Case cases[] = {
        {"utf8.csv", std::nullopt, "UTF-8"},
        {"utf8_bom.csv", std::nullopt, "UTF-8"},
        {"utf16le_bom.csv", std::nullopt, "UTF-16LE"},
        {"utf16be_bom.csv", std::nullopt, "UTF-16BE"},
        // A byte-order mark wins over the label.
        {"utf8_bom.csv", "windows-1252", "UTF-8"},
        {"utf16be_bom.csv", "utf-8", "UTF-16BE"},
    };
    for (const Case& c : cases) {
        auto decoded = decode_with_encoding(fixture(c.file), c.label);
        ASSERT_TRUE(decoded) << c.file << ": " << decoded.error();
        EXPECT_EQ(decoded->encoding, c.encoding) << c.file;
        EXPECT_EQ(decoded->text, expected) << c.file;
    }
}

TEST(TextDecoding, LegacyFrenchFilesAreDetected) {
    auto cp1252 = decode_with_encoding(fixture("windows1252.csv"), std::nullopt);
    ASSERT_TRUE(cp1252) << cp1252.error();
    EXPECT_EQ(cp1252->encoding, "windows-1252");
    EXPECT_NE(cp1252->text.find("Élodie;0612345678;« très » cœur à 5 €"), std::string::npos) << cp1252->text;

    // With its label, ISO-8859-15 gives € and Œ where windows-1252 would give ¤ and ¼.
    auto latin9 = decode_with_encoding(fixture("iso8859_15.csv"), "iso-8859-15");
    ASSERT_TRUE(latin9);
    EXPECT_NE(latin9->text.find("Œuvre;0612345678;prix 5 € à payer"), std::string::npos) << latin9->text;
    EXPECT_NE(latin9->text.find("Sœur;0798765432;Ÿvonne été"), std::string::npos);
}

TEST(TextDecoding, ExactMappingsOfTheStandard) {
    // windows-1252 reads its five unassigned bytes as the C1 controls of the same value.
    EXPECT_EQ(decode_bytes("\x80\x81\x9D\xFF", "windows-1252"), "€\u0081\u009Dÿ");
    // A byte that a single-byte encoding leaves without character becomes U+FFFD.
    EXPECT_EQ(decode_bytes("a\xA1z", "ISO-8859-8"), "a\uFFFDz");
    EXPECT_EQ(decode_bytes("\xF0", "x-user-defined"), "\uF7F0");
    // UTF-8: one U+FFFD per maximal ill-formed subpart; a truncated sequence at the end gives one more.
    EXPECT_EQ(decode_bytes("a\xE2\x82z\xC0\xAF\xE2", "UTF-8"), "a\uFFFDz\uFFFD\uFFFD\uFFFD");
    // UTF-16: a pair gives its code point, a lone surrogate and an odd last byte U+FFFD.
    EXPECT_EQ(decode_bytes(std::string("\x3D\xD8\x00\xDE\x00\xD8\x41\x00\x42", 9), "UTF-16LE"), "😀\uFFFDA\uFFFD");
    // Shift_JIS through the system converter.
    EXPECT_EQ(decode_bytes("\x82\xA0\x82\xA2", "Shift_JIS"), "あい");
}

TEST(TextDecoding, FailuresAreSentences) {
    set_interface_language(Language::French);
    auto unknown = decode_with_encoding(std::string_view("abc"), "klingon");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "Encodage inconnu : klingon");

    // The replacement encoding would read the whole file as a single U+FFFD.
    auto replacement = decode_with_encoding(std::string_view("Nom;Téléphone\n"), "iso-2022-kr");
    ASSERT_FALSE(replacement);
    EXPECT_NE(replacement.error().find("iso-2022-kr"), std::string::npos);
    // ... but an empty file decodes to nothing with it.
    EXPECT_TRUE(decode_with_encoding(std::string_view(""), "iso-2022-kr"));

    auto untold = decode_with_encoding(fixture("binary.csv"), std::nullopt);
    ASSERT_FALSE(untold);
    EXPECT_NE(untold.error().find("encodage"), std::string::npos);
}

TEST(TextDecoding, EdgesOfDetection) {
    auto empty = decode_with_encoding(std::string_view(""), std::nullopt);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->text, "");
    EXPECT_EQ(empty->encoding, "UTF-8");

    // UTF-16 without its mark.
    const std::u16string text = u"Nom;Téléphone\nDupont;0612345678\n";
    std::string le, be;
    for (char16_t u : text) {
        le += {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
        be += {static_cast<char>(u >> 8), static_cast<char>(u & 0xFF)};
    }
    EXPECT_EQ(detect_encoding(le), "UTF-16LE");
    EXPECT_EQ(detect_encoding(be), "UTF-16BE");
    auto decoded = decode_with_encoding(le, std::nullopt);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->text, "Nom;Téléphone\nDupont;0612345678\n");

    // A short French text in windows-1252, whatever the detector makes of it.
    EXPECT_EQ(detect_encoding("caf\xE9"), "windows-1252");
}

}  // namespace
}  // namespace plumet
