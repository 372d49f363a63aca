/*
 * Checks how French source texts become the messages shown to the user. The French text is itself
 * the key into an English table, and placeholders are filled after the lookup, so values never
 * take part in it. The interface language is state shared by the whole process: translation, digit
 * grouping and the send date fields follow it. Tests that change it use a fixture that puts French
 * back, while those on table loading, typography, placeholders and locale names leave it alone.
 */
#include "i18n/i18n.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace plumet {
namespace {

// Narrow no-break space, the French thousands separator; it takes three bytes in UTF-8, so grouped
// French numbers are longer in bytes than they look.
const std::string kNnbsp = "\u202F";

// Restores French even after a failed assertion. There is no SetUp, so a test that depends on the
// language chooses it itself.
class LanguageTest : public ::testing::Test {
protected:
    void TearDown() override { set_interface_language(Language::French); }
};

using TranslateTest = LanguageTest;

TEST_F(TranslateTest, FrenchReturnsTheArgumentItself) {
    set_interface_language(Language::French);
    const std::string text = "Aucune campagne ouverte.";
    // The argument is a named string because the view points into it; a view of a temporary would
    // dangle by the next line.
    const std::string_view out = translate(text);
    EXPECT_EQ(out, text);
    EXPECT_EQ(out.data(), text.data()) << "French must hand back the argument, not a copy";
}

TEST_F(TranslateTest, EnglishLooksTheTableUpByExactBytes) {
    set_interface_language(Language::English);
    struct Case {
        std::string french, expected;
    };
    // Date patterns and template fields are ordinary entries too: the pattern's translation swaps
    // day and month, and {{Nom}} becomes {{LastName}}.
    const std::vector<Case> cases = {
        {"Aucune campagne ouverte.", "No campaign open."},
        {"Aucune campagne ouverte. ", "Aucune campagne ouverte. "},  // trailing blank: not the key
        {"aucune campagne ouverte.", "aucune campagne ouverte."},    // letter case counts
        {"Texte absent de la table", "Texte absent de la table"},
        {"Nom", "Nom"},  // only the context key translates it
        {"%d/%m/%Y %H:%M", "%m/%d/%Y %H:%M"},
        {"Cher Monsieur {{Nom}}", "Dear Mr. {{LastName}}"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(translate(c.french), c.expected) << c.french;
    EXPECT_EQ(translate_owned("Prénom"), "First name");
}

// A text without an entry comes back as a view of the argument in English as well, so callers must
// keep the argument alive as long as the result.
TEST_F(TranslateTest, UntranslatedTextIsAViewOfTheArgument) {
    set_interface_language(Language::English);
    const std::string text = "Pas dans la table";
    EXPECT_EQ(translate(text).data(), text.data());
}

// The lookup falls back in steps: the entry for context and text, then the text alone, then the
// argument. "Prénom" in an unknown context stops at the second step; "Nom" has no entry of its own
// and reaches the third.
TEST_F(TranslateTest, ContextKeyFirstThenPlainText) {
    set_interface_language(Language::English);
    EXPECT_EQ(translate_in_context("colonne", "Nom"), "Last name");
    EXPECT_EQ(translate_in_context("bouton", "Connexion"), "Connect");
    EXPECT_EQ(translate_in_context("écran de connexion", "Connexion"), "Sign in");
    // Unknown context, text in the table: its plain English.
    EXPECT_EQ(translate_in_context("inconnu", "Prénom"), "First name");
    EXPECT_EQ(translate_in_context("inconnu", "Nom"), "Nom");
    set_interface_language(Language::French);
    EXPECT_EQ(translate_in_context("colonne", "Nom"), "Nom");
}

TEST(EnglishTable, MalformedTablesAreRefusedWithTheFaultText) {
    // Valid JSON is not enough: an array, a bare string, and a number or null as a value are
    // refused with the same text as broken syntax.
    for (const char* bad : {"", "[]", "{\"a\": 1}", "{\"a\": \"b\"", "{\"a\": null}", "\"text\""}) {
        auto table = load_english_table(bad);
        ASSERT_FALSE(table.has_value()) << bad;
        EXPECT_EQ(table.error(), "src/i18n/en.json illisible");
    }
    auto good = load_english_table(R"({"Oui": "Yes", "colonne::Nom": "Last name"})");
    ASSERT_TRUE(good.has_value());
    EXPECT_EQ(good->size(), 2u);
    // Looking up by string_view compiles only if the table's type supports lookup without building
    // a std::string key.
    EXPECT_EQ(good->find(std::string_view("Oui"))->second, "Yes");
}

// Two conditions must hold: the text contains a space, and the word is spelled "e-mail" or
// "E-mail" exactly. Plurals and elided forms match because the word is found inside longer ones.
TEST(Typography, NonBreakingHyphenInTextsOfSeveralWords) {
    struct Case {
        std::string in, out;
    };
    const std::vector<Case> cases = {
        {"Votre adresse e-mail", "Votre adresse e\u2011mail"},
        {"E-mail envoyé", "E\u2011mail envoyé"},
        {"les e-mails et l'e-mail", "les e\u2011mails et l'e\u2011mail"},
        {"E-mail ou e-mail", "E\u2011mail ou e\u2011mail"},
        {"e-mail", "e-mail"},            // one word, no space
        {"E-MAIL envoyé", "E-MAIL envoyé"},
        {"Email envoyé", "Email envoyé"},
        {"Texte : sans changement", "Texte : sans changement"},
    };
    for (const auto& c : cases) EXPECT_EQ(fix_typography(c.in).view(), c.out) << c.in;
}

// An unchanged text is borrowed rather than copied, so the result is valid only while the argument
// lives; a replacement makes it own its text.
TEST(Typography, UnchangedTextIsTheArgumentItself) {
    const std::string text = "Aucune adresse ici";
    CowText out = fix_typography(text);
    EXPECT_FALSE(out.is_owned());
    EXPECT_EQ(out.view().data(), text.data());
    EXPECT_TRUE(fix_typography("une e-mail").is_owned());
}

// Filling is a single pass. In "{{Nom}}" the first brace opens no given name and is kept, the
// second opens Nom, and the last is left over, which gives "{Dupont}".
TEST(Placeholders, BraceRules) {
    struct Case {
        std::string tmpl;
        std::vector<Placeholder> pairs;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"Erreur interne : {e}", {{"e", "x"}}, "Erreur interne : x"},
        {"Erreur interne : {e}", {}, "Erreur interne : {e}"},
        {"{n} sur {n}", {{"n", "3"}}, "3 sur 3"},
        {"ouvert { sans fin", {{"e", "x"}}, "ouvert { sans fin"},
        {"valeur {e}", {{"e", "{e}"}}, "valeur {e}"},            // a value is not scanned again
        {"{e}{e}", {{"e", "{e}"}}, "{e}{e}"},
        {"manque {path}", {{"e", "x"}}, "manque {path}"},         // missing name stays as written
        {"{{Nom}}", {{"e", "x"}}, "{{Nom}}"},
        {"{{Nom}}", {{"Nom", "Dupont"}}, "{Dupont}"},
        {"vide {}", {{"e", "x"}}, "vide {}"},
        {"vide {}", {{"", "x"}}, "vide x"},                      // an empty name is still a name
        {"{a{b}", {{"a{b", "1"}}, "1"},                          // a name may hold "{"
        {"{a}{b}", {{"a", "1"}, {"a", "2"}, {"b", "3"}}, "13"},  // first equal name wins
        {"pas de place", {{"e", "x"}}, "pas de place"},
        {"fin {", {}, "fin {"},
        {"}{e}", {{"e", "x"}}, "}x"},
    };
    for (const auto& c : cases) EXPECT_EQ(fill_placeholders(c.tmpl, c.pairs), c.out) << c.tmpl;
}

// The template must be looked up before filling, since a filled text would no longer match its
// key. Named placeholders also let the English move {what} to another place in the sentence.
TEST_F(LanguageTest, BuildMessageTranslatesThenFills) {
    set_interface_language(Language::English);
    EXPECT_EQ(build_message("Adresse {what} invalide : {raw}", {{"what", "proxy"}, {"raw", "{e}"}}),
              "Invalid proxy address: {e}");
    set_interface_language(Language::French);
    EXPECT_EQ(build_message("Erreur interne : {e}", {{"e", "disque plein"}}), "Erreur interne : disque plein");
    EXPECT_EQ(build_message("Aucune campagne ouverte."), "Aucune campagne ouverte.");
}

// The sign is not a digit: -999 gets no separator, while -1000 gets one. The lowest value is
// included because its magnitude does not fit the signed type, so simply negating it would
// overflow.
TEST_F(LanguageTest, DigitGroupingInBothLanguages) {
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    struct Case {
        std::int64_t n;
        std::string fr, en;
    };
    const std::string s = kNnbsp;
    const std::vector<Case> cases = {
        {0, "0", "0"},
        {7, "7", "7"},
        {999, "999", "999"},
        {-999, "-999", "-999"},
        {1000, "1" + s + "000", "1,000"},
        {-1000, "-1" + s + "000", "-1,000"},
        {100000, "100" + s + "000", "100,000"},
        {-1234567, "-1" + s + "234" + s + "567", "-1,234,567"},
        {kMax, "9" + s + "223" + s + "372" + s + "036" + s + "854" + s + "775" + s + "807",
         "9,223,372,036,854,775,807"},
        {kMin, "-9" + s + "223" + s + "372" + s + "036" + s + "854" + s + "775" + s + "808",
         "-9,223,372,036,854,775,808"},
    };
    // Switching language for each number also shows that the setting is read at every call.
    for (const auto& c : cases) {
        set_interface_language(Language::French);
        EXPECT_EQ(group_digits(c.n), c.fr) << c.n;
        set_interface_language(Language::English);
        EXPECT_EQ(group_digits(c.n), c.en) << c.n;
    }
}

// Surrounding blanks are ignored, Unicode ones included. What remains must be "en" in either case,
// alone or followed by "-" or "_": "en-" passes, "enUS" and "eng" do not.
TEST(Locale, TextsThatSelectEnglish) {
    struct Case {
        std::string locale;
        bool english;
    };
    const std::vector<Case> cases = {
        {"en", true},         {"EN", true},          {" en-US", true},      {"\ten-GB \n", true},
        {"en_GB", true},      {"en_US.UTF-8", true}, {"\u00A0en\u2003", true},
        {"e", false},         {"eng", false},        {"english", false},    {"fr", false},
        {"fr-FR", false},     {"", false},           {"  ", false},         {"en-", true},
        {"de", false},        {"enUS", false},       {"-en", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_english_locale(c.locale), c.english) << "[" << c.locale << "]";
}

// English goes first so that the second call has something to change: a locale that is not English
// selects French rather than keeping the current language.
TEST_F(LanguageTest, SettingTheLanguageFromALocaleChangesMessages) {
    EXPECT_EQ(set_language_from_locale("en-US"), Language::English);
    EXPECT_EQ(translate("Aucune campagne ouverte."), "No campaign open.");
    EXPECT_EQ(set_language_from_locale("de"), Language::French);
    EXPECT_EQ(translate("Aucune campagne ouverte."), "Aucune campagne ouverte.");
}

TEST_F(LanguageTest, SendDateFieldsFollowTheLanguage) {
    set_interface_language(Language::French);
    auto fr = list_send_date_fields();
    // The size is asserted before indexing, since reading past the end of the list would be
    // undefined.
    ASSERT_EQ(fr.size(), 6u);
    EXPECT_EQ(fr[0], "Date d'envoi");
    EXPECT_EQ(fr[5], "Année d'envoi");
    set_interface_language(Language::English);
    auto en = list_send_date_fields();
    ASSERT_EQ(en.size(), 6u);
    // Fixed names, not the table's wording for "Date d'envoi" ("Sent on").
    EXPECT_EQ(en[0], "Send date");
    EXPECT_EQ(en[1], "Send date in words");
    EXPECT_EQ(en[5], "Send year");
}

}  // namespace
}  // namespace plumet
