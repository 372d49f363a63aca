/*
 * Checks how the argument records for results, exports and account lookups are read from JSON.
 * Each table pairs an input with "ok" or the exact error text, and read_ok then fetches the record
 * where the stored values matter too. Records may come as objects by key or as arrays by position.
 * The errors here carry neither the translated prefix nor a text position.
 */
#include "model/results_args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/outcome_table.h"

namespace plumet {
namespace {

using test_support::expect_value_outcomes;
using test_support::read_ok;

// No conversion is attempted: 42 is not turned into text, and a bare string is not taken for the
// record's only field.
TEST(SingleTextArgsJson, RequiredTextKeysOfResultsArgs) {
    expect_value_outcomes<Account>({
        {R"({"account":"T42"})", "ok"},
        {R"(["T42"])", "ok"},
        {R"({})", "missing field `account`"},
        {R"({"account":42})", "invalid type: integer `42`, expected a string"},
        {R"("T42")", "invalid type: string \"T42\", expected struct Account"},
    });
}

TEST(GroupOptJson, EveryFieldDefaulted) {
    expect_value_outcomes<GroupOpt>({
        {R"({})", "ok"},
        {R"([])", "ok"},
        {R"([null])", "ok"},
        {R"({"group":null})", "ok"},
        {R"([3])", "ok"},
        {R"([3,4])", "invalid length 2, expected fewer elements in array"},
        {R"({"group":"3"})", "invalid type: string \"3\", expected i64"},
        {R"(null)", "invalid type: null, expected struct GroupOpt"},
    });
    EXPECT_EQ(read_ok<GroupOpt>(R"([3])").group, 3);
    // Four ways of giving no group must all end in the same empty value.
    for (const char* none : {"{}", "[]", "[null]", R"({"group":null})"}) EXPECT_EQ(read_ok<GroupOpt>(none).group, std::nullopt);
}

// Both nesting levels accept the array form. A key missing inside `spec` is reported by its own
// name, with no mention of the outer key.
TEST(ExportArgsJson, Rows) {
    expect_value_outcomes<ExportRowsArgs>({
        {R"({"target":{"kind":"all"},"spec":{"path":"/tmp/x.csv"}})", "ok"},
        {R"([["view"],["/tmp/x.xlsx","xlsx"]])", "ok"},
        {R"({"target":{"kind":"all"}})", "missing field `spec`"},
        {R"({"target":{"kind":"all"},"spec":{}})", "missing field `path`"},
        {R"([["view"]])", "invalid length 1, expected struct E with 2 elements"},
    });
}

// Null is a wrong type for a required number, not the same as a missing key.
TEST(SmallArgsJson, OneOrTwoKeysOfResultsArgs) {
    expect_value_outcomes<GroupArgs>({
        {R"({"group":5})", "ok"},
        {R"([5])", "ok"},
        {R"({})", "missing field `group`"},
        {R"({"group":null})", "invalid type: null, expected i64"},
        {R"([])", "invalid length 0, expected struct A with 1 element"},
    });
}

// In an array, a defaulted field that is absent still counts towards the reported length. For
// `[5]`, group is read, state takes its default, and reading stops at offset with two fields done,
// hence length 2, the same as for `[5,"delivered"]`.
TEST(ResultsDetailsArgsJson, StateDefaultedBetweenRequiredKeys) {
    expect_value_outcomes<ResultsDetailsArgs>({
        {R"({"group":5,"state":"bounced","offset":0,"limit":50})", "ok"},
        {R"({"group":5,"offset":-3,"limit":0})", "ok"},
        {R"([5,null,0,50])", "ok"},
        {R"([5])", "invalid length 2, expected struct A with 4 elements"},
        {R"([5,"delivered"])", "invalid length 2, expected struct A with 4 elements"},
        {R"([5,"delivered",0])", "invalid length 3, expected struct A with 4 elements"},
        {R"([5,null,0,50,1])", "invalid length 5, expected fewer elements in array"},
        {R"({"group":5,"offset":0})", "missing field `limit`"},
        {R"({"group":5,"limit":10})", "missing field `offset`"},
        {R"({"offset":0,"limit":10})", "missing field `group`"},
        {R"({"group":5,"state":1,"offset":0,"limit":10})", "invalid type: integer `1`, expected a string"},
    });
    // Reading keeps the negative offset and the zero limit unchanged; no paging bounds are applied
    // at this stage.
    EXPECT_EQ(read_ok<ResultsDetailsArgs>(R"({"group":5,"offset":-3,"limit":0})"),
              (ResultsDetailsArgs{5, std::nullopt, -3, 0}));
}

}  // namespace
}  // namespace plumet
