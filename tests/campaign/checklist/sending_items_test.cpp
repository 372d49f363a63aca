// The sending points of the checklist on documents made by the tests: the last test, the permitted hours in
// mainland France and overseas, a large unbatched sending, and with the account's answers the destinations,
// the credit against the cost and the web API's quote, in French and in English; the amounts of credit.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "campaign/checklist/checklist_items.h"
#include "support/checklist_documents.h"
#include "support/messages.h"

namespace plumet {
namespace {

using namespace std::chrono_literals;
using test_support::ChecklistDocument;
using test_support::message_of;

constexpr std::chrono::sys_seconds kMonday = ChecklistDocument::kMonday10Paris;
// The constants count UTC seconds. Going back exactly 24 hours keeps the same time in Paris as
// long as no clock change falls between, and the rows that use it do expect Sunday 10:00.
constexpr std::chrono::sys_seconds kSunday = kMonday - 24h;

using test_support::PointCase;

// Sets the kind of message that the permitted hours apply to. Its text, "Bonjour", also has to
// match the text given to test_sending in the row where the test counts as up to date.
void commercial(ChecklistDocument& d) { d.message(message_of("ATELIER", "Bonjour", "auto", "commercial")); }

// Records a test sending whose snapshot holds the given text, which the "test" point compares with
// the current message. Both arguments are placed between single quotes in the SQL, so they must
// not contain an apostrophe.
void test_sending(ChecklistDocument& d, const std::string& text, const std::string& status) {
    // The request time is the same for every test recorded here, so two calls differ only by their
    // order of insertion, and the later one is expected to count as the last test.
    d.exec("INSERT INTO sendings (kind, campaign_name, status, requested_at, nb_requested, snapshot) VALUES ('test', "
           "'n', '" + status + "', '2026-01-01T10:00:00Z', 1, json_object('text', '" + text + "'))");
}

// Builds the account's answers from JSON text. Without a cost, that field keeps its initial state
// and the credit point falls back on an estimate made from the rates.
ChecklistApiAnswers account(const std::string& user, std::optional<std::string> cost = std::nullopt) {
    ChecklistApiAnswers a;
    a.user = json::Value::parse(user);
    if (cost) a.cost = json::Value::parse(*cost);
    return a;
}

// A fragment without braces, to be placed inside an account object after the balance or alone. At
// 0.045 credit per SMS, two recipients cost 0.09 and 100,000 cost 4,500.
const std::string kFrance = R"("Rates": [{"CountryCode": "33", "Country": "France", "Cost": 0.045}])";

TEST(SendingItems, TestHoursAndBatchesInBothLanguages) {
    // Used by two rows: a test with the status "error" must give the same line as no test at all.
    const std::string no_test =
        "warn [test/testSend] Aucun SMS de test envoyé : envoyez-vous la campagne avant de la diffuser (Filtres & "
        "envoi, « Envoyer le test »).";
    const std::string no_test_en =
        "warn [test/testSend] No test SMS sent: send yourself the campaign before broadcasting it (Filters & sending, "
        "“Send the test”).";
    // The hours line is put together from this opening, the places with their local times, and the
    // closing sentence in "later". Each row therefore spells out only the part that changes.
    const std::string hours = "warn [/] Envoi commercial hors des horaires autorisés (8 h – 21 h, hors dimanche et "
                              "jours fériés) pour ";
    const std::string hours_en = "warn [/] Commercial sending outside the permitted hours (8 am – 9 pm, except Sundays "
                                 "and public holidays) for ";
    const std::string later = " : la plateforme différera leur envoi au prochain créneau autorisé.";
    const std::string later_en = ": the platform will delay their sending to the next permitted slot.";
    // Twelve recipients who share one time zone, used to test the limits of the day: 08:00 is
    // permitted and 21:00 is not. So 20:59:59 gives no line, while 07:59:59.9 does and is shown as
    // 07:59.
    const auto twelve_in_paris = [](ChecklistDocument& d) {
        commercial(d);
        d.add_mobiles(12);
    };
    // One number for each of five places, so that a single instant is judged on several clocks.
    // Noon in Paris is 11:00 UTC, that is 15:00 in Réunion, 22:00 in Nouméa and 07:00 in
    // Guadeloupe; only the last two are reported. At 08:00 in Guadeloupe, 12:00 UTC, it is 23:00
    // in Nouméa, which is then the only one named.
    const auto around_the_world = [](ChecklistDocument& d) {
        commercial(d);
        d.add({"+33612345678", "+262692123456", "+687751234", "+590690123456", "+32470123456"});
    };
    // After the two expected lines a row may give the account's answers, the planned time and the
    // current time. The planned time takes precedence; when it is absent or cannot be read, as
    // with "lundi 10 h", the current time is used. The rows also cover the accepted spellings: "Z"
    // or an offset, a lowercase "t" or a space before the time, and fractions of a second.
    test_support::expect_point_lines({
        {"no test sending", [](ChecklistDocument&) {}, "test", no_test, no_test_en},
        {"a test that failed does not count", [](ChecklistDocument& d) { test_sending(d, "Bonjour", "error"); },
         "test", no_test, no_test_en},
        {"a test of this message", [](ChecklistDocument& d) {
             commercial(d);
             test_sending(d, "Bonjour", "sent");
         },
         "test", "ok [/] Un test a été envoyé avec ce message.", "ok [/] A test was sent with this message."},
        {"a test whose text has one more space", [](ChecklistDocument& d) {
             commercial(d);
             test_sending(d, "Bonjour", "sent");
             // The later test differs from the message by one trailing space, and that is enough
             // to ask for a new one: the texts are compared without trimming. The status
             // "scheduled" counts as a test just as "sent" does.
             test_sending(d, "Bonjour ", "scheduled");
         },
         "test",
         "warn [test/testSend] Le message a changé depuis le dernier test : envoyez-vous un nouveau test (Filtres & "
         "envoi, « Envoyer le test »).",
         "warn [test/testSend] The message changed since the last test: send yourself a new test (Filters & sending, "
         "“Send the test”)."},
        {"Sunday 10:00 in Paris", twelve_in_paris, "hours",
         hours + "12 destinataires en métropole (dimanche 10:00 chez eux)" + later,
         hours_en + "12 recipients in mainland France (Sunday 10:00 their time)" + later_en, {}, std::nullopt, kSunday},
        {"a planned time that does not read is now", twelve_in_paris, "hours",
         hours + "12 destinataires en métropole (dimanche 10:00 chez eux)" + later,
         hours_en + "12 recipients in mainland France (Sunday 10:00 their time)" + later_en, {}, "lundi 10 h", kSunday},
        {"Monday 20:59:59 in Paris", twelve_in_paris, "hours", "-", "-", {}, "2026-01-12T20:59:59+01:00"},
        {"Monday 21:00 in Paris", twelve_in_paris, "hours",
         hours + "12 destinataires en métropole (21:00 chez eux)" + later,
         hours_en + "12 recipients in mainland France (21:00 their time)" + later_en, {}, "2026-01-12T20:00:00Z"},
        {"Monday 07:59:59 in Paris", twelve_in_paris, "hours",
         hours + "12 destinataires en métropole (07:59 chez eux)" + later,
         hours_en + "12 recipients in mainland France (07:59 their time)" + later_en, {}, "2026-01-12t07:59:59.9+01:00"},
        {"Monday 08:00 in Paris", twelve_in_paris, "hours", "-", "-", {}, "2026-01-12 08:00:00+01:00"},
        {"noon in Paris: Réunion at 15:00, Nouméa at 22:00, Guadeloupe at 07:00", around_the_world, "hours",
         hours + "1 destinataire en Guadeloupe (07:00 chez eux), 1 destinataire en Nouvelle-Calédonie (22:00 chez eux)" +
             later,
         hours_en + "1 recipient in Guadeloupe (07:00 their time), 1 recipient in New Caledonia (22:00 their time)" +
             later_en,
         {}, "2026-01-12T12:00:00+01:00"},
        {"Guadeloupe at 08:00, Nouméa at 23:00", around_the_world, "hours",
         hours + "1 destinataire en Nouvelle-Calédonie (23:00 chez eux)" + later,
         hours_en + "1 recipient in New Caledonia (23:00 their time)" + later_en, {}, "2026-01-12T08:00:00-04:00"},
        {"Saturday 23:00 in Paris is Sunday 09:00 in Nouméa", [](ChecklistDocument& d) {
             commercial(d);
             // 23:00 on Saturday in Paris is 22:00 UTC, and Nouméa is 11 hours ahead of UTC. 09:00
             // is a permitted hour, so the warning comes from the local day alone, which is why
             // the line names Sunday.
             d.add({"+687751234"});
         },
         "hours", hours + "1 destinataire en Nouvelle-Calédonie (dimanche 09:00 chez eux)" + later,
         hours_en + "1 recipient in New Caledonia (Sunday 09:00 their time)" + later_en, {}, "2026-01-10T23:00:00+01:00"},
        {"Guadeloupe at 20:59", [](ChecklistDocument& d) {
             commercial(d);
             // 20:59 in Guadeloupe is already 01:59 the next day in Paris. No line is expected,
             // which shows that Paris time plays no part for this recipient.
             d.add({"+590690123456"});
         },
         "hours", "-", "-", {}, "2026-01-12T20:59:00-04:00"},
        {"Guadeloupe at 21:00", [](ChecklistDocument& d) {
             commercial(d);
             // 01:00 UTC on the 13th is 21:00 on the 12th in Guadeloupe, the first minute no
             // longer permitted.
             d.add({"+590690123456"});
         },
         "hours", hours + "1 destinataire en Guadeloupe (21:00 chez eux)" + later,
         hours_en + "1 recipient in Guadeloupe (21:00 their time)" + later_en, {}, "2026-01-13T01:00:00Z"},
        {"a notification is not held to the hours", [](ChecklistDocument& d) {
             // Same Sunday as the rows that warn; only the kind of message differs.
             d.message(message_of(std::nullopt, "Bonjour", "auto", "notification"));
             d.add_mobiles(3);
         },
         "hours", "-", "-", {}, std::nullopt, kSunday},
        {"Belgium is never checked", [](ChecklistDocument& d) {
             commercial(d);
             // The same commercial message on the same Sunday brings no line for a Belgian number,
             // as the point covers only mainland France and overseas.
             d.add({"+32470123456"});
         },
         "hours", "-", "-", {}, std::nullopt, kSunday},
        {"20,000 recipients without batches", [](ChecklistDocument& d) { d.add_mobiles(20'000); }, "batches",
         "info [send/batches] 20\u202F000 destinataires : un envoi de cette taille gagne à être découpé (Filtres & "
         "envoi, « Envoyer par tranches »).",
         "info [send/batches] 20,000 recipients: a sending of this size is better split (Filters & sending, “Send in "
         "batches”)."},
        {"20,000 recipients in batches", [](ChecklistDocument& d) {
             d.add_mobiles(20'000);
             // With the same 20,000 recipients, turning batches on removes the advice. The
             // threshold itself is included: 20,000 brings the advice and 19,999 does not.
             d.setting("batches", json::Value{{"enabled", true}});
         },
         "batches", "-", "-"},
        {"19,999 recipients", [](ChecklistDocument& d) { d.add_mobiles(19'999); }, "batches", "-", "-"},
    });
}

// The rows follow the answers from none at all, through a failed or unreadable account, to a
// usable balance set against a price. That price is the web API's quote when there is a usable
// one, otherwise the estimate from the rates.
TEST(SendingItems, AccountPointsInBothLanguages) {
    const auto two_in_france = [](ChecklistDocument& d) {
        d.message(message_of(std::nullopt, "Bonjour", "auto", "notification"));
        d.add_mobiles(2);
    };
    // Two SMS at 0.045 make 0.09. This detail comes from the rates even when the total comes from
    // the API, so a row may show a price of 10 credits next to 0.09 for France. French keeps the
    // singular below 2, whereas English uses the plural for 0.09.
    const std::string lines_fr = " | France : 2 SMS, 0,09 crédit", lines_en = " | France: 2 SMS, 0.09 credits";
    ChecklistApiAnswers quote_failed = account(R"({"Credits": 100, )" + kFrance + "}");
    // A quote that was asked for and failed, unlike one that was never given. The credit point
    // falls back on the estimate in both cases, but here the "cost" point also has to report the
    // error.
    quote_failed.cost = std::unexpected(std::string("HTTP 502"));
    test_support::expect_point_lines({
        {"offline", two_in_france, "credits", "unknown [/] Non vérifié (hors connexion).",
         "unknown [/] Not checked (offline)."},
        {"offline: no destinations", two_in_france, "coverage", "-", "-"},
        {"the account could not be read", two_in_france, "credits",
         "unknown [/] Vérification impossible : L'API a refusé la demande /user (HTTP 500)",
         "unknown [/] Check impossible: L'API a refusé la demande /user (HTTP 500)",
         [] {
             // The answers take two steps to build, so a lambda called on the spot makes them
             // inside the row. The error text is repeated unchanged in both languages; only the
             // words before it are translated.
             ChecklistApiAnswers a;
             a.user = std::unexpected(std::string("L'API a refusé la demande /user (HTTP 500)"));
             return a;
         }()},
        {"a balance equal to the web API's price", two_in_france, "credits",
         "ok [/] Coût calculé par l'API : 10 crédits ; solde : 10 crédits." + lines_fr,
         "ok [/] Cost computed by the API: 10 credits; balance: 10 credits." + lines_en,
         account(R"({"Credits": 10, )" + kFrance + "}", R"({"TotalCost": 10})")},
        {"a balance below the estimate", [](ChecklistDocument& d) {
             d.message(message_of(std::nullopt, "Bonjour", "auto", "notification"));
             // Two SMS at 5 credits make 10, one hundredth more than the balance of 9.99, so the
             // point becomes an error. The quote is the string "10" and not a number, and the
             // expected line still speaks of an estimated cost.
             d.add_mobiles(2);
         },
         "credits",
         "error [credits/] Coût estimé : 10 crédits ; solde : 9,99 crédits. | France : 2 SMS, 10 crédits",
         "error [credits/] Estimated cost: 10 credits; balance: 9.99 credits. | France: 2 SMS, 10 credits",
         account(R"({"Credits": 9.99, "Rates": [{"CountryCode": "33", "Country": "France", "Cost": 5}]})",
                 R"({"TotalCost": "10"})")},
        {"0.3 covers 0.1 + 0.2", two_in_france, "credits",
         "ok [/] Coût calculé par l'API : 0,30 crédit ; solde : 0,30 crédit." + lines_fr,
         "ok [/] Cost computed by the API: 0.30 credits; balance: 0.30 credits." + lines_en,
         [&] {
             ChecklistApiAnswers a = account(R"({"Credits": 0.3, )" + kFrance + "}");
             // Computed here so that the rounding error is kept: as doubles, 0.1 + 0.2 is slightly
             // more than 0.3. An exact comparison would find the balance too low, while the row
             // expects it to be enough.
             a.cost = json::Value{{"TotalCost", 0.1 + 0.2}};
             return a;
         }()},
        {"a balance with a thousands separator", two_in_france, "credits",
         "ok [/] Coût estimé : 0,09 crédit ; solde : 1\u202F234,50 crédits." + lines_fr,
         "ok [/] Estimated cost: 0.09 credits; balance: 1,234.50 credits." + lines_en,
         account(R"({"Credits": "1,234.5", )" + kFrance + "}")},
        {"a balance with a decimal comma", two_in_france, "credits",
         "ok [/] Coût estimé : 0,09 crédit ; solde : 12,50 crédits." + lines_fr,
         "ok [/] Estimated cost: 0.09 credits; balance: 12.50 credits." + lines_en,
         account(R"({"Credits": " 12,5 ", )" + kFrance + "}")},
        {"a balance that does not read is not 0", two_in_france, "credits",
         "unknown [/] Vérification impossible : solde du compte illisible dans la réponse de l'API",
         "unknown [/] Check impossible: account balance unreadable in the API's answer",
         account(R"({"Credits": "beaucoup", "Rates": []})")},
        {"no balance at all", two_in_france, "credits",
         "unknown [/] Vérification impossible : solde du compte illisible dans la réponse de l'API",
         "unknown [/] Check impossible: account balance unreadable in the API's answer", account(R"({)" + kFrance + "}")},
        {"an account answer that is no object", two_in_france, "credits",
         "unknown [/] Vérification impossible : solde du compte illisible dans la réponse de l'API",
         "unknown [/] Check impossible: account balance unreadable in the API's answer", account("[10]")},
        {"...and tells nothing of destinations", two_in_france, "coverage", "-", "-", account("[10]")},
        {"a destination the rates do not cover", [](ChecklistDocument& d) {
             d.add_mobiles(2);
             // The rates list only country code 33, so the Belgian number is the one left out, and
             // the detail gives its country as BE. The two French mobiles are covered and not
             // counted.
             d.add({"+32470123456"});
         },
         "coverage",
         "warn [/] 1 numéro vers des destinations non couvertes par votre compte : il sera écarté. | BE",
         "warn [/] 1 number to destinations your account does not cover: it will be left out. | BE",
         account(R"({"Credits": 100, )" + kFrance + "}")},
        {"the quote failed: estimated", two_in_france, "credits",
         "ok [/] Coût estimé : 0,09 crédit ; solde : 100 crédits." + lines_fr,
         "ok [/] Estimated cost: 0.09 credits; balance: 100 credits." + lines_en,
         quote_failed},
        {"...and said so", two_in_france, "cost", "unknown [/] HTTP 502", "unknown [/] HTTP 502",
         quote_failed},
        {"nobody retained: no credit point", [](ChecklistDocument& d) { d.add({"12"}); }, "credits", "-", "-",
         account(R"({"Credits": 0, )" + kFrance + "}")},
    });
}

// Works on a context filled by hand, without storing a hundred thousand recipients. The balance is
// short by 500 credits: 4,000 against 100,000 × 0.045 = 4,500.
TEST(SendingItems, InsufficientCreditForAHundredThousandRecipients) {
    ChecklistContext c;
    c.selection.selected = 100'000;
    // One measure for each selected recipient, so this number must stay equal to "selected". The
    // measures are identical, which gathers them in a single France detail of 100,000 SMS.
    c.destination_counts.assign(100'000, RecipientMeasure{"33612345678", "FR", 1, false});
    // The balance uses a space to separate thousands and must be read as 4000, not as 4.
    ChecklistApiAnswers answers = account(R"({"Credits": "4 000", )" + kFrance + "}");
    set_interface_language(Language::French);
    const auto credits = test_support::find_point(build_checklist(c, answers, std::nullopt, kMonday), "credits");
    EXPECT_EQ(test_support::point_line(credits),
              "error [credits/] Coût estimé : 4\u202F500 crédits ; solde : 4\u202F000 crédits. | France : "
              "100\u202F000 SMS, 4\u202F500 crédits");
}

// Checks the rounding, the separators and the agreement of the noun for the same amounts in both
// languages.
TEST(FormatCredits, RoundedToTheHundredthInBothLanguages) {
    struct Amount {
        double x;
        std::string french, english;
    };
    // Decimals appear only when the rounded amount is not whole, and the noun follows the rounded
    // amount too: 1.999 becomes 2 and takes the French plural, while 1.5 stays singular. The sign
    // does not affect the agreement, so -1 is singular and -2.5 plural. 1e30 is held at
    // 9,223,372,036,854,775,807, the largest signed 64-bit integer, instead of overflowing.
    const std::vector<Amount> amounts = {
        {0, "0 crédit", "0 credits"},
        {1, "1 crédit", "1 credit"},
        {1.5, "1,50 crédit", "1.50 credits"},
        {1.999, "2 crédits", "2 credits"},
        {0.005, "0,01 crédit", "0.01 credits"},
        {-2.5, "-2,50 crédits", "-2.50 credits"},
        {-1, "-1 crédit", "-1 credit"},
        {1234, "1\u202F234 crédits", "1,234 credits"},
        {1234567.891, "1\u202F234\u202F567,89 crédits", "1,234,567.89 credits"},
        {1e30, "9\u202F223\u202F372\u202F036\u202F854\u202F775\u202F807 crédits", "9,223,372,036,854,775,807 credits"},
    };
    for (const Amount& a : amounts) {
        // format_credits takes no language and uses the one in force, so it is set before each of
        // the two calls.
        set_interface_language(Language::French);
        // The amount is added to the failure message because the loop would not otherwise tell
        // which row failed.
        EXPECT_EQ(format_credits(a.x), a.french) << a.x;
        set_interface_language(Language::English);
        EXPECT_EQ(format_credits(a.x), a.english) << a.x;
    }
    // The loop ends in English; French is put back because later tests in the same program share
    // this setting.
    set_interface_language(Language::French);
}

}  // namespace
}  // namespace plumet
