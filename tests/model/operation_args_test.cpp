/*
 * Pins how the arguments of operations such as sending, exporting, syncing and editing rows are
 * read from JSON. Each record is tried as an object and as an array, with `ok` or the exact error
 * as the expected outcome. In an array, elements are matched by position, and the length in a
 * too-short error is the index of the first required element not found. The struct names in the
 * errors, such as A, S or E, are part of the expected text and differ from the C++ type names.
 * Where a default or a position matters, read_ok fetches the record for comparison.
 */
#include "model/operation_args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/outcome_table.h"

namespace plumet {
namespace {

using json::Value;
using test_support::expect_value_outcomes;
using test_support::read_ok;

// The mode decides between a test and a real sending, so the match is exact: no trimming, no
// change of case and no default for an empty text.
TEST(SendArgJson, OnlyTheTwoExactModesRead) {
    // `["test",null]` is long enough because only the account may be left off the end of an array.
    // `["test"]` fails, as the schedule has to stand there, if only as null. The error still
    // speaks of 3 elements, the full count.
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
    // A blank schedule is kept as two spaces; reading neither trims it nor turns it into an unset
    // value.
    EXPECT_EQ(read_ok<SendArg>(R"({"mode":"real","scheduledAt":"  ","account":"T42"})"),
              (SendArg{SendMode::Real, "  ", "T42"}));
}

TEST(WholeDefaultArgsJson, NewDocChecklistAndCost) {
    // All fields have defaults, so `{}` and `[]` read, but a null in place of the whole record
    // does not. An extra element is an error rather than being ignored.
    expect_value_outcomes<NewDoc>({
        {R"({})", "ok"},
        {R"([])", "ok"},
        {R"({"sender":null})", "ok"},
        {R"(["Shop"])", "ok"},
        {R"([null,1])", "invalid length 2, expected fewer elements in array"},
        {R"({"sender":1})", "invalid type: integer `1`, expected a string"},
        {R"(null)", "invalid type: null, expected struct NewDoc"},
    });
    // The single field is an optional text, and the reader does not ask for it even in array form.
    expect_value_outcomes<ChecklistArgs>({
        {R"({})", "ok"},
        {R"([])", "ok"},
        {R"(["2030-01-01T10:00:00Z"])", "ok"},
        {R"({"scheduledAt":1})", "invalid type: integer `1`, expected a string"},
        {R"([null,null])", "invalid length 2, expected fewer elements in array"},
        {R"(true)", "invalid type: boolean `true`, expected struct A"},
    });
    // Null and a missing element both mean no schedule. An empty list is not taken for either and
    // is refused as a sequence.
    expect_value_outcomes<ScheduledAtArgs>({
        {R"({"scheduledAt":null})", "ok"},
        {R"([])", "ok"},
        {R"({"scheduledAt":[]})", "invalid type: sequence, expected a string"},
        {R"(0)", "invalid type: integer `0`, expected struct A"},
    });
    EXPECT_EQ(read_ok<NewDoc>(R"(["Shop"])").sender, "Shop");
}

TEST(RowArgsJson, PreviewSetValueSetSentReplace) {
    // There is no default for the index, so `{}` and `[]` both fail. Zero is valid, as the type is
    // an unsigned size.
    expect_value_outcomes<PreviewArgs>({
        {R"({"index":3})", "ok"},
        {R"([0])", "ok"},
        {R"({})", "missing field `index`"},
        {R"({"index":-1})", "invalid value: integer `-1`, expected usize"},
        {R"({"index":1.0})", "invalid type: floating point `1.0`, expected usize"},
        {R"([])", "invalid length 0, expected struct A with 1 element"},
    });
    // A target reads in two forms as well: an object with `kind`, or an array that starts with the
    // kind, as in `["ids",[1]]`. An empty value is accepted, but a missing one is not, and the
    // column must be a number, not digits in a string.
    expect_value_outcomes<SetValueArgs>({
        {R"({"target":{"kind":"all"},"column":3,"value":"x"})", "ok"},
        {R"([["ids",[1]],3,""])", "ok"},
        {R"({"target":{"kind":"all"},"column":3})", "missing field `value`"},
        {R"({"column":3,"value":"x"})", "missing field `target`"},
        {R"({"target":{"kind":"all"},"column":"3","value":"x"})", "invalid type: string \"3\", expected i64"},
        {R"([{"kind":"all"},3])", "invalid length 2, expected struct S with 3 elements"},
    });
    // In `[["view"],false]` the inner array is the target, whose kind needs nothing more.
    // `[["view"]]` therefore has length 1, not 0: the target was read and `sent` is what is
    // missing.
    expect_value_outcomes<SetSentArgs>({
        {R"({"target":{"kind":"all"},"sent":true})", "ok"},
        {R"([["view"],false])", "ok"},
        {R"({"target":{"kind":"all"},"sent":null})", "invalid type: null, expected a boolean"},
        {R"({"target":{"kind":"all"}})", "missing field `sent`"},
        {R"([["view"]])", "invalid length 1, expected struct S with 2 elements"},
    });
    // `apply` has no default, so a caller must state whether the replacement is to be carried out.
    // An empty `spec` is fine, since Replace has defaults for its fields.
    expect_value_outcomes<ReplaceArgs>({
        {R"({"target":{"kind":"view"},"spec":{"find":"a"},"apply":false})", "ok"},
        {R"([["all"],[],true])", "ok"},
        {R"({"target":{"kind":"view"},"spec":{"find":"a"}})", "missing field `apply`"},
        {R"({"target":{"kind":"view"},"apply":true})", "missing field `spec`"},
        {R"({"target":{"kind":"view"},"spec":"a","apply":true})", "invalid type: string \"a\", expected struct Replace"},
        {R"([["all"],[]])", "invalid length 2, expected struct R with 3 elements"},
    });
    // Confirms that the nested array becomes a list of ids holding 1, and that the empty string is
    // stored as given.
    EXPECT_EQ(read_ok<SetValueArgs>(R"([["ids",[1]],3,""])"), (SetValueArgs{TargetIds{{1}}, 3, ""}));
    // The empty inner array must equal a default-built Replace.
    EXPECT_EQ(read_ok<ReplaceArgs>(R"([["all"],[],true])"), (ReplaceArgs{TargetAll{}, Replace{}, true}));
}

TEST(ExportArgsJson, RowsAndHistory) {
    // The export settings need a path, and the format may be left out. `"spec":{}` thus fails on
    // `path`, an error from the nested record that does not mention `spec`.
    expect_value_outcomes<ExportRowsArgs>({
        {R"({"target":{"kind":"all"},"spec":{"path":"/tmp/x.csv"}})", "ok"},
        {R"([["view"],["/tmp/x.xlsx","xlsx"]])", "ok"},
        {R"({"target":{"kind":"all"}})", "missing field `spec`"},
        {R"({"target":{"kind":"all"},"spec":{}})", "missing field `path`"},
        {R"([["view"]])", "invalid length 1, expected struct E with 2 elements"},
    });
    // The days must be an integer, so 30.5 is refused and not rounded. A large count such as 5000
    // reads, and the settings may be given as a one-element array holding the path.
    expect_value_outcomes<HistoryExportArgs>({
        {R"({"days":30,"spec":{"path":"/tmp/h.xlsx","format":"xlsx"}})", "ok"},
        {R"([5000,["/tmp/h.csv"]])", "ok"},
        {R"({"spec":{"path":"/tmp/h.xlsx"}})", "missing field `days`"},
        {R"({"days":30.5,"spec":{"path":"/h"}})", "invalid type: floating point `30.5`, expected i64"},
        {R"([30])", "invalid length 1, expected struct A with 2 elements"},
    });
    // Zero and negative day counts read without error; reading sets no lower bound, so code using
    // the value cannot rely on one.
    expect_value_outcomes<HistoryArgs>({
        {R"({"days":-5})", "ok"},
        {R"([0])", "ok"},
        {R"({})", "missing field `days`"},
        {R"({"days":"30"})", "invalid type: string \"30\", expected i64"},
    });
    EXPECT_EQ(read_ok<HistoryExportArgs>(R"([5000,["/tmp/h.csv"]])").spec.path, "/tmp/h.csv");
}

TEST(SourceSyncArgsJson, TrailingDefaultsAndSizePair) {
    // The second element, removeMissing, is required in an array but may be null; trust and
    // expected may be left off. The expected pair needs exactly two unsigned sizes, which is why
    // -1 and an object are refused.
    expect_value_outcomes<SourceSyncArgs>({
        {R"({"apply":false})", "ok"},
        {R"([false,null])", "ok"},
        {R"([true,true,true,[3,0]])", "ok"},
        {R"([false])", "invalid length 1, expected struct A with 4 elements"},
        {R"([false,null,false,null,1])", "invalid length 5, expected fewer elements in array"},
        {R"({})", "missing field `apply`"},
        {R"({"apply":true,"expected":[3]})", "invalid length 1, expected a tuple of size 2"},
        {R"({"apply":true,"expected":[3,4,5]})", "invalid length 3, expected fewer elements in array"},
        {R"({"apply":true,"expected":[3,-1]})", "invalid value: integer `-1`, expected usize"},
        {R"({"apply":true,"expected":{"added":3}})", "invalid type: map, expected a tuple of size 2"},
        {R"({"apply":true,"expected":null})", "ok"},
        {R"({"apply":true,"trust":null})", "invalid type: null, expected a boolean"},
        {R"({"apply":true,"removeMissing":"no"})", "invalid type: string \"no\", expected a boolean"},
    });
    // Leaving out removeMissing gives the same unset value as an explicit null.
    EXPECT_EQ(read_ok<SourceSyncArgs>(R"({"apply":false})"), read_ok<SourceSyncArgs>(R"([false,null])"));
    // The pair keeps its order, 3 then 0, and a size of 0 is a real value, distinct from no pair
    // at all.
    EXPECT_EQ(read_ok<SourceSyncArgs>(R"([true,true,true,[3,0]])"),
              (SourceSyncArgs{true, true, true, std::pair<std::size_t, std::size_t>{3, 0}}));
}

TEST(SmallArgsJson, OneOrTwoKeys) {
    // The text is taken as it comes: spaces, capitals and the underscore in ` EN_gb ` are no read
    // error.
    expect_value_outcomes<LocaleArgs>({
        {R"({"locale":" EN_gb "})", "ok"},
        {R"(["de"])", "ok"},
        {R"({})", "missing field `locale`"},
        {R"({"locale":null})", "invalid type: null, expected a string"},
    });
    // Null does not stand for a missing group, and neither does an empty array.
    expect_value_outcomes<GroupArgs>({
        {R"({"group":5})", "ok"},
        {R"([5])", "ok"},
        {R"({})", "missing field `group`"},
        {R"({"group":null})", "invalid type: null, expected i64"},
        {R"([])", "invalid length 0, expected struct A with 1 element"},
    });
    // Same shape as the group record, yet the errors call the struct V.
    expect_value_outcomes<ColumnValuesArgs>({
        {R"({"column":2})", "ok"},
        {R"([2])", "ok"},
        {R"({})", "missing field `column`"},
        {R"({"column":"2"})", "invalid type: string \"2\", expected i64"},
        {R"([])", "invalid length 0, expected struct V with 1 element"},
    });
    // `[[]]` is a record holding an empty list, while a null among the ids fails the whole read.
    expect_value_outcomes<RowIdsArgs>({
        {R"({"ids":[1,2]})", "ok"},
        {R"([[]])", "ok"},
        {R"({})", "missing field `ids`"},
        {R"({"ids":[1,null]})", "invalid type: null, expected i64"},
    });
    // Neither field has a default, so an array needs both elements.
    expect_value_outcomes<SmsAnalyzeArgs>({
        {R"({"text":"Bonjour","encoding":"auto"})", "ok"},
        {R"(["Bonjour","gsm"])", "ok"},
        {R"({"text":"Bonjour"})", "missing field `encoding`"},
        {R"({"encoding":"gsm"})", "missing field `text`"},
        {R"(["Bonjour"])", "invalid length 1, expected struct A with 2 elements"},
        {R"({"text":1,"encoding":"gsm"})", "invalid type: integer `1`, expected a string"},
    });
    expect_value_outcomes<PhoneCheckArgs>({
        {R"({"phone":"+33612345678"})", "ok"},
        {R"(["0612"])", "ok"},
        {R"({})", "missing field `phone`"},
        {R"({"phone":33612345678})", "invalid type: integer `33612345678`, expected a string"},
    });
    // A single path is not turned into a list of one; the caller must send a sequence.
    expect_value_outcomes<RecentsSummaryArgs>({
        {R"({"paths":["/a.plumet","/b.plumet"]})", "ok"},
        {R"([[]])", "ok"},
        {R"({})", "missing field `paths`"},
        {R"({"paths":"/a.plumet"})", "invalid type: string \"/a.plumet\", expected a sequence"},
    });
}

TEST(SendingIdsArgsJson, ElementsKeptAsValues) {
    // The list itself is required and cannot be null, but its elements may be any JSON, including
    // null and objects.
    expect_value_outcomes<SendingIdsArgs>({
        {R"({"sendingIds":[]})", "ok"},
        {R"({"sendingIds":[12,"ab",null,{"x":1}]})", "ok"},
        {R"({"sendingIds":null})", "invalid type: null, expected a sequence"},
        {R"({})", "missing field `sendingIds`"},
        {R"([[1]])", "ok"},
    });
    // The number 12 and the text `ab` keep their own types, so code using the ids has to handle
    // both.
    EXPECT_EQ(read_ok<SendingIdsArgs>(R"({"sendingIds":[12,"ab"]})").sending_ids,
              (std::vector<Value>{Value(12), Value("ab")}));
}

TEST(ResultsDetailsArgsJson, StateDefaultedBetweenRequiredKeys) {
    // `[5]` reports length 2, not 1: the missing state at index 1 takes its default, and the first
    // required element not found is the offset at index 2. `[5,"delivered"]` stops at the same
    // place and gives the same error.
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
    // A negative offset and a limit of 0 arrive unchanged, so any bounds have to be applied after
    // reading.
    EXPECT_EQ(read_ok<ResultsDetailsArgs>(R"({"group":5,"offset":-3,"limit":0})"),
              (ResultsDetailsArgs{5, std::nullopt, -3, 0}));
}

TEST(AiArgsJson, OnlyTheActionIsRequired) {
    // Six elements fill the record and a seventh is refused. `emojis` takes a JSON boolean, not a
    // word such as `yes`.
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
    EXPECT_EQ(read_ok<AiArgs>(R"({"action":"message"})"), (AiArgs{"message", "", "", "", "", false}));
}

TEST(BatchesPlanArgsJson, AllThreePositions) {
    // An object may leave out the start time, but an array must hold all three positions, with
    // null for no time. Batches with size 0 read even when enabled, because that rule belongs to
    // batches_for_use and not to reading. `{}` gives default batches, null an error.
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
    // The empty object must equal default-built batches, and a total of 0 is valid.
    EXPECT_EQ(read_ok<BatchesPlanArgs>(R"({"batches":{},"total":0})"), (BatchesPlanArgs{Batches{}, 0, std::nullopt}));
}

}  // namespace
}  // namespace plumet
