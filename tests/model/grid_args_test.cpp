/*
 * Pins how argument records for rows, columns, windows, row targets and replacements are read from
 * JSON. Each table pairs an input with "ok" or the whole error text, and read_ok then checks the
 * values of chosen inputs. Error texts include the struct name and its number of elements, so
 * adding a member to a record also changes the expected messages. A record is read from an object
 * by key or from an array by position, and the tables show where the two forms treat a left-out
 * member differently.
 */
#include "model/grid_args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/outcome_table.h"

namespace plumet {
namespace {

using test_support::expect_value_outcomes;
using test_support::read_ok;

TEST(RowInJson, PhoneAndCellPairs) {
    // A cell is a pair of exactly two elements, an integer and a text. One element and three
    // elements are both refused, with different messages, and an object is not accepted as a pair.
    // Numbers are not converted: 1.0 counts as floating point although its value is whole, and "1"
    // stays a string.
    expect_value_outcomes<RowIn>({
        {R"({"phone":"0612345678"})", "ok"},
        {R"(["0612345678"])", "ok"},
        {R"(["0612345678",[[1,"x"],[2,""]]])", "ok"},
        {R"({"values":[[1,"x"]]})", "missing field `phone`"},
        {R"([])", "invalid length 0, expected struct RowIn with 2 elements"},
        {R"(["0612345678",[],1])", "invalid length 3, expected fewer elements in array"},
        {R"({"phone":612345678})", "invalid type: integer `612345678`, expected a string"},
        {R"({"phone":"06","values":null})", "invalid type: null, expected a sequence"},
        {R"({"phone":"06","values":[{"id":1,"text":"x"}]})", "invalid type: map, expected a tuple of size 2"},
        {R"({"phone":"06","values":[[1]]})", "invalid length 1, expected a tuple of size 2"},
        {R"({"phone":"06","values":[[1,"x","y"]]})", "invalid length 3, expected fewer elements in array"},
        {R"({"phone":"06","values":[[1.0,"x"]]})", "invalid type: floating point `1.0`, expected i64"},
        {R"({"phone":"06","values":[["1","x"]]})", "invalid type: string \"1\", expected i64"},
        {R"({"phone":"06","values":[[1,2]]})", "invalid type: integer `2`, expected a string"},
        {R"(null)", "invalid type: null, expected struct RowIn"},
    });
    // A missing values key gives an empty list. The next check shows that an array of one element
    // gives the same record.
    EXPECT_EQ(read_ok<RowIn>(R"({"phone":"0612345678"})"), (RowIn{"0612345678", {}}));
    EXPECT_EQ(read_ok<RowIn>(R"(["0612345678"])"), read_ok<RowIn>(R"({"phone":"0612345678"})"));
    // The pair with an empty text is kept, so a cell that is present but empty differs from one
    // that is not given.
    EXPECT_EQ(read_ok<RowIn>(R"(["06",[[1,"x"],[2,""]]])"), (RowIn{"06", {{1, "x"}, {2, ""}}}));
}

TEST(InsertJson, RowsAndOptionalSource) {
    // source is an optional without a default position: an object may omit it, but an array must
    // hold it, at least as null. So [[]] fails at length 1 while [[],null] passes. An error in one
    // row, like the second one without a phone, refuses the whole record.
    expect_value_outcomes<Insert>({
        {R"({"rows":[{"phone":"06"},["07",[[3,"a"]]]]})", "ok"},
        {R"({"rows":[],"source":null})", "ok"},
        {R"([[],"paste"])", "ok"},
        {R"([[],null])", "ok"},
        {R"([[]])", "invalid length 1, expected struct Insert with 2 elements"},
        {R"({"source":"x"})", "missing field `rows`"},
        {R"({"rows":null})", "invalid type: null, expected a sequence"},
        {R"({"rows":[{"phone":"06"},{"values":[]}]})", "missing field `phone`"},
        {R"({"rows":[],"source":1})", "invalid type: integer `1`, expected a string"},
    });
    // The first row is an object and the second an array, and both end up as ordinary rows in the
    // order given.
    const Insert insert = read_ok<Insert>(R"({"rows":[{"phone":"06"},["07",[[3,"a"]]]],"source":"paste"})");
    EXPECT_EQ(insert, (Insert{{{"06", {}}, {"07", {{3, "a"}}}}, "paste"}));
    EXPECT_EQ(read_ok<Insert>(R"({"rows":[]})").source, std::nullopt);
}

TEST(SingleTextArgsJson, RequiredTextKeysOfGridArgs) {
    // Keys are matched by exact case. "statename" is skipped as an unknown key, so the error is
    // about the missing stateName and not about the key that was sent.
    expect_value_outcomes<Purge>({
        {R"({"stateName":"invalid"})", "ok"},
        {R"(["duplicate"])", "ok"},
        {R"({"statename":"invalid"})", "missing field `stateName`"},
        {R"({"stateName":false})", "invalid type: boolean `false`, expected a string"},
    });
    // The array stands for the record itself, so ["Ville"] is read as a label, while an array
    // placed under the key is refused as text.
    expect_value_outcomes<Label>({
        {R"({"label":"Ville"})", "ok"},
        {R"(["Ville"])", "ok"},
        {R"({})", "missing field `label`"},
        {R"({"label":["Ville"]})", "invalid type: sequence, expected a string"},
    });
    // The JSON key stateName fills the member state_name.
    EXPECT_EQ(read_ok<Purge>(R"(["duplicate"])").state_name, "duplicate");
}

TEST(WindowJson, UnsignedSizes) {
    // The largest accepted limit is 18446744073709551615, or 2^64-1. One more no longer fits an
    // integer and is parsed as floating point, so the error is about the type and shows a trailing
    // ".0". By contrast, -1 is a proper integer and is refused for its value. When both keys are
    // missing, offset is the one reported.
    expect_value_outcomes<Window>({
        {R"({"offset":0,"limit":18446744073709551615})", "ok"},
        {R"([10,50])", "ok"},
        {R"({"offset":0})", "missing field `limit`"},
        {R"({})", "missing field `offset`"},
        {R"([1])", "invalid length 1, expected struct Window with 2 elements"},
        {R"([1,2,3])", "invalid length 3, expected fewer elements in array"},
        {R"({"offset":-1,"limit":10})", "invalid value: integer `-1`, expected usize"},
        {R"({"offset":1.5,"limit":10})", "invalid type: floating point `1.5`, expected usize"},
        {R"({"offset":10.0,"limit":10})", "invalid type: floating point `10.0`, expected usize"},
        {R"({"offset":0,"limit":18446744073709551616})", "invalid type: floating point `18446744073709551616.0`, expected usize"},
        {R"({"offset":"0","limit":10})", "invalid type: string \"0\", expected usize"},
    });
    const Window w = read_ok<Window>(R"([10,50])");
    // The members are unsigned, so the literals carry the u suffix to keep the comparison free of
    // mixed signs.
    EXPECT_EQ(w.offset, 10u);
    EXPECT_EQ(w.limit, 50u);
}

TEST(IntegerArgsJson, IdsCodesAndWidths) {
    // Ids are signed, so -7 is accepted on reading. Note the singular "1 element" in the message
    // for a record with one member.
    expect_value_outcomes<IdNum>({
        {R"({"id":-7})", "ok"},
        {R"([7])", "ok"},
        {R"({})", "missing field `id`"},
        {R"({"id":"7"})", "invalid type: string \"7\", expected i64"},
        {R"({"id":7.5})", "invalid type: floating point `7.5`, expected i64"},
        {R"([])", "invalid length 0, expected struct IdNum with 1 element"},
    });
    // Both members are required: a null label is refused just like any other value that is not
    // text.
    expect_value_outcomes<Rename>({
        {R"({"id":1,"label":"Nom"})", "ok"},
        {R"([1,"Nom"])", "ok"},
        {R"({"label":"Nom"})", "missing field `id`"},
        {R"({"id":1})", "missing field `label`"},
        {R"([1])", "invalid length 1, expected struct Rename with 2 elements"},
        {R"({"id":1,"label":null})", "invalid type: null, expected a string"},
    });
    // Only the type is checked, not the range: 5000 and -20 both pass, while 120.5 is refused
    // because it is not an integer.
    expect_value_outcomes<Width>({
        {R"({"id":1,"width":5000})", "ok"},
        {R"([1,-20])", "ok"},
        {R"({"id":1})", "missing field `width`"},
        {R"({"id":1,"width":120.5})", "invalid type: floating point `120.5`, expected i64"},
        {R"([1])", "invalid length 1, expected struct Width with 2 elements"},
    });
    // A label of blanks passes, since reading neither trims nor rejects it.
    expect_value_outcomes<HlLabel>({
        {R"({"code":3,"label":"VIP"})", "ok"},
        {R"([3,"  "])", "ok"},
        {R"({"label":"VIP"})", "missing field `code`"},
        {R"({"code":3})", "missing field `label`"},
        {R"({"code":"3","label":"VIP"})", "invalid type: string \"3\", expected i64"},
        {R"([3])", "invalid length 1, expected struct HlLabel with 2 elements"},
    });
    // The outer array of [[3,1,2]] is the record and the inner one its only member. One element of
    // the wrong type, such as "1", refuses the whole list.
    expect_value_outcomes<Order>({
        {R"({"order":[3,1,2]})", "ok"},
        {R"([[3,1,2]])", "ok"},
        {R"({})", "missing field `order`"},
        {R"({"order":[3,"1"]})", "invalid type: string \"1\", expected i64"},
        {R"({"order":null})", "invalid type: null, expected a sequence"},
    });
    // The ids keep the order in which they were sent; sorting or removing duplicates would lose
    // the very thing this record carries.
    EXPECT_EQ(read_ok<Order>(R"([[3,1,2]])").order, (std::vector<std::int64_t>{3, 1, 2}));
}

TEST(RowTargetArgsJson, UpdateTargetAndHighlight) {
    // The field is a tagged value, given as {"kind":"phone"} or as an array that starts with the
    // tag, like ["column",4]. The bare word "phone" is not enough. In [1,["phone"]] the field
    // itself is fine, and the error at length 2 is about the value that should follow it.
    expect_value_outcomes<Update>({
        {R"({"id":1,"field":{"kind":"phone"},"value":"06"})", "ok"},
        {R"([1,["column",4],"Paris"])", "ok"},
        {R"({})", "missing field `id`"},
        {R"({"id":1})", "missing field `field`"},
        {R"({"id":1,"field":{"kind":"phone"}})", "missing field `value`"},
        {R"({"id":1,"field":"phone","value":"06"})", "invalid type: string \"phone\", expected internally tagged enum Field"},
        {R"({"id":1,"field":{"kind":"email"},"value":"06"})", "unknown variant `email`, expected `phone` or `column`"},
        {R"([1,["phone"]])", "invalid length 2, expected struct Update with 3 elements"},
    });
    EXPECT_EQ(read_ok<Update>(R"([1,["column",4],"Paris"])"), (Update{1, FieldColumn{4}, "Paris"}));

    // The brackets of [["ids",[1,2]]] stand, from the outside in, for the record, the tagged
    // target and the list of ids.
    expect_value_outcomes<TargetArg>({
        {R"({"target":{"kind":"all"}})", "ok"},
        {R"([["ids",[1,2]]])", "ok"},
        {R"({})", "missing field `target`"},
        {R"({"target":null})", "invalid type: null, expected internally tagged enum Target"},
        {R"({"target":{"kind":"some"}})", "unknown variant `some`, expected one of `ids`, `view`, `all`"},
        {R"([])", "invalid length 0, expected struct TargetArg with 1 element"},
    });

    // code follows the same rule as the source of Insert: the key may be absent or null, but the
    // array form needs its position.
    expect_value_outcomes<Highlight>({
        {R"({"target":{"kind":"all"}})", "ok"},
        {R"({"target":{"kind":"all"},"code":null})", "ok"},
        {R"([{"kind":"all"},null])", "ok"},
        {R"([{"kind":"view"},4])", "ok"},
        {R"([{"kind":"all"}])", "invalid length 1, expected struct Highlight with 2 elements"},
        {R"({"code":4})", "missing field `target`"},
        {R"({"target":{"kind":"all"},"code":"4"})", "invalid type: string \"4\", expected i64"},
    });
    // An absent code and a null one must give equal records, so later code cannot tell the two
    // apart.
    EXPECT_EQ(read_ok<Highlight>(R"({"target":{"kind":"all"}})"), read_ok<Highlight>(R"([{"kind":"all"},null])"));
    EXPECT_EQ(read_ok<Highlight>(R"([{"kind":"view"},4])"), (Highlight{TargetView{}, 4}));
}

TEST(NestedRecordArgsJson, Spec) {
    // An empty object is a complete ViewSpec. The array form is stricter: its first position has a
    // default, so an empty array stops at the second one and reports length 1, not 0. Four
    // elements out of six are enough, because the last two may be left out.
    expect_value_outcomes<Spec>({
        {R"({"spec":{}})", "ok"},
        {R"([["",null,null,null]])", "ok"},
        {R"({})", "missing field `spec`"},
        {R"({"spec":null})", "invalid type: null, expected struct ViewSpec"},
        {R"({"spec":[]})", "invalid length 1, expected struct ViewSpec with 6 elements"},
    });
}

TEST(RowArgsJson, SetValueSetSentReplace) {
    // An empty value is accepted as a text like any other; only leaving it out is an error.
    expect_value_outcomes<SetValueArgs>({
        {R"({"target":{"kind":"all"},"column":3,"value":"x"})", "ok"},
        {R"([["ids",[1]],3,""])", "ok"},
        {R"({"target":{"kind":"all"},"column":3})", "missing field `value`"},
        {R"({"column":3,"value":"x"})", "missing field `target`"},
        {R"({"target":{"kind":"all"},"column":"3","value":"x"})", "invalid type: string \"3\", expected i64"},
        {R"([{"kind":"all"},3])", "invalid length 2, expected struct S with 3 elements"},
    });
    // A target without content, such as view, may be an array holding just its tag, so
    // [["view"],false] is a record of two elements. sent has no default and must be given.
    expect_value_outcomes<SetSentArgs>({
        {R"({"target":{"kind":"all"},"sent":true})", "ok"},
        {R"([["view"],false])", "ok"},
        {R"({"target":{"kind":"all"},"sent":null})", "invalid type: null, expected a boolean"},
        {R"({"target":{"kind":"all"}})", "missing field `sent`"},
        {R"([["view"]])", "invalid length 1, expected struct S with 2 elements"},
    });
    // apply is required, so a caller has to say explicitly true or false. The spec may be empty,
    // but not a bare text: "a" is not taken as the text to find.
    expect_value_outcomes<ReplaceArgs>({
        {R"({"target":{"kind":"view"},"spec":{"find":"a"},"apply":false})", "ok"},
        {R"([["all"],[],true])", "ok"},
        {R"({"target":{"kind":"view"},"spec":{"find":"a"}})", "missing field `apply`"},
        {R"({"target":{"kind":"view"},"apply":true})", "missing field `spec`"},
        {R"({"target":{"kind":"view"},"spec":"a","apply":true})", "invalid type: string \"a\", expected struct Replace"},
        {R"([["all"],[]])", "invalid length 2, expected struct R with 3 elements"},
    });
    // In TargetIds the outer braces build the target and the inner ones its list of ids, here with
    // the single id 1.
    EXPECT_EQ(read_ok<SetValueArgs>(R"([["ids",[1]],3,""])"), (SetValueArgs{TargetIds{{1}}, 3, ""}));
    // The empty array gives the same spec as Replace{}, so every member of Replace is defaulted in
    // the array form.
    EXPECT_EQ(read_ok<ReplaceArgs>(R"([["all"],[],true])"), (ReplaceArgs{TargetAll{}, Replace{}, true}));
}

TEST(SmallArgsJson, OneOrTwoKeysOfGridArgs) {
    expect_value_outcomes<ColumnValuesArgs>({
        {R"({"column":2})", "ok"},
        {R"([2])", "ok"},
        {R"({})", "missing field `column`"},
        {R"({"column":"2"})", "invalid type: string \"2\", expected i64"},
        {R"([])", "invalid length 0, expected struct V with 1 element"},
    });
    // An empty list of ids is accepted on reading. A null inside the list is not skipped: it
    // refuses the whole record.
    expect_value_outcomes<RowIdsArgs>({
        {R"({"ids":[1,2]})", "ok"},
        {R"([[]])", "ok"},
        {R"({})", "missing field `ids`"},
        {R"({"ids":[1,null]})", "invalid type: null, expected i64"},
    });
}

}  // namespace
}  // namespace plumet
