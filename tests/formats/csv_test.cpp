/*
 * Fixes how CSV text is cut into records and how its delimiter is guessed. The record tests go
 * through read(), which turns a refusal into a test failure carrying the reader's message; the
 * test of the refusal itself calls the reader directly. Case tables give each input a name,
 * printed when its comparison fails.
 */
#include "formats/csv.h"

#include <gtest/gtest.h>

namespace plumet {
namespace {

using Records = std::vector<std::vector<std::string>>;

// A failed read gives no records after reporting the error, so the caller's comparison can still
// run.
Records read(std::string_view text, char32_t delimiter = ';') {
    auto records = read_csv_records(text, delimiter);
    EXPECT_TRUE(records) << (records ? "" : records.error());
    return records ? *records : Records{};
}

TEST(CsvRecords, QuotingLineEndsAndWidths) {
    struct Case {
        std::string_view name;
        std::string_view text;
        Records expected;
    };
    // A quote opens quoting only at the start of a field; within quotes, delimiters and line
    // breaks are text. A delimiter always opens another field, so " a ;;" has three.
    const Case cases[] = {
        {"line ends LF, CR and CR LF", "a;b\nc;d\re;f\r\ng", {{"a", "b"}, {"c", "d"}, {"e", "f"}, {"g"}}},
        {"empty lines give no record", "\n\na\n\r\n\nb\n", {{"a"}, {"b"}}},
        {"blank fields are kept untrimmed", " a ;;\n", {{" a ", "", ""}}},
        {"records of different widths", "a\nb;c;d\ne;f", {{"a"}, {"b", "c", "d"}, {"e", "f"}}},
        {"quoted delimiter and line breaks", "\"x;y\";\"1\r\n2\"\n", {{"x;y", "1\r\n2"}}},
        {"doubled quotes", "\"say \"\"hi\"\"\";\"\"\"\"\n", {{"say \"hi\"", "\""}}},
        {"text after a closing quote stays", "\"ab\"cd;e", {{"abcd", "e"}}},
        {"quote inside an unquoted field is a character", "ab\"c;d", {{"ab\"c", "d"}}},
        {"unclosed quote runs to the end", "a;\"b;c\nd", {{"a", "b;c\nd"}}},
        {"trailing delimiter at the end", "a;", {{"a", ""}}},
        {"empty quoted field", "\"\";x", {{"", "x"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(read(c.text), c.expected) << c.name;
}

TEST(CsvRecords, ViewsStayValidWhileOtherFieldsAreUnquoted) {
    // Several fields of one record needing the reader's own buffer: none may be moved under an earlier one.
    std::string text;
    // Each doubled quote makes the field's value differ from its source bytes, so it cannot be a
    // plain slice of the text. The 50 fields and "end" make 51.
    for (int i = 0; i < 50; ++i) text += "\"v" + std::to_string(i) + "\"\"" + std::string(40, 'x') + "\";";
    text += "end";
    const Records records = read(text);
    ASSERT_EQ(records.size(), 1u);
    ASSERT_EQ(records[0].size(), 51u);
    EXPECT_EQ(records[0][0], "v0\"" + std::string(40, 'x'));
    EXPECT_EQ(records[0][49], "v49\"" + std::string(40, 'x'));
    EXPECT_EQ(records[0][50], "end");
}

TEST(CsvRecords, DelimiterMustBeAscii) {
    // '§' lies outside ASCII and is refused, while a tab is accepted.
    auto refused = read_csv_records("a§b", U'§');
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Le séparateur doit être un caractère simple (; , tabulation…).");
    EXPECT_EQ(read("a\tb", U'\t'), (Records{{"a", "b"}}));
}

TEST(CsvDelimiter, Detection) {
    struct Case {
        std::string_view name;
        std::string_view text;
        char expected;
    };
    // Evenness across lines counts first, then the count on the first line, then candidate order.
    // In "consistency wins over count", semicolons appear once on each of four lines and commas 2,
    // 1, 1 and 0 times, so the semicolon wins.
    const Case cases[] = {
        {"semicolons on every line win over some commas", "a;b;c\n1,5;2;3\n4;5;6,7\n", ';'},
        {"no candidate on the first line", "abc\n1;2\n", ';'},
        {"empty text", "", ';'},
        {"consistency and first-line count equal: the earlier candidate", "a,b;c\n1,2;3\n4,5;6\n", ';'},
        {"comma", "name,phone\nx,1\n", ','},
        {"tab", "name\tphone\tcity\nx\t1\ty\n", '\t'},
        {"pipe", "name|phone\nx|1\n", '|'},
        {"consistency wins over count", "a,b,c;d\n1,2;3\n4,5;6\n7;8\n", ';'},
        {"higher count on the first line breaks a tie", "a,b,c;d\n", ','},
        {"blank lines are not sampled", "\n   \r\na|b\nc|d\n", '|'},
    };
    for (const Case& c : cases) EXPECT_EQ(detect_delimiter(c.text), c.expected) << c.name;
}

}  // namespace
}  // namespace plumet
