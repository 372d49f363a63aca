// The local cost estimate: the account's rates read from the answer (numbers and texts, unusable elements
// passed over) and ordered for the longest prefix, the pricing per destination with its rounding, order and
// uncovered places, each recipient's message measured as it will be received (the opt-out mention's two forms,
// merge fields, merge functions), and the bodies of the web API's cost request cut into chunks.
#include "campaign/sending/cost_estimate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "campaign/message/merge_fields.h"
#include "campaign/store/document_data.h"
#include "campaign/store/merge_document.h"
#include "support/store_fixture.h"

namespace plumet {
namespace {

// Joins a rate into one comparable text. The cost is printed as JSON, where a floating-point value
// keeps its decimal part: a cost of 1 reads "1.0".
std::string rate_text(const std::optional<Rate>& r) {
    if (!r) return "none";
    return r->prefix + "|" + r->country + "|" + json::Value(r->cost).dump();
}

// The whole text must be a number once the blanks around it are removed, the no-break space
// included. A decimal comma is refused here, whereas read_rate and read_credit_balance accept it,
// and true is not taken for 1.
TEST(ValueAsNumber, NumbersAndWholeDecimalTexts) {
    const std::vector<std::pair<json::Value, std::optional<double>>> cases = {
        {json::Value(3), 3.0},          {json::Value(-2.5), -2.5},       {json::Value(" 12.75 "), 12.75},
        {json::Value("+4"), 4.0},       {json::Value("\u00a01e3"), 1000.0}, {json::Value("12,5"), std::nullopt},
        {json::Value(""), std::nullopt}, {json::Value("abc"), std::nullopt}, {json::Value("1 2"), std::nullopt},
        {json::Value(true), std::nullopt}, {json::Value(nullptr), std::nullopt}, {json::Value::array({1}), std::nullopt},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(value_as_number(value), expected) << value.dump();
}

// When both marks occur, the last one is the decimal mark and the other separates thousands:
// "1.234,5" is 1234.5. A mark that repeats also separates thousands, as in "1,234,567". Groups
// after a separator need three digits, which refuses "1,234,56", "1,2.5" and "12.5.6". Blanks may
// separate thousands too, including the no-break ones, and "inf" is refused although common number
// parsers read it.
TEST(ReadCreditBalance, DecimalMarksAndThousandsSeparators) {
    const std::vector<std::pair<json::Value, std::optional<double>>> cases = {
        {json::Value(12.5), 12.5},
        {json::Value("12,5"), 12.5},
        {json::Value(" 12.5 "), 12.5},
        {json::Value("1,234.5"), 1234.5},
        {json::Value("1.234,5"), 1234.5},
        {json::Value("1 250,5"), 1250.5},
        {json::Value("1\u202F250,5"), 1250.5},
        {json::Value("1\u00A0250"), 1250.0},
        {json::Value("1,234,567"), 1234567.0},
        {json::Value("1.234.567,89"), 1234567.89},
        {json::Value("-1,234.5"), -1234.5},
        {json::Value("1,234"), 1.234},  // a single comma is the decimal mark
        {json::Value("1,2.5"), std::nullopt},
        {json::Value("12.5.6"), std::nullopt},
        {json::Value(",5"), std::nullopt},
        {json::Value("1,234,56"), std::nullopt},
        {json::Value("beaucoup"), std::nullopt},
        {json::Value(""), std::nullopt},
        {json::Value("inf"), std::nullopt},
        {json::Value(nullptr), std::nullopt},
        {json::Value::object(), std::nullopt},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(read_credit_balance(value), expected) << value.dump();
    // In doubles 0.1 + 0.2 is slightly more than 0.3, so a plain comparison would refuse a balance
    // that covers the cost exactly.
    EXPECT_TRUE(credits_cover(0.3, 0.1 + 0.2));
    // A shortfall of 0.0000000005 is within the tolerance, while the missing 0.01 on the next line
    // is not.
    EXPECT_TRUE(credits_cover(10, 10.0000000005));
    EXPECT_FALSE(credits_cover(9.99, 10));
}

// A rate needs a prefix and a cost; the country name is optional and becomes empty when it is not
// a text. The prefix may be a number or a text, is trimmed and loses each leading "+": "++262"
// gives 262, and " + " leaves nothing, so the element is unusable.
TEST(ReadRate, NumbersAndTextsAreReadUnusableElementsGiveNothing) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"CountryCode": 33, "Country": "France", "Cost": 0.045})", "33|France|0.045"},
        {R"({"CountryCode": " +33 ", "Cost": 0.045})", "33||0.045"},                // trimmed, "+" stripped
        {R"({"CountryCode": "++262", "Country": " Réunion ", "Cost": 1})", "262| Réunion |1.0"},  // name untrimmed
        {R"({"CountryCode": "32", "Cost": "0,045"})", "32||0.045"},                   // decimal comma
        {R"({"CountryCode": "32", "Cost": " 0.5 "})", "32||0.5"},
        {R"({"CountryCode": "41", "Country": 41, "Cost": 2})", "41||2.0"},           // a name that is no text
        {R"({"CountryCode": "33"})", "none"},                                        // no price
        {R"({"CountryCode": "33", "Cost": "gratuit"})", "none"},
        {R"({"CountryCode": "33", "Cost": "0.04x"})", "none"},
        {R"({"CountryCode": "33", "Cost": null})", "none"},
        {R"({"CountryCode": " + ", "Cost": 1})", "none"},                            // empty prefix
        {R"({"CountryCode": true, "Cost": 1})", "none"},
        {R"({"Cost": 1})", "none"},
        {R"(["33", 1])", "none"},
    };
    for (const auto& [element, expected] : cases) EXPECT_EQ(rate_text(read_rate(json::Value::parse(element))), expected) << element;
}

// Longer prefixes come first so that a search from the front meets 262 before any shorter prefix.
// Equal lengths follow byte order, 32 before 33, and equal prefixes keep the order of the answer:
// France stays before Encore, and 0.1 before 0.2. Repeated prefixes are kept, while "x", which has
// no cost, and "bad" are dropped.
TEST(ParseRates, LongerPrefixesFirstThenByteOrderThenAnswerOrder) {
    const json::Value answer = json::Value::parse(R"({"Rates": [
        {"CountryCode": 1, "Cost": 0.1}, {"CountryCode": 33, "Country": "France", "Cost": 0.045},
        {"CountryCode": "262", "Cost": 0.09}, {"CountryCode": "x"}, {"CountryCode": 32, "Cost": 0.07},
        {"CountryCode": "33", "Country": "Encore", "Cost": 1}, "bad", {"CountryCode": "1", "Cost": 0.2}]})");
    std::vector<std::string> got;
    for (const Rate& r : parse_rates(answer)) got.push_back(rate_text(r));
    EXPECT_EQ(got, (std::vector<std::string>{"262||0.09", "32||0.07", "33|France|0.045", "33|Encore|1.0", "1||0.1",
                                             "1||0.2"}));
    // An answer of another shape gives no rates rather than an error, and the key is matched with
    // its case: "rates" is not "Rates".
    for (const char* other : {R"({"Rates": {"CountryCode": 33}})", R"({"rates": []})", "[]", "null", R"("Rates")"})
        EXPECT_TRUE(parse_rates(json::Value::parse(other)).empty()) << other;
}

// Takes the part count before the country, unlike the struct, so that tests can leave out the
// country and the Unicode flag.
RecipientMeasure measure(std::string msisdn, std::uint32_t parts, std::string country = "", bool unicode = false) {
    return RecipientMeasure{std::move(msisdn), std::move(country), parts, unicode};
}

// One text per destination, as "prefix country recipients sms cost", in the order of the estimate,
// so that comparisons check the sorting as well.
std::vector<std::string> lines_text(const CostEstimate& e) {
    std::vector<std::string> out;
    for (const DestinationCost& d : e.by_destination)
        out.push_back(d.prefix + " " + d.country + " " + std::to_string(d.recipients) + " " + std::to_string(d.sms) +
                      " " + json::Value(d.cost).dump());
    return out;
}

// The 13-digit prefix is longer than the test numbers that begin with 33. It must never match
// them: a number has to begin with the prefix, not the prefix with the number.
const std::vector<Rate> kRates = parse_rates(json::Value::parse(R"({"Rates": [
    {"CountryCode": 1, "Country": "USA", "Cost": 0.5}, {"CountryCode": 33, "Country": "France", "Cost": 0.045},
    {"CountryCode": 262, "Country": "Réunion", "Cost": 0.0625}, {"CountryCode": 44, "Country": "UK", "Cost": 0.1},
    {"CountryCode": 3312345678901, "Country": "Long", "Cost": 9}]})"));

// Without recipients the smallest part count is 0, not a leftover starting value for the search of
// a minimum. The JSON form keeps every key, and the cost stays a floating-point 0.0.
TEST(SummarizeCost, NoRecipientGivesZeroes) {
    const CostEstimate e = summarize_cost({}, kRates);
    EXPECT_EQ(e, CostEstimate{});
    EXPECT_EQ(json::to_value(e), json::Value::parse(R"({"recipients": 0, "notCovered": 0, "notCoveredCountries": [],
        "sms": 0, "cost": 0.0, "minParts": 0, "maxParts": 0, "unicode": 0, "tooLong": 0, "byDestination": []})"));
}

// A destination's cost is its parts times its rate: 2 + 2 + 9 = 13 parts at 0.045 make 0.585 for
// France, 3 at 0.5 make 1.5 for the USA, and 1 at 0.0625 for Réunion.
TEST(SummarizeCost, PricesEachRecipientWithTheLongestPrefixThatBeginsItsNumber) {
    const std::vector<RecipientMeasure> measures = {
        measure("262692123456", 1, "RE"),  // 262 before 33 and 1... and before 2-digit prefixes
        measure("33600000000", 2, "FR"),
        measure("33611111111", 2, "FR"),
        measure("12025550100", 3, "US", true),
        measure("33123", 9, "FR"),  // a prefix longer than the number does not match it; 33 does
    };
    const CostEstimate e = summarize_cost(measures, kRates);
    // France leads with three recipients. The USA and Réunion have one each, so their prefixes
    // decide, compared as texts: "1" before "262". The country shown is the name from the rate,
    // not the recipient's region code.
    EXPECT_EQ(lines_text(e), (std::vector<std::string>{"33 France 3 13 0.585", "1 USA 1 3 1.5",
                                                       "262 Réunion 1 1 0.0625"}));
    EXPECT_EQ(e.recipients, 5);
    // 13 + 3 + 1 parts; the message judged too long is still counted and priced.
    EXPECT_EQ(e.sms, 17);
    EXPECT_EQ(e.cost, 2.148) << "0.585 + 1.5 + 0.0625 = 2.1475, rounded half away from zero";
    EXPECT_EQ(e.min_parts, 1u);
    EXPECT_EQ(e.max_parts, 9u);
    EXPECT_EQ(e.unicode, 1);
    EXPECT_EQ(e.too_long, 1) << "9 parts is too long";
    EXPECT_EQ(e.not_covered, 0);
}

TEST(SummarizeCost, TotalsAndRounding) {
    struct Case {
        const char* why;
        std::vector<RecipientMeasure> measures;
        // Expected destination lines in the form of lines_text(); an empty list means that no
        // destination was covered.
        std::vector<std::string> lines;
        std::int64_t sms;
        // The total, rounded to three decimals once the lines are added up. A line keeps its
        // unrounded cost, so for a single destination the two can differ: 0.0625 against 0.063.
        double cost;
    };
    const std::vector<Case> cases = {
        {"two recipients of 2 parts at 0.045", {measure("33600000000", 2), measure("33700000000", 2)},
         {"33 France 2 4 0.18"}, 4, 0.18},
        {"0.0625 rounds to 0.063; the line keeps its sum", {measure("262692000000", 1)},
         {"262 Réunion 1 1 0.0625"}, 1, 0.063},
        {"8 parts at 0.0625 gives an exact half-credit", {measure("262692000000", 8)}, {"262 Réunion 1 8 0.5"}, 8, 0.5},
        {"an uncovered recipient costs nothing", {measure("999123456", 4, "", false)}, {}, 0, 0},
    };
    for (const Case& c : cases) {
        const CostEstimate e = summarize_cost(c.measures, kRates);
        EXPECT_EQ(lines_text(e), c.lines) << c.why;
        EXPECT_EQ(e.sms, c.sms) << c.why;
        EXPECT_DOUBLE_EQ(e.cost, c.cost) << c.why;
    }
}

// A destination without a rate is labelled by its region code, or by "+" and at most the first
// three digits when it has none. Six recipients give four labels because 999 and DE occur twice.
// Labels are sorted as bytes, which puts "+" before the letters.
TEST(SummarizeCost, UncoveredDestinationsAreLabelledOnceInByteOrder) {
    const std::vector<RecipientMeasure> measures = {
        measure("15550100", 1, "US"),  // covered by 1 whatever its region
        measure("999123456", 1),       // no region code: "+" and three digits
        measure("999654321", 2),
        measure("9", 1),               // shorter than three digits: all of it
        measure("4912345", 1, "DE"),
        measure("4987654", 1, "DE"),
        measure("", 1),  // an unreadable number never reaches a selection, but would be "+"
    };
    const std::vector<Rate> only_us = parse_rates(json::Value::parse(R"({"Rates": [{"CountryCode": 1, "Cost": 1}]})"));
    const CostEstimate e = summarize_cost(measures, only_us);
    EXPECT_EQ(e.not_covered, 6);
    EXPECT_EQ(e.not_covered_countries, (std::vector<std::string>{"+", "+9", "+999", "DE"}));
    EXPECT_EQ(e.recipients, 7) << "the counts over every recipient include the uncovered ones";
    // The two parts come from 999654321, which no rate covers.
    EXPECT_EQ(e.max_parts, 2u);
    EXPECT_EQ(e.sms, 1) << "only the covered recipients' parts";
    EXPECT_EQ(summarize_cost(measures, {}).not_covered, 7) << "without rates nobody is covered";
}

TEST(SummarizeCost, LinesByRecipientsThenPrefix) {
    std::vector<RecipientMeasure> measures;
    // The UK numbers go in before the French ones, so the order 33, 44 below cannot simply be the
    // order of the input.
    for (int i = 0; i < 5; ++i) measures.push_back(measure("44700000" + std::to_string(i), 1));
    for (int i = 0; i < 5; ++i) measures.push_back(measure("33600000" + std::to_string(i), 1));
    std::vector<std::string> prefixes;
    for (const DestinationCost& d : summarize_cost(measures, kRates).by_destination) prefixes.push_back(d.prefix);
    EXPECT_EQ(prefixes, (std::vector<std::string>{"33", "44"})) << "equal counts: prefix order";

    measures.push_back(measure("12025550100", 1));
    // With the one above this makes seven recipients for prefix 1. The number is the same each
    // time, and repeated numbers are not merged.
    for (int i = 0; i < 6; ++i) measures.push_back(measure("12025550100", 1));
    prefixes.clear();
    for (const DestinationCost& d : summarize_cost(measures, kRates).by_destination) prefixes.push_back(d.prefix);
    EXPECT_EQ(prefixes, (std::vector<std::string>{"1", "33", "44"})) << "7 recipients come first";
}

// Rows and messages on a real campaign document: columns Nom and Prénom (c1, c2).
class MeasureTest : public test_support::CampaignTest {
protected:
    std::vector<std::string> labels() const override { return {"Nom", "Prénom"}; }
    void store_message(const Message& m) { ASSERT_TRUE(save_message(store_, m).has_value()); }
    // Measures rows against the message stored last, so store_message() has to be called first.
    // After an error the list is empty and the comparison that follows fails too.
    std::vector<RecipientMeasure> measures(const std::vector<SendRow>& rows) {
        auto m = measure_messages(store_, rows);
        EXPECT_TRUE(m.has_value()) << m.error();
        return m.value_or(std::vector<RecipientMeasure>{});
    }
    // A recipient without a country leaves two blanks in a row, as in "3  1".
    static std::vector<std::string> parts_text(const std::vector<RecipientMeasure>& list) {
        std::vector<std::string> out;
        for (const RecipientMeasure& m : list)
            out.push_back(m.msisdn + " " + m.country + " " + std::to_string(m.parts) + (m.unicode ? " unicode" : ""));
        return out;
    }
};

// A GSM text holds 160 characters in one SMS. 146 + 14 = 160 still fits, while 147 + 14 = 161 goes
// over and makes two parts for every destination. The same 147 characters stay in one part when no
// mention is added.
TEST_F(MeasureTest, ATextWithoutFieldsIsCountedWithTheMentionOfEachDestination) {
    // Both forms of the mention are 14 characters long: 146 characters and the mention fill one SMS, 147 need two.
    ASSERT_EQ(std::string("\nSTOP: ").size() + opt_out_address().size(), 14u);
    // The values are empty because none of the texts below has a field. The last row has neither a
    // full number nor a country, and is still measured.
    const std::vector<SendRow> rows = {{1, "t1", "33600000001", "FR", {"", ""}},
                                       {2, "t2", "32470000002", "BE", {"", ""}},
                                       {3, "t3", "33600000003", "FR", {"", ""}},
                                       {4, "t4", "3", "", {"", ""}}};
    struct Case {
        const char* why;
        Message message;
        std::vector<std::string> parts;
    };
    const std::vector<Case> cases = {
        {"146 characters and either mention", {"ATELIER", std::string(146, 'a'), "auto", "commercial", false, false},
         {"33600000001 FR 1", "32470000002 BE 1", "33600000003 FR 1", "3  1"}},
        {"147 characters and either mention", {"ATELIER", std::string(147, 'a'), "auto", "commercial", false, false},
         {"33600000001 FR 2", "32470000002 BE 2", "33600000003 FR 2", "3  2"}},
        {"a notification has no mention", {"ATELIER", std::string(147, 'a'), "auto", "notification", false, false},
         {"33600000001 FR 1", "32470000002 BE 1", "33600000003 FR 1", "3  1"}},
        {"no mention without a sender", {std::nullopt, std::string(147, 'a'), "auto", "commercial", false, false},
         {"33600000001 FR 1", "32470000002 BE 1", "33600000003 FR 1", "3  1"}},
        {"a text outside GSM is Unicode for all", {"ATELIER", "Łódź", "auto", "commercial", false, false},
         {"33600000001 FR 1 unicode", "32470000002 BE 1 unicode", "33600000003 FR 1 unicode", "3  1 unicode"}},
    };
    for (const Case& c : cases) {
        // Replaces the message of the previous case, since measure_messages reads it from the
        // document.
        store_message(c.message);
        EXPECT_EQ(parts_text(measures(rows)), c.parts) << c.why;
    }
}

// Field values and functions are filled in before counting, so recipients of one message can
// differ in parts and encoding. Martin gets "Bonjour Anne " and 150 letters, 163 characters and
// two parts. Dupont's 200-letter first name gives 209, also two parts. "Zoé" remains GSM because é
// belongs to that alphabet, while the Ł of "Łucja" does not.
TEST_F(MeasureTest, EachRecipientIsRenderedWithItsValuesAndFunctions) {
    // The rule compares with "martin" and the row holds "Martin", so the equality ignores case.
    // The 150-letter text is joined in between two raw literals to keep the JSON readable.
    ASSERT_TRUE(set_setting(store_, "functions", json::Value::parse(R"([{"name": "Relance", "rules": [{"field": "c1",
        "op": "equals", "value": "martin"}], "ifTrue": ")" + std::string(150, 'r') + R"(", "ifFalse": ""}])"))
                    .has_value());
    // The document's rows hold the c1 value that the function tests. The first names are given
    // only in the SendRow values, so {{Prénom}} has to be filled from there. The ids must agree
    // between the two lists.
    add_row(1, "33600000001", true, ", c1", ", 'Martin'");
    add_row(2, "33600000002", true, ", c1", ", 'Durand'");
    add_row(3, "33600000003", true, ", c1", ", 'Dupont'");
    add_row(4, "33600000004", true, ", c1", ", 'Petit'");
    // There is no sender, so no mention is added and the lengths are those of the rendered text
    // alone.
    store_message({std::nullopt, "Bonjour {{Prénom}} {{Relance}}", "auto", "commercial", false, false});
    const std::vector<SendRow> rows = {{1, "d1", "33600000001", "FR", {"Martin", "Anne"}},
                                       {2, "d2", "33600000002", "FR", {"Durand", "Łucja"}},
                                       {3, "d3", "33600000003", "FR", {"Dupont", std::string(200, 'x')}},
                                       {4, "d4", "33600000004", "FR", {"Petit", "Zoé"}}};
    EXPECT_EQ(parts_text(measures(rows)), (std::vector<std::string>{"33600000001 FR 2", "33600000002 FR 1 unicode",
                                                                    "33600000003 FR 2", "33600000004 FR 1"}))
        << "the function's long text for Martin only; a character outside GSM makes Unicode";

    // Measures and prices in one call. The parts 2 + 1 + 2 + 1 make 6, and 6 at 0.045 make 0.27.
    const CostEstimate e = estimate_cost(store_, rows, kRates).value();
    EXPECT_EQ(e.recipients, 4);
    EXPECT_EQ(e.sms, 6);
    EXPECT_EQ(e.unicode, 1);
    EXPECT_EQ(e.min_parts, 1u);
    EXPECT_EQ(e.max_parts, 2u);
    EXPECT_DOUBLE_EQ(e.cost, 0.27);
}

TEST_F(MeasureTest, AStoreErrorIsTheWholeResult) {
    store_message({std::nullopt, "Bonjour", "auto", "commercial", false, false});
    const std::vector<SendRow> rows = {{1, "d1", "33600000001", "FR", {"", ""}}};
    // The message has no field, yet the missing table is still an error: the columns are read
    // whatever the text contains.
    exec("DROP TABLE columns");
    auto m = measure_messages(store_, rows);
    ASSERT_FALSE(m.has_value());
    EXPECT_EQ(m.error().rfind("Erreur du fichier de campagne : ", 0), 0u) << m.error();
    // estimate_cost passes the failure on instead of pricing an empty list, which would look like
    // a free sending.
    EXPECT_FALSE(estimate_cost(store_, rows, kRates).has_value());
}

// The rows are cut in order into bodies of at most the chunk size, the last one taking the rest:
// 2500 rows give 1000, 1000 and 500. Each body repeats the same message and options, so it can be
// sent by itself.
TEST_F(MeasureTest, CostRequestBodiesAreCutIntoChunks) {
    store_message({"ATELIER", "Bonjour {{Nom}}", "auto", "commercial", false, false});
    std::vector<SendRow> rows;
    // Tokens count from 0 and ids from 1, so the first token of a body is also the index of its
    // first row.
    for (int i = 0; i < 2500; ++i)
        rows.push_back({i + 1, "t" + std::to_string(i), "336" + std::to_string(10000000 + i), "FR", {"N", ""}});
    StoreMergeDocument document(store_);
    // The functions are evaluated once, for the same text as the stored message, and the result is
    // shared by every call below. It is done before the settings table is dropped.
    const PreparedFunctions prepared = evaluate_functions(document, "Bonjour {{Nom}}", std::nullopt).value();

    auto bodies = build_cost_request_bodies(store_, rows, kCostRequestChunk, "2026-12-24T09:00:00+01:00", prepared);
    ASSERT_TRUE(bodies.has_value()) << bodies.error();
    ASSERT_EQ(bodies->size(), 3u);
    // The size and first token of each body; together they show that no row is lost or repeated
    // where one chunk ends and the next begins.
    const std::vector<std::pair<std::size_t, std::string>> shape = {{1000, "t0"}, {1000, "t1000"}, {500, "t2000"}};
    for (std::size_t b = 0; b < 3; ++b) {
        const json::Value& body = (*bodies)[b];
        EXPECT_EQ(body["Recipients"].size(), shape[b].first) << b;
        EXPECT_EQ(body["Recipients"][0]["Token"], shape[b].second) << b;
        // A fixed name: a cost request does not take the campaign's own name, nor the sender's.
        EXPECT_EQ(body["Options"]["CampaignName"], "Coût");
        EXPECT_EQ(body["Options"]["ScheduledDateTime"], "2026-12-24T09:00:00+01:00");
        EXPECT_EQ(body["Message"]["Text"], "Bonjour {{Nom}}") << "the fields stay for the web API to fill";
    }
    // A full chunk of exactly 1000 rows must not be followed by an empty body; the next line shows
    // that one more row opens a second.
    EXPECT_EQ(build_cost_request_bodies(store_, std::span(rows).first(1000), 1000, std::nullopt, prepared)->size(), 1u);
    EXPECT_EQ(build_cost_request_bodies(store_, std::span(rows).first(1001), 1000, std::nullopt, prepared)->size(), 2u);
    // Without recipients there is no request to make, rather than one with an empty list.
    EXPECT_TRUE(build_cost_request_bodies(store_, {}, 1000, std::nullopt, prepared)->empty());
    // Without a scheduled time the key is left out, not written as null.
    EXPECT_FALSE((*build_cost_request_bodies(store_, std::span(rows).first(1), 1000, std::nullopt, prepared))[0]
                     ["Options"].contains("ScheduledDateTime"));

    // Kept for the end, because the calls above need this table and it is not restored within the
    // test.
    exec("DROP TABLE settings");
    auto failed = build_cost_request_bodies(store_, rows, 1000, std::nullopt, prepared);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().rfind("Erreur du fichier de campagne : ", 0), 0u) << failed.error();
}

}  // namespace
}  // namespace plumet
