// The dialog answers a window test hands to the sandbox variant: each answer is taken once, what the dialog would
// have asked is left beside it, and a file that holds no answer cancels the dialog rather than showing it.
#include "app/sandbox_file_answers.h"

#include <gtest/gtest.h>

#include "support/campaign_files.h"

namespace plumet {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

TEST(SandboxFileAnswers, NoFileLeavesTheDialogToTheDesktop) {
    test_support::TempFolder dir{"file_answers"};
    EXPECT_FALSE(take_file_answer(dir.path() / "answer", json::Value::object(), false).has_value());
    EXPECT_FALSE(fs::exists(dir.path() / "answer.asked"));
}

TEST(SandboxFileAnswers, EachAnswerIsTakenOnceAndWhatWasAskedIsLeftBesideIt) {
    struct Case {
        std::string text;
        json::Value answer;
    };
    const Case cases[] = {
        {R"("/tmp/clients.csv")", "/tmp/clients.csv"},
        {R"( ["/a/1.csv", "/a/2 deux.xlsx"] )", json::Value::array({"/a/1.csv", "/a/2 deux.xlsx"})},
        {"null", nullptr},
        {"not json", nullptr},
        {"42", nullptr},
        {R"(["/a", 3])", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        test_support::TempFolder dir{"file_answers"};
        const fs::path file = dir.path() / "answer";
        write_file(file, c.text);
        const json::Value options = {{"title", "Importer un fichier CSV"}, {"multiple", c.answer.is_array()}};
        const auto taken = take_file_answer(file, options, true);
        ASSERT_TRUE(taken.has_value());
        EXPECT_EQ(*taken, c.answer);
        EXPECT_FALSE(fs::exists(file));
        EXPECT_EQ(json::Value::parse(read_file(dir.path() / "answer.asked")),
                  (json::Value{{"options", options}, {"save", true}}));
        // Taken: the next dialog is the desktop's again.
        EXPECT_FALSE(take_file_answer(file, options, true).has_value());
    }
}

}  // namespace
}  // namespace plumet
