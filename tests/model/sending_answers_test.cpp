/*
 * Pins the JSON produced for the answers of a sending: cost estimates, batch slots, selection
 * counts, sending records and message previews. Each test fills a record, turns it into a JSON
 * value and compares either the compact text or single members. A cost estimate needs one step
 * first: settle_totals must run once the lines are in, as it orders them, sums them and rounds the
 * total. Expected texts have their keys in byte order because a value sorts them, while the
 * to_ordered form follows another order.
 */
#include "model/sending_answers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace plumet {
namespace {

using json::Value;

// Goes through a JSON value, so the keys come out sorted whatever order the record's writer adds
// them in.
template <class T>
std::string answer_text(const T& v) {
    return json::to_compact_text(json::to_value(v));
}

TEST(CostEstimateJson, NothingKept) {
    CostEstimate empty;
    settle_totals(empty);
    // Without lines the cost is still a floating-point number, hence 0.0 and not 0, and the empty
    // lists are written as [] rather than left out.
    EXPECT_EQ(answer_text(empty),
              R"({"byDestination":[],"cost":0.0,"maxParts":0,"minParts":0,"notCovered":0,"notCoveredCountries":[],)"
              R"("recipients":0,"sms":0,"tooLong":0,"unicode":0})");
}

TEST(CostEstimateJson, RoundingHalfAwayFromZero) {
    struct Case {
        double amount;
        double rounded;
    };
    // 0.0625 is exact in binary and stands at 62.5 thousandths, a true tie: it gives 0.063, where
    // rounding half to even would give 0.062. Its negative gives -0.063, so a tie moves away from
    // zero and not simply upwards. 0.03125 is 31.25 thousandths, below the half, and goes down to
    // 0.031.
    for (const Case& c : {Case{0.0625, 0.063}, Case{0.03125, 0.031}, Case{0.0005, 0.001}, Case{-0.0625, -0.063},
                          Case{12.3454, 12.345}, Case{0.0, 0.0}, Case{2.0, 2.0}})
        EXPECT_DOUBLE_EQ(round_cost(c.amount), c.rounded) << c.amount;
    // NaN equals nothing, itself included, so it cannot be a row of the table above and needs its
    // own check.
    EXPECT_TRUE(std::isnan(round_cost(std::numeric_limits<double>::quiet_NaN())));
}

TEST(CostEstimateJson, LinesOrderedTotalsSettledAndLinesKeptUnrounded) {
    CostEstimate e;
    e.recipients = 21;
    e.not_covered = 2;
    // The repeated country must come out once, while not_covered stays at the 2 set above. These
    // names do not tell sorting from keeping the first-seen order, since both give the same list.
    e.not_covered_countries = {"+999", "XK", "+999"};
    e.min_parts = 1;
    e.max_parts = 9;
    e.unicode = 1;
    e.too_long = 1;
    // The lines go in out of order. France, with the most recipients and messages, must come
    // first; the other two tie at 5 and 5 and must still change places, so a tie does not fall
    // back on the input order.
    e.by_destination = {{"41", "Suisse", 5, 5, 0.03125},
                        {"33", "France", 9, 12, 0.015625},
                        {"32", "Belgique", 5, 5, 0.015625}};
    settle_totals(e);
    ASSERT_EQ(e.by_destination.size(), 3u);
    EXPECT_EQ(e.by_destination[0].prefix, "33");
    EXPECT_EQ(e.by_destination[1].prefix, "32");
    EXPECT_EQ(e.by_destination[2].prefix, "41");
    // sms was never set above: 5 + 12 + 5 = 22 comes from the lines. recipients was set by hand to
    // 21, that is 19 on the lines plus 2 not covered.
    EXPECT_EQ(e.sms, 22);
    EXPECT_DOUBLE_EQ(e.cost, 0.063);  // 0.0625 in all
    EXPECT_EQ(e.not_covered_countries, (std::vector<std::string>{"+999", "XK"}));
    // Only the total is rounded; the lines keep all their digits, such as 0.015625.
    EXPECT_EQ(answer_text(e),
              R"({"byDestination":[{"cost":0.015625,"country":"France","prefix":"33","recipients":9,"sms":12},)"
              R"({"cost":0.015625,"country":"Belgique","prefix":"32","recipients":5,"sms":5},)"
              R"({"cost":0.03125,"country":"Suisse","prefix":"41","recipients":5,"sms":5}],)"
              R"("cost":0.063,"maxParts":9,"minParts":1,"notCovered":2,"notCoveredCountries":["+999","XK"],)"
              R"("recipients":21,"sms":22,"tooLong":1,"unicode":1})");

    CostEstimate small;
    small.by_destination = {{"33", "France", 1, 1, 0.03125}};
    settle_totals(small);
    // Here the total goes down, where the one above went up, so the pair rules out rounding that
    // always goes the same way.
    EXPECT_DOUBLE_EQ(small.cost, 0.031);
}

TEST(CostEstimateJson, AmountThatIsNotFiniteIsNull) {
    CostEstimate e;
    // One infinite line is enough to make the total not finite as well. Both must be null in the
    // value itself, not just in its text, because JSON has no number for infinity or NaN.
    e.by_destination = {{"33", "France", 1, 1, std::numeric_limits<double>::infinity()}};
    settle_totals(e);
    const Value v = json::to_value(e);
    EXPECT_TRUE(v["cost"].is_null());
    EXPECT_TRUE(v["byDestination"][0]["cost"].is_null());
    EXPECT_TRUE(json::to_value(DestinationCost{"1", "x", 1, 1, std::nan("")})["cost"].is_null());
}

TEST(BatchSlotJson, GoldenForms) {
    // A slot without a time has a null "at", never a missing key. Times are written as given:
    // +01:00 is not converted to UTC.
    const std::vector<BatchSlot> slots = {{1000, std::nullopt}, {1000, "2026-03-01T10:30:00+01:00"},
                                          {500, "2026-03-01T11:00:00Z"}};
    EXPECT_EQ(answer_text(slots),
              R"([{"at":null,"count":1000},{"at":"2026-03-01T10:30:00+01:00","count":1000},)"
              R"({"at":"2026-03-01T11:00:00Z","count":500}])");
}

TEST(SelectionCountsJson, TerritoriesOnlyTheTwelvePlacesAndNeverZero) {
    SelectionCounts s;
    s.selected = 7;
    s.invalid = 1;
    s.already_sent = 2;
    s.landlines = 1;
    // Without a second argument, add counts one: RE and BL end at 1, FR at 5.
    EXPECT_TRUE(s.territories.add("RE"));
    EXPECT_TRUE(s.territories.add("FR", 5));
    EXPECT_TRUE(s.territories.add("BL"));
    // A refused code returns false and leaves no trace: its count reads 0 below and it has no key
    // in the text. Codes are matched with their case, so "fr" is not "FR".
    EXPECT_FALSE(s.territories.add("BE"));
    EXPECT_FALSE(s.territories.add("fr"));
    // Adding zero to a known place succeeds, yet GP must not appear among the written territories.
    EXPECT_TRUE(s.territories.add("GP", 0));
    EXPECT_EQ(s.territories.count("FR"), 5);
    EXPECT_EQ(s.territories.count("BE"), 0);
    EXPECT_EQ(answer_text(s),
              R"({"alreadySent":2,"blocked":0,"byColor":0,"byLimit":0,"byRules":0,"duplicate":0,"filtered":0,)"
              R"("invalid":1,"landlines":1,"selected":7,"territories":{"BL":1,"FR":5,"RE":1}})");
    // to_ordered puts "selected" first instead of sorting, and an empty set of territories is
    // written as {}.
    EXPECT_EQ(json::to_compact_text(json::to_ordered(SelectionCounts{})),
              R"({"selected":0,"invalid":0,"duplicate":0,"blocked":0,"alreadySent":0,"byColor":0,"byRules":0,)"
              R"("byLimit":0,"filtered":0,"landlines":0,"territories":{}})");
}

TEST(SendingRecordJson, GoldenForms) {
    SendingRecord pending;
    pending.id = 4;
    pending.group_id = 4;
    pending.kind = "real";
    pending.campaign_name = "Soldes";
    pending.status = "pending";
    pending.requested_at = "2026-03-01T09:00:00Z";
    pending.nb_requested = 250;
    // Members not set yet are written as null, so the reader finds the same keys at each stage of
    // a sending.
    EXPECT_EQ(answer_text(pending),
              R"({"apiSendingId":null,"batchCount":null,"batchIndex":null,"campaignName":"Soldes","error":null,)"
              R"("groupId":4,"id":4,"kind":"real","nbFiltered":null,"nbInvalid":null,"nbOk":null,"nbRequested":250,)"
              R"("requestedAt":"2026-03-01T09:00:00Z","scheduledFor":null,"status":"pending","statusesAt":null,)"
              R"("totalCost":null})");

    // Starts as a copy, so the group, kind, campaign name, request time and requested number carry
    // over; only the members set below differ.
    SendingRecord sent = pending;
    sent.id = 5;
    sent.api_sending_id = "A-77";
    sent.status = "scheduled";
    sent.scheduled_for = "2026-03-01T10:00:00+01:00";
    sent.nb_ok = 248;
    sent.nb_invalid = 1;
    sent.nb_filtered = 1;
    sent.total_cost = 12.4;
    sent.batch_index = 1;
    sent.batch_count = 3;
    sent.statuses_at = "2026-03-01T12:00:00Z";
    const Value v = json::to_value(sent);
    // Compares values and not texts, so the key order and spacing of the expected text do not
    // count here.
    EXPECT_EQ(v, Value::parse(R"({"apiSendingId":"A-77","batchCount":3,"batchIndex":1,"campaignName":"Soldes",)"
                              R"("error":null,"groupId":4,"id":5,"kind":"real","nbFiltered":1,"nbInvalid":1,)"
                              R"("nbOk":248,"nbRequested":250,"requestedAt":"2026-03-01T09:00:00Z",)"
                              R"("scheduledFor":"2026-03-01T10:00:00+01:00","status":"scheduled",)"
                              R"("statusesAt":"2026-03-01T12:00:00Z","totalCost":12.4})"));
    // The optional cost is set but is not a number, and it must come out as null just like an
    // unset one.
    sent.total_cost = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(json::to_value(sent)["totalCost"].is_null());
}

TEST(MessagePreviewJson, GoldenForm) {
    // Filled by position, so the order of the struct's fields matters: index 9, total 10, row 42,
    // then phone before msisdn. Neighbouring fields of the same type could be swapped and still
    // compile; only the text compared below would show it.
    const MessagePreview p{9,
                           10,
                           42,
                           "0601020304",
                           "33601020304",
                           "FR",
                           RecipientState::duplicate,
                           "BOUTIQUE",
                           "Bonjour {{ Prenom }}, -50% ! STOP 36173",
                           Value::parse(R"({"chars":40,"encoding":"gsm","parts":1})"),
                           {"Prenom"}};
    // The analysis is nested as an object, not as quoted text, the state becomes a word, and the
    // placeholder in the message stays as it is.
    EXPECT_EQ(answer_text(p),
              R"({"analysis":{"chars":40,"encoding":"gsm","parts":1},"country":"FR","index":9,)"
              R"("msisdn":"33601020304","phone":"0601020304","rowId":42,"sender":"BOUTIQUE","state":"duplicate",)"
              R"("text":"Bonjour {{ Prenom }}, -50% ! STOP 36173","total":10,"unknown":["Prenom"]})");
}

}  // namespace
}  // namespace plumet
