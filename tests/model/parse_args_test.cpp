/*
 * Checks the step that turns the JSON arguments of an operation into a typed record, or into one
 * sentence for the user. The sentence joins a prefix in the current interface language to the
 * reader's own untranslated text. parse_args refuses null for these records, while
 * parse_args_or_default turns null into the default record and reads any other value the same way.
 * The last test covers the bounds put on paging numbers.
 */
#include "model/parse_args.h"

#include <gtest/gtest.h>

#include <string>

#include "i18n/i18n.h"
#include "model/document_args.h"
#include "model/export_records.h"
#include "model/grid_args.h"
#include "model/page_bounds.h"
#include "model/results_args.h"
#include "model/sending_args.h"

namespace plumet {
namespace {

using json::Value;

// Reduces a read to "ok" or its full error sentence, so one string comparison covers both cases.
// The text itself must be well-formed JSON, because the failures under test belong to reading the
// record, not to parsing the text.
template <class T>
std::string outcome(const std::string& text) {
    auto r = parse_args<T>(Value::parse(text));
    return r ? "ok" : r.error();
}

// Same reduction for the variant that accepts null, which lets the two functions be compared on
// identical input.
template <class T>
std::string outcome_or_default(const std::string& text) {
    auto r = parse_args_or_default<T>(Value::parse(text));
    return r ? "ok" : r.error();
}

TEST(ParseArgs, FailureIsOneTranslatedSentence) {
    // The unknown key `other` is ignored, whereas a surplus array element is an error in the
    // `["/a",1]` case below.
    EXPECT_EQ(outcome<PathArg>(R"({"path":"/a.plumet","other":1})"), "ok");
    EXPECT_EQ(outcome<PathArg>("{}"), "Paramètres invalides : missing field `path`");
    EXPECT_EQ(outcome<PathArg>("null"), "Paramètres invalides : invalid type: null, expected struct PathArg");
    EXPECT_EQ(outcome<PathArg>(R"(["/a",1])"), "Paramètres invalides : invalid length 2, expected fewer elements in array");
    // The window's numbers are unsigned, so -1 is refused on reading instead of being raised to 0.
    EXPECT_EQ(outcome<Window>(R"({"offset":-1,"limit":10})"), "Paramètres invalides : invalid value: integer `-1`, expected usize");
    EXPECT_EQ(outcome<Window>(R"([1])"), "Paramètres invalides : invalid length 1, expected struct Window with 2 elements");
    // A wrong value is reported before a missing key.
    EXPECT_EQ(outcome<Update>(R"({"id":"1"})"), "Paramètres invalides : invalid type: string \"1\", expected i64");
    // Nested records report their own text, without a path.
    EXPECT_EQ(outcome<ExportRowsArgs>(R"({"target":{"kind":"all"},"spec":{"path":"/x","format":"pdf"}})"),
              "Paramètres invalides : unknown variant `pdf`, expected `csv` or `xlsx`");
    EXPECT_EQ(outcome<BlocklistPageArgs>(R"({"account":"T","kind":"npai","offset":0,"limit":5})"),
              "Paramètres invalides : unknown variant `npai`, expected `blacklist` or `bouncelist`");
    // The reader's text is taken as it is: neither typeset nor scanned for placeholders.
    EXPECT_EQ(outcome<SendArg>(R"({"mode":"send e-mail {e}"})"),
              "Paramètres invalides : unknown variant `send e-mail {e}`, expected `test` or `real`");

    // The language is shared state that outlives this test. The expectations above rely on French
    // being in force.
    set_interface_language(Language::English);
    EXPECT_EQ(outcome<PathArg>("{}"), "Invalid parameters: missing field `path`");
    EXPECT_EQ(invalid_args_message("invalid type: null, expected struct S"),
              "Invalid parameters: invalid type: null, expected struct S");
    // French must be put back, since later tests in the same process compare French sentences.
    // EXPECT_EQ does not leave the test on failure, so this line is reached even when an English
    // check fails.
    set_interface_language(Language::French);
}

TEST(ParseArgs, NullIsTheDefaultRecordOnlyWhereAsked) {
    // doc_new, checklist_run, api_cost and results_refresh run a null `args` with every default.
    EXPECT_EQ(outcome_or_default<NewDoc>("null"), "ok");
    EXPECT_EQ(outcome_or_default<ChecklistArgs>("null"), "ok");
    EXPECT_EQ(outcome_or_default<ScheduledAtArgs>("null"), "ok");
    EXPECT_EQ(outcome_or_default<GroupOpt>("null"), "ok");
    // Null must give a record equal to a default-constructed one, not merely a successful read.
    EXPECT_EQ(parse_args_or_default<GroupOpt>(Value()).value(), GroupOpt{});
    EXPECT_EQ(parse_args_or_default<NewDoc>(Value()).value(), NewDoc{});
    // Any other value is still read.
    EXPECT_EQ(parse_args_or_default<GroupOpt>(Value::parse("[4]")).value().group, 4);
    // Only null takes the shortcut to the defaults; a number still gets the ordinary type error.
    EXPECT_EQ(outcome_or_default<NewDoc>("5"), "Paramètres invalides : invalid type: integer `5`, expected struct NewDoc");
    EXPECT_EQ(outcome_or_default<GroupOpt>("[1,2]"), "Paramètres invalides : invalid length 2, expected fewer elements in array");
    // results_replies reads the same record as results_refresh, but a null `args` fails there.
    EXPECT_EQ(outcome<GroupOpt>("null"), "Paramètres invalides : invalid type: null, expected struct GroupOpt");
    // An empty object passes even here, because `group` has a default. What separates the two
    // functions is null alone.
    EXPECT_EQ(outcome<GroupOpt>("{}"), "ok");
    EXPECT_EQ(outcome<NewDoc>("null"), "Paramètres invalides : invalid type: null, expected struct NewDoc");
}

// The limit is clamped to 1..1000 and the offset is raised to at least 0 with no upper bound. For
// example, 1001 gives limit 1000 but offset 1001, and -1 gives limit 1 and offset 0.
TEST(PageBounds, LimitWithinOneToAThousandOffsetNotNegative) {
    struct Case {
        // One input is fed to both functions, with the result expected from each.
        std::int64_t given, limit, offset;
    };
    const Case cases[] = {
        {-1, 1, 0},
        {std::numeric_limits<std::int64_t>::min(), 1, 0},
        {0, 1, 0},
        {1, 1, 1},
        {50, 50, 50},
        {1000, 1000, 1000},
        {1001, 1000, 1001},
        {std::numeric_limits<std::int64_t>::max(), 1000, std::numeric_limits<std::int64_t>::max()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(page_limit(c.given), c.limit) << c.given;
        EXPECT_EQ(page_offset(c.given), c.offset) << c.given;
    }
}

}  // namespace
}  // namespace plumet
