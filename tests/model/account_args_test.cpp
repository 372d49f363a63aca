/*
 * Checks which JSON forms the account argument records accept, and the exact refusal text for the
 * others. The tables of JSON text and expected outcome go through expect_value_outcomes; read_ok
 * then gives the record itself where the values read matter too. A record reads from an object by
 * key or from an array by position.
 */
#include "model/account_args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/outcome_table.h"

namespace plumet {
namespace {

using json::Value;
using test_support::expect_value_outcomes;
using test_support::read_ok;

TEST(SingleTextArgsJson, RequiredTextKeysOfAccountArgs) {
    expect_value_outcomes<SenderArg>({
        {R"({"sender":"Shop"})", "ok"},
        {R"(["Shop"])", "ok"},
        {R"({})", "missing field `sender`"},
        {R"({"sender":null})", "invalid type: null, expected a string"},
        {R"(3)", "invalid type: integer `3`, expected struct SenderArg"},
    });
}

// Reading checks the type of days but not its range: 5000, 0 and -5 pass, while 30.5 is refused
// instead of being rounded.
TEST(ExportArgsJson, History) {
    expect_value_outcomes<HistoryExportArgs>({
        {R"({"days":30,"spec":{"path":"/tmp/h.xlsx","format":"xlsx"}})", "ok"},
        {R"([5000,["/tmp/h.csv"]])", "ok"},
        {R"({"spec":{"path":"/tmp/h.xlsx"}})", "missing field `days`"},
        {R"({"days":30.5,"spec":{"path":"/h"}})", "invalid type: floating point `30.5`, expected i64"},
        {R"([30])", "invalid length 1, expected struct A with 2 elements"},
    });
    expect_value_outcomes<HistoryArgs>({
        {R"({"days":-5})", "ok"},
        {R"([0])", "ok"},
        {R"({})", "missing field `days`"},
        {R"({"days":"30"})", "invalid type: string \"30\", expected i64"},
    });
    EXPECT_EQ(read_ok<HistoryExportArgs>(R"([5000,["/tmp/h.csv"]])").spec.path, "/tmp/h.csv");
}

// The elements stay Value, so a list may mix 12, "ab", null and an object. In [[1]] the outer
// array is the record and the inner one is its sendingIds.
TEST(SendingIdsArgsJson, ElementsKeptAsValues) {
    expect_value_outcomes<SendingIdsArgs>({
        {R"({"sendingIds":[]})", "ok"},
        {R"({"sendingIds":[12,"ab",null,{"x":1}]})", "ok"},
        {R"({"sendingIds":null})", "invalid type: null, expected a sequence"},
        {R"({})", "missing field `sendingIds`"},
        {R"([[1]])", "ok"},
    });
    EXPECT_EQ(read_ok<SendingIdsArgs>(R"({"sendingIds":[12,"ab"]})").sending_ids,
              (std::vector<Value>{Value(12), Value("ab")}));
}

}  // namespace
}  // namespace plumet
