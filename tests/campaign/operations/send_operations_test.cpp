// The send state, the send filters and test numbers stored through the runner, and the batch plan.
#include "campaign/operations/send_operations.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "campaign/files/documents.h"
#include "campaign/operations/runner.h"
#include "campaign/store/store.h"
#include "common/utc_time.h"
#include "i18n/i18n.h"
#include "model/json/input.h"

namespace plumet {
namespace {

namespace fs = std::filesystem;

// Drives the send operations by name against a campaign document created in a temporary folder for
// each test. SetUp places the document in the context's locked state, `call` hands a command and
// its JSON arguments to the runner, and `exec` and `changes` go beneath the operations to the
// store itself, to seed rows or to see whether anything was written. Each helper holds the
// document lock for its own scope only, so a test can mix them with operations in any order.
// Expected sentences are in French, so SetUp fixes the interface language first.
class SendOperations : public ::testing::Test {
protected:
    void SetUp() override {
        set_interface_language(Language::French);
        fs::create_directories(work_);
        auto doc = new_document(work_);
        ASSERT_TRUE(doc) << doc.error();
        auto guard = context_.doc.lock();
        guard.document() = std::move(*doc);
        context_.work_dir = work_;
    }
    void TearDown() override {
        {
            // The inner scope closes the document and releases the lock before the folder that
            // holds its files is deleted.
            auto guard = context_.doc.lock();
            // TearDown also runs when SetUp stopped at its assertion, and then there is no
            // document to close.
            if (guard.has_document()) close_document(std::move(*guard.document()));
            // Moving out of the document does not empty its holder; the reset does.
            guard.document().reset();
        }
        std::error_code ec;
        // The overload with an error code does not throw, so a folder that cannot be deleted does
        // not fail the test.
        fs::remove_all(work_, ec);
    }
    // A failed statement ends only this helper: ASSERT returns from the function it stands in, and
    // the calling test goes on with the failure recorded.
    void exec(const std::string& sql) {
        auto guard = context_.doc.lock();
        auto done = guard.document()->store.conn.exec(sql);
        ASSERT_TRUE(done.has_value()) << sql << ": " << done.error().message;
    }
    OpResult call(std::string_view cmd, json::Value args = json::Value::object()) {
        return run_doc_call(context_, cmd, std::move(args));
    }
    // Uses EXPECT because ASSERT cannot stand in a function that returns a value. A failed state
    // gives null, which equals no expected list.
    json::Value stored_numbers() {
        auto state = call("send_state");
        EXPECT_TRUE(state) << state.error().message();
        return state ? (*state)["testNumbers"] : json::Value();
    }
    // Read before and after an operation: equal values mean that it wrote nothing.
    std::int64_t changes() {
        auto guard = context_.doc.lock();
        return document_changes(guard.document()->store);
    }

    // The random part keeps the folders of tests running at the same time apart.
    fs::path work_ = fs::temp_directory_path() / ("plumet-send-ops-" + random_token());
    OperationContext context_{"", "", std::nullopt, DocState()};
};

TEST_F(SendOperations, StateOfAnEmptyCampaign) {
    auto state = call("send_state");
    ASSERT_TRUE(state) << state.error().message();
    EXPECT_EQ((*state)["selection"]["selected"], 0);
    EXPECT_EQ((*state)["selection"]["territories"], json::Value::object());
    EXPECT_EQ((*state)["testNumbers"], json::Value::array());
    EXPECT_EQ((*state)["sendings"], json::Value::array());
    EXPECT_EQ((*state)["batches"], json::Value::parse(R"({"enabled":false,"intervalMinutes":60,"size":1000})"));
    EXPECT_EQ((*state)["filters"]["allowDuplicates"], false);
    EXPECT_TRUE((*state)["blockers"].is_array());
    EXPECT_FALSE((*state)["blockers"].empty()) << "an empty message cannot leave";
}

// The page keeps, of two send states that come back in the other order, the one built later: each state
// answered takes a larger revision than every state and snapshot built before it.
TEST_F(SendOperations, EachStateCarriesARevisionLaterThanEverythingBuiltBefore) {
    auto first = call("send_state");
    ASSERT_TRUE(first) << first.error().message();
    auto stored = call("test_numbers_set", {{"phones", {"0612345678"}}});
    ASSERT_TRUE(stored) << stored.error().message();
    auto filtered = call("filters_set", {{"filters", {{"limit", 3}}}});
    ASSERT_TRUE(filtered) << filtered.error().message();
    auto again = call("send_state");
    ASSERT_TRUE(again) << again.error().message();
    // Listed in the order they must have been built: within one answer, the snapshot under `info`
    // comes before the state under `send`. Comparing neighbours is enough, since a strict order
    // between each pair orders the whole list.
    const std::vector<json::Value> states = {*first, (*stored)["info"], (*stored)["send"], (*filtered)["info"],
                                             (*filtered)["send"], *again};
    for (std::size_t i = 1; i < states.size(); ++i) {
        ASSERT_TRUE(states[i - 1].contains("revision") && states[i].contains("revision")) << i;
        EXPECT_LT(states[i - 1]["revision"].get<std::uint64_t>(), states[i]["revision"].get<std::uint64_t>()) << i;
    }
}

TEST_F(SendOperations, FiltersAreStoredThenTheStateIsBuilt) {
    // Seeds ten French mobiles, +33610000001 to +33610000010. They are all different, so the limit
    // alone explains how many are left out below.
    exec("INSERT INTO recipients (id, token, phone, msisdn, country, number_ok, mobile, created_at, updated_at) "
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10) SELECT i, 't' || i, '+336' || "
         "(10000000 + i), '336' || (10000000 + i), 'FR', 1, 1, 't', 't' FROM n");
    // Ten recipients with a limit of 3 give 3 selected and 7 counted under `byLimit`.
    auto limited = call("filters_set", {{"filters", {{"limit", 3}}}});
    ASSERT_TRUE(limited) << limited.error().message();
    EXPECT_EQ((*limited)["send"]["selection"]["selected"], 3);
    EXPECT_EQ((*limited)["send"]["selection"]["byLimit"], 7);
    EXPECT_EQ((*limited)["send"]["selection"]["territories"], json::Value::parse(R"({"FR":3})"));
    EXPECT_TRUE((*limited)["info"].contains("counts"));

    const json::Value unknown_operator = {{"filters", {{"rules", {{{"field", "phone"}, {"op", "resemble"}, {"value", "06"}}}}}}};
    auto refused = call("filters_set", unknown_operator);
    ASSERT_FALSE(refused) << "the send state cannot be built on a rule it cannot read";
    EXPECT_EQ(refused.error().message(), "Opérateur de recherche inconnu : resemble");
    // Called without filters, so the same refusal can only come from the rule stored by the call
    // that failed: storing comes first and is not undone when the state cannot be built.
    auto stored = call("send_state");
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().message(), refused.error().message()) << "the filters stay stored";
}

TEST_F(SendOperations, TestNumbersAreTrimmedStoredOnceAndRewrittenOnlyWhenChanged) {
    // Four entries leave two: the blank one is dropped, and the first and third are the same
    // number once trimmed. The order of first appearance is kept.
    auto first = call("test_numbers_set", {{"phones", {" 0612345678 ", "", "0612345678", "0698765432"}}});
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ((*first)["send"]["testNumbers"], json::Value::parse(R"(["0612345678","0698765432"])"));

    const std::int64_t before = changes();
    ASSERT_TRUE(call("test_numbers_set", {{"phones", {"0612345678", "0698765432"}}}));
    EXPECT_EQ(changes(), before) << "the stored list again writes nothing";

    // Eleven different numbers, 0612345610 to 0612345620, so removing duplicates cannot bring the
    // list down to the limit of ten.
    std::vector<std::string> eleven;
    for (int i = 0; i < 11; ++i) eleven.push_back("06123456" + std::to_string(10 + i));
    auto refused = call("test_numbers_set", {{"phones", eleven}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "10 numéros de test au plus.");
    // A refused list leaves the earlier one stored whole; it is not cut to ten.
    EXPECT_EQ(stored_numbers(), json::Value::parse(R"(["0612345678","0698765432"])"));

    // Ten numbers and three blanks make thirteen entries, accepted because the limit applies after
    // blanks are dropped.
    eleven.pop_back();
    eleven.insert(eleven.end(), {" ", "", "\t"});
    auto ten = call("test_numbers_set", {{"phones", eleven}});
    ASSERT_TRUE(ten) << "blank entries do not count";
    EXPECT_EQ((*ten)["send"]["testNumbers"].size(), 10u);
}

TEST_F(SendOperations, BatchPlansAnswerTheirSentenceInsteadOfFailing) {
    // One day (86,400 seconds) ahead of the clock, so the planned time is in the future whenever
    // the test runs.
    const std::string tomorrow = utc_stamp(std::time(nullptr) + 86'400).value();
    auto plan = call("batches_plan", {{"batches", {{"enabled", true}, {"size", 1000}, {"intervalMinutes", 60}}},
                                      {"total", 2500},
                                      {"scheduledAt", tomorrow}});
    ASSERT_TRUE(plan) << plan.error().message();
    EXPECT_EQ((*plan)["error"], nullptr);
    EXPECT_EQ((*plan)["minInterval"], 15);
    // 2500 recipients in batches of 1000 make slots of 1000, 1000 and 500, the first one at the
    // requested time.
    ASSERT_EQ((*plan)["slots"].size(), 3u);
    EXPECT_EQ((*plan)["slots"][0]["at"], tomorrow);
    EXPECT_EQ((*plan)["slots"][2]["count"], 500);

    // With batches off there is a single slot, and its time is null because no `scheduledAt` was
    // given.
    auto one = call("batches_plan", {{"batches", {{"enabled", false}}}, {"total", 0}});
    ASSERT_TRUE(one);
    EXPECT_EQ((*one)["slots"], json::Value::parse(R"([{"at":null,"count":1}])")) << "no recipient plans one";

    auto past = call("batches_plan", {{"batches", {{"enabled", false}}}, {"total", 5}, {"scheduledAt", "2001-01-01T10:00:00Z"}});
    ASSERT_TRUE(past) << "the operation succeeds with the planning sentence";
    EXPECT_EQ((*past)["slots"], json::Value::array());
    EXPECT_TRUE((*past)["error"].is_string());

    // At the top of the range the plan neither wraps to nothing nor fails inside: the sentence, with its minimum.
    for (const std::int64_t size : {1, 2}) {
        // The total is the largest unsigned 64-bit value. With a size of 2, rounding up by adding
        // size minus one would wrap to 0 and plan no batch; with a size of 1 the number of batches
        // is itself that largest value.
        auto huge = call("batches_plan", {{"batches", {{"enabled", true}, {"size", size}, {"intervalMinutes", 60}}},
                                          {"total", 18'446'744'073'709'551'615u}});
        ASSERT_TRUE(huge) << size << ": " << huge.error().message();
        EXPECT_EQ((*huge)["slots"], json::Value::array()) << size;
        const std::string error = (*huge)["error"].is_string() ? (*huge)["error"].get<std::string>() : "(none)";
        // The expected minimum is the total divided by 100, rounded up: 184467440737095516.15
        // becomes 184467440737095517, whatever size was asked for. Its digit groups are separated
        // by U+202F, the narrow no-break space.
        EXPECT_TRUE(error.ends_with("(au moins 184\u202F467\u202F440\u202F737\u202F095\u202F517).")) << size << ": " << error;
    }
}

// Arguments as the page sends them: an integer past 64 bits is refused with its exact digits.
TEST_F(SendOperations, ACountPastSixtyFourBitsIsRefusedWithItsDigits) {
    // Each value is one step out of range: 2^64 for the unsigned total, and one below -2^63 for
    // the signed size.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"batches":{},"total":18446744073709551616})",
         "Paramètres invalides : invalid value: integer `18446744073709551616`, expected usize"},
        {R"({"batches":{"size":-9223372036854775809},"total":5})",
         "Paramètres invalides : invalid value: integer `-9223372036854775809`, expected i64"},
    };
    for (const auto& [text, expected] : cases) {
        // The arguments start as text because no 64-bit integer can hold these values, and
        // KeepDigits lets the refusal quote them as they were written.
        auto args = json::parse_text(text, json::kMaxDepth, json::WideIntegers::KeepDigits);
        ASSERT_TRUE(args.has_value()) << text;
        auto refused = call("batches_plan", *args);
        ASSERT_FALSE(refused) << text;
        EXPECT_EQ(refused.error().message(), expected) << text;
    }
}

}  // namespace
}  // namespace plumet
