/*
 * Checks the JSON text of two small records, the recent-documents list and the WorkInfo side file,
 * in both directions. Reading starts from raw text, so every error ends with a line and column,
 * and the tables pin those positions too. Writing goes through an ordered value, which keeps the
 * keys in a fixed order.
 */
#include "model/recents.h"

#include <gtest/gtest.h>

#include "support/read_outcome.h"

#include <string>
#include <vector>

namespace plumet {
namespace {

using Case = test_support::ReadCase;
using test_support::text_outcome;

// Columns count from 1. The missing `openedAt` is reported at column 21, the brace closing the
// record, since only there is the key known to be absent. Column 0 means the value was refused
// before any character was consumed.
TEST(RecentsJson, TheRecentsFile) {
    const std::vector<Case> cases = {
        {"[]", "ok"},
        {R"([{"path":"/a.plumet","openedAt":"2026-01-02T03:04:05Z"},["/b.plumet","2026-01-01T00:00:00Z"]])", "ok"},
        {"{}", "invalid type: map, expected a sequence at line 1 column 0"},
        {R"([{"path":"/a.plumet"}])", "missing field `openedAt` at line 1 column 21"},
        {R"([{"path":"/a","path":"/b","openedAt":"x"}])", "duplicate field `path` at line 1 column 21"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_outcome<std::vector<Recent>>(c.json), c.outcome) << c.json;
}

TEST(RecentsJson, WrittenIndentedAndReadBackInOrder) {
    const std::vector<Recent> list = {{"/home/u/b.plumet", "2026-12-15T10:00:00Z"},
                                      {"/home/u/é a.plumet", "2026-12-14T09:30:00Z"}};
    // The expected text also shows that `é` is written as is, not as an escape.
    const std::string text = json::to_indented_text(json::to_ordered(list));
    EXPECT_EQ(text, R"([
  {
    "path": "/home/u/b.plumet",
    "openedAt": "2026-12-15T10:00:00Z"
  },
  {
    "path": "/home/u/é a.plumet",
    "openedAt": "2026-12-14T09:30:00Z"
  }
])");
    auto back = json::from_text<std::vector<Recent>>(text);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, list);
}

// `source` may be absent or null in an object, but `pid` is required and must fit 32 unsigned
// bits: 4294967296 is one past the maximum. In array form position decides, so the 7 in `[7]` is
// taken for `source` and refused as a non-string.
TEST(WorkInfoJson, TheWorkingCopySideFile) {
    const std::vector<Case> cases = {
        {R"({"pid":4242})", "ok"},
        {R"({"source":"/a.plumet","pid":1})", "ok"},
        {R"({"source":"/a.plumet"})", "missing field `pid` at line 1 column 22"},
        {R"({"source":null,"pid":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 23"},
        {R"({"source":null,"pid":4294967296})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 31"},
        {R"({"source":null,"pid":1}x)", "trailing characters at line 1 column 24"},
        {R"([null,7])", "ok"},
        {R"([7])", "invalid type: integer `7`, expected a string at line 1 column 2"},
        {R"([null])", "invalid length 1, expected struct WorkInfo with 2 elements at line 1 column 6"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_outcome<WorkInfo>(c.json), c.outcome) << c.json;
    // An absent source is written as an explicit null, so the key is present in the output.
    EXPECT_EQ(json::to_compact_text(json::to_ordered(WorkInfo{std::nullopt, 4242})), R"({"source":null,"pid":4242})");
    EXPECT_EQ(*json::from_text<WorkInfo>(R"({"pid":4242})"), (WorkInfo{std::nullopt, 4242}));
}

}  // namespace
}  // namespace plumet
