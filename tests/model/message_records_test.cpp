/*
 * Fixes the JSON forms, defaults and read errors of messages, batches, filters and merge
 * functions. Reading checks types only; the range rules for batches are applied later by
 * batches_for_use, which is tested here as well. The written form is compared as compact text, and
 * records are also written to a value and read back. The batch messages depend on the interface
 * language, a shared setting that one test switches and puts back.
 */
#include "model/message_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "i18n/i18n.h"
#include "support/outcome_table.h"

namespace plumet {
namespace {

using json::Value;
using test_support::expect_value_outcomes;
using test_support::read_ok;

// Takes any record type through its `auto` parameter. Going through to_value gives keys in byte
// order, unlike to_ordered, which keeps declaration order.
std::string compact(const auto& record) { return json::to_compact_text(json::to_value(record)); }

TEST(MessageJson, DefaultsInBothForms) {
    // Each field has a default, so `{}` and `[]` both read. Null is accepted for the sender alone
    // among the fields tried; text and vocalization refuse it.
    expect_value_outcomes<Message>({
        {R"({})", "ok"},
        {R"([])", "ok"},
        {R"({"sender":null})", "ok"},
        {R"([null,"t","gsm","notification",true,false])", "ok"},
        {R"([null,"t","gsm","notification",true,false,1])", "invalid length 7, expected fewer elements in array"},
        {R"({"sender":5})", "invalid type: integer `5`, expected a string"},
        {R"({"text":null})", "invalid type: null, expected a string"},
        {R"({"allowReply":"true"})", "invalid type: string \"true\", expected a boolean"},
        {R"({"vocalization":null})", "invalid type: null, expected a boolean"},
        {R"("Bonjour")", "invalid type: string \"Bonjour\", expected struct Message"},
    });
    const Message empty = read_ok<Message>("{}");
    // Two defaults are easy to miss: the encoding is `auto`, not empty, and the last flag,
    // vocalization, is true.
    EXPECT_EQ(empty, (Message{std::nullopt, "", "auto", "commercial", false, true}));
    EXPECT_EQ(read_ok<Message>("[]"), empty);
    // Five elements: `vocalization` keeps its default true.
    EXPECT_EQ(read_ok<Message>(R"(["Shop","Hi","gsm","notification",true])"),
              (Message{"Shop", "Hi", "gsm", "notification", true, true}));
    // Any text reads; the store checks encoding and strategy.
    EXPECT_EQ(read_ok<Message>(R"({"encoding":"ebcdic"})").encoding, "ebcdic");
}

TEST(BatchesJson, AnyIntegerReads) {
    // Negative sizes and intervals read without error, since the type is the only concern at this
    // stage. 9223372036854775808 is 2^63, one more than the largest i64, and 500.0 is refused for
    // being a floating point number.
    expect_value_outcomes<Batches>({
        {R"({})", "ok"},
        {R"([true])", "ok"},
        {R"({"size":-5,"intervalMinutes":-1})", "ok"},
        {R"({"size":500.0})", "invalid type: floating point `500.0`, expected i64"},
        {R"({"size":"500"})", "invalid type: string \"500\", expected i64"},
        {R"({"intervalMinutes":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"enabled":null})", "invalid type: null, expected a boolean"},
        {R"([true,1,2,3])", "invalid length 4, expected fewer elements in array"},
    });
    EXPECT_EQ(read_ok<Batches>("{}"), (Batches{false, 1000, 60}));
    // A single given key leaves the other fields at their defaults, here off and 60 minutes.
    EXPECT_EQ(read_ok<Batches>(R"({"size":500})"), (Batches{false, 500, 60}));
    EXPECT_EQ(compact(Batches{}), R"({"enabled":false,"intervalMinutes":60,"size":1000})");
}

// A size must be at least 1, while an interval of 0 is allowed. With -1500 the message also shows
// the number grouping: a narrow no-break space, U+202F, separates the thousands.
TEST(BatchesForUse, SplitBatchesNeedASizeAndAnIntervalThatIsNotNegative) {
    struct Case {
        Batches batches;
        std::string outcome;
    };
    const std::vector<Case> cases = {
        {{true, 1000, 60}, "ok"},
        {{true, 1, 0}, "ok"},
        {{true, 0, 60}, "Indiquez le nombre de SMS par tranche."},
        {{true, -3, 60}, "Indiquez le nombre de SMS par tranche."},
        {{true, 100, -1}, "L'espacement des tranches ne peut pas être négatif : -1 minutes."},
        {{true, 100, -1500}, "L'espacement des tranches ne peut pas être négatif : -1\u202f500 minutes."},
        // Switched off, the values are not used and not refused.
        {{false, 0, -1}, "ok"},
    };
    for (const auto& c : cases) {
        auto r = batches_for_use(c.batches);
        // The error is only asked for when there is no value. Sizes and intervals are printed
        // because the outcome text alone would not tell which row failed.
        EXPECT_EQ(r ? "ok" : r.error(), c.outcome) << c.batches.size << " " << c.batches.interval_minutes;
        if (r) {
            // Accepted batches come back untouched, even the switched-off ones with size 0 and
            // interval -1.
            EXPECT_EQ(*r, c.batches);
        }
    }
    // The table above expects French, so the language is changed only after the loop.
    set_interface_language(Language::English);
    EXPECT_EQ(batches_for_use({true, 0, 60}).error(), "Enter the number of SMS per batch.");
    EXPECT_EQ(batches_for_use({true, 10, -2}).error(), "The interval between batches cannot be negative: -2 minutes.");
    // Restored because the setting outlives this test; later tests in the same process would
    // otherwise get English messages.
    set_interface_language(Language::French);
}

TEST(FiltersJson, ListsAreNeverNull) {
    // `limit` may be null, meaning unset, but the two lists may not. Rules can themselves be
    // arrays, as in `["c1","equals","x"]`, and `[true]` leaves all after the first element at its
    // default.
    expect_value_outcomes<Filters>({
        {R"({"limit":null})", "ok"},
        {R"([true,[1,2],true,[["c1","equals","x"]],true,50])", "ok"},
        {R"([true])", "ok"},
        {R"({"colors":null})", "invalid type: null, expected a sequence"},
        {R"({"rules":null})", "invalid type: null, expected a sequence"},
        {R"({"colors":[1,"2"]})", "invalid type: string \"2\", expected i64"},
        {R"({"limit":"10"})", "invalid type: string \"10\", expected i64"},
        {R"({"rules":[{"op":1}]})", "invalid type: integer `1`, expected a string"},
        {R"(7)", "invalid type: integer `7`, expected struct Filters"},
    });
    EXPECT_EQ(read_ok<Filters>(R"({"limit":null})"), Filters{});
    EXPECT_EQ(compact(Filters{}), R"({"allowDuplicates":false,"any":false,"colorNone":false,"colors":[],"limit":null,"rules":[]})");
    // Each field differs from its default, so one lost in reading or writing would break the
    // equality below.
    const Filters full{true, {1, 2}, true, {{"c1", "equals", "x"}}, true, 50};
    EXPECT_EQ(read_ok<Filters>(R"([true,[1,2],true,[["c1","equals","x"]],true,50])"), full);
    EXPECT_EQ(*json::from_value<Filters>(json::to_value(full)), full);
}

// An unset legacy condition leaves its key out entirely, whereas an unset `limit` in Filters is
// written as null.
TEST(MergeFunctionJson, LegacyConditionOnlyWhenPresent) {
    const MergeFunction plain{"civ", {{"c2", "equals", "F"}}, false, "Madame", "Monsieur", std::nullopt};
    MergeFunction converted = plain;
    converted.legacy_condition = "[Sexe]='F' OR [Titre] LIKE 'Mme*'";
    EXPECT_EQ(compact(plain),
              R"({"any":false,"ifFalse":"Monsieur","ifTrue":"Madame","name":"civ","rules":[{"field":"c2","op":"equals","value":"F"}]})");
    // Five keys are always written; the legacy condition makes the sixth.
    EXPECT_EQ(json::to_value(converted).size(), 6u);
    EXPECT_EQ(json::to_value(converted)["legacyCondition"], converted.legacy_condition.value());
    for (const MergeFunction& f : {plain, converted}) EXPECT_EQ(*json::from_value<MergeFunction>(json::to_value(f)), f);
    // The ordered writer is checked too, since it must leave out the key just as to_value does.
    EXPECT_EQ(json::to_compact_text(json::to_ordered(plain)).find("legacyCondition"), std::string::npos);

    // Objects and arrays can be mixed within one list. A single bad element fails the whole list,
    // and the error does not say which element it was. A null in sixth place is accepted as no
    // legacy condition.
    expect_value_outcomes<std::vector<MergeFunction>>({
        {R"([{"name":"a"},["b",[],true,"x","y",null]])", "ok"},
        {R"([{"name":"a"},{"any":"x"}])", "invalid type: string \"x\", expected a boolean"},
        {R"([{"name":"a"},3])", "invalid type: integer `3`, expected struct MergeFunction"},
        {R"({"name":"a"})", "invalid type: map, expected a sequence"},
        {R"([["a",[],false,"","",null,1]])", "invalid length 7, expected fewer elements in array"},
    });
}

}  // namespace
}  // namespace plumet
