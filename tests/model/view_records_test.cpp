/*
 * Checks how the records describing a view of the rows, a target and a replacement are read from
 * JSON and, for the view and its parts, written back. The tables give the outcome of each text,
 * and read_ok then compares the records obtained. Plain records come as an object or as an array
 * by position. Target and Field are choices tagged by "kind", which stands first in their array
 * form. The last test sends view records through a value and back, so reader and writer must agree
 * on every key.
 */
#include "model/view_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/outcome_table.h"

namespace plumet {
namespace {

using json::Value;
using test_support::expect_value_outcomes;
using test_support::read_ok;

// Takes any record that json::to_value accepts; the keys come out sorted, not in the order of the
// fields.
std::string compact(const auto& record) { return json::to_compact_text(json::to_value(record)); }

TEST(ViewSpecJson, ObjectAndArrayForms) {
    // By position the first four members are needed and the last two may be left off. The length
    // in a message is the position where reading stopped, not always the size of the array: search
    // may be missing, so [] and [""] both stop at position 1. For highlight, 9223372036854775808
    // is one more than a signed 64-bit integer can hold.
    expect_value_outcomes<ViewSpec>({
        {R"({})", "ok"},
        {R"({"search":"x","state":"ok","highlight":3,"sortBy":"phone","sortAsc":false,"finder":{}})", "ok"},
        {R"({"Search":5,"other":[1]})", "ok"},  // keys of no field, case included, are not examined
        {R"(["",null,null,null])", "ok"},
        {R"(["",null,null,null,true])", "ok"},
        {R"(["",null,null,null,true,null])", "ok"},
        {R"([])", "invalid length 1, expected struct ViewSpec with 6 elements"},
        {R"([""])", "invalid length 1, expected struct ViewSpec with 6 elements"},
        {R"(["",null])", "invalid length 2, expected struct ViewSpec with 6 elements"},
        {R"(["",null,null])", "invalid length 3, expected struct ViewSpec with 6 elements"},
        {R"(["",null,null,null,true,null,1])", "invalid length 7, expected fewer elements in array"},
        {R"(null)", "invalid type: null, expected struct ViewSpec"},
        {R"("view")", "invalid type: string \"view\", expected struct ViewSpec"},
        {R"({"search":null})", "invalid type: null, expected a string"},
        {R"({"sortAsc":null})", "invalid type: null, expected a boolean"},
        {R"({"state":3})", "invalid type: integer `3`, expected a string"},
        {R"({"highlight":1.5})", "invalid type: floating point `1.5`, expected i64"},
        {R"({"highlight":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"sortBy":[]})", "invalid type: sequence, expected a string"},
        {R"({"finder":5})", "invalid type: integer `5`, expected struct Finder"},
        // Two wrong members: the first in byte order of keys is reported.
        {R"({"sortAsc":1,"search":2})", "invalid type: integer `2`, expected a string"},
    });
    EXPECT_EQ(read_ok<ViewSpec>(R"(["",null,null,null])"), ViewSpec{});
    EXPECT_EQ(read_ok<ViewSpec>(R"({})"), ViewSpec{});
    // The sort direction defaults to true, so leaving the key out is not the same as sending
    // false.
    EXPECT_TRUE(read_ok<ViewSpec>(R"({})").sort_asc);
    // Null means no finder, while {} is a finder with every member at its default. The two are
    // different values.
    EXPECT_EQ(read_ok<ViewSpec>(R"({"finder":null})").finder, std::nullopt);
    EXPECT_EQ(read_ok<ViewSpec>(R"({"finder":{}})").finder, Finder{});
}

TEST(FinderJson, NestedRulesAndResults) {
    // All fourteen positions may be missing, so [] is read here though ViewSpec refuses it. Null
    // is accepted just for the optional members: sent, mobile, replied, results and field. Lists
    // and plain flags refuse it. An error inside a nested rule or result is reported by the
    // innermost type that failed.
    expect_value_outcomes<Finder>({
        {R"({})", "ok"},
        {R"([])", "ok"},
        {R"(["t",null,"m",[1],true,[["phone","contains","06"]],true,["ok"],null,["FR"],true,["delivered"],false,{"segment":"s"}])",
         "ok"},
        {R"(["t",null,"m",[1],true,[],true,[],null,[],true,[],false,null,0])",
         "invalid length 15, expected fewer elements in array"},
        {R"({"sent":null,"mobile":null,"replied":null,"results":null,"field":null})", "ok"},
        {R"({"highlights":null})", "invalid type: null, expected a sequence"},
        {R"({"highlights":[1,"2"]})", "invalid type: string \"2\", expected i64"},
        {R"({"highlightNone":null})", "invalid type: null, expected a boolean"},
        {R"({"sent":"yes"})", "invalid type: string \"yes\", expected a boolean"},
        {R"({"states":[1]})", "invalid type: integer `1`, expected a string"},
        {R"({"rules":[5]})", "invalid type: integer `5`, expected struct Rule"},
        {R"({"rules":[{"value":5}]})", "invalid type: integer `5`, expected a string"},
        {R"({"rules":[["f","op","v","x"]]})", "invalid length 4, expected fewer elements in array"},
        {R"({"results":"x"})", "invalid type: string \"x\", expected struct ResultsFilter"},
        {R"({"results":{"sending":2.5}})", "invalid type: floating point `2.5`, expected i64"},
        {R"({"results":["s",4,5]})", "invalid length 3, expected fewer elements in array"},
    });
    // The positions are field, op, value.
    EXPECT_EQ(read_ok<Rule>(R"(["phone","starts","06"])"), (Rule{"phone", "starts", "06"}));
    EXPECT_EQ(read_ok<Rule>(R"(["phone","starts","06"])"), read_ok<Rule>(R"({"field":"phone","op":"starts","value":"06"})"));
    // Positions left off the end become empty texts, so a rule can be read without an operator and
    // code using it must expect that.
    EXPECT_EQ(read_ok<Rule>(R"(["phone"])"), (Rule{"phone", "", ""}));
    EXPECT_EQ(read_ok<ResultsFilter>(R"({})"), ResultsFilter{});
    EXPECT_EQ(read_ok<ResultsFilter>(R"(["failed",7])"), (ResultsFilter{"failed", 7}));
}

TEST(TargetJson, VariantsInBothForms) {
    // The kind decides how the rest is read. By key, members foreign to the kind are ignored, so
    // "view" with ids is read; by position, extra elements are refused. Lengths count what follows
    // the tag: ["ids"] has length 0 and ["ids",[1],2] has length 2. The list of ids has no
    // default, and 1.0 is not taken as an integer.
    expect_value_outcomes<Target>({
        {R"({"kind":"ids","ids":[4]})", "ok"},
        {R"(["ids",[4]])", "ok"},
        {R"(["view"])", "ok"},
        {R"({"kind":"view","ids":[1]})", "ok"},
        {R"({"kind":"all"})", "ok"},
        {R"({})", "missing field `kind`"},
        {R"([])", "missing field `kind`"},
        {R"({"ids":[1]})", "missing field `kind`"},
        {R"({"kind":1})", "invalid type: integer `1`, expected variant identifier"},
        {R"([null])", "invalid type: null, expected variant identifier"},
        {R"({"kind":"none"})", "unknown variant `none`, expected one of `ids`, `view`, `all`"},
        {R"({"kind":"Ids","ids":[]})", "unknown variant `Ids`, expected one of `ids`, `view`, `all`"},
        {R"({"kind":"ids"})", "missing field `ids`"},
        {R"({"kind":"ids","ids":null})", "invalid type: null, expected a sequence"},
        {R"({"kind":"ids","ids":[1.0]})", "invalid type: floating point `1.0`, expected i64"},
        {R"(["ids"])", "invalid length 0, expected struct variant Target::Ids with 1 element"},
        {R"(["ids",[1],2])", "invalid length 2, expected 1 element in sequence"},
        {R"(["view",1])", "invalid length 1, expected 0 elements in sequence"},
        {R"(null)", "invalid type: null, expected internally tagged enum Target"},
        {R"("all")", "invalid type: string \"all\", expected internally tagged enum Target"},
    });
    // The outer braces fill the struct and the inner ones its list, which gives a single id, 4.
    EXPECT_EQ(read_ok<Target>(R"(["ids",[4]])"), Target(TargetIds{{4}}));
    EXPECT_EQ(read_ok<Target>(R"({"ids":[4],"kind":"ids"})"), Target(TargetIds{{4}}));
    // The ids that came with "view" are dropped: the result equals a plain TargetView.
    EXPECT_EQ(read_ok<Target>(R"({"kind":"view","ids":[1]})"), Target(TargetView{}));
    EXPECT_EQ(read_ok<Target>(R"(["all"])"), Target(TargetAll{}));
    // The tag may come after the body in the text as well.
    auto from_text = json::from_text<Target>(R"({"ids":[4,5],"kind":"ids"})");
    ASSERT_TRUE(from_text.has_value());
    // Both ids survive although they were met before the kind was known.
    EXPECT_EQ(*from_text, Target(TargetIds{{4, 5}}));
}

TEST(FieldJson, PhoneOrColumn) {
    // The same tagged form as Target, with two kinds. "phone" takes nothing after the tag;
    // "column" needs an integer id, and the text "3" is not converted.
    expect_value_outcomes<Field>({
        {R"({"kind":"phone"})", "ok"},
        {R"({"kind":"column","id":3})", "ok"},
        {R"(["column",3])", "ok"},
        {R"(["phone"])", "ok"},
        {R"({"kind":"column","id":"3"})", "invalid type: string \"3\", expected i64"},
        {R"({"kind":"Phone"})", "unknown variant `Phone`, expected `phone` or `column`"},
        {R"({"kind":"column"})", "missing field `id`"},
        {R"(["column"])", "invalid length 0, expected struct variant Field::Column with 1 element"},
        {R"(["column",1,2])", "invalid length 2, expected 1 element in sequence"},
        {R"(["phone",1])", "invalid length 1, expected 0 elements in sequence"},
        {R"(5)", "invalid type: integer `5`, expected internally tagged enum Field"},
    });
    EXPECT_EQ(read_ok<Field>(R"(["column",3])"), Field(FieldColumn{3}));
}

TEST(ReplaceJson, DefaultsAndNestedField) {
    // There are five positions, all of which may be missing. Null is accepted for the field, which
    // is optional, but not for the flags. The field must be in its tagged form: the bare text
    // "phone" is refused.
    expect_value_outcomes<Replace>({
        {R"({"find":"a"})", "ok"},
        {R"([])", "ok"},
        {R"([{"kind":"phone"},"a","b",true,false])", "ok"},
        {R"([null,"a","b",true,false,1])", "invalid length 6, expected fewer elements in array"},
        {R"({"field":null})", "ok"},
        {R"({"field":"phone"})", "invalid type: string \"phone\", expected internally tagged enum Field"},
        {R"({"field":{"kind":"column"}})", "missing field `id`"},
        {R"({"matchCase":"yes"})", "invalid type: string \"yes\", expected a boolean"},
        {R"({"wholeCell":null})", "invalid type: null, expected a boolean"},
        {R"({"replace":1})", "invalid type: integer `1`, expected a string"},
        {R"(true)", "invalid type: boolean `true`, expected struct Replace"},
    });
    // Without a field the member is empty, and without a replacement the text is "", so the search
    // text would be replaced by nothing.
    EXPECT_EQ(read_ok<Replace>(R"({"find":"a"})"), (Replace{std::nullopt, "a", "", false, false}));
    // An empty search text passes reading, so code applying the replacement has to deal with it.
    EXPECT_EQ(read_ok<Replace>(R"({"field":{"kind":"column","id":2},"wholeCell":true})"),
              (Replace{Field(FieldColumn{2}), "", "", false, true}));
}

TEST(ViewRecordsWriting, EveryKeyInByteOrderAndReadBack) {
    // Unset members are written as null and not left out.
    EXPECT_EQ(compact(ViewSpec{}),
              R"({"finder":null,"highlight":null,"search":"","sortAsc":true,"sortBy":null,"state":null})");
    EXPECT_EQ(compact(Finder{}),
              R"({"any":false,"countries":[],"field":null,"highlightNone":false,"highlights":[],"mobile":null,)"
              R"("mode":"","replied":null,"results":null,"rules":[],"sent":null,"states":[],"statuses":[],"text":""})");
    EXPECT_EQ(compact(ResultsFilter{}), R"({"segment":"","sending":null})");
    EXPECT_EQ(compact(Rule{"a", "b", "c"}), R"({"field":"a","op":"b","value":"c"})");

    // Every member differs from its default, so a key lost or misspelt on one side breaks the
    // comparison below. The three optional flags hold false, true and false, which also shows that
    // a false is not mistaken for an absent value.
    Finder finder{"dup", "phone", "exact", {1, 10}, true, {{"c1", "equals", "Paris"}, {"phone", "empty", ""}},
                  true, {"ok", "invalid"}, false, {"FR"}, true, {"failed"}, false, ResultsFilter{"failed", 12}};
    const ViewSpec full{"x", "ok", 4, "phone", false, finder};
    // The two extremes, nothing set and everything set, go through the same round trip.
    for (const ViewSpec& spec : {ViewSpec{}, full}) {
        auto back = json::from_value<ViewSpec>(json::to_value(spec));
        ASSERT_TRUE(back.has_value()) << back.error();
        EXPECT_EQ(*back, spec);
    }
    // These counts equal the numbers of positions accepted in the array forms above, 6 and 14. A
    // newly written member changes them.
    EXPECT_EQ(json::to_value(full).size(), 6u);
    EXPECT_EQ(json::to_value(finder).size(), 14u);
}

}  // namespace
}  // namespace plumet
