/*
 * Pins how import sources, column mappings and import arguments are read from JSON, and how they
 * and the import answers are written. Reading cases go through value_outcome, or through
 * text_outcome where the position in the message matters. Writing has two routes: to_value, with
 * keys in byte order, and to_ordered, with keys in declaration order and the tag first. Sources
 * and commits must come back equal from both routes.
 */
#include "model/import_records.h"

#include <gtest/gtest.h>

#include "support/read_outcome.h"

#include <string>
#include <vector>

namespace plumet {
namespace {

using json::Value;
using Case = test_support::ReadCase;
using test_support::text_outcome;
using test_support::value_outcome;

// The tag selects the variant and may stand anywhere in an object; keys the variant does not use
// are ignored, like the path of staged. In the array form the tag comes first and is not counted,
// so ["csv","/a.csv"] reports length 1. All four csv fields must then be present, at least as
// null, though an object may omit three of them.
TEST(SourceJson, ReadingCases) {
    // The delimiter is one character, not one byte: "€" passes although it takes three bytes in
    // UTF-8. An empty text, two characters and the number 59 are refused.
    const std::vector<Case> cases = {
        {R"({"kind":"paste","text":"0601020304"})", "ok"},
        {R"({"kind":"paste","text":"x","extra":[1,2]})", "ok"},
        {R"({"kind":"paste"})", "missing field `text`"},
        {R"({"kind":"csv","path":"/a.csv"})", "ok"},
        {R"({"path":"/a.csv","kind":"csv"})", "ok"},
        {R"({"kind":"csv"})", "missing field `path`"},
        {R"({"kind":"csv","path":"/a.csv","delimiter":";;"})",
         "invalid value: string \";;\", expected a character"},
        {R"({"kind":"csv","path":"/a.csv","delimiter":""})", "invalid value: string \"\", expected a character"},
        {R"({"kind":"csv","path":"/a.csv","delimiter":59})", "invalid type: integer `59`, expected a character"},
        {R"({"kind":"csv","path":"/a.csv","delimiter":"\t"})", "ok"},
        {R"({"kind":"csv","path":"/a.csv","delimiter":"€"})", "ok"},
        {R"({"kind":"csv","path":"/a.csv","delimiter":null,"encoding":null,"header":null})", "ok"},
        {R"({"kind":"csv","path":"/a.csv","header":"yes"})", "invalid type: string \"yes\", expected a boolean"},
        {R"({"kind":"csv","path":"/a.csv","encoding":1})", "invalid type: integer `1`, expected a string"},
        {R"(["csv","/a.csv",";","utf-8",true])", "ok"},
        {R"(["csv","/a.csv"])", "invalid length 1, expected struct variant Source::Csv with 4 elements"},
        {R"(["csv","/a.csv",null,null,null,1])", "invalid length 5, expected 4 elements in sequence"},
        {R"(["excel","/a.xlsx",null,true])", "ok"},
        {R"(["excel","/a.xlsx"])", "invalid length 1, expected struct variant Source::Excel with 3 elements"},
        {R"({"kind":"excel","path":"/a.xlsx","sheet":"Feuil1"})", "ok"},
        {R"({"kind":"campaign","path":"/b.plumet"})", "ok"},
        {R"({"kind":"vcard"})", "missing field `path`"},
        {R"({"kind":"staged","path":"/ignored"})", "ok"},
        {R"(["staged",1])", "invalid length 1, expected 0 elements in sequence"},
        {R"({"kind":"CSV","path":"/a.csv"})",
         "unknown variant `CSV`, expected one of `paste`, `csv`, `excel`, `campaign`, `vcard`, `staged`"},
        {R"({"kind":0,"path":"/a.csv"})", "invalid type: integer `0`, expected variant identifier"},
        {R"({"path":"/a.csv"})", "missing field `kind`"},
        {R"("csv")", "invalid type: string \"csv\", expected internally tagged enum Source"},
        {R"(null)", "invalid type: null, expected internally tagged enum Source"},
    };
    // The input is added to the failure message because all rows share this one line, which would
    // not show which case failed.
    for (const auto& c : cases) EXPECT_EQ(value_outcome<Source>(c.json), c.outcome) << c.json;
}

TEST(SourceJson, ValuesReadAndTheFormWrittenBack) {
    auto csv = json::from_value<Source>(Value::parse(R"({"path":"/a.csv","kind":"csv"})"));
    // Stops the test here when the read fails, since the next line dereferences the result.
    ASSERT_TRUE(csv.has_value());
    EXPECT_EQ(*csv, Source(SourceCsv{"/a.csv", std::nullopt, std::nullopt, std::nullopt}));
    // Every key written, the tag first, the options as null.
    EXPECT_EQ(json::to_compact_text(json::to_ordered(*csv)),
              R"({"kind":"csv","path":"/a.csv","delimiter":null,"encoding":null,"header":null})");

    // Inside the raw string, \t is a JSON escape of two characters; the JSON parser turns it into
    // the tab that the next line expects.
    auto tab = json::from_value<Source>(Value::parse(R"({"kind":"csv","path":"/a","delimiter":"\t","header":false})"));
    EXPECT_EQ(std::get<SourceCsv>(*tab).delimiter, U'\t');
    // Reads straight from text instead of through a Value, so both entry points are exercised. The
    // character is held as one code point, U'€'.
    auto euro = json::from_text<Source>(R"({"kind":"csv","path":"/a","delimiter":"€"})");
    ASSERT_TRUE(euro.has_value());
    EXPECT_EQ(std::get<SourceCsv>(*euro).delimiter, U'€');
    // The delimiter is written back as a one-character string, not as the number of its code
    // point, so it can be read again.
    EXPECT_EQ(json::to_compact_text(json::to_ordered(*euro)),
              R"({"kind":"csv","path":"/a","delimiter":"€","encoding":null,"header":null})");

    auto excel = json::from_value<Source>(Value::parse(R"(["excel","/a.xlsx",null,true])"));
    EXPECT_EQ(*excel, Source(SourceExcel{"/a.xlsx", std::nullopt, true}));
    // Staged takes nothing from the input, and the given path is dropped without an error.
    EXPECT_TRUE(std::holds_alternative<SourceStaged>(
        *json::from_value<Source>(Value::parse(R"({"kind":"staged","path":"/x"})"))));
}

TEST(SourceJson, EveryVariantReadsBackEqual) {
    // Has each variant at least once, with optionals both set and empty, a line break in the
    // pasted text and a path outside ASCII, as these are the values that escaping or null handling
    // could damage. A new variant needs an entry here to be covered.
    const std::vector<Source> sources = {
        SourcePaste{"06 01 02 03 04\n+33 7 00 00 00 00"},
        SourceCsv{"/home/u/é.csv", U'|', "windows-1252", true},
        SourceCsv{"/a.csv", std::nullopt, std::nullopt, std::nullopt},
        SourceExcel{"/a.ods", "Feuille 2", false},
        SourceCampaign{"/old.sms"},
        SourceVcard{"/c.vcf"},
        SourceStaged{},
    };
    // Each source makes two round trips: once as a value, and once as text with the keys in
    // declaration order. The written JSON is added to the messages of the first trip to show which
    // source failed.
    for (const auto& s : sources) {
        const Value written = json::to_value(s);
        auto back = json::from_value<Source>(written);
        ASSERT_TRUE(back.has_value()) << written.dump();
        EXPECT_EQ(*back, s) << written.dump();
        auto from_text = json::from_text<Source>(json::to_compact_text(json::to_ordered(s)));
        ASSERT_TRUE(from_text.has_value());
        EXPECT_EQ(*from_text, s);
    }
}

TEST(SourceJson, CharacterFromText) {
    // A tagged record is taken whole before its tag is known: the position is the end of the record.
    EXPECT_EQ(text_outcome<Source>(R"({"kind":"csv","path":"/a","delimiter":"ab"})"),
              "invalid value: string \"ab\", expected a character at line 1 column 43");
    EXPECT_EQ(text_outcome<Source>(R"(["csv","/a","\u00e9",null,null])"), "ok");
    // The array form is also taken whole first: column 27 is the closing bracket, whereas the
    // wrong value ends at column 16.
    EXPECT_EQ(text_outcome<Source>(R"(["csv","/a",true,null,null])"),
              "invalid type: boolean `true`, expected a character at line 1 column 27");
}

TEST(MappingTargetJson, ReadingCases) {
    // The id covers the full int64 range: -9223372036854775808 passes, and 9223372036854775808 is
    // one too many. Tags are matched by exact case, so "Phone" is unknown. As with sources, the
    // tag is not counted in array lengths: ["column"] has length 0. An id sent with phone is
    // ignored.
    const std::vector<Case> cases = {
        {R"({"kind":"ignore"})", "ok"},
        {R"({"kind":"phone","id":3})", "ok"},
        {R"({"kind":"column","id":3})", "ok"},
        {R"({"kind":"column","id":-9223372036854775808})", "ok"},
        {R"({"kind":"column"})", "missing field `id`"},
        {R"({"kind":"column","id":2.5})", "invalid type: floating point `2.5`, expected i64"},
        {R"({"kind":"column","id":"3"})", "invalid type: string \"3\", expected i64"},
        {R"({"kind":"column","id":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"kind":"newColumn","label":"Ville"})", "ok"},
        {R"({"kind":"newColumn"})", "missing field `label`"},
        {R"(["column"])", "invalid length 0, expected struct variant Target::Column with 1 element"},
        {R"(["newColumn","Ville","x"])", "invalid length 2, expected 1 element in sequence"},
        {R"({"kind":"Phone"})", "unknown variant `Phone`, expected one of `ignore`, `phone`, `column`, `newColumn`"},
        {R"(3)", "invalid type: integer `3`, expected internally tagged enum Target"},
    };
    for (const auto& c : cases) EXPECT_EQ(value_outcome<MappingTarget>(c.json), c.outcome) << c.json;
    // The single element after the tag becomes the label of the new column.
    EXPECT_EQ(*json::from_value<MappingTarget>(Value::parse(R"(["newColumn","Ville"])")),
              MappingTarget(MappingNewColumn{"Ville"}));
}

TEST(ImportArgumentsJson, ReadingCases) {
    // link has a default, so it may be missing from an object or from the end of an array, but
    // null is refused. Errors from a nested source or mapping entry come out as they are, with no
    // hint of the field that held them.
    const std::vector<Case> commit_cases = {
        {R"({"source":{"kind":"staged"},"mapping":[{"kind":"phone"}]})", "ok"},
        {R"({"source":{"kind":"staged"}})", "missing field `mapping`"},
        {R"({"mapping":[]})", "missing field `source`"},
        {R"({"source":{"kind":"staged"},"mapping":null})", "invalid type: null, expected a sequence"},
        {R"({"source":{"kind":"staged"},"mapping":[],"link":null})", "invalid type: null, expected a boolean"},
        {R"({"source":{"kind":"staged"},"mapping":[{"kind":"column"}]})", "missing field `id`"},
        // Members are read in byte order of their keys: the mapping fails before the source.
        {R"({"source":{"kind":"csv"},"mapping":[{"kind":"x"}]})",
         "unknown variant `x`, expected one of `ignore`, `phone`, `column`, `newColumn`"},
        {R"([{"kind":"staged"},[]])", "ok"},
        {R"([{"kind":"staged"}])", "invalid length 1, expected struct ImportCommit with 3 elements"},
        {R"([{"kind":"staged"},[],true,1])", "invalid length 4, expected fewer elements in array"},
    };
    for (const auto& c : commit_cases) EXPECT_EQ(value_outcome<ImportCommit>(c.json), c.outcome) << c.json;

    auto commit = json::from_value<ImportCommit>(Value::parse(
        R"({"source":{"kind":"csv","path":"/a.csv"},"mapping":[{"kind":"phone"},{"kind":"newColumn","label":"Nom"},{"kind":"ignore"}]})"));
    ASSERT_TRUE(commit.has_value());
    // The input has no link key, so this fixes its default as false.
    EXPECT_FALSE(commit->link);
    // The entries must keep their order and variants, including those without content, phone and
    // ignore.
    EXPECT_EQ(commit->mapping, (std::vector<MappingTarget>{MappingPhone{}, MappingNewColumn{"Nom"}, MappingIgnore{}}));

    // Uses each mapping variant once, a negative id, both optionals of the source and a link that
    // is not the default, so a member lost on the way would break one of the two comparisons
    // below.
    const ImportCommit full{SourceExcel{"/a.xlsx", "Feuil1", true},
                            {MappingPhone{}, MappingColumn{-3}, MappingNewColumn{"Ville"}, MappingIgnore{}},
                            true};
    EXPECT_EQ(*json::from_value<ImportCommit>(json::to_value(full)), full);
    // This text has the keys in declaration order, whereas the value above has them sorted;
    // reading must not depend on either.
    EXPECT_EQ(*json::from_text<ImportCommit>(json::to_compact_text(json::to_ordered(full))), full);

    // ImportArg has the source as its only member, and the errors of that source pass through
    // unchanged.
    EXPECT_EQ(value_outcome<ImportArg>(R"({"source":{"kind":"paste","text":"x"}})"), "ok");
    EXPECT_EQ(value_outcome<ImportArg>(R"({})"), "missing field `source`");
    EXPECT_EQ(value_outcome<ImportArg>(R"({"source":null})"),
              "invalid type: null, expected internally tagged enum Source");
    EXPECT_EQ(value_outcome<ImportArg>(R"([])"), "invalid length 0, expected struct ImportArg with 1 element");
}

TEST(ImportAnswersJson, GoldenForms) {
    // Built by position, so the order here is the declaration order that to_ordered shows further
    // down. The empty second cell of the last sample row must be written as "" to keep the row as
    // wide as the headers.
    const ImportPreview preview{
        {"Téléphone", "Nom"},
        {{"0601020304", "Dupont"}, {"0700000000", ""}},
        1250,
        {MappingPhone{}, MappingColumn{7}},
        true,
        U';',
        "UTF-8",
        {},
        std::nullopt,
        false,
    };
    // The answer is a value: keys in byte order, the mapping entries tagged, nothing left out.
    EXPECT_EQ(json::to_compact_text(json::to_value(preview)),
              R"({"delimiter":";","encoding":"UTF-8","header":true,"headers":["Téléphone","Nom"],)"
              R"("mapping":[{"kind":"phone"},{"id":7,"kind":"column"}],"phonesOnly":false,)"
              R"("sample":[["0601020304","Dupont"],["0700000000",""]],"sheet":null,"sheets":[],"totalRows":1250})");
    // Declaration order, for text written straight from the record.
    EXPECT_EQ(json::to_compact_text(json::to_ordered(ImportPreview{})),
              R"({"headers":[],"sample":[],"totalRows":0,"mapping":[],"header":false,"delimiter":null,)"
              R"("encoding":null,"sheets":[],"sheet":null,"phonesOnly":false})");

    // The numbers are signed, and a negative one such as -1 is written as it stands, neither
    // clamped to 0 nor turned into null.
    const ImportResult result{12, -1, 3, 2, {"Ville", "Code postal"}, 0};
    EXPECT_EQ(json::to_compact_text(json::to_value(result)),
              R"({"added":12,"duplicate":3,"invalid":-1,"newColumns":["Ville","Code postal"],"skippedEmpty":2,"zeroAdded":0})");
    // The same record by the other route: only the order of the keys changes, with invalid now
    // ahead of duplicate as in the initializer.
    EXPECT_EQ(json::to_compact_text(json::to_ordered(result)),
              R"({"added":12,"invalid":-1,"duplicate":3,"skippedEmpty":2,"newColumns":["Ville","Code postal"],"zeroAdded":0})");
}

}  // namespace
}  // namespace plumet
