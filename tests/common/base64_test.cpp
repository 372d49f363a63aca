/*
 * Checks base64 encoding and decoding in the standard form, used when no form is given, and in the
 * Url form. Tables of known pairs pin the exact text in both directions, a round trip covers
 * longer binary strings, and the last two tests fix which texts the decoder refuses with an empty
 * optional.
 */
#include "common/base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace plumet {
namespace {

// The test vectors of RFC 4648 (section 10) in both forms, and bytes that use the two characters where the
// forms differ.
TEST(Base64Encode, StandardIsPaddedUrlIsNot) {
    struct Case {
        std::string bytes, standard, url;
    };
    // The bytes fb ff split into the six-bit values 62, 63 and 60, the last filled up with two
    // zero bits: "+/8" in the standard alphabet, "-_8" in the other.
    const std::vector<Case> cases = {
        {"", "", ""},
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {"foob", "Zm9vYg==", "Zm9vYg"},
        {"fooba", "Zm9vYmE=", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
        {"\xfb\xff", "+/8=", "-_8"},
        {std::string("\0\xff\xfe\x3e", 4), "AP/+Pg==", "AP_-Pg"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base64_encode(c.bytes), c.standard) << c.standard;
        EXPECT_EQ(base64_encode(c.bytes, Base64Form::Url), c.url) << c.url;
        EXPECT_EQ(base64_decode(c.standard), c.bytes) << c.standard;
        EXPECT_EQ(base64_decode(c.url, Base64Form::Url), c.bytes) << c.url;
    }
}

TEST(Base64Encode, EveryByteValueComesBack) {
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    // 37 leaves 1 when divided by 3, so the lengths 0, 37, 74 and so on end in turn on a full
    // three-byte group, one spare byte and two spare bytes.
    for (std::size_t n = 0; n <= all.size(); n += 37) {
        const std::string bytes = all.substr(0, n);
        EXPECT_EQ(base64_decode(base64_encode(bytes)), bytes) << n;
        EXPECT_EQ(base64_decode(base64_encode(bytes, Base64Form::Url), Base64Form::Url), bytes) << n;
    }
}

// The two forms differ in alphabet, padding and the canonical last character.
TEST(Base64Decode, StandardAndUrlForms) {
    const std::optional<std::string> none;
    // In "aGl" the l stands for 37, binary 100101, whose last two bits belong to no byte and must
    // be zero; k is 36, 100100, so "aGk" is the accepted spelling of "hi".
    const std::vector<std::tuple<std::string, Base64Form, std::optional<std::string>>> cases = {
        {"+/8=", Base64Form::Standard, std::string("\xfb\xff")},
        {"-_8", Base64Form::Url, std::string("\xfb\xff")},
        {"-_8=", Base64Form::Standard, none},
        {"+/8", Base64Form::Url, none},
        {"aGk=", Base64Form::Url, none},
        {"aGk", Base64Form::Standard, none},
        {"aGl", Base64Form::Url, none},  // unused bits set
        {"a", Base64Form::Url, none},
        {"aA==aA==", Base64Form::Standard, none},
        {"", Base64Form::Url, std::string()},
    };
    for (const auto& [text, form, expected] : cases)
        EXPECT_EQ(base64_decode(text, form), expected) << text;
}

TEST(Base64Decode, StandardFormPadding) {
    EXPECT_EQ(base64_decode("aGk="), "hi");
    EXPECT_EQ(base64_decode("aGkh"), "hi!");
    EXPECT_EQ(base64_decode("aA=="), "h");
    EXPECT_EQ(base64_decode(""), "");
    // Padding may stand only at the very end, and "-" belongs to the other alphabet.
    for (const char* bad : {"aGk", "a=Gk", "aA=a", "aGk=aGk=", "aG-="}) EXPECT_FALSE(base64_decode(bad)) << bad;
}

}  // namespace
}  // namespace plumet
