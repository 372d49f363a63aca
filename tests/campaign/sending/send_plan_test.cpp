// The plan of a sending: its batches with their counts and send times from the batch settings, the number of
// recipients and the send date, against a fixed now (1 March 2025 at 12:00 UTC, workstation at UTC+1); every
// refusal with its sentence; and the batch settings read from the document.
#include "campaign/sending/send_plan.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "campaign/store/document_data.h"
#include "i18n/i18n.h"
#include "support/store_fixture.h"

namespace plumet {
namespace {

using namespace std::chrono_literals;

// The local time is 13:00, so a batch one hour later is written 14:00:00+01:00. The fraction of a
// second is not given here; the fraction test builds its own moments from this one.
const SendMoment kNow{std::chrono::sys_days{std::chrono::year{2025} / 3 / 1} + 12h, 1h};

// "count@at" for each slot ("-" for a batch that leaves at once), joined by " ", or the sentence.
std::string plan_text(const Batches& batches, std::uint64_t n, std::optional<std::string> date) {
    // Returning the sentence of a refusal as plain text lets one table type serve both the
    // accepted and the refused plans.
    auto plan = plan_schedule(batches, n, date, kNow);
    if (!plan) return plan.error();
    std::string out;
    for (const BatchSlot& slot : *plan)
        out += (out.empty() ? "" : " ") + std::to_string(slot.count) + "@" + slot.at.value_or("-");
    return out;
}

// A plan asked, and its slots or its sentence.
struct PlanCase {
    const char* name;
    // In order: whether splitting is on, the number of SMS in a batch, and the interval in
    // minutes.
    Batches batches;
    std::uint64_t n;
    // Without a date the first batch leaves at once, shown as "-", and the later ones are counted
    // from kNow.
    std::optional<std::string> date;
    std::string expected;
};

// French is set before each test as well as after it, so the expected sentences don't depend on
// what ran earlier.
class SendPlanTest : public ::testing::Test {
protected:
    void SetUp() override { set_interface_language(Language::French); }
    void TearDown() override { set_interface_language(Language::French); }
};

TEST_F(SendPlanTest, SlotsKeepTheOffsetOfTheSendDateOrOfNow) {
    // Batches of 1000, 60 minutes apart, shared by the cases where only the count or the date
    // changes.
    const Batches on{true, 1000, 60};
    // 2500 recipients make 1000, 1000 and 500, leaving 0, 60 and 120 minutes after the date. The
    // limits are inclusive: exactly 5 minutes and exactly 90 days pass. 129,600 minutes are 90
    // days, so a second batch at that interval lands on the last allowed moment, 30 May. Size and
    // interval matter only when there is a real split, which is why size 0 passes with one
    // recipient and an interval of 14 passes with 999.
    const std::vector<PlanCase> cases = {
        {"disabled: one immediate slot", {false, 1000, 60}, 5000, std::nullopt, "5000@-"},
        {"no recipient", on, 0, std::nullopt, "0@-"},
        {"exactly one batch: no split", on, 1000, std::nullopt, "1000@-"},
        {"one more: a second batch an interval after now, in now's offset", on, 1001, std::nullopt,
         "1000@- 1@2025-03-01T14:00:00+01:00"},
        {"worked example with a date", on, 2500, "2025-03-14T09:30:00+01:00",
         "1000@2025-03-14T09:30:00+01:00 1000@2025-03-14T10:30:00+01:00 500@2025-03-14T11:30:00+01:00"},
        {"Z is kept", on, 1500, "2025-03-14T08:30:00Z", "1000@2025-03-14T08:30:00Z 500@2025-03-14T09:30:00Z"},
        {"+02:00 is kept", on, 1500, "2025-03-14t10:30:00+02:00",
         "1000@2025-03-14T10:30:00+02:00 500@2025-03-14T11:30:00+02:00"},
        {"a zero offset written +00:00 is written Z", {false, 1000, 60}, 3, "2025-03-14 08:30:00+00:00",
         "3@2025-03-14T08:30:00Z"},
        {"the fraction of a second is cut", {false, 1000, 60}, 3, "2025-03-14T09:30:00.750+01:00",
         "3@2025-03-14T09:30:00+01:00"},
        {"size 0 and one recipient: one slot", {true, 0, 60}, 1, std::nullopt, "1@-"},
        {"interval too small without a split is not checked", {true, 1000, 14}, 999, std::nullopt, "999@-"},
        {"a date exactly 5 minutes ahead", {false, 1000, 60}, 2, "2025-03-01T12:05:00Z", "2@2025-03-01T12:05:00Z"},
        {"a date exactly 90 days ahead", {false, 1000, 60}, 2, "2025-05-30T12:00:00Z", "2@2025-05-30T12:00:00Z"},
        {"the last batch exactly 90 days ahead", {true, 1, 129'600}, 2, std::nullopt,
         "1@- 1@2025-05-30T13:00:00+01:00"},
    };
    // The loop uses EXPECT, so one wrong plan doesn't hide the others, and the name tells which
    // case failed.
    for (const PlanCase& c : cases) EXPECT_EQ(plan_text(c.batches, c.n, c.date), c.expected) << c.name;

    // 1000 / 10 gives exactly 100 batches, the most allowed, at the shortest interval. The last
    // one leaves 99 × 15 = 1485 minutes after now, far from the limit of 90 days.
    auto hundred = plan_schedule({true, 10, 15}, 1000, std::nullopt, kNow);
    ASSERT_TRUE(hundred.has_value()) << hundred.error();
    EXPECT_EQ(hundred->size(), 100u) << "100 batches are accepted";
}

TEST_F(SendPlanTest, ImpossiblePlansAreRefusedInOneSentence) {
    // The number of batches and the suggested size both round up: 1001 in tens makes 101 batches,
    // and 1001 / 100 gives at least 11. The 90 days apply to the last batch too: 100 batches a day
    // apart end 99 days after 1 March, on 8 June. In the last case the date itself is allowed, 30
    // May at 00:30 UTC, but the third batch leaves two days later and passes the limit.
    const std::vector<PlanCase> cases = {
        {"no seconds, no offset", {false, 1000, 60}, 2, "2025-03-14 09:30", "Date d'envoi illisible."},
        {"something after the offset", {false, 1000, 60}, 2, "2025-03-14T09:30:00Z ", "Date d'envoi illisible."},
        {"4 minutes ahead", {false, 1000, 60}, 2, "2025-03-01T12:04:00Z",
         "Un envoi planifié doit partir au moins 5 minutes plus tard."},
        {"in the past, written in another offset", {false, 1000, 60}, 2, "2025-03-01T13:02:00+01:00",
         "Un envoi planifié doit partir au moins 5 minutes plus tard."},
        {"91 days ahead", {false, 1000, 60}, 2, "2025-05-31T12:00:00Z",
         "L'envoi ne peut pas être planifié à plus de 90 jours."},
        {"size 0 and two recipients", {true, 0, 60}, 2, std::nullopt, "Indiquez le nombre de SMS par tranche."},
        {"a negative size", {true, -5, 60}, 10, std::nullopt, "Indiquez le nombre de SMS par tranche."},
        {"101 batches", {true, 10, 60}, 1001, std::nullopt,
         "101 tranches de 10 : c'est au-delà de 100 tranches. Augmentez la taille des tranches (au moins 11)."},
        {"numbers grouped", {true, 1000, 60}, 150'000, std::nullopt,
         "150 tranches de 1\u202F000 : c'est au-delà de 100 tranches. Augmentez la taille des tranches (au moins "
         "1\u202F500)."},
        {"interval 14", {true, 1000, 14}, 1001, std::nullopt, "Espacez les tranches d'au moins 15 minutes."},
        {"interval 0", {true, 1000, 0}, 1001, std::nullopt, "Espacez les tranches d'au moins 15 minutes."},
        {"a negative interval", {true, 1000, -60}, 1001, std::nullopt, "Espacez les tranches d'au moins 15 minutes."},
        {"interval above 90 days", {true, 1000, 129'601}, 1001, std::nullopt,
         "Espacement trop grand : l'envoi ne peut pas être planifié à plus de 90 jours."},
        {"the last batch 99 days ahead, written in now's offset", {true, 1000, 1440}, 100'000, std::nullopt,
         "La dernière tranche partirait le 08/06/2025 à 13:00 : l'envoi ne peut pas être planifié à plus de 90 "
         "jours. Réduisez l'espacement ou augmentez la taille des tranches."},
        {"the last batch too far from a date, in the date's offset", {true, 1000, 1440}, 3000,
         "2025-05-29T22:30:00-02:00",
         "La dernière tranche partirait le 31/05/2025 à 22:30 : l'envoi ne peut pas être planifié à plus de 90 "
         "jours. Réduisez l'espacement ou augmentez la taille des tranches."},
    };
    for (const PlanCase& c : cases) EXPECT_EQ(plan_text(c.batches, c.n, c.date), c.expected) << c.name;

    // The two plans below were already refused in French above; only the language changes. 8 June
    // becomes 06/08/2025, month first, with a 12-hour time.
    set_interface_language(Language::English);
    EXPECT_EQ(plan_text({true, 1000, 1440}, 100'000, std::nullopt),
              "The last batch would leave on 06/08/2025 at 1:00 PM: a sending cannot be scheduled more than 90 days "
              "ahead. Reduce the interval or make the batches larger.")
        << "the date format is the interface language's";
    EXPECT_EQ(plan_text({true, 10, 60}, 1001, std::nullopt),
              "101 batches of 10: that is more than 100 batches. Make the batches larger (at least 11).");
}

TEST_F(SendPlanTest, CountsAtTheTopOfTheRangeNeitherWrapNorThrow) {
    // The largest unsigned 64-bit number. Rounding a division up by first adding size - 1 would
    // wrap here: with a size of 2 the sum becomes 0, and so would the number of batches.
    constexpr std::uint64_t kTop = 18'446'744'073'709'551'615u;
    // The largest signed 64-bit number. Twice this value is one less than kTop, so the last case
    // needs a third batch for a single recipient.
    constexpr std::int64_t kSizeTop = 9'223'372'036'854'775'807;
    // In pairs, kTop makes 9,223,372,036,854,775,808 batches, one more than a signed 64-bit number
    // can hold, so the count has to stay unsigned up to the sentence. The smallest size is kTop /
    // 100 = 184,467,440,737,095,516.15, rounded up to end in 517. With kTop - 2 the quotient ends
    // in 516.13 and gives the same size, while the number of batches drops by one.
    const std::vector<PlanCase> cases = {
        {"the largest count in pairs", {true, 2, 60}, kTop, std::nullopt,
         "9\u202F223\u202F372\u202F036\u202F854\u202F775\u202F808 tranches de 2 : c'est au-delà de 100 tranches. "
         "Augmentez la taille des tranches (au moins 184\u202F467\u202F440\u202F737\u202F095\u202F517)."},
        {"the largest count one by one", {true, 1, 60}, kTop, std::nullopt,
         "18\u202F446\u202F744\u202F073\u202F709\u202F551\u202F615 tranches de 1 : c'est au-delà de 100 "
         "tranches. Augmentez la taille des tranches (au moins 184\u202F467\u202F440\u202F737\u202F095\u202F517)."},
        {"two below the largest: the minimum size rounds up", {true, 2, 60}, kTop - 2, std::nullopt,
         "9\u202F223\u202F372\u202F036\u202F854\u202F775\u202F807 tranches de 2 : c'est au-delà de 100 tranches. "
         "Augmentez la taille des tranches (au moins 184\u202F467\u202F440\u202F737\u202F095\u202F517)."},
        {"the largest size: three batches adding up to the largest count", {true, kSizeTop, 60}, kTop, std::nullopt,
         "9223372036854775807@- 9223372036854775807@2025-03-01T14:00:00+01:00 1@2025-03-01T15:00:00+01:00"},
        {"batches off: one slot of the largest count", {false, 2, 60}, kTop, std::nullopt,
         "18446744073709551615@-"},
    };
    for (const PlanCase& c : cases) EXPECT_EQ(plan_text(c.batches, c.n, c.date), c.expected) << c.name;
}

TEST_F(SendPlanTest, TheFractionsOfASecondCountOnBothSides) {
    struct FractionCase {
        const char* name;
        // Added to kNow, whose own time falls on a whole second.
        std::chrono::nanoseconds now_fraction;
        const char* date;
        std::string expected;
    };
    // The same two refusals as for whole seconds: a fraction can decide which side of a limit a
    // date is on, but it has no sentence of its own.
    const std::string too_soon = "Un envoi planifié doit partir au moins 5 minutes plus tard.";
    const std::string too_far = "L'envoi ne peut pas être planifié à plus de 90 jours.";
    // The limits are compared with the fractions, and only the written time drops them. From
    // 12:00:00.5, the date 12:05:00 is 4 min 59.5 s away and refused, although whole seconds alone
    // would make it 5 minutes. The date 12:05:00.5 is accepted and written 12:05:00Z.
    const std::vector<FractionCase> cases = {
        {"4 min 59.5 s after a now at half a second", 500ms, "2025-03-01T12:05:00Z", too_soon},
        {"exactly 5 minutes after a now at half a second", 500ms, "2025-03-01T12:05:00.5Z",
         "2@2025-03-01T12:05:00Z"},
        {"4 min 59.9 s after a whole second", 0ms, "2025-03-01T12:04:59.9Z", too_soon},
        {"90 days and 0.1 s after a whole second", 0ms, "2025-05-30T12:00:00.1Z", too_far},
        {"90 days and 0.1 s after a now at half a second", 500ms, "2025-05-30T12:00:00.6Z", too_far},
        {"exactly 90 days after a now at half a second", 500ms, "2025-05-30T13:00:00.5+01:00",
         "2@2025-05-30T13:00:00+01:00"},
    };
    for (const FractionCase& c : cases) {
        const SendMoment now{kNow.utc, kNow.offset, c.now_fraction};
        auto plan = plan_schedule({false, 1000, 60}, 2, std::string_view(c.date), now);
        // With batches off an accepted plan holds one slot, so front() is enough to describe it.
        const std::string got = plan ? std::to_string(plan->front().count) + "@" + plan->front().at.value_or("-")
                                     : plan.error();
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

// Uses a real campaign, because the settings are read from the store and not passed in.
class BatchesSettingTest : public test_support::CampaignTest {};

TEST_F(BatchesSettingTest, MissingKeysTakeTheirDefaultsAndAnUnreadableSettingGivesTheDefaults) {
    // Has to come before the loop, which leaves a setting behind from its first case on.
    EXPECT_EQ(*read_batches_setting(store_), (Batches{false, 1000, 60})) << "no setting";
    // A key that is absent takes its default beside the ones that are present, and an unknown key
    // is ignored. 2.5 is not a whole number and 1e19 is beyond the signed 64-bit range, so both
    // give the default size. -3 and 0 are read as they stand: the reading sets no limits, and
    // plan_schedule is what refuses them when a split is needed.
    const std::vector<std::pair<std::string, Batches>> cases = {
        {R"({"size": 500})", {false, 500, 60}},
        {R"({"enabled": true, "size": 2, "intervalMinutes": 15, "other": 1})", {true, 2, 15}},
        {R"({"size": 2.5})", {false, 1000, 60}},
        {R"({"size": 1e19})", {false, 1000, 60}},
        {R"({"size": -3, "intervalMinutes": 0})", {false, -3, 0}},
        {R"("tranches")", {false, 1000, 60}},
    };
    for (const auto& [text, expected] : cases) {
        ASSERT_TRUE(set_setting(store_, "batches", json::Value::parse(text)).has_value());
        auto read = read_batches_setting(store_);
        ASSERT_TRUE(read.has_value()) << read.error();
        EXPECT_EQ(*read, expected) << text;
    }
    // A missing table is an error, unlike a missing or unreadable setting, which quietly gives the
    // defaults.
    exec("DROP TABLE settings");
    EXPECT_EQ(read_batches_setting(store_).error().rfind("Erreur du fichier de campagne : ", 0), 0u);
}

}  // namespace
}  // namespace plumet
