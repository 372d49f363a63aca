/*
 * Checks the reading of small argument records from JSON, in object form and in array form. Each
 * table gives JSON texts with `ok` or the exact error expected. Where acceptance alone says too
 * little, read_ok fetches the record and its contents are compared.
 */
#include "model/message_args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/outcome_table.h"

namespace plumet {
namespace {

using json::Value;
using test_support::expect_value_outcomes;
using test_support::read_ok;

TEST(NestedRecordArgsJson, Message) {
    // In `[[]]` the outer array is the argument record and the inner one a message with every
    // field left at its default.
    expect_value_outcomes<MessageArg>({
        {R"({"message":{}})", "ok"},
        {R"([[]])", "ok"},
        {R"({})", "missing field `message`"},
        {R"({"message":"Bonjour"})", "invalid type: string \"Bonjour\", expected struct Message"},
        {R"({"message":{"allowReply":1}})", "invalid type: integer `1`, expected a boolean"},
    });
}

TEST(SettingJson, AnyValueButPresent) {
    // Null is a value here, so `"value":null` reads while a missing `value` key is an error.
    expect_value_outcomes<Setting>({
        {R"({"key":"campaignName","value":null})", "ok"},
        {R"({"key":"k","value":{"a":[1,{"b":null}]}})", "ok"},
        {R"(["k",[1,2]])", "ok"},
        {R"({"key":"campaignName"})", "missing field `value`"},
        {R"({"value":1})", "missing field `key`"},
        {R"(["k"])", "invalid length 1, expected struct Setting with 2 elements"},
        {R"({"key":1,"value":1})", "invalid type: integer `1`, expected a string"},
    });
    // The null must arrive as a JSON null, and nested content must come back unchanged.
    EXPECT_TRUE(read_ok<Setting>(R"({"key":"campaignName","value":null})").value.is_null());
    EXPECT_EQ(read_ok<Setting>(R"({"key":"k","value":{"a":[1,{"b":null}]}})").value,
              Value::parse(R"({"a":[1,{"b":null}]})"));
}

TEST(RowArgsJson, Preview) {
    // The index is unsigned. -1 is an integer out of range, hence `invalid value`, while 1.0 has
    // the wrong type, even though it is a whole number.
    expect_value_outcomes<PreviewArgs>({
        {R"({"index":3})", "ok"},
        {R"([0])", "ok"},
        {R"({})", "missing field `index`"},
        {R"({"index":-1})", "invalid value: integer `-1`, expected usize"},
        {R"({"index":1.0})", "invalid type: floating point `1.0`, expected usize"},
        {R"([])", "invalid length 0, expected struct A with 1 element"},
    });
}

TEST(SmallArgsJson, OneOrTwoKeysOfMessageArgs) {
    expect_value_outcomes<SmsAnalyzeArgs>({
        {R"({"text":"Bonjour","encoding":"auto"})", "ok"},
        {R"(["Bonjour","gsm"])", "ok"},
        {R"({"text":"Bonjour"})", "missing field `encoding`"},
        {R"({"encoding":"gsm"})", "missing field `text`"},
        {R"(["Bonjour"])", "invalid length 1, expected struct A with 2 elements"},
        {R"({"text":1,"encoding":"gsm"})", "invalid type: integer `1`, expected a string"},
    });
    // A number is refused as a phone, since it could not carry the plus sign or a leading zero.
    expect_value_outcomes<PhoneCheckArgs>({
        {R"({"phone":"+33612345678"})", "ok"},
        {R"(["0612"])", "ok"},
        {R"({})", "missing field `phone`"},
        {R"({"phone":33612345678})", "invalid type: integer `33612345678`, expected a string"},
    });
}

TEST(AiArgsJson, OnlyTheActionIsRequired) {
    // An array may stop after the action, and the rest takes defaults. Null is not the same as
    // missing: `"lng":null` is refused, although `lng` can be left out.
    expect_value_outcomes<AiArgs>({
        {R"({"action":"message"})", "ok"},
        {R"(["summarise"])", "ok"},
        {R"(["tone","","Bonjour","amical","fr",true])", "ok"},
        {R"([])", "invalid length 0, expected struct A with 6 elements"},
        {R"({})", "missing field `action`"},
        {R"(["tone","","Bonjour","amical","fr",true,1])", "invalid length 7, expected fewer elements in array"},
        {R"({"action":"message","emojis":"yes"})", "invalid type: string \"yes\", expected a boolean"},
        {R"({"action":"message","lng":null})", "invalid type: null, expected a string"},
    });
    // Left-out texts become empty strings and the flag becomes false.
    EXPECT_EQ(read_ok<AiArgs>(R"({"action":"message"})"), (AiArgs{"message", "", "", "", "", false}));
}

}  // namespace
}  // namespace plumet
