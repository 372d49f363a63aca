/*
 * Checks the JSON reading of the document argument records, from a single required text to records
 * whose every field has a default. The tables state the outcome of each text, and read_ok is used
 * where the value itself matters. Object and array forms are both covered, since they differ in
 * what may be left out.
 */
#include "model/document_args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/outcome_table.h"

namespace plumet {
namespace {

using test_support::expect_value_outcomes;
using test_support::read_ok;

// An unknown key is ignored, but a surplus array element is refused, as it has no name by which to
// skip it. A number is not turned into text: the id 12 fails where "abc" reads.
TEST(SingleTextArgsJson, RequiredTextKeys) {
    expect_value_outcomes<PathArg>({
        {R"({"path":"/tmp/a.plumet","extra":1})", "ok"},
        {R"(["/tmp/a.plumet"])", "ok"},
        {R"({})", "missing field `path`"},
        {R"([])", "invalid length 0, expected struct PathArg with 1 element"},
        {R"(["/a",2])", "invalid length 2, expected fewer elements in array"},
        {R"({"path":null})", "invalid type: null, expected a string"},
        {R"(null)", "invalid type: null, expected struct PathArg"},
    });
    expect_value_outcomes<IdStr>({
        {R"({"id":"abc"})", "ok"},
        {R"(["abc"])", "ok"},
        {R"({})", "missing field `id`"},
        {R"({"id":12})", "invalid type: integer `12`, expected a string"},
        {R"([])", "invalid length 0, expected struct IdStr with 1 element"},
    });
}

TEST(OptPathJson, NullOrAbsentIsNoPath) {
    // The path may be missing from an object but not from an array: {} and [null] both mean no
    // path, while [] is a length error.
    expect_value_outcomes<OptPath>({
        {R"({})", "ok"},
        {R"({"path":null})", "ok"},
        {R"(["/a.plumet"])", "ok"},
        {R"([null])", "ok"},
        {R"([])", "invalid length 0, expected struct OptPath with 1 element"},
        {R"({"path":3})", "invalid type: integer `3`, expected a string"},
        {R"(null)", "invalid type: null, expected struct OptPath"},
    });
    EXPECT_EQ(read_ok<OptPath>(R"({"path":null})").path, std::nullopt);
    EXPECT_EQ(read_ok<OptPath>(R"(["/a.plumet"])").path, "/a.plumet");
}

TEST(WholeDefaultArgsJson, NewDoc) {
    // Here even [] reads, unlike OptPath, because the record as a whole has defaults. A bare null
    // is still refused: it doesn't stand for an empty record.
    expect_value_outcomes<NewDoc>({
        {R"({})", "ok"},
        {R"([])", "ok"},
        {R"({"sender":null})", "ok"},
        {R"(["Shop"])", "ok"},
        {R"([null,1])", "invalid length 2, expected fewer elements in array"},
        {R"({"sender":1})", "invalid type: integer `1`, expected a string"},
        {R"(null)", "invalid type: null, expected struct NewDoc"},
    });
    EXPECT_EQ(read_ok<NewDoc>(R"(["Shop"])").sender, "Shop");
}

TEST(SmallArgsJson, OneOrTwoKeys) {
    // Reading accepts " EN_gb " despite its blanks and mixed case; it checks only that the locale
    // is a string.
    expect_value_outcomes<LocaleArgs>({
        {R"({"locale":" EN_gb "})", "ok"},
        {R"(["de"])", "ok"},
        {R"({})", "missing field `locale`"},
        {R"({"locale":null})", "invalid type: null, expected a string"},
    });
    // In [[]] the outer array is the record and the inner one an empty list of paths. A single
    // path must still be wrapped in a list.
    expect_value_outcomes<RecentsSummaryArgs>({
        {R"({"paths":["/a.plumet","/b.plumet"]})", "ok"},
        {R"([[]])", "ok"},
        {R"({})", "missing field `paths`"},
        {R"({"paths":"/a.plumet"})", "invalid type: string \"/a.plumet\", expected a sequence"},
    });
}

}  // namespace
}  // namespace plumet
