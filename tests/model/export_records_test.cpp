/*
 * Pins the JSON form of the export, block list, function and progress records: which objects and
 * arrays can be read, the exact error text for the others, and the compact text written back.
 * Reading cases are rows of an input and its outcome, passed to expect_value_outcomes for one
 * record type. An "ok" row says nothing about the values that were read, so chosen inputs are read
 * again with read_ok and compared with a record or a single field. Writing is checked through
 * compact.
 */
#include "model/export_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/outcome_table.h"

namespace plumet {
namespace {

using json::Value;
using test_support::expect_value_outcomes;
using test_support::read_ok;

// The record becomes a JSON value first, which puts the keys in byte order. Expected strings must
// therefore be sorted by key: "country" comes first in the ExportSpec text although path is its
// first member.
std::string compact(const auto& record) { return json::to_compact_text(json::to_value(record)); }

// A record is read from an object by key or from an array by position. Only path has no default,
// so an array of one element is enough, nine fill the record, and a tenth is refused with "invalid
// length 10".
TEST(ExportSpecJson, PathRequiredEverythingElseDefaulted) {
    // A default covers an absent key, not a null one: separator may be left out, yet null is
    // refused. Keys of highlightNames must hold a whole integer as text, so "-2" passes while
    // "1x", "1.5" and "" fail. The key 9223372036854775808 is numeric but one above the int64
    // maximum, which gives the range message instead.
    expect_value_outcomes<ExportSpec>({
        {R"({"path":"/tmp/x.csv"})", "ok"},
        {R"(["/tmp/x.csv"])", "ok"},
        {R"(["/tmp/x.xlsx","xlsx",",","utf8",true,true,true,true,{"1":"Rouge"}])", "ok"},
        {R"(["/x","csv",";","utf8",false,false,false,false,{},1])", "invalid length 10, expected fewer elements in array"},
        {R"({})", "missing field `path`"},
        {R"([])", "invalid length 0, expected struct ExportSpec with 9 elements"},
        {R"({"path":"/x","format":"CSV"})", "unknown variant `CSV`, expected `csv` or `xlsx`"},
        {R"({"path":"/x","format":1})", "invalid type: integer `1`, expected string or map"},
        {R"({"path":"/x","format":{"xlsx":null}})", "ok"},
        {R"({"path":"/x","encoding":"latin1"})", "unknown variant `latin1`, expected one of `utf8Bom`, `utf8`, `windows1252`"},
        {R"({"path":"/x","separator":null})", "invalid type: null, expected a string"},
        {R"({"path":"/x","sent":"yes"})", "invalid type: string \"yes\", expected a boolean"},
        {R"({"path":"/x","highlightNames":{"1":"Rouge","3":"Vert","-2":"Gris"}})", "ok"},
        {R"({"path":"/x","highlightNames":{"rouge":"Rouge"}})", "invalid value: expected key to be a number in quotes"},
        {R"({"path":"/x","highlightNames":{"1x":"Rouge"}})", "invalid value: expected key to be a number in quotes"},
        {R"({"path":"/x","highlightNames":{"":"Rouge"}})", "invalid value: expected key to be a number in quotes"},
        {R"({"path":"/x","highlightNames":{"1.5":"Rouge"}})", "invalid value: expected key to be a number in quotes"},
        {R"({"path":"/x","highlightNames":{"1":2}})", "invalid type: integer `2`, expected a string"},
        {R"({"path":"/x","highlightNames":{"9223372036854775808":"x"}})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"path":"/x","highlightNames":[]})", "invalid type: sequence, expected a map"},
        {R"({"path":"/x","highlightNames":null})", "invalid type: null, expected a map"},
    });
    // Fixes each default in member order. A changed default would alter what a caller sending only
    // a path gets, and the table above would still say "ok".
    const ExportSpec only_path = read_ok<ExportSpec>(R"({"path":"/tmp/x.csv"})");
    EXPECT_EQ(only_path, (ExportSpec{"/tmp/x.csv", Format::Csv, ";", Encoding::Utf8Bom, false, false, false, false, {}}));
    EXPECT_EQ(read_ok<ExportSpec>(R"({"path":"/x","highlightNames":{"1":"Rouge","3":"Vert","-2":"Gris"}})").highlight_names,
              (std::map<std::int64_t, std::string>{{-2, "Gris"}, {1, "Rouge"}, {3, "Vert"}}));

    // The four flags alternate between true and false, so exchanging two neighbours in the reader
    // or the writer would change the text.
    const ExportSpec full{"/tmp/x.xlsx", Format::Xlsx, ",", Encoding::Windows1252, true, false, true, false,
                          {{1, "Rouge"}, {10, "Bleu"}}};
    // The integer map keys come out as quoted text, because JSON object keys are strings.
    EXPECT_EQ(compact(full),
              R"({"country":true,"encoding":"windows1252","format":"xlsx","highlight":true,)"
              R"("highlightNames":{"1":"Rouge","10":"Bleu"},"path":"/tmp/x.xlsx","sent":false,"separator":",","state":false})");
    // Reading the written value must give an equal record, which ties the key names and enum words
    // of the writer to those of the reader.
    EXPECT_EQ(*json::from_value<ExportSpec>(json::to_value(full)), full);
}

TEST(BlocklistArgsJson, AccountKindAndDefaults) {
    // force may be absent in both forms, but null is refused: it is a plain boolean with a
    // default, not an optional. The length and type messages carry their own struct name, here S,
    // and not the C++ type name.
    expect_value_outcomes<ListsSyncArgs>({
        {R"({"account":"T42"})", "ok"},
        {R"(["T42",true])", "ok"},
        {R"(["T42"])", "ok"},
        {R"({})", "missing field `account`"},
        {R"({"account":"T42","force":null})", "invalid type: null, expected a boolean"},
        {R"("T42")", "invalid type: string \"T42\", expected struct S"},
    });
    // The third member may be left out, so ["T42"] fails at length 1, the position of kind, while
    // the message still counts all 3 members.
    expect_value_outcomes<BlocklistSearchArgs>({
        {R"({"account":"T42","kind":"blacklist"})", "ok"},
        {R"(["T42","bouncelist","06"])", "ok"},
        {R"({"account":"T42"})", "missing field `kind`"},
        {R"({"account":"T42","kind":"stop"})", "unknown variant `stop`, expected `blacklist` or `bouncelist`"},
        {R"(["T42"])", "invalid length 1, expected struct N with 3 elements"},
    });
    // The offset and limit are signed and their range is not checked on reading: -5 and -1 pass.
    // Kind words are matched by exact case, so "Blacklist" is unknown.
    expect_value_outcomes<BlocklistPageArgs>({
        {R"({"account":"T42","kind":"blacklist","offset":0,"limit":50})", "ok"},
        {R"(["T42","bouncelist","",-5,-1])", "ok"},
        {R"({"account":"T42","kind":"blacklist","limit":50})", "missing field `offset`"},
        {R"({"account":"T42","kind":"blacklist","offset":0})", "missing field `limit`"},
        // `search` has a default, so the first missing position is that of `offset`.
        {R"(["T42","blacklist"])", "invalid length 3, expected struct P with 5 elements"},
        {R"(["T42","blacklist",""])", "invalid length 3, expected struct P with 5 elements"},
        {R"(["T42","blacklist","",0])", "invalid length 4, expected struct P with 5 elements"},
        {R"({"account":"T42","kind":"Blacklist","offset":0,"limit":1})",
         "unknown variant `Blacklist`, expected `blacklist` or `bouncelist`"},
        {R"({"account":"T42","kind":"blacklist","offset":0,"limit":1.5})",
         "invalid type: floating point `1.5`, expected i64"},
    });
    EXPECT_EQ(read_ok<BlocklistPageArgs>(R"({"account":"T42","kind":"blacklist","offset":0,"limit":50})").search, "");

    // Null stands for "absent" in confirm, text and file, which are optionals. entries is a list
    // with a default: it may be missing, but null is refused.
    expect_value_outcomes<BlocklistEditArgs>({
        {R"({"account":"T42","kind":"blacklist"})", "ok"},
        {R"({"account":"T42","kind":"blacklist","confirm":null,"text":null,"file":null})", "ok"},
        {R"(["T42","bouncelist","0612",null,["0700"],12])", "ok"},
        {R"(["T42","bouncelist"])", "ok"},
        {R"(["T42"])", "invalid length 1, expected struct W with 6 elements"},
        {R"({"account":"T42","kind":"blacklist","entries":null})", "invalid type: null, expected a sequence"},
        {R"({"account":"T42","kind":"blacklist","confirm":"12"})", "invalid type: string \"12\", expected i64"},
        {R"({"kind":"blacklist"})", "missing field `account`"},
    });
    EXPECT_EQ(read_ok<BlocklistEditArgs>(R"({"account":"T42","kind":"blacklist"})"),
              (BlocklistEditArgs{"T42", Kind::Blacklist, std::nullopt, std::nullopt, {}, std::nullopt}));
    // Gives every position a place in the record: account, kind, the two optional texts, the
    // entries and last the confirm number. The null in fourth place becomes an empty optional, not
    // an empty string.
    EXPECT_EQ(read_ok<BlocklistEditArgs>(R"(["T42","bouncelist","0612",null,["0700"],12])"),
              (BlocklistEditArgs{"T42", Kind::Bouncelist, "0612", std::nullopt, {"0700"}, 12}));

    // Here the third member is required, so an array of two fails at length 2.
    expect_value_outcomes<BlocklistExportArgs>({
        {R"({"account":"T42","kind":"bouncelist","path":"/tmp/npai.csv"})", "ok"},
        {R"(["T42","blacklist","/tmp/stop.csv"])", "ok"},
        {R"({"account":"T42","kind":"bouncelist"})", "missing field `path`"},
        {R"(["T42","blacklist"])", "invalid length 2, expected struct E with 3 elements"},
    });
}

TEST(FunctionArgsJson, SetAndCount) {
    // Entries of one list may mix the object and the array form. An error deep inside an entry
    // comes out unchanged, without saying which entry it came from: the "x" given for any in the
    // second one is reported just as a string where a boolean was expected.
    expect_value_outcomes<FunctionsSetArgs>({
        {R"({"functions":[]})", "ok"},
        {R"([[{"name":"civ"},["x",[["c1","empty",""]],true,"a","b"]]])", "ok"},
        {R"({})", "missing field `functions`"},
        {R"({"functions":[{"name":"a"},{"any":"x"}]})", "invalid type: string \"x\", expected a boolean"},
        {R"({"functions":{"name":"a"}})", "invalid type: map, expected a sequence"},
    });
    // In [[]] the outer array is the record and the inner one an empty rules list, so any is
    // defaulted in the array form too.
    expect_value_outcomes<FunctionsCountArgs>({
        {R"({"rules":[]})", "ok"},
        {R"([[["c1","equals","x"]],true])", "ok"},
        {R"([[]])", "ok"},
        {R"({"any":true})", "missing field `rules`"},
        {R"({"rules":[{"field":1}]})", "invalid type: integer `1`, expected a string"},
        {R"(1)", "invalid type: integer `1`, expected struct A"},
    });
    EXPECT_FALSE(read_ok<FunctionsCountArgs>(R"({"rules":[]})").any);
}

TEST(ListsProgressJson, WrittenInByteOrder) {
    // done and total get different values, 3 and 0, so exchanging them would be noticed.
    EXPECT_EQ(compact(ListsProgress{"remove", Kind::Bouncelist, "backup", 3, 0}),
              R"({"done":3,"kind":"bouncelist","op":"remove","phase":"backup","total":0})");
    EXPECT_EQ(compact(ListsProgress{"sync", Kind::Blacklist, "download", 0, 0}),
              R"({"done":0,"kind":"blacklist","op":"sync","phase":"download","total":0})");
    // Before the first list is started the kind is null.
    EXPECT_EQ(compact(ListsProgress{"sync", std::nullopt, "", 0, 0}),
              R"({"done":0,"kind":null,"op":"sync","phase":"","total":0})");
}

}  // namespace
}  // namespace plumet
