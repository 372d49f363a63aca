/*
 * Small sample types get a JSON form through json_form specializations, and the tests drive those
 * forms in both directions. Reading goes through from_value, which takes a parsed Value, or
 * from_text, which reads the text itself and can add a line and column to a failure. Writing goes
 * through to_value, whose object keys come out sorted, or to_ordered, which keeps the order of the
 * form. Many tests are tables that pair a JSON input with "ok" or the exact failure message, so a
 * change of wording in the reader shows up here.
 */
#include "model/json/record.h"

#include "support/read_outcome.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace probe {

// An object may leave out `note`, since an optional reads as empty when missing, but the array
// form must spell it out: `[5]` is refused and `[5,null]` is read.
struct Inner {
    std::int64_t n = 0;
    std::optional<std::string> note;
    bool operator==(const Inner&) const = default;
};

// The three enumerations have three, two and one names because the "expected" part of the failure
// is worded differently for each count: "one of `fast`, `slow`, `auto`", "`left` or `right`", and
// plain `only`.
enum class Mode { Fast, Slow, Auto };
enum class Side { Left, Right };
enum class Only { Only };

// The member initializers matter to the tests: a field marked as defaulted in the form takes its
// value from here when the input lacks it, for example port 8080 or pair ("p", 1).
struct Sample {
    std::string name;
    std::uint16_t port = 8080;
    std::vector<std::int64_t> ids;
    std::optional<Inner> inner;
    bool flag = false;
    Mode mode = Mode::Auto;
    std::pair<std::string, std::int64_t> pair{"p", 1};
    std::size_t size = 3;
    bool operator==(const Sample&) const = default;
};

// A single field lets the tests reach the singular wording "with 1 element", and its 32-bit width
// gives a second unsigned limit next to the 16-bit port.
struct One {
    std::uint32_t value = 0;
    bool operator==(const One&) const = default;
};

// Its form allows any field to be missing, so these initializers are what `{}` must produce.
struct Choices {
    Side side = Side::Left;
    Only only = Only::Only;
    std::map<std::string, std::string> names;
    std::optional<double> ratio;
    std::optional<std::string> omitted;
    bool operator==(const Choices&) const = default;
};

struct TIds {
    std::vector<std::int64_t> ids;
    bool operator==(const TIds&) const = default;
};
// With no members, two of these always compare equal, so comparing two Target values that hold one
// checks just which alternative is held.
struct TView {
    bool operator==(const TView&) const = default;
};
struct TAll {
    bool operator==(const TAll&) const = default;
};
using Target = std::variant<TIds, TView, TAll>;

// Keys are integers here but strings in JSON, so the map orders them by number while a written
// object orders them by the bytes of their text.
struct Codes {
    std::map<std::int64_t, std::string> names;
    std::optional<std::pair<std::size_t, std::size_t>> counts;
    bool operator==(const Codes&) const = default;
};

struct Sep {
    char32_t c = U',';
    std::optional<char32_t> other;
    bool operator==(const Sep&) const = default;
};

// Written by a function: only its odd numbers.
struct Odd {
    // There is no comparison operator, so the test compares the written JSON instead of reading a
    // record back.
    std::vector<int> numbers;
};

}  // namespace probe

namespace plumet::json {

// A specialization has to sit in the namespace of its template and be declared before the first
// use that would instantiate it, which is why Inner, Mode and the others come ahead of the records
// that hold them.
template <>
inline constexpr auto json_form<probe::Inner> =
    record<probe::Inner>("Inner", field("n", &probe::Inner::n), field("note", &probe::Inner::note));

// The order of the pairs is the order in which a failure lists the accepted names.
template <>
inline constexpr auto json_form<probe::Mode> =
    choice<probe::Mode>({{probe::Mode::Fast, "fast"}, {probe::Mode::Slow, "slow"}, {probe::Mode::Auto, "auto"}});
template <>
inline constexpr auto json_form<probe::Side> = choice<probe::Side>({{probe::Side::Left, "left"}, {probe::Side::Right, "right"}});
template <>
inline constexpr auto json_form<probe::Only> = choice<probe::Only>({{probe::Only::Only, "only"}});

// The order of the fields is part of the format: it gives the positions of the array form, the key
// order of to_ordered and the order in which missing fields are reported. `name` and `ids` are
// required; `inner` may be missing from an object because it is optional, though it carries no
// default. The usize() mark makes failures name the width `usize`.
template <>
inline constexpr auto json_form<probe::Sample> = record<probe::Sample>(
    "Sample", field("name", &probe::Sample::name), field("port", &probe::Sample::port).defaulted(),
    field("ids", &probe::Sample::ids), field("inner", &probe::Sample::inner),
    field("flag", &probe::Sample::flag).defaulted(), field("mode", &probe::Sample::mode).defaulted(),
    field("pair", &probe::Sample::pair).defaulted(), field("size", &probe::Sample::size).defaulted().usize());

template <>
inline constexpr auto json_form<probe::One> = record<probe::One>("One", field("value", &probe::One::value));

// Here the defaults belong to the record as a whole, so no field needs its own mark. `omitted`
// loses its key when empty, whereas an empty `ratio` is still written as null.
template <>
inline constexpr auto json_form<probe::Choices> = record_with_defaults<probe::Choices>(
    "Choices", field("side", &probe::Choices::side), field("only", &probe::Choices::only),
    field("names", &probe::Choices::names), field("ratio", &probe::Choices::ratio),
    field("omitted", &probe::Choices::omitted).omitted_when_none());

// The first name of an alternative is the tag found under `kind`, the second appears in failures
// such as "struct variant Target::Ids". An alternative without fields is written as the tag alone.
template <>
inline constexpr auto json_form<probe::Target> =
    tagged<probe::Target>("Target", alternative<probe::TIds>("ids", "Ids", field("ids", &probe::TIds::ids)),
                          alternative<probe::TView>("view", "View"), alternative<probe::TAll>("all", "All"));

// The usize() mark is set on an optional pair and has to carry through to both numbers inside it;
// WidthNameReachesTheElements checks that.
template <>
inline constexpr auto json_form<probe::Codes> = record_with_defaults<probe::Codes>(
    "Codes", field("names", &probe::Codes::names), field("counts", &probe::Codes::counts).usize());

template <>
inline constexpr auto json_form<probe::Sep> =
    record<probe::Sep>("Sep", field("c", &probe::Sep::c), field("other", &probe::Sep::other));

// Keeps a number when its remainder by 2 is not zero, which also holds for negative odd numbers:
// -3 % 2 is -1.
inline Value write_odd(const probe::Odd& odd) {
    // Starting from an explicit array makes a record without odd numbers come out as `[]`, which
    // WrittenForms expects for an empty one.
    Value out = Value::array();
    for (int n : odd.numbers)
        if (n % 2) out.push_back(n);
    return out;
}

template <>
inline constexpr auto json_form<probe::Odd> = written_as<probe::Odd>("Odd", &write_odd);

}  // namespace plumet::json

namespace plumet::json {
namespace {

using probe::Sample;

using plumet::test_support::text_outcome;
using plumet::test_support::value_outcome;
using Case = plumet::test_support::ReadCase;

// Wrong types are reported while members are visited, and missing fields are looked for afterwards
// in the order of the form. So `{}` names `name` and not `ids`, and a bad port wins over both
// missing fields. Names match by exact case: "Port" counts as an unknown member and is skipped
// whatever it holds.
TEST(RecordFromValue, ErrorsInTheOrderTheyAreMet) {
    const std::vector<Case> cases = {
        {R"({})", "missing field `name`"},
        {R"({"name":"a"})", "missing field `ids`"},
        {R"({"name":"a","ids":[]})", "ok"},
        {R"({"name":"a","ids":[],"Port":"x","extra":{"deep":[1,{"x":null}]}})", "ok"},
        // Members are visited in byte order of their keys: ids, name, port.
        {R"({"port":"x","name":1,"ids":[]})", "invalid type: integer `1`, expected a string"},
        {R"({"port":"x"})", "invalid type: string \"x\", expected u16"},  // before the missing fields
        {R"({"name":null,"ids":[]})", "invalid type: null, expected a string"},
        {R"({"name":"a","ids":null})", "invalid type: null, expected a sequence"},
        {R"({"name":"a","ids":[],"inner":null})", "ok"},
        {R"({"name":"a","ids":[],"inner":{}})", "missing field `n`"},
        {R"({"name":"a","ids":[],"inner":[5]})", "invalid length 1, expected struct Inner with 2 elements"},
        {R"({"name":"a","ids":[],"inner":[5,null]})", "ok"},
        {R"({"name":"a","ids":[],"inner":"x"})", "invalid type: string \"x\", expected struct Inner"},
        {R"({"name":"a","ids":[],"flag":1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"name":"a","ids":[],"flag":null})", "invalid type: null, expected a boolean"},
        {R"({"name":true,"ids":[]})", "invalid type: boolean `true`, expected a string"},
        {R"({"name":[],"ids":[]})", "invalid type: sequence, expected a string"},
        {R"({"name":{},"ids":[]})", "invalid type: map, expected a string"},
        {R"({"name":"a\"b\\c\n\t\r\u0001","ids":{}})", "invalid type: map, expected a sequence"},
        {R"({"name":"a","ids":"a\"b\\c\n\t\r\u0001"})",
         "invalid type: string \"a\\\"b\\\\c\\n\\t\\r\\u{1}\", expected a sequence"},
    };
    for (const auto& c : cases) EXPECT_EQ(value_outcome<Sample>(c.json), c.outcome) << c.json;
}

// Two kinds of refusal are kept apart. A number written as a fraction or with an exponent is an
// "invalid type", even when it is whole like 2.0, while an integer that does not fit is an
// "invalid value": 65535 fits the port and 65536 does not.
TEST(RecordFromValue, IntegerWidths) {
    const std::vector<Case> cases = {
        {R"({"name":"a","ids":[2.0]})", "invalid type: floating point `2.0`, expected i64"},
        {R"({"name":"a","ids":[2.5]})", "invalid type: floating point `2.5`, expected i64"},
        {R"({"name":"a","ids":[1e20]})", "invalid type: floating point `1e20`, expected i64"},
        {R"({"name":"a","ids":[9223372036854775807,-9223372036854775808]})", "ok"},
        {R"({"name":"a","ids":[9223372036854775808]})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"name":"a","ids":["10"]})", "invalid type: string \"10\", expected i64"},
        {R"({"name":"a","ids":[],"port":65535})", "ok"},
        {R"({"name":"a","ids":[],"port":65536})", "invalid value: integer `65536`, expected u16"},
        {R"({"name":"a","ids":[],"port":-1})", "invalid value: integer `-1`, expected u16"},
        {R"({"name":"a","ids":[],"port":1.5})", "invalid type: floating point `1.5`, expected u16"},
        {R"({"name":"a","ids":[],"port":"80"})", "invalid type: string \"80\", expected u16"},
        {R"({"name":"a","ids":[],"size":-1})", "invalid value: integer `-1`, expected usize"},
        {R"({"name":"a","ids":[],"size":18446744073709551615})", "ok"},
        {R"([4294967295])", "ok"},
        {R"([4294967296])", "invalid value: integer `4294967296`, expected u32"},
        {R"([-0])", "ok"},
    };
    for (const auto& c : cases) {
        // Cases that start with a bracket are read as One in its array form, to reach the 32-bit
        // limit: 4294967295 is 2^32 - 1 and passes, one more is refused.
        const bool one = c.json.front() == '[';
        EXPECT_EQ(one ? value_outcome<probe::One>(c.json) : value_outcome<Sample>(c.json), c.outcome) << c.json;
    }
}

// A value parsed from the page's JSON keeps an integer literal past 64 bits as an integer with its digits: the
// record refuses it as an integer outside the width, not as a fraction, with exactly the digits written.
TEST(RecordFromValue, IntegersPastSixtyFourBitsKeepTheirDigits) {
    // A parse failure is returned as text like a record failure, so a case the parser refuses
    // shows up as a mismatch in the table and the empty result is never dereferenced.
    const auto outcome = [](const std::string& text) -> std::string {
        auto value = parse_text(text, kMaxDepth, WideIntegers::KeepDigits);
        if (!value) return value.error().message;
        auto r = from_value<Sample>(*value);
        return r ? "ok" : r.error();
    };
    // 18446744073709551616 is 2^64, one more than a 64-bit size can hold. It and the number after
    // it share the same nearest double, so expecting each with its own last digit proves that no
    // rounding took place. The last case passes because `x` is unknown and its width is never
    // checked.
    const std::vector<Case> cases = {
        {R"({"name":"a","ids":[],"size":18446744073709551616})",
         "invalid value: integer `18446744073709551616`, expected usize"},
        {R"({"name":"a","ids":[],"size":18446744073709551617})",
         "invalid value: integer `18446744073709551617`, expected usize"},
        {R"({"name":"a","ids":[-9223372036854775809]})", "invalid value: integer `-9223372036854775809`, expected i64"},
        {R"({"name":"a","ids":[123456789012345678901234567890]})",
         "invalid value: integer `123456789012345678901234567890`, expected i64"},
        {R"({"name":"a","ids":[],"port":99999999999999999999})",
         "invalid value: integer `99999999999999999999`, expected u16"},
        {R"({"name":"a","ids":[1e20]})", "invalid type: floating point `1e20`, expected i64"},
        {R"({"name":"a","ids":[18446744073709551616.0]})", "invalid type: floating point `18446744073709551616.0`, expected i64"},
        {R"({"name":18446744073709551616,"ids":[]})", "invalid type: integer `18446744073709551616`, expected a string"},
        {R"({"name":"a","ids":[],"size":18446744073709551615})", "ok"},
        {R"({"name":"a","ids":[],"x":18446744073709551616})", "ok"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.json), c.outcome) << c.json;

    // A value that leaves the records goes on with the nearest floating-point number, as before.
    auto value = parse_text(R"({"a":[18446744073709551616,2.5],"b":1})", kMaxDepth, WideIntegers::KeepDigits);
    // Returning here keeps the lines below from dereferencing a result that holds no value.
    if (!value) {
        ADD_FAILURE() << value.error().message;
        return;
    }
    // The wide integer sits inside an array inside an object, so the conversion has to reach
    // nested values while leaving 2.5 and 1 as they were.
    EXPECT_TRUE(is_wide_integer((*value)["a"][0]));
    EXPECT_EQ(with_wide_integers_as_floats(*value).dump(), R"({"a":[1.8446744073709552e+19,2.5],"b":1})");
    EXPECT_EQ(parse_text("18446744073709551616")->dump(), "1.8446744073709552e+19") << "floats unless asked";
}

// Fields are taken by position. With `["a"]` the missing port at index 1 is filled by its default,
// and reading stops at `ids`, index 2, hence "invalid length 2". With three elements it stops at
// `inner`, index 3, because being optional is not enough in this form. Surplus elements are looked
// at after the fields have been read.
TEST(RecordFromValue, ArrayForm) {
    const std::vector<Case> cases = {
        {R"(["a"])", "invalid length 2, expected struct Sample with 8 elements"},  // port has a default
        {R"(["a",1])", "invalid length 2, expected struct Sample with 8 elements"},
        {R"(["a",1,[]])", "invalid length 3, expected struct Sample with 8 elements"},  // inner: no default
        {R"(["a",1,[],null])", "ok"},
        {R"(["a",1,[],null,true,"fast",["x",2],9])", "ok"},
        {R"(["a",1,[],null,true,"fast",["x",2],9,0])", "invalid length 9, expected fewer elements in array"},
        {R"(["a",1,[],null,true,"nope",["x",2],9,0])",
         "unknown variant `nope`, expected one of `fast`, `slow`, `auto`"},  // a failing field comes first
        {R"([])", "invalid length 0, expected struct Sample with 8 elements"},
        {R"(5)", "invalid type: integer `5`, expected struct Sample"},
        {R"(null)", "invalid type: null, expected struct Sample"},
    };
    for (const auto& c : cases) EXPECT_EQ(value_outcome<Sample>(c.json), c.outcome) << c.json;
    EXPECT_EQ(value_outcome<probe::One>("[]"), "invalid length 0, expected struct One with 1 element");

    // The nested `[3]` stands where an i64 belongs, so the list fails as a whole and the record
    // with it.
    auto s = from_value<Sample>(Value::parse(R"(["a",1,[[3]],[7,"n"]])"));
    ASSERT_FALSE(s.has_value()) << "a nested list element must be an integer";
    // Four elements reach as far as `inner`, which is itself in array form. Port is taken from the
    // input as 1 instead of 8080, and the fields after the fourth, such as mode and size, keep
    // their defaults.
    auto r = from_value<Sample>(Value::parse(R"(["a",1,[3],[7,"n"]])"));
    ASSERT_TRUE(r.has_value()) << r.error();
    // The extra parentheses are needed because the preprocessor would otherwise split the macro's
    // arguments at the comma inside the braces.
    EXPECT_EQ(r->inner, (probe::Inner{7, "n"}));
    EXPECT_EQ(r->port, 1);
    EXPECT_EQ(r->mode, probe::Mode::Auto);
    EXPECT_EQ(r->size, 3u);
}

TEST(RecordFromValue, DefaultsFillMissingFields) {
    auto r = from_value<Sample>(Value::parse(R"({"name":"a","ids":[1,2],"inner":{"n":4}})"));
    ASSERT_TRUE(r.has_value());
    // Built from the struct's own initializers, so the comparison checks that the reader takes its
    // defaults from the type: port 8080, mode Auto, pair ("p", 1) and size 3.
    Sample expected;
    expected.name = "a";
    expected.ids = {1, 2};
    expected.inner = probe::Inner{4, std::nullopt};
    EXPECT_EQ(*r, expected);

    auto c = from_value<probe::Choices>(Value::parse("{}"));
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(*c, probe::Choices{});
    // An empty array is enough here since all five fields fall back to their defaults; the same
    // input is refused for Sample, whose first field has none.
    EXPECT_TRUE(from_value<probe::Choices>(Value::parse("[]")).has_value());
}

// A choice may be a plain name or an object with one key whose value is null. An object with no
// key or with two is refused before any name is considered. The table also shows that an integer
// such as 2 is accepted where a double is wanted, though a quoted number is not.
TEST(PlainChoices, NamesAndUnitMaps) {
    const std::vector<Case> cases = {
        {R"({"side":"right"})", "ok"},
        {R"({"side":"Right"})", "unknown variant `Right`, expected `left` or `right`"},
        {R"({"only":"x"})", "unknown variant `x`, expected `only`"},
        {R"({"side":{"right":null}})", "ok"},
        {R"({"side":{}})", "invalid value: map, expected map with a single key"},
        {R"({"side":{"left":null,"right":null}})", "invalid value: map, expected map with a single key"},
        {R"({"side":{"up":null}})", "unknown variant `up`, expected `left` or `right`"},
        {R"({"side":{"left":1}})", "invalid type: integer `1`, expected unit"},
        {R"({"side":5})", "invalid type: integer `5`, expected string or map"},
        {R"({"side":null})", "invalid type: null, expected string or map"},
        {R"({"names":{"a":"x","b":"y"}})", "ok"},
        {R"({"names":{"a":null}})", "invalid type: null, expected a string"},
        {R"({"names":[]})", "invalid type: sequence, expected a map"},
        {R"({"ratio":2})", "ok"},
        {R"({"ratio":"2"})", "invalid type: string \"2\", expected f64"},
    };
    for (const auto& c : cases) EXPECT_EQ(value_outcome<probe::Choices>(c.json), c.outcome) << c.json;
    // The default side is Left, so an "ok" alone would not show that the object form was taken
    // into account.
    EXPECT_EQ(from_value<probe::Choices>(Value::parse(R"({"side":{"right":null}})"))->side, probe::Side::Right);
}

// Elements are read before the length is found to be too great: `[1,1,2]` fails on its first
// element, and `["x",1,2]`, whose elements are right, fails on its length.
TEST(Tuples, SizeIsChecked) {
    const std::vector<Case> cases = {
        {R"({"name":"a","ids":[],"pair":["x",1]})", "ok"},
        {R"({"name":"a","ids":[],"pair":["x"]})", "invalid length 1, expected a tuple of size 2"},
        {R"({"name":"a","ids":[],"pair":[]})", "invalid length 0, expected a tuple of size 2"},
        {R"({"name":"a","ids":[],"pair":["x",1,2]})", "invalid length 3, expected fewer elements in array"},
        {R"({"name":"a","ids":[],"pair":[1,1,2]})", "invalid type: integer `1`, expected a string"},
        {R"({"name":"a","ids":[],"pair":"x"})", "invalid type: string \"x\", expected a tuple of size 2"},
    };
    for (const auto& c : cases) EXPECT_EQ(value_outcome<Sample>(c.json), c.outcome) << c.json;
}

// A key must be a whole number as JSON writes it, with no spaces, leading zeros or exponent. A
// well-formed key can still be out of range: -9223372036854775809 is one below the smallest i64
// and gets the range message instead.
TEST(IntegerKeyMaps, KeysAreWholeDecimalNumbers) {
    const std::vector<Case> cases = {
        {R"({"names":{"1":"a","-20":"b","0":"c"}})", "ok"},
        {R"({"names":{}})", "ok"},
        {R"({"names":{"x1":"a"}})", "invalid value: expected key to be a number in quotes"},
        {R"({"names":{"1 ":"a"}})", "invalid value: expected key to be a number in quotes"},
        {R"({"names":{"-":"a"}})", "invalid value: expected key to be a number in quotes"},
        {R"({"names":{"01":"a"}})", "invalid value: expected key to be a number in quotes"},
        {R"({"names":{"2e3":"a"}})", "invalid value: expected key to be a number in quotes"},
        {R"({"names":{"-9223372036854775809":"a"}})", "invalid value: integer `-9223372036854775809`, expected i64"},
        {R"({"names":{"1":null}})", "invalid type: null, expected a string"},
        {R"({"names":[["1","a"]]})", "invalid type: sequence, expected a map"},
    };
    for (const auto& c : cases) EXPECT_EQ(value_outcome<probe::Codes>(c.json), c.outcome) << c.json;
    // Column 23 is the colon after "zz": a failure about a key is placed just past its closing
    // quote.
    EXPECT_EQ(text_outcome<probe::Codes>(R"({"names":{"1":"a","zz":"b"}})"),
              "invalid value: expected key to be a number in quotes at line 1 column 23");

    // The map holds its keys as -20, 3, 10, but the written object sorts them as text, so "10"
    // comes before "3". Reading back must restore the numbers by either route.
    const probe::Codes codes{{{-20, "b"}, {3, "c"}, {10, "a"}}, std::pair<std::size_t, std::size_t>{1, 2}};
    EXPECT_EQ(to_compact_text(to_value(codes)), R"({"counts":[1,2],"names":{"-20":"b","10":"a","3":"c"}})");
    EXPECT_EQ(*from_value<probe::Codes>(to_value(codes)), codes);
    EXPECT_EQ(*from_text<probe::Codes>(to_compact_text(to_ordered(codes))), codes);
}

// Without the mark on the field being passed down, the elements would have no way to be called
// `usize` in these messages.
TEST(Tuples, WidthNameReachesTheElements) {
    EXPECT_EQ(value_outcome<probe::Codes>(R"({"counts":[1,-1]})"), "invalid value: integer `-1`, expected usize");
    EXPECT_EQ(value_outcome<probe::Codes>(R"({"counts":[0.5,1]})"), "invalid type: floating point `0.5`, expected usize");
}

// Length is counted in Unicode scalar values, not bytes: "é" takes two bytes in UTF-8 and the
// emoji four, and both are accepted. Columns point at the last character of the refused value, so
// "ab" with its quotes in columns 6 to 9 is reported at 9.
TEST(Characters, OneScalarValueInAString) {
    const std::vector<Case> cases = {
        {R"({"c":";"})", "ok"},
        {R"({"c":"\t","other":null})", "ok"},
        {R"({"c":"é","other":"😀"})", "ok"},
        {R"({"c":"ab"})", "invalid value: string \"ab\", expected a character at line 1 column 9"},
        {R"({"c":""})", "invalid value: string \"\", expected a character at line 1 column 7"},
        {R"({"c":59})", "invalid type: integer `59`, expected a character at line 1 column 7"},
        {R"({"c":null})", "invalid type: null, expected a character at line 1 column 9"},
        // A letter and a combining accent are two scalar values.
        {R"({"c":"e\u0301"})", "invalid value: string \"e\u0301\", expected a character at line 1 column 14"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_outcome<probe::Sep>(c.json), c.outcome) << c.json;
    auto r = from_value<probe::Sep>(Value::parse(R"({"c":"é","other":"😀"})"));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, (probe::Sep{U'é', U'😀'}));
    EXPECT_EQ(to_compact_text(to_ordered(*r)), R"({"c":"é","other":"😀"})");
    EXPECT_EQ(to_compact_text(to_value(probe::Sep{U'\t', std::nullopt})), R"({"c":"\t","other":null})");
}

TEST(WrittenForms, TheFunctionMakesTheValue) {
    const probe::Odd odd{{1, 2, 3, 4, 5}};
    EXPECT_EQ(to_value(odd), Value::parse("[1,3,5]"));
    // The written form also has to work for the elements of a list, including a record with no
    // numbers.
    EXPECT_EQ(to_compact_text(to_ordered(std::vector<probe::Odd>{odd, {}})), "[[1,3,5],[]]");
}

// In an object the tag may come before or after the fields it selects, so they cannot be
// interpreted until it is found. In an array it must come first and is left out of the count:
// `["view",1]` has length 1 and `["ids"]` length 0. Surplus object members are ignored, as with
// `view` plus `ids`, but surplus array elements are refused.
TEST(TaggedRecords, TagAnywhereAndBothForms) {
    const std::vector<Case> cases = {
        {R"({"kind":"ids","ids":[4]})", "ok"},
        {R"({"ids":[4],"kind":"ids"})", "ok"},
        {R"(["ids",[4]])", "ok"},
        {R"(["view"])", "ok"},
        {R"({"kind":"view","ids":[1]})", "ok"},
        {R"(["view",1])", "invalid length 1, expected 0 elements in sequence"},
        {R"({"kind":1})", "invalid type: integer `1`, expected variant identifier"},
        {R"({"ids":[1]})", "missing field `kind`"},
        {R"([])", "missing field `kind`"},
        {R"({"kind":"nope"})", "unknown variant `nope`, expected one of `ids`, `view`, `all`"},
        {R"({"kind":"ids"})", "missing field `ids`"},
        {R"({"kind":"ids","ids":[1.5]})", "invalid type: floating point `1.5`, expected i64"},
        {R"(["ids"])", "invalid length 0, expected struct variant Target::Ids with 1 element"},
        {R"(["ids",[1],2])", "invalid length 2, expected 1 element in sequence"},
        {R"("ids")", "invalid type: string \"ids\", expected internally tagged enum Target"},
        {R"([3])", "invalid type: integer `3`, expected variant identifier"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(value_outcome<probe::Target>(c.json), c.outcome) << c.json;
        // From text the same record reads alike; failures carry a position.
        const std::string t = text_outcome<probe::Target>(c.json);
        // A reading that succeeds must do so by both routes; one that fails must give the same
        // message followed by a position, whose column is left open.
        EXPECT_TRUE(t == "ok" ? c.outcome == "ok" : t.starts_with(c.outcome + " at line 1 column ")) << t;
    }
    auto a = from_value<probe::Target>(Value::parse(R"({"ids":[4],"kind":"ids"})"));
    auto b = from_text<probe::Target>(R"(["ids",[4]])");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(std::get<probe::TIds>(*a).ids, std::vector<std::int64_t>{4});
    EXPECT_TRUE(std::holds_alternative<probe::TView>(*from_value<probe::Target>(Value::parse(R"(["view"])"))));
}

// A wrong scalar is reported at its last character, a missing field at the closing brace of its
// object, and a repeated key at the colon after it. In `{"name": 5}` the digit is in column 10, in
// `{"name": "abc"}` the brace is in column 15. Text that is not valid UTF-8 is refused without a
// position.
TEST(RecordFromText, PositionsDuplicatesAndTrailingData) {
    const std::vector<Case> cases = {
        {R"({"name":"a","ids":[]})", "ok"},
        {"  {\"name\":\"a\",\"ids\":[]}  \n", "ok"},
        {R"({"name":"a","name":"b","ids":[]})", "duplicate field `name` at line 1 column 19"},
        {R"({"name":"a","ids":[]} x)", "trailing characters at line 1 column 23"},
        {R"({"name":"a","ids":[]}{})", "trailing characters at line 1 column 22"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"{\n  \"ids\": []\n}", "missing field `name` at line 3 column 1"},
        {R"({"name": 5})", "invalid type: integer `5`, expected a string at line 1 column 10"},
        {R"({"name": "abc"})", "missing field `ids` at line 1 column 15"},
        // Members are visited in the order of the text.
        {R"({"port":"x","name":1})", "invalid type: string \"x\", expected u16 at line 1 column 11"},
        {R"({"name":"a","ids":[],"x":[1,{"y":[true,null]}]})", "ok"},
        {R"({"name":"a","ids":[],"x":[1,})", "expected value at line 1 column 29"},
        {R"({"name":"a",})", "trailing comma at line 1 column 13"},
        {R"({"name" "a"})", "expected `:` at line 1 column 9"},
        {R"({name:1})", "key must be a string at line 1 column 2"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {R"({"name":"a","ids":[1, 2)", "EOF while parsing a list at line 1 column 23"},
        {R"({"name":"a)", "EOF while parsing a string at line 1 column 10"},
        {R"({"name":"a","ids":[tru]})", "expected ident at line 1 column 23"},
        {R"({"name":"a","ids":[01]})", "invalid number at line 1 column 21"},
        {R"({"name":"a","ids":[1.]})", "invalid number at line 1 column 22"},
        {"{\"name\":\"a\tb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11"},
        {R"({"name":"\q"})", "invalid escape at line 1 column 11"},
        {R"({"name":"\u00e9\ud83d\ude00","ids":[]})", "ok"},
        {R"({"name":"\ude00","ids":[]})", "lone leading surrogate in hex escape at line 1 column 15"},
        {"{\"name\":\"\xC3\"}", "stream did not contain valid UTF-8"},
        {R"({"name":"a","ids":[1e999]})", "number out of range at line 1 column 24"},
        {R"({"name":"a","ids":[18446744073709551616]})",
         "invalid value: integer `18446744073709551616`, expected i64 at line 1 column 39"},
        {R"({"name":"a","ids":[-9223372036854775809]})",
         "invalid value: integer `-9223372036854775809`, expected i64 at line 1 column 39"},
        {R"({"name":"a","ids":[],"size":18446744073709551617})",
         "invalid value: integer `18446744073709551617`, expected usize at line 1 column 48"},
        {R"({"name":"a","ids":[],"size":100000000000000000000000000000000000000000})",
         "invalid value: integer `100000000000000000000000000000000000000000`, expected usize at line 1 column 70"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_outcome<Sample>(c.json), c.outcome) << c.json;
    }
    EXPECT_EQ(from_text<Sample>(R"({"name":"\u00e9\ud83d\ude00","ids":[]})")->name, "é😀");
    // The first element has to be a string, so reading fails at the second bracket, long before
    // the nesting limit. A container of the wrong type is reported at the character before its
    // opening bracket, hence column 1.
    EXPECT_EQ(text_outcome<Sample>(std::string(200, '[') + std::string(200, ']')),
              "invalid type: sequence, expected a string at line 1 column 1")
        << "the outer array is the record's array form";
    // Elements of type Value accept any shape, so this time the reader does descend until the
    // limit stops it. The first 25 characters are the message up to the space before "at", which
    // leaves the position out of the comparison.
    EXPECT_EQ(text_outcome<std::vector<Value>>(std::string(200, '[') + std::string(200, ']')).substr(0, 25),
              "recursion limit exceeded ");
}

// Object and array forms may be mixed within one list. In the failing list, column 15 is the
// closing brace of the second record, and for `{}` column 0 means that nothing had been consumed
// yet.
TEST(RecordFromText, ListsOfRecords) {
    auto list = from_text<std::vector<probe::One>>("[{\"value\":1},[2],{\"value\":3,\"other\":0}]");
    ASSERT_TRUE(list.has_value()) << list.error();
    EXPECT_EQ(*list, (std::vector<probe::One>{{1}, {2}, {3}}));
    EXPECT_EQ(text_outcome<std::vector<probe::One>>("[{\"value\":1},{}]"),
              "missing field `value` at line 1 column 15");
    EXPECT_EQ(text_outcome<std::vector<probe::One>>("{}"), "invalid type: map, expected a sequence at line 1 column 0");
}

// The same record is written both ways: to_value gives keys in byte order, from flag to size, and
// to_ordered gives them in the order of the form, from name to size.
TEST(RecordWriting, KeyOrderOfEachForm) {
    Sample s;
    s.name = "n";
    s.ids = {1, -2};
    s.inner = probe::Inner{5, std::nullopt};
    s.mode = probe::Mode::Slow;
    EXPECT_EQ(to_compact_text(to_value(s)),
              R"({"flag":false,"ids":[1,-2],"inner":{"n":5,"note":null},"mode":"slow","name":"n","pair":["p",1],"port":8080,"size":3})");
    EXPECT_EQ(to_compact_text(to_ordered(s)),
              R"({"name":"n","port":8080,"ids":[1,-2],"inner":{"n":5,"note":null},"flag":false,"mode":"slow","pair":["p",1],"size":3})");

    probe::Choices c;
    // Capital letters sort before small ones by byte value, so the keys come out as B, a, b even
    // in the ordered text: the order of the form applies to fields, not to the entries of a map.
    c.names = {{"b", "1"}, {"B", "2"}, {"a", "3"}};
    // JSON has no way to write infinity, so it becomes null, and reading that text back would not
    // restore it.
    c.ratio = std::numeric_limits<double>::infinity();
    EXPECT_EQ(to_compact_text(to_ordered(c)),
              R"({"side":"left","only":"only","names":{"B":"2","a":"3","b":"1"},"ratio":null})");
    c.omitted = "here";
    c.ratio = 0.5;
    EXPECT_EQ(to_compact_text(to_ordered(c)),
              R"({"side":"left","only":"only","names":{"B":"2","a":"3","b":"1"},"ratio":0.5,"omitted":"here"})");

    // Sorted keys put `ids` ahead of `kind`, so the tag is not first in this output; reading
    // relies on finding the tag at any place.
    EXPECT_EQ(to_compact_text(to_value(probe::Target{probe::TIds{{4, 5}}})), R"({"ids":[4,5],"kind":"ids"})");
    EXPECT_EQ(to_compact_text(to_ordered(probe::Target{probe::TAll{}})), R"({"kind":"all"})");
    EXPECT_EQ(to_indented_text(to_ordered(probe::One{7})), "{\n  \"value\": 7\n}");
}

// 0xC3 opens a two-byte sequence that never finishes. The bytes EF BF BD are U+FFFD, the
// replacement character, which must take its place.
TEST(RecordWriting, InvalidUtf8IsReplacedNotThrown) {
    Sample s;
    s.name = "a\xC3";
    const std::string text = to_compact_text(to_ordered(s));
    EXPECT_NE(text.find("a\xEF\xBF\xBD"), std::string::npos);
}

// Each generated record goes through both routes, by way of a Value and by way of text, and must
// come back equal.
TEST(RecordRoundTrip, GeneratedRecordsReadBackEqual) {
    // The fixed seed gives the same records on each run, so a failure can be repeated. Adding or
    // moving a draw changes all the records after it.
    std::mt19937_64 rng(20261215);
    // Builds up to max - 1 pieces, possibly none, from characters that need escaping, take several
    // bytes or look like JSON syntax. `max` must not be 0, as it is used as a divisor.
    auto text = [&](int max) {
        std::string out;
        const char* pieces[] = {"a", "é", "\"", "\\", "\n", "😀", " ", "{x}", "\x01"};
        const int n = static_cast<int>(rng() % static_cast<unsigned>(max));
        // The 9 has to match the number of pieces above: a larger one would read past the array, a
        // smaller one would leave pieces out.
        for (int i = 0; i < n; ++i) out += pieces[rng() % 9];
        return out;
    };
    for (int round = 0; round < 300; ++round) {
        Sample s;
        s.name = text(8);
        s.port = static_cast<std::uint16_t>(rng());
        // Zero to four ids, cast from the full 64 bits, so that negative and very large numbers
        // both occur.
        for (int i = static_cast<int>(rng() % 5); i > 0; --i) s.ids.push_back(static_cast<std::int64_t>(rng()));
        if (rng() % 2) s.inner = probe::Inner{static_cast<std::int64_t>(rng()), rng() % 2 ? std::optional(text(4)) : std::nullopt};
        s.flag = rng() % 2;
        // The remainder must stay below the number of Mode values, since a value without a name in
        // the form could not be written as one.
        s.mode = static_cast<probe::Mode>(rng() % 3);
        // Ranges from -500 to 499, which keeps both signs in play.
        s.pair = {text(3), static_cast<std::int64_t>(rng() % 1000) - 500};
        // About half of these are above the largest signed 64-bit number, so the size has to stay
        // unsigned all the way through.
        s.size = static_cast<std::size_t>(rng());

        auto from_sorted = from_value<Sample>(to_value(s));
        ASSERT_TRUE(from_sorted.has_value()) << from_sorted.error();
        EXPECT_EQ(*from_sorted, s);
        auto from_written = from_text<Sample>(to_compact_text(to_ordered(s)));
        ASSERT_TRUE(from_written.has_value()) << from_written.error();
        EXPECT_EQ(*from_written, s);

        // One round in three holds the ids just generated; the others are split evenly between the
        // two alternatives without fields.
        probe::Target t = rng() % 3 == 0 ? probe::Target{probe::TIds{s.ids}}
                          : rng() % 2    ? probe::Target{probe::TView{}}
                                         : probe::Target{probe::TAll{}};
        EXPECT_EQ(*from_value<probe::Target>(to_value(t)), t);
        // Going through the indented text also makes the reader cope with line breaks and spaces
        // between the parts.
        EXPECT_EQ(*from_text<probe::Target>(to_indented_text(to_ordered(t))), t);
    }
}

}  // namespace
}  // namespace plumet::json
