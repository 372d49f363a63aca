// The checks of the whole message on a real temporary campaign with the columns Nom and Ville: a table of
// messages with every problem they must give, in order, then the sentences in English and the store errors.
#include "campaign/sending/message_checks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "campaign/store/document_data.h"
#include "i18n/i18n.h"
#include "support/messages.h"
#include "support/store_fixture.h"

namespace plumet {
namespace {

// Appends the piece n times, so n counts pieces and not bytes: repeat("é", 537) gives 537
// characters, but more bytes than that in UTF-8. With n at zero or below the result is empty.
std::string repeat(std::string_view piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
}

using test_support::message_of;

// A function that has a legacyCondition and no rules. Its name is what ties it to a text:
// {{Salut}} in the message brings kLegacyMessage, while a text without that field gives no problem
// even though the function is stored.
const std::string kLegacyFunction =
    R"([{"name": "Salut", "legacyCondition": "[Civ]='M'", "ifTrue": "Cher", "ifFalse": "Chère"}])";
// The function's name inside the sentence has to stay equal to the "name" in kLegacyFunction,
// since the lists of problems are compared letter for letter.
const std::string kLegacyMessage =
    "La condition de la fonction « Salut » n'a pas pu être reprise de l'ancienne version : refaites-la (Message > "
    "Fonctions).";

struct CheckCase {
    Message message;
    std::string functions;  // the setting "functions", or "" for none
    // The whole list is compared at once, so a missing sentence, an extra one or two in the wrong
    // order all fail the case.
    std::vector<std::string> problems;
    const char* why;
};

// The labels become the columns that merge fields may name, so {{Nom}} and {{Ville}} resolve and
// other names need another source. Both helpers write to store_, and check_message takes only that
// store: a test has to save its message and functions before it asks for the problems.
class MessageChecksTest : public test_support::CampaignTest {
protected:
    std::vector<std::string> labels() const override { return {"Nom", "Ville"}; }
    void TearDown() override {
        // The table of French sentences never sets the language itself, so a test that switched to
        // English must not leave it behind for the next one.
        set_interface_language(Language::French);
        CampaignTest::TearDown();
    }
    // A failed ASSERT in a void helper returns from the helper only. The failure is recorded, but
    // the calling test goes on with whatever the store then holds.
    void store_message(const Message& m) { ASSERT_TRUE(save_message(store_, m).has_value()); }
    void store_functions(const std::string& json_text) {
        // An empty string removes the setting instead of being parsed, because it is not valid
        // JSON. The removal also matters after a case with kLegacyFunction, whose functions would
        // otherwise stay for the following cases.
        if (json_text.empty()) {
            exec("DELETE FROM settings WHERE key = 'functions'");
            return;
        }
        ASSERT_TRUE(set_setting(store_, "functions", json::Value::parse(json_text)).has_value());
    }
};

TEST_F(MessageChecksTest, EveryProblemIsOneSentenceInTheOrderOfTheChecks) {
    // 1224 is 8 parts of 153 characters, the room in each part of a long GSM message, so one more
    // character makes a ninth part.
    const std::string gsm_1224 = repeat("a", 1224);
    // The lengths sit on the limit. The French mention adds 14 characters, line break included:
    // 1224 + 14 = 1238 needs 9 parts, and 1210 + 14 = 1224 fills exactly 8. A Unicode part holds
    // 67 characters, so 8 parts hold 536, 537 need 9, and 1224 "ê" need 19. The same 1224 "ê" pass
    // when the encoding is forced to gsm. Merge fields add no length, which is why 500 times
    // {{Nom}} is accepted.
    const std::vector<CheckCase> cases = {
        {message_of("Garage", "Bonjour {{Nom}}, à bientôt à {{ ville }}."), "", {}, "nothing to say"},
        {message_of("0600000000", ""), "",
         {"Le message est vide.",
          "L'expéditeur « 0600000000 » est un numéro : un expéditeur doit contenir au moins une lettre."},
         "an empty text, then the sender"},
        {message_of(std::nullopt, " \n\t\n "), "", {"Le message est vide."}, "blanks and line breaks only"},
        {message_of(std::nullopt, "Bonjour {{Prénom}}"), "",
         {"Champs de fusion sans colonne correspondante : {{Prénom}}."}, "no column Prénom"},
        {message_of(std::nullopt, "{{B}} {{A}} {{ B }} {{}}"), "",
         {"Champs de fusion sans colonne correspondante : {{A}}, {{B}}."}, "sorted, each once, {{}} left out"},
        {message_of("{{Magasin}}", "Bonjour"), "",
         {"L'expéditeur « {{Magasin}} » ne peut contenir que des lettres sans accent, des chiffres et des espaces.",
          "Champs de fusion sans colonne correspondante : {{Magasin}}."},
         "a field of the sender only"},
        {message_of(std::nullopt, "{{Date d'envoi}} {{url:Nom}} {{phone}} {{Send time}}"), "", {},
         "send dates, value forms and the phone resolve"},
        {message_of("Garage", gsm_1224), "",
         {"Le message est trop long : 9 SMS, au-delà de 8 (1\u202F224 caractères au plus en GSM)."},
         "1 224 characters and the French mention: 1 238, 9 parts"},
        {message_of(std::nullopt, gsm_1224), "", {}, "without a sender no mention: 8 parts"},
        {message_of("Garage", gsm_1224, "auto", "notification"), "", {}, "a notification has no mention"},
        {message_of("Garage", repeat("a", 1210)), "", {}, "1 210 and the mention make 1 224: 8 parts"},
        {message_of(std::nullopt, repeat("{{Nom}}", 500)), "", {},
         "the fields count for nothing, and the raw text is not empty"},
        {message_of(std::nullopt, repeat("é", 537), "unicode"), "",
         {"Le message est trop long : 9 SMS, au-delà de 8 (536 caractères au plus en Unicode)."}, "Unicode"},
        {message_of(std::nullopt, repeat("ê", 1224), "gsm"), "", {}, "gsm: the substitute counts one septet"},
        {message_of(std::nullopt, repeat("ê", 1224)), "",
         {"Le message est trop long : 19 SMS, au-delà de 8 (536 caractères au plus en Unicode)."},
         "auto: measured in Unicode"},
        {message_of(std::nullopt, "{{Salut}} Jean"), kLegacyFunction, {kLegacyMessage},
         "a function taken over without its condition"},
        {message_of(std::nullopt, "Jean"), kLegacyFunction, {}, "a function the text does not use"},
        {message_of("AB", "{{Inconnu}} {{Salut}} " + gsm_1224), kLegacyFunction,
         {"L'expéditeur « AB » doit compter de 3 à 11 caractères.",
          "Champs de fusion sans colonne correspondante : {{Inconnu}}.",
          "Le message est trop long : 9 SMS, au-delà de 8 (1\u202F224 caractères au plus en GSM).", kLegacyMessage},
         "every check runs, in its order"},
    };
    // One store serves all the cases, so the message and the functions are both replaced before
    // each check.
    for (const CheckCase& c : cases) {
        store_message(c.message);
        store_functions(c.functions);
        auto problems = check_message(store_);
        // An error ends the test here, because the next line reads the list and there would be
        // none. A wrong list only marks its case, and the loop continues.
        ASSERT_TRUE(problems.has_value()) << c.why << ": " << problems.error();
        EXPECT_EQ(*problems, c.problems) << c.why;
    }
}

TEST_F(MessageChecksTest, TheSentencesReadInEnglish) {
    // Set before the first check because the sentences come back already written in the current
    // language. It holds for the three checks below.
    set_interface_language(Language::English);
    store_message(message_of("0600000000", ""));
    EXPECT_EQ(check_message(store_).value(),
              (std::vector<std::string>{"The message is empty.",
                                        "The sender \"0600000000\" is a number: a sender must contain at least one "
                                        "letter."}));
    // The two spaces around the fields and the 1224 letters already make 1226 characters, so the
    // count is 9 parts with or without a mention.
    store_message(message_of("Élise", "{{B}} {{A}} " + repeat("a", 1224)));
    EXPECT_EQ(check_message(store_).value(),
              (std::vector<std::string>{"The sender \"Élise\" may only contain unaccented letters, digits and spaces.",
                                        "Merge fields without a matching column: {{A}}, {{B}}.",
                                        "The message is too long: 9 SMS, more than 8 (1,224 characters at most in GSM)."}));
    // Stored only now, so that the two checks above run without functions. In the next message
    // {{Salut}} adds no length and 600 "é" at 67 a part need 9 parts. The field names a function,
    // so it is not reported as lacking a column.
    store_functions(kLegacyFunction);
    store_message(message_of(std::nullopt, "{{Salut}}" + repeat("é", 600), "unicode"));
    EXPECT_EQ(check_message(store_).value(),
              (std::vector<std::string>{"The message is too long: 9 SMS, more than 8 (536 characters at most in Unicode).",
                                        "The condition of the function “Salut” could not be taken over from the old "
                                        "version: set it again (Message > Functions)."}));
}

TEST_F(MessageChecksTest, UnknownFieldsScanTheSenderTheTextAndTheFunctionsItUses) {
    // Both branches of a used function are scanned, whichever one a recipient would get:
    // {{Prénom}} comes from ifTrue, while {{Nom}} in ifFalse has its column.
    store_functions(R"([{"name": "Salut", "ifTrue": "Cher {{Prénom}}", "ifFalse": "{{Nom}}"},
                        {"name": "Autre", "ifTrue": "{{Code}}", "ifFalse": ""}])");
    // {{ville}} resolves to the column Ville despite its small letter. The unknown names are
    // returned without their braces, unlike in the sentence of check_message.
    store_message(message_of("{{Magasin}}", "{{Salut}} {{ville}} {{Zone}}"));
    EXPECT_EQ(list_message_unknown_fields(store_).value(), (std::vector<std::string>{"Magasin", "Prénom", "Zone"}))
        << "Code belongs to a function the text does not use";
}

TEST_F(MessageChecksTest, AnUnreadableDocumentGivesItsErrorInPlaceOfTheList) {
    // The empty text and the two-letter sender would each give a problem, so there is something to
    // lose when the columns can't be read.
    store_message(message_of("AB", ""));
    exec("DROP TABLE columns");
    auto problems = check_message(store_);
    ASSERT_FALSE(problems.has_value()) << "the problems found before the error are not returned";
    EXPECT_TRUE(problems.error().starts_with("Erreur du fichier de campagne : ")) << problems.error();
    EXPECT_FALSE(list_message_unknown_fields(store_).has_value());

    // The columns table stays dropped, so both tables are missing from here on, and the error
    // keeps the same opening words.
    exec("DROP TABLE message");
    problems = check_message(store_);
    ASSERT_FALSE(problems.has_value());
    EXPECT_TRUE(problems.error().starts_with("Erreur du fichier de campagne : ")) << problems.error();
}

}  // namespace
}  // namespace plumet
