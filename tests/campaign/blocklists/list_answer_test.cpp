// Download answers read into records: which values are taken, which elements are skipped, and the Id and
// DateAdded forms.
#include "campaign/blocklists/list_answer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace plumet {
namespace {

std::string show(const ListAnswer& answer) {
    std::string out;
    for (const BlocklistRecord& r : answer.records) {
        out += r.msisdn + "|" + (r.has_id ? std::to_string(r.id) : "-") + "|" +
               (r.has_added_at ? std::to_string(r.added_at) : "-") + "|" + answer.source_of(r).value_or("-") + ";";
    }
    return out;
}

// The text fed to a stream in pieces of `step` bytes.
std::optional<ListAnswer> read_in_pieces(std::string_view text, std::size_t step) {
    ListAnswerStream stream;
    for (std::size_t i = 0; i < text.size(); i += step)
        if (!stream.feed(text.substr(i, step))) break;
    return stream.finish();
}

// The records of the whole text, checked against the same text read in pieces.
std::string read(std::string_view text) {
    auto answer = read_list_answer(text);
    const std::string whole = answer ? show(*answer) : "NOT JSON";
    for (std::size_t step : {1, 3, 7}) {
        auto streamed = read_in_pieces(text, step);
        EXPECT_EQ(streamed ? show(*streamed) : "NOT JSON", whole) << "in pieces of " << step << ": " << text;
    }
    return whole;
}

TEST(ListAnswer, ElementsAndFields) {
    struct Case {
        std::string text;
        std::string records;
        const char* why;
    };
    const std::vector<Case> cases = {
        {R"([{"Id":7,"PhoneNumber":"+33612345678","DateAdded":"2024-05-01 10:00:00","Source":" SMS "}])",
         "33612345678|7|1714550400|sms;", "every field"},
        {R"([{"PhoneNumber":"06 12 34 56 78"}])", "33612345678|-|-|-;", "a national number is normalised"},
        {R"([{"PhoneNumber":"+999 12-34"}])", "9991234|-|-|-;", "no number: its digits are kept"},
        {R"([{"PhoneNumber":"inconnu"},{"Id":3},{"PhoneNumber":12},"+33612345678",[1]])", "",
         "no digits, no phone, a phone that is no text, elements that are no object"},
        {R"({"PhoneNumber":"+33612345678"})", "", "an object is no list"},
        {R"(null)", "", "null is no list"},
        {R"([{"PhoneNumber":"+33612345678","PhoneNumber":"+33698765432"}])", "33698765432|-|-|-;",
         "a key given twice keeps its last value"},
        {R"([{"PhoneNumber":"+33612345678","Id":{"x":1},"Source":["a"],"Extra":{"PhoneNumber":"+33700000000"}}])",
         "33612345678|-|-|-;", "nested values are not read"},
        {R"([{"PhoneNumber":"+33612345678","Id":5},{"PhoneNumber":"+33612345678","Id":6}])",
         "33612345678|5|-|-;33612345678|6|-|-;", "two records of one number are both kept, in order"},
        {R"([{"PhoneNumber":"+33612345678","Source":""}])", "33612345678|-|-|;", "an empty source stays empty"},
    };
    for (const Case& c : cases) EXPECT_EQ(read(c.text), c.records) << c.why << "\n" << c.text;
}

TEST(ListAnswer, NotJson) {
    for (const std::string text : {"[{\"Id\":1", "<html>", "[1,]", "[] []"}) EXPECT_EQ(read(text), "NOT JSON") << text;
}

// A list nested deeper than the program reads any JSON is not a list it reads, whole or as it comes.
TEST(ListAnswer, NestedTooDeep) {
    const std::string deep = std::string(200'000, '[') + std::string(200'000, ']');
    const std::string text = R"([{"PhoneNumber":"+33612345678","Extra":)" + deep + "}]";
    EXPECT_FALSE(read_list_answer(text).has_value());
    EXPECT_FALSE(read_in_pieces(text, 4096).has_value());
}

// A long answer read as it comes, never waiting for more than a bounded part of it: the same records as read
// whole; a text that stops being JSON early is refused before its end; a stream left unfinished stops.
TEST(ListAnswer, StreamOfALongAnswer) {
    std::string text = "[";
    for (int i = 0; i < 20'000; ++i)
        text += (i ? "," : "") + std::string(R"({"Id":)") + std::to_string(i) + R"(,"PhoneNumber":"+336)" +
                std::to_string(10'000'000 + i) + R"(","DateAdded":"2024-05-01T10:00:00+02:00","Source":")" +
                (i % 2 ? "sms" : "manual") + "\"}";
    text += "]";
    auto whole = read_list_answer(text);
    ASSERT_TRUE(whole.has_value());
    auto streamed = read_in_pieces(text, 4096);
    ASSERT_TRUE(streamed.has_value());
    EXPECT_EQ(show(*streamed), show(*whole));
    EXPECT_EQ(streamed->records.size(), 20'000u);

    ListAnswerStream broken;
    bool refused = false;
    const std::string blanks(64 * 1024, ' ');
    EXPECT_TRUE(broken.feed("[1,]"));
    for (int i = 0; i < 64 && !refused; ++i) refused = !broken.feed(blanks);
    EXPECT_TRUE(refused) << "4 MiB taken after the text stopped being JSON";
    EXPECT_FALSE(broken.finish().has_value());

    ListAnswerStream left;
    EXPECT_TRUE(left.feed(std::string_view(text).substr(0, 100'000)));
}

TEST(ListAnswer, EntryIds) {
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
        {"42", 42},           {" +42 ", 42},  {"-7", -7},
        {"9223372036854775807", INT64_MAX},   {"9223372036854775808", std::nullopt},
        {"4 2", std::nullopt}, {"+-4", std::nullopt}, {"0x10", std::nullopt}, {"", std::nullopt},
        {"1.5", std::nullopt},
    };
    for (const auto& [text, id] : cases) EXPECT_EQ(entry_id_from_text(text), id) << text;
    // As JSON numbers: an integer in signed 64 bits, nothing else.
    EXPECT_EQ(read(R"([{"PhoneNumber":"1","Id":9223372036854775808},{"PhoneNumber":"2","Id":5.0},
                       {"PhoneNumber":"3","Id":-3},{"PhoneNumber":"4","Id":" 12 "}])"),
              "1|-|-|-;2|-|-|-;3|-3|-|-;4|12|-|-;");
}

TEST(ListAnswer, DatesAdded) {
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
        {"2024-05-01T10:00:00+02:00", 1714550400},  // with its offset
        {"2024-05-01 10:00:00", 1714550400},        // Paris summer time
        {"2024-05-01T10:00:00", 1714550400},
        {"2024-01-15 10:00:00", 1705309200},        // Paris winter time
        {"2024-05-01t08:00:00Z", 1714550400},
        {"2024-03-31 02:30:00", std::nullopt},      // inside the hour skipped in spring
        {"2024-10-27 02:30:00", 1729989000},        // the repeated autumn hour: the earlier instant (00:30 UTC)
        {" 2024-05-01 10:00:00 ", 1714550400},
        {"2024-02-30 10:00:00", std::nullopt},
        {"2024-05-01", std::nullopt},
        {"01/05/2024 10:00", std::nullopt},
        {"2024-05-01 10:00:00 extra", std::nullopt},
    };
    for (const auto& [text, seconds] : cases) EXPECT_EQ(date_added_seconds(text), seconds) << text;
}

}  // namespace
}  // namespace plumet
