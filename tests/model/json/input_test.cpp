// The nesting limit of the JSON engine: text parsed with it, values checked against it, and the streaming
// reader behind the records, each at the limit, one past it and far past it (100 000 levels, which would
// overflow the stack of any recursive copy, comparison or writing of the value).
#include "model/json/input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/json/record.h"

namespace plumet::json {
namespace {

std::string nested_arrays(std::size_t depth, std::string_view inside = "") {
    return std::string(depth, '[') + std::string(inside) + std::string(depth, ']');
}

TEST(ParseText, NestingUpToTheLimitIsReadDeeperIsRefusedWhereItPassesTheLimit) {
    struct Case {
        std::string text;
        std::string outcome;  // "ok", or the failure's message and whether it is a nesting failure
        bool too_deep = false;
    };
    const std::vector<Case> cases = {
        {nested_arrays(kMaxDepth), "ok"},
        {nested_arrays(kMaxDepth + 1), "recursion limit exceeded at line 1 column 128", true},
        {nested_arrays(100'000), "recursion limit exceeded at line 1 column 128", true},
        {R"({"a":)" + nested_arrays(100'000) + "}", "recursion limit exceeded at line 1 column 132", true},
        {"\n " + nested_arrays(kMaxDepth, "1") + " \n", "ok"},
        {"[1,2", "", false},
        {"[] []", "", false},
        {"\"\xC3\"", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        auto parsed = parse_text(c.text);
        if (c.outcome == "ok") {
            ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
            EXPECT_EQ(*parsed, Value::parse(c.text));
            continue;
        }
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error().too_deep, c.too_deep);
        if (c.too_deep) EXPECT_EQ(parsed.error().message, c.outcome);
        else EXPECT_FALSE(parsed.error().message.empty()) << "the engine's own message";
    }
}

TEST(ParseText, ALimitOfItsOwnForTextThatWrapsAnother) {
    const std::string wrapped = R"({"cmd":"doc_call","args":{"cmd":"x","args":)" + nested_arrays(kMaxDepth) + "}}";
    EXPECT_FALSE(parse_text(wrapped).has_value());
    EXPECT_TRUE(parse_text(wrapped, kMaxDepth + 2).has_value());
}

TEST(CheckNesting, ValuesOfAnyDepthAreMeasuredWithoutRecursion) {
    // The engine's own parser builds without recursion, and a value is destroyed without it: a value this deep
    // can exist, only copying, comparing or writing it would overflow the stack.
    const Value deep = Value::parse(nested_arrays(100'000));
    ASSERT_FALSE(check_nesting(deep).has_value());
    EXPECT_EQ(check_nesting(deep).error(), "recursion limit exceeded");
    const Value deep_in_object = Value::parse(R"({"rows":[1,{"x":)" + nested_arrays(100'000) + "}]}");
    ASSERT_FALSE(check_nesting(deep_in_object).has_value());
    EXPECT_EQ(check_nesting(deep_in_object).error(), "recursion limit exceeded");
    EXPECT_TRUE(check_nesting(Value::parse(nested_arrays(kMaxDepth))).has_value());
    EXPECT_FALSE(check_nesting(Value::parse(nested_arrays(kMaxDepth + 1))).has_value());
    EXPECT_FALSE(check_nesting(Value::parse(R"({"a":{"b":)" + nested_arrays(kMaxDepth - 1) + "}}")).has_value());
    EXPECT_TRUE(check_nesting(Value::parse(R"({"a":)" + nested_arrays(kMaxDepth - 1) + R"(,"b":[[1]]})")).has_value());
    EXPECT_TRUE(check_nesting(Value("text")).has_value());
}

TEST(RecordsFromText, TextNestedFarTooDeepIsRefusedWithoutRecursion) {
    // Settings files, recents and working-copy information are read this way.
    const auto read = from_text<std::vector<Value>>("[" + nested_arrays(100'000) + "]");
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), "recursion limit exceeded at line 1 column 128");
}

}  // namespace
}  // namespace plumet::json
