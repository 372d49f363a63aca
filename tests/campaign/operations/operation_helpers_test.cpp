// The small routines that the operations share.
#include <gtest/gtest.h>

#include "campaign/operations/operation_helpers.h"
#include "i18n/i18n.h"

namespace plumet {
namespace {

// Each test calls the shared helpers directly with literal input and compares exact results, with
// no campaign open. The last one sets French first, because the messages it expects are in that
// language.
TEST(OperationHelpers, NonEmptyText) {
    EXPECT_EQ(non_empty_text(std::nullopt), std::nullopt);
    EXPECT_EQ(non_empty_text(std::string("")), std::nullopt);
    EXPECT_EQ(non_empty_text(std::string(" \t\u00a0\u2003")), std::nullopt);
    // Blanks decide only whether there is a text at all; a text that is kept is not trimmed.
    EXPECT_EQ(non_empty_text(std::string(" 2026-03-01 ")), std::optional<std::string>(" 2026-03-01 "));
}

TEST(OperationHelpers, CreditsAndArrayLengths) {
    const std::vector<json::Value> answers = {
        json::Value(5), json::Value{{"InsufficientCredits", "yes"}, {"OK", json::Value::array({1, 2})}},
        json::Value{{"InsufficientCredits", true}, {"OK", "x"}}, json::Value{{"InsufficientCredits", false}},
        json::Value{{"OK", json::Value::array({3})}, {"Invalid", json::Value::array()}}};
    EXPECT_EQ(has_insufficient_credits(false, answers), std::optional<bool>(false));
    // Without a flag the answers decide, and one true outweighs the false of the fourth.
    EXPECT_EQ(has_insufficient_credits(std::nullopt, answers), std::optional<bool>(true));
    EXPECT_EQ(has_insufficient_credits(std::nullopt, {json::Value(1)}), std::nullopt);
    // 2 from [1, 2] and 1 from [3]; the string "x" adds nothing.
    EXPECT_EQ(sum_array_lengths(answers, "OK"), 3);
    EXPECT_EQ(sum_array_lengths(answers, "Filtered"), 0);
}

TEST(OperationHelpers, TextsAndTimes) {
    set_interface_language(Language::French);
    // The invalid byte becomes U+FFFD. The literal is split because "\xffb" would read b as a hex
    // digit.
    EXPECT_EQ(path_text(std::filesystem::path("/tmp/a\xff" "b")), "/tmp/a\xef\xbf\xbd" "b");
    EXPECT_EQ(setting_not_saved("/x/legacy-notice-hidden.txt", "Permission denied"),
              "Réglage non enregistré (/x/legacy-notice-hidden.txt) : Permission denied");
    EXPECT_EQ(file_read_failed("{e}.txt", "absent"), "Lecture de « {e}.txt » impossible : absent");
    const std::string now = current_timestamp();
    ASSERT_EQ(now.size(), 20u) << now;
    EXPECT_EQ(now[4], '-');
    EXPECT_EQ(now[10], 'T');
    EXPECT_EQ(now.back(), 'Z');
}

}  // namespace
}  // namespace plumet
