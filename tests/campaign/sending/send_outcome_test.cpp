// The sentences and the log line of a sending's end, in both languages, and the plain decimals of its cost.
#include "campaign/sending/send_outcome.h"

#include <gtest/gtest.h>

#include "i18n/i18n.h"

namespace plumet {
namespace {

// The tests change the interface language several times, so it is put back to French after each
// one. TearDown also runs when an assertion has cut the test short.
class SendOutcome : public ::testing::Test {
protected:
    void TearDown() override { set_interface_language(Language::French); }
};

TEST_F(SendOutcome, SingularAndPluralFollowTheLanguage) {
    struct Case {
        Language language;
        std::int64_t n;
        std::string stopped;
    };
    // Zero separates the two languages: French writes it in the singular, English in the plural.
    // The case of 1500 also checks the grouping, a narrow no-break space against a comma.
    const std::vector<Case> cases = {
        {Language::French, 0, "Envoi interrompu après 0 destinataire accepté : x"},
        {Language::French, 1, "Envoi interrompu après 1 destinataire accepté : x"},
        {Language::French, 1500, "Envoi interrompu après 1\u202f500 destinataires acceptés : x"},
        {Language::English, 0, "Sending stopped after 0 accepted recipients: x"},
        {Language::English, 1, "Sending stopped after 1 accepted recipient: x"},
        {Language::English, 1500, "Sending stopped after 1,500 accepted recipients: x"},
    };
    for (const Case& c : cases) {
        set_interface_language(c.language);
        EXPECT_EQ(stopped_after_message(c.n, "x"), c.stopped);
    }
    set_interface_language(Language::French);
    // rfind with position 0 can only match at the start, so this fixes the opening words and
    // leaves the rest of the sentence free.
    EXPECT_EQ(unconfirmed_request_message(1, "délai dépassé")
                  .rfind("Le serveur n'a pas confirmé l'envoi à 1 destinataire (délai dépassé) : ", 0),
              0u);
    EXPECT_NE(unconfirmed_request_message(2, "e").find("ces destinataires sont marqués « envoyé »"), std::string::npos);
    set_interface_language(Language::English);
    EXPECT_EQ(session_expired_during_sending(), "Your session expired during the sending: sign in again.");
    EXPECT_NE(unconfirmed_request_message(1000, "e").find("to 1,000 recipients (e)"), std::string::npos);
}

TEST_F(SendOutcome, TotalsCountOnlyTheAnsweredRequests) {
    SendResponse a;
    a.ok = {{"t1", "336", std::nullopt, std::nullopt}, {"t2", "336", std::nullopt, std::nullopt}};
    a.filtered = {{"t3", "336", "STOP", std::nullopt}};
    a.sending_id = "s1";
    a.total_cost = 0.1;
    SendResponse b;
    b.invalid = {{"t4", "336", std::nullopt, std::nullopt}};
    b.total_cost = 0.2;
    // The cost of 7 is there to be noticed: if a response with an error were counted, the total
    // would be about 7.3 and the requests 3.
    SendResponse failed;
    failed.error = "refusé";
    failed.total_cost = 7;
    const std::vector<SendResponse> responses = {a, b, failed};
    const SendTotals totals = total_responses(responses);
    EXPECT_EQ(totals.requests, 2);
    EXPECT_EQ(totals.ok, 2);
    EXPECT_EQ(totals.invalid, 1);
    EXPECT_EQ(totals.filtered, 1);
    // Each answered request keeps its place in the list, with nullopt when it brought no id, and
    // the failed one adds nothing.
    EXPECT_EQ(totals.sending_ids, (std::vector<std::optional<std::string>>{"s1", std::nullopt}));
    // 0.1 + 0.2 in doubles is 0.30000000000000004, and the log line writes it without rounding.
    EXPECT_EQ(sending_log_line(false, totals, std::string("refusé")),
              "envoi réel : 2 lot(s), 2 accepté(s), 1 filtré(s), 1 invalide(s), coût 0.30000000000000004, erreur : refusé");
    // Without an error the line ends at the cost.
    EXPECT_EQ(sending_log_line(true, SendTotals{}, std::nullopt),
              "envoi de test : 0 lot(s), 0 accepté(s), 0 filtré(s), 0 invalide(s), coût 0");
}

TEST_F(SendOutcome, PlainDecimalsNeverUseAnExponent) {
    EXPECT_EQ(plain_decimal(162.5), "162.5");
    // 1 followed by 21 zeros, written out in full.
    EXPECT_EQ(plain_decimal(1e21), "1000000000000000000000");
    EXPECT_EQ(plain_decimal(0.000125), "0.000125");
    EXPECT_EQ(plain_decimal(-3), "-3");
}

}  // namespace
}  // namespace plumet
