/*
 * Checks how the argument records of sending commands are read from JSON, and the exact message
 * for each refused text. The tables pair a text with "ok" or with its error, and read_ok then
 * looks at what some accepted texts hold. A record may come as an object, by key, or as an array,
 * by position, and the two forms differ in which members may be left out.
 */
#include "model/sending_args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/outcome_table.h"

namespace plumet {
namespace {

using test_support::expect_value_outcomes;
using test_support::read_ok;

TEST(IntegerArgsJson, TestNumbers) {
    // In [[]] the outer array is the record and the inner one an empty list of phones, which
    // reading accepts. A single element of the wrong type refuses the whole record.
    expect_value_outcomes<PhonesArg>({
        {R"({"phones":["0612345678"]})", "ok"},
        {R"([[]])", "ok"},
        {R"({})", "missing field `phones`"},
        {R"({"phones":["0612345678",612]})", "invalid type: integer `612`, expected a string"},
        {R"({"phones":"0612345678"})", "invalid type: string \"0612345678\", expected a sequence"},
    });
}

TEST(NestedRecordArgsJson, Filters) {
    // A missing member of the filters takes its default, but null does not count as missing: it is
    // refused both for the filters and for the colors inside them.
    expect_value_outcomes<FiltersArg>({
        {R"({"filters":{"limit":10}})", "ok"},
        {R"([{}])", "ok"},
        {R"({})", "missing field `filters`"},
        {R"({"filters":{"colors":null}})", "invalid type: null, expected a sequence"},
        {R"({"filters":null})", "invalid type: null, expected struct Filters"},
    });
    EXPECT_EQ(read_ok<FiltersArg>(R"({"filters":{"limit":10}})").filters.limit, 10);
}

TEST(SendArgJson, OnlyTheTwoExactModesRead) {
    // By key, only the mode is required. By position, scheduledAt must be present, if only as
    // null, and the account alone may be left off: ["test"] is refused and ["test",null] is read,
    // although the message speaks of 3 elements.
    expect_value_outcomes<SendArg>({
        {R"({"mode":"test"})", "ok"},
        {R"({"mode":"real","scheduledAt":"  ","account":"T42"})", "ok"},
        {R"(["test",null])", "ok"},
        {R"(["real","2030-01-01T10:00:00+01:00","T42"])", "ok"},
        {R"({})", "missing field `mode`"},
        {R"(["test"])", "invalid length 1, expected struct SendArg with 3 elements"},
        {R"(["test",null,null,1])", "invalid length 4, expected fewer elements in array"},
        // No other text may stand for a real sending.
        {R"({"mode":"Test"})", "unknown variant `Test`, expected `test` or `real`"},
        {R"({"mode":"REAL"})", "unknown variant `REAL`, expected `test` or `real`"},
        {R"({"mode":""})", "unknown variant ``, expected `test` or `real`"},
        {R"({"mode":" test"})", "unknown variant ` test`, expected `test` or `real`"},
        {R"({"mode":null})", "invalid type: null, expected string or map"},
        {R"({"mode":1})", "invalid type: integer `1`, expected string or map"},
        {R"({"mode":"test","scheduledAt":5})", "invalid type: integer `5`, expected a string"},
        {R"({"mode":"real","account":false})", "invalid type: boolean `false`, expected a string"},
        {R"(null)", "invalid type: null, expected struct SendArg"},
    });
    EXPECT_EQ(read_ok<SendArg>(R"({"mode":"test"})"), (SendArg{SendMode::Test, std::nullopt, std::nullopt}));
    EXPECT_EQ(read_ok<SendArg>(R"(["test",null])"), read_ok<SendArg>(R"({"mode":"test"})"));
    // The blank time is kept as two spaces, neither trimmed nor turned into an absent value, so
    // code using it must expect blanks.
    EXPECT_EQ(read_ok<SendArg>(R"({"mode":"real","scheduledAt":"  ","account":"T42"})"),
              (SendArg{SendMode::Real, "  ", "T42"}));
}

TEST(WholeDefaultArgsJson, ChecklistAndCost) {
    // Both records accept {} and [], unlike SendArg, whose array form has a minimum length. Both
    // also call themselves "struct A" in their messages, so the text alone does not tell which one
    // failed.
    expect_value_outcomes<ChecklistArgs>({
        {R"({})", "ok"},
        {R"([])", "ok"},
        {R"(["2030-01-01T10:00:00Z"])", "ok"},
        {R"({"scheduledAt":1})", "invalid type: integer `1`, expected a string"},
        {R"([null,null])", "invalid length 2, expected fewer elements in array"},
        {R"(true)", "invalid type: boolean `true`, expected struct A"},
    });
    expect_value_outcomes<ScheduledAtArgs>({
        {R"({"scheduledAt":null})", "ok"},
        {R"([])", "ok"},
        {R"({"scheduledAt":[]})", "invalid type: sequence, expected a string"},
        {R"(0)", "invalid type: integer `0`, expected struct A"},
    });
}

TEST(BatchesPlanArgsJson, AllThreePositions) {
    // A negative total is an "invalid value", an integer out of range, while 2.5 is an "invalid
    // type". A size of 0 passes, so reading does not vouch for a usable batch size. By position
    // the time must be there, even as null; by key it may be missing.
    expect_value_outcomes<BatchesPlanArgs>({
        {R"({"batches":{},"total":0})", "ok"},
        {R"([{},10,null])", "ok"},
        {R"([{"enabled":true,"size":0},10,"2030-01-01T10:00:00Z"])", "ok"},
        {R"([{},10])", "invalid length 2, expected struct A with 3 elements"},
        {R"({"total":10})", "missing field `batches`"},
        {R"({"batches":{}})", "missing field `total`"},
        {R"({"batches":{},"total":-1})", "invalid value: integer `-1`, expected usize"},
        {R"({"batches":{"size":2.5},"total":1})", "invalid type: floating point `2.5`, expected i64"},
        {R"({"batches":null,"total":1})", "invalid type: null, expected struct Batches"},
    });
    EXPECT_EQ(read_ok<BatchesPlanArgs>(R"({"batches":{},"total":0})"), (BatchesPlanArgs{Batches{}, 0, std::nullopt}));
}

}  // namespace
}  // namespace plumet
