// The message rule and the declaration rule of senders, side by side on the same names: each row says what
// each rule answers, in French and in English.
#include "campaign/message/sender_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "i18n/i18n.h"

namespace plumet {
namespace {

// The patterns are the French sentences. build_message fills {s} with the sender and gives the
// sentence in the current interface language, so one pattern serves both languages.
const std::string kNumber = "L'expéditeur « {s} » est un numéro : un expéditeur doit contenir au moins une lettre.";
const std::string kCharacters =
    "L'expéditeur « {s} » ne peut contenir que des lettres sans accent, des chiffres et des espaces.";
const std::string kLength = "L'expéditeur « {s} » doit compter de 3 à 11 caractères.";
const std::string kNoSpaceCharacters =
    "L'expéditeur « {s} » ne peut contenir que des lettres sans accent et des chiffres, sans espace.";
const std::string kLetter =
    "L'expéditeur « {s} » doit contenir au moins une lettre : un numéro de téléphone ne se déclare pas.";
const std::string kOk;  // no message

// Turns a table cell into what a rule returns: an empty pattern stands for an accepted sender and
// gives no message. The result depends on the interface language at the time of the call.
std::optional<std::string> expected(const std::string& pattern, const std::string& shown) {
    if (pattern.empty()) return std::nullopt;
    return build_message(pattern, {{"s", shown}});
}

struct SenderCase {
    std::string sender;
    std::string shown;  // the sender as the message names it: trimmed
    std::string message_rule;
    std::string declaration_rule;
    const char* why;
};

// The rows fix the order of the tests within each rule. For a message the number comes first, then
// the characters, then the length: "+33600000000" breaks all three and is called a number. For a
// declaration it is characters, length, then letter: "Boulangerie Martin" is too long but is
// refused for its space, and the empty sender, which has no letter either, is refused for its
// length.
const std::vector<SenderCase> kCases = {
    {"+33600000000", "+33600000000", kNumber, kNoSpaceCharacters, "a phone number with its plus"},
    {"0600000000", "0600000000", kNumber, kLetter, "a national number"},
    {"36111", "36111", kNumber, kLetter, "the numeric short code"},
    {"+", "+", kCharacters, kNoSpaceCharacters, "a plus alone is no number"},
    {"06 12 34", "06 12 34", kOk, kNoSpaceCharacters, "digits and spaces are no number for the message rule"},
    {"SHOP-75", "SHOP-75", kCharacters, kNoSpaceCharacters, "punctuation"},
    {"Élise", "Élise", kCharacters, kNoSpaceCharacters, "an accented letter"},
    {"Garage\u00A012", "Garage\u00A012", kCharacters, kNoSpaceCharacters, "a no-break space is no space"},
    {"AB", "AB", kLength, kLength, "too short"},
    {"Boulangerie Martin", "Boulangerie Martin", kLength, kNoSpaceCharacters, "18 characters, with a space"},
    {" \tGarage Dupont\u2003", "Garage Dupont", kLength, kNoSpaceCharacters, "tested and named trimmed: 13 characters"},
    {"Garage 12", "Garage 12", kOk, kNoSpaceCharacters, "a space may sign a message, not be declared"},
    {"12345", "12345", kNumber, kLetter, "digits only"},
    {"Pizza75", "Pizza75", kOk, kOk, "letters and digits, 7 characters"},
    {"Abc", "Abc", kOk, kOk, "3 characters"},
    {"Abcdefghijk", "Abcdefghijk", kOk, kOk, "11 characters"},
    {"", "", kOk, kLength, "no sender: the short number for a message, nothing to declare"},
    {"  \n ", "", kOk, kLength, "blanks only"},
};

class SenderRulesTest : public ::testing::Test {
protected:
    // The interface language outlives a test, so it is put back here, which also happens when an
    // assertion fails.
    void TearDown() override { set_interface_language(Language::French); }
};

TEST_F(SenderRulesTest, EachRuleGivesTheSentenceOfItsFirstFailedTest) {
    for (Language language : {Language::French, Language::English}) {
        // Must come before both sides of the comparisons, as the rule and expected() each build
        // their sentence in the language set here.
        set_interface_language(language);
        for (const SenderCase& c : kCases) {
            EXPECT_EQ(check_sender(c.sender), expected(c.message_rule, c.shown)) << c.why;
            EXPECT_EQ(check_sender_no_spaces(c.sender), expected(c.declaration_rule, c.shown)) << c.why;
        }
    }
}

// The table test builds its expected sentences with build_message too, so a missing English
// translation would be the same on both sides and pass. The literal sentences here catch that,
// including the change from guillemets to straight quotes.
TEST_F(SenderRulesTest, TheMessageRuleSpeaksEnglish) {
    set_interface_language(Language::English);
    EXPECT_EQ(check_sender("0600000000"),
              "The sender \"0600000000\" is a number: a sender must contain at least one letter.");
    EXPECT_EQ(check_sender("Élise"), "The sender \"Élise\" may only contain unaccented letters, digits and spaces.");
    EXPECT_EQ(check_sender("AB"), "The sender \"AB\" must be 3 to 11 characters long.");
}

}  // namespace
}  // namespace plumet
