// The doc_call gateway: which operations get a web-API access, the address check and the normalised address
// handed on, the token source, the one rerun after a refused token, worker failures and the pool's lane for
// progress polls.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "webapi/api_access.h"
#include "system/blocking_pool.h"
#include "campaign/operations/commands.h"
#include "campaign/operations/progress.h"
#include "app/doc_call.h"
#include "system/http.h"
#include "i18n/i18n.h"
#include "support/environment.h"

namespace plumet {
namespace {

namespace fs = std::filesystem;

// Serves both as an error given by the token source and as the text doc_call itself must answer
// after a refused token. It is French, so it relies on the language chosen in SetUp.
const std::string kExpired = "Votre session a expiré : reconnectez-vous.";

// A runner that records each run and answers from a script.
struct FakeRunner {
    // Holds copies of what the runner was given, so the checks can read them after the call and
    // its context have ended.
    struct Run {
        std::string cmd;
        json::Value args;
        std::optional<ApiAccess> api;
        fs::path work_dir;
        fs::path recents_file;
    };
    std::mutex mutex;
    std::vector<Run> runs;
    std::vector<OpResult> script;  // one answer per run; past its end, null

    // The run is recorded before the answer is picked, so run 1 takes script[0] and run 2 takes
    // script[1]. One lock covers both steps and keeps runs and answers paired across threads. The
    // returned function points at this object, which must outlive it.
    OperationRunner runner() {
        return [this](const OperationContext& c, std::string_view cmd, json::Value args) -> OpResult {
            std::lock_guard lock(mutex);
            runs.push_back({std::string(cmd), args, c.api, c.work_dir, c.recents_file});
            if (runs.size() <= script.size()) return script[runs.size() - 1];
            return json::Value(nullptr);
        };
    }
};

// A token source that records its calls.
struct FakeTokens {
    std::mutex mutex;
    std::vector<bool> forced;
    // Three outcomes are possible: an error when renewal fails, an empty optional when nobody is
    // signed in, or a token. The two defaults differ so that a test can tell which request
    // supplied the token of a run.
    std::expected<std::optional<std::string>, std::string> answer = std::optional<std::string>("tok-1");
    std::expected<std::optional<std::string>, std::string> forced_answer = std::optional<std::string>("tok-2");

    // The request is recorded before it is answered, so a renewal that fails leaves its trace in
    // the list too.
    AccessTokenSource source() {
        return [this](bool force) {
            std::lock_guard lock(mutex);
            forced.push_back(force);
            return force ? forced_answer : answer;
        };
    }
};

// Runs doc_call against the fake runner and token source, with the XDG folders redirected to a
// root of the test's own. The environment is declared last and so destroyed first, before the two
// fakes its functions point at.
class DocCallTest : public ::testing::Test {
protected:
    void SetUp() override {
        set_interface_language(Language::French);
        env_.runner = runner_.runner();
        env_.access_token = tokens_.source();
        env_.may_rerun = [](std::string_view) { return true; };  // the names used here are not registered yet
    }

    // Passes the test's environment along; a call without arguments sends an empty object, not
    // null.
    std::expected<json::Value, std::string> call(std::string_view cmd, const std::optional<std::string>& api_url,
                                                 const json::Value& args = json::Value::object()) {
        return doc_call(env_, cmd, args, api_url);
    }

    test_support::XdgFolders folders_{"plumet_doc_call"};
    FakeRunner runner_;
    FakeTokens tokens_;
    DocCallEnv env_;
};

// The list is matched by whole name. The near misses differ by one detail, such as a capital
// letter, a trailing blank, an extra leading letter or a bare prefix, and must all be turned down.
TEST(CommandNeedsApi, NamesThatTalkToTheWebApi) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"api_user", true},          {"api_", false},  // not an operation: no name prefix makes one
        {"api", false},              {"Api_user", false},
        {"lists_add", true},         {"lists_sync", true},
        {"source_sync", true},       {"lists_remove", true},
        {"send_campaign", true},     {"cost_estimate", true},
        {"checklist_run", true},     {"results_refresh", true},
        {"scheduled_cancel", true},  {"import_stage_list", true},
        {"message_shorten_links", true},
        {"lists_status", false},     {"import_stage_mysql", false},
        {"send_progress", false},    {"results_refresh ", false},
        {"Lists_add", false},        {"", false},
        {"sms_analyze", false},      {"xapi_user", false},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(command_needs_api(name), expected) << "'" << name << "'";
}

TEST_F(DocCallTest, OperationWithoutTheWebApiIgnoresTheAddressAndTheToken) {
    // An operation that uses the web API would be refused with this address. Here the call
    // succeeds, which shows that the address is not even parsed, and the empty list of token
    // requests shows that no token was asked for.
    auto answer = call("sms_analyze", std::string("::not an address"), json::Value{{"text", "x"}});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    ASSERT_EQ(runner_.runs.size(), 1u);
    EXPECT_FALSE(runner_.runs[0].api.has_value());
    EXPECT_EQ(runner_.runs[0].args, (json::Value{{"text", "x"}}));
    const fs::path& root = folders_.root();
    EXPECT_EQ(runner_.runs[0].work_dir, root / "data" / "com.corvane.plumet" / "work");
    EXPECT_EQ(runner_.runs[0].recents_file, root / "config" / "com.corvane.plumet" / "recents.json");
    EXPECT_TRUE(tokens_.forced.empty());
}

// An absent address stands for the default one, while an empty string is an address and is refused
// as invalid. Plain http is refused for a remote host but accepted for the loopback address
// 127.0.0.1.
TEST_F(DocCallTest, AddressChecks) {
    struct Case {
        std::optional<std::string> api_url;
        std::optional<std::string> refusal;  // none: the call runs
    };
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt},
        {std::string(""), "Adresse de l'API invalide : "},
        {std::string("http://api.example.com"),
         "L'adresse de l'API doit commencer par https:// (elle reçoit vos identifiants)."},
        {std::string("http://127.0.0.1:8080/v1"), std::nullopt},
        {std::string("  https://API.Example.com/v1  "), std::nullopt},
    };
    for (const Case& c : cases) {
        // One fixture serves the whole loop, so the records are emptied for each case. Otherwise
        // the second accepted case would find two runs where one is expected.
        runner_.runs.clear();
        tokens_.forced.clear();
        auto answer = call("api_user", c.api_url);
        SCOPED_TRACE(c.api_url.value_or("(absent)"));
        if (c.refusal) {
            ASSERT_FALSE(answer.has_value());
            EXPECT_EQ(answer.error(), *c.refusal);
            EXPECT_TRUE(runner_.runs.empty());
            EXPECT_TRUE(tokens_.forced.empty()) << "the token is settled after the address check";
            continue;
        }
        ASSERT_TRUE(answer.has_value()) << answer.error();
        ASSERT_EQ(runner_.runs.size(), 1u);
        ASSERT_TRUE(runner_.runs[0].api.has_value());
        // The address handed on is the checked, normalised one: the only one the token may go to.
        auto checked = check_server_url(c.api_url.value_or(std::string(DEFAULT_API_URL)), "de l'API");
        ASSERT_TRUE(checked.has_value());
        EXPECT_EQ(runner_.runs[0].api->base, checked->str());
        EXPECT_EQ(runner_.runs[0].api->token, std::optional<std::string>("tok-1"));
        EXPECT_EQ(tokens_.forced, std::vector<bool>{false});
    }
}

TEST_F(DocCallTest, NormalisedAddressLosesTheBlanksAndTheUpperCaseHost) {
    ASSERT_TRUE(call("api_user", std::string("  https://API.Example.com/v1  ")).has_value());
    ASSERT_EQ(runner_.runs.size(), 1u);
    EXPECT_EQ(runner_.runs[0].api->base.find(' '), std::string::npos);
    // A search with rfind from position 0 can only match at the start, so this is a prefix test.
    // Whatever normalisation puts after "/v1" is left open.
    EXPECT_EQ(runner_.runs[0].api->base.rfind("https://api.example.com/v1", 0), 0u) << runner_.runs[0].api->base;
}

TEST_F(DocCallTest, SignedOutRunsWithoutToken) {
    // An empty optional is a success, unlike an error. The operation still gets its web-API access
    // with the address, only without a token in it.
    tokens_.answer = std::optional<std::string>();
    ASSERT_TRUE(call("results_refresh", std::nullopt).has_value());
    ASSERT_EQ(runner_.runs.size(), 1u);
    ASSERT_TRUE(runner_.runs[0].api.has_value());
    EXPECT_FALSE(runner_.runs[0].api->token.has_value());
}

TEST_F(DocCallTest, FailedTokenRenewalEndsTheCall) {
    // The first, unforced request fails here. Its error goes to the caller as it is, and the
    // operation is not started.
    tokens_.answer = std::unexpected(kExpired);
    auto answer = call("api_user", std::nullopt);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), kExpired);
    EXPECT_TRUE(runner_.runs.empty());
}

// Follows the whole retry: an unforced request gives tok-1, the first run is refused, a forced
// request gives tok-2, and the second run succeeds. The caller sees only the second answer. The
// arguments must survive the first run, since the runner receives them by value each time.
TEST_F(DocCallTest, RefusedTokenOnceRunsTwiceWithForcedRenewal) {
    runner_.script = {std::unexpected(AUTH_RETRY), json::Value{{"second", true}}};
    auto answer = call("api_user", std::nullopt, json::Value{{"a", 1}});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, (json::Value{{"second", true}}));
    ASSERT_EQ(runner_.runs.size(), 2u);
    EXPECT_EQ(tokens_.forced, (std::vector<bool>{false, true}));
    EXPECT_EQ(runner_.runs[0].api->token, std::optional<std::string>("tok-1"));
    EXPECT_EQ(runner_.runs[1].api->token, std::optional<std::string>("tok-2"));
    EXPECT_EQ(runner_.runs[1].args, (json::Value{{"a", 1}})) << "the second run gets the same arguments";
}

// The rerun happens once. A second refusal becomes the expired-session text, so the internal
// signal does not reach the caller, and there is no third run.
TEST_F(DocCallTest, RefusedTokenTwiceAnswersExpiredSession) {
    runner_.script = {std::unexpected(AUTH_RETRY), std::unexpected(AUTH_RETRY)};
    auto answer = call("api_user", std::nullopt);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), kExpired);
    EXPECT_EQ(runner_.runs.size(), 2u);
}

TEST_F(DocCallTest, FailedForcedRenewalIsTheAnswer) {
    // The script holds one answer only. A second run would return null and turn the call into a
    // success, so a rerun after the failed renewal could not go unnoticed.
    runner_.script = {std::unexpected(AUTH_RETRY)};
    tokens_.forced_answer = std::unexpected(std::string("Connexion au serveur de connexion impossible."));
    auto answer = call("api_user", std::nullopt);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "Connexion au serveur de connexion impossible.");
    EXPECT_EQ(runner_.runs.size(), 1u);
}

// When may_rerun says no, one refusal is enough to end the call with the expired-session text. No
// forced token is requested either, as the single false in the list shows. Repeating such an
// operation could carry out its remote effect twice.
TEST_F(DocCallTest, OperationThatMayHaveChangedRemotelyIsNeverRerun) {
    env_.may_rerun = [](std::string_view cmd) { return cmd != "api_scheduled_cancel"; };
    runner_.script = {std::unexpected(AUTH_RETRY)};
    auto answer = call("api_scheduled_cancel", std::nullopt);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), kExpired);
    EXPECT_EQ(runner_.runs.size(), 1u);
    EXPECT_EQ(tokens_.forced, std::vector<bool>{false});
}

// The retry signal is honoured even from an operation without web-API access. With no token to
// renew, it simply runs again and the token source is never asked.
TEST_F(DocCallTest, RefusedTokenOutsideTheWebApiListRerunsWithoutAccess) {
    runner_.script = {std::unexpected(AUTH_RETRY), json::Value(7)};
    auto answer = call("sms_analyze", std::nullopt);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, json::Value(7));
    ASSERT_EQ(runner_.runs.size(), 2u);
    EXPECT_FALSE(runner_.runs[1].api.has_value());
    EXPECT_TRUE(tokens_.forced.empty());
}

TEST_F(DocCallTest, ATextLikeTheOldMarkerIsAnOrdinaryError) {
    // The literal is split on purpose: a hex escape takes every hex digit that follows, so the "a"
    // of "auth" would otherwise become part of it.
    const std::string lookalike = std::string("\x01") + "auth-retry";
    runner_.script = {std::unexpected(OpError(lookalike))};
    auto answer = call("api_user", std::nullopt);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), lookalike);
    EXPECT_EQ(runner_.runs.size(), 1u) << "only the typed signal triggers the rerun";
}

TEST_F(DocCallTest, ErrorsAndValuesPassUnchanged) {
    // The two calls below take these answers in turn, the error first. The value holds a null
    // member, which must come through and not be dropped.
    runner_.script = {std::unexpected(OpError(std::string("Aucune campagne ouverte."))),
                      json::Value{{"z", nullptr}, {"a", json::Value::array({1, 2})}}};
    EXPECT_EQ(call("doc_info", std::nullopt).error(), "Aucune campagne ouverte.");
    EXPECT_EQ(*call("doc_info", std::nullopt), (json::Value{{"z", nullptr}, {"a", json::Value::array({1, 2})}}));
}

TEST_F(DocCallTest, WorkerFailureIsAnInternalError) {
    // The exception does not escape from doc_call. Its text is put behind the internal-error
    // prefix and returned like any other error.
    env_.runner = [](const OperationContext&, std::string_view, json::Value) -> OpResult {
        throw std::runtime_error("boom");
    };
    auto answer = call("doc_info", std::nullopt);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "Erreur interne : boom");
}

// Copying the arguments to the worker, reading them and comparing a setting walk them recursively: a value
// nested 100 000 deep would overflow the stack. It is refused before any of that, whatever the operation.
TEST_F(DocCallTest, ArgumentsNestedTooDeepAreRefusedBeforeAnythingRuns) {
    // Makes 100 000 opening brackets followed by as many closing ones, which is valid JSON. The
    // cases place it inside a setting, as the whole argument, and in an operation that would need
    // a token.
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    // As texts: the test itself may not copy such a value either (the engine parses and frees it iteratively).
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"setting_set", R"({"key":"campaignName","value":)" + deep + "}"},
        {"undo", deep},
        {"api_user", R"({"x":[)" + deep + "]}"},
    };
    for (const auto& [cmd, text] : cases) {
        const json::Value args = json::Value::parse(text);
        auto answer = call(cmd, std::nullopt, args);
        ASSERT_FALSE(answer.has_value()) << cmd;
        EXPECT_EQ(answer.error(), "Paramètres invalides : recursion limit exceeded") << cmd;
    }
    EXPECT_TRUE(runner_.runs.empty());
    EXPECT_TRUE(tokens_.forced.empty()) << "no token is settled for a call that is refused";

    // The object around the value is a level too, so one less than the limit is left for the
    // arrays. With a limit of 4, three arrays inside the object would be the deepest accepted
    // value. This pins the boundary from the accepted side, and the runner must receive the value
    // whole.
    const std::string at_limit = std::string(json::kMaxDepth - 1, '[') + std::string(json::kMaxDepth - 1, ']');
    const json::Value deepest = json::Value::parse(R"({"key":"campaignName","value":)" + at_limit + "}");
    ASSERT_TRUE(call("setting_set", std::nullopt, deepest).has_value());
    ASSERT_EQ(runner_.runs.size(), 1u);
    EXPECT_EQ(runner_.runs[0].args, deepest);
}

// The folders are looked up for each call and not kept in the environment object. The guards
// change the variables for the second call only; at the closing brace they put the old values
// back, and the third call must return to the first folders.
TEST_F(DocCallTest, EachCallFollowsTheFoldersOfItsTime) {
    ASSERT_TRUE(call("sms_analyze", std::nullopt).has_value());
    const fs::path moved = folders_.root() / "moved";
    {
        const test_support::EnvGuard data("XDG_DATA_HOME", (moved / "data").string());
        const test_support::EnvGuard config("XDG_CONFIG_HOME", (moved / "config").string());
        ASSERT_TRUE(call("sms_analyze", std::nullopt).has_value());
    }
    ASSERT_TRUE(call("sms_analyze", std::nullopt).has_value());
    ASSERT_EQ(runner_.runs.size(), 3u);
    const fs::path& root = folders_.root();
    EXPECT_EQ(runner_.runs[0].work_dir, root / "data" / "com.corvane.plumet" / "work");
    EXPECT_EQ(runner_.runs[1].work_dir, moved / "data" / "com.corvane.plumet" / "work");
    EXPECT_EQ(runner_.runs[1].recents_file, moved / "config" / "com.corvane.plumet" / "recents.json");
    EXPECT_EQ(runner_.runs[2].work_dir, root / "data" / "com.corvane.plumet" / "work");
    EXPECT_EQ(runner_.runs[2].recents_file, root / "config" / "com.corvane.plumet" / "recents.json");
}

TEST_F(DocCallTest, MissingFoldersEndTheCallFirst) {
    // A default-constructed expected holds a value, so the check for an error below can only pass
    // if the call really replaced it.
    std::expected<json::Value, std::string> answer;
    {
        // Both variables have to go, because the XDG rules fall back to a folder under HOME when
        // XDG_DATA_HOME is unset. The inner scope restores them before the checks run.
        const test_support::EnvGuard no_data("XDG_DATA_HOME", std::nullopt);
        const test_support::EnvGuard no_home("HOME", std::nullopt);
        answer = call("doc_info", std::nullopt);
    }
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().rfind("Dossier de l'application introuvable : ", 0), 0u) << answer.error();
    EXPECT_TRUE(runner_.runs.empty());
}

TEST(BlockingPool, ProgressPollAnswersWhileEveryWorkerIsBusy) {
    BlockingPool pool(2);
    // Each of the four tasks blocks on this latch, so none can finish until the test releases it.
    std::latch release(1);
    std::vector<std::future<void>> busy;
    for (int i = 0; i < 4; ++i) busy.push_back(pool.submit([&] { release.wait(); }));

    // Progress is shared by the whole process and is not part of the environment, so it is
    // published here and cleared again before the answer is checked.
    publish_send_progress(SendProgress{.phase = "send", .total = 10});
    DocCallEnv env;
    env.pool = &pool;
    // The poll runs on a thread of its own, so that a poll stuck behind the tasks shows as a
    // timeout and not as a hung test.
    auto poll = std::async(std::launch::async, [&] { return doc_call(env, "send_progress", nullptr, std::nullopt); });
    const bool answered = poll.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // The release must come before the fatal check. If that check left the function first, the
    // future's destructor would wait for a poll that could itself be waiting for tasks nobody
    // releases.
    release.count_down();
    ASSERT_TRUE(answered) << "the poll waited behind the blocking work";
    auto answer = poll.get();
    clear_send_progress();
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ((*answer)["phase"], "send");
    EXPECT_EQ((*answer)["total"], 10);
    for (auto& b : busy) b.get();
}

// Long tasks past the kept threads each get a thread of their own, up to the most; past it they queue. The
// threads past the kept ones end once idle.
TEST(BlockingPool, GrowsForLongTasksAndShrinksBack) {
    // Two threads are kept, five are the most, and a thread beyond the kept ones ends after 20 ms
    // without work.
    BlockingPool pool(2, 5, std::chrono::milliseconds(20));
    std::latch all_running(5);
    std::latch release(1);
    std::vector<std::future<void>> long_tasks;
    for (int i = 0; i < 5; ++i)
        long_tasks.push_back(pool.submit([&] {
            all_running.count_down();
            release.wait();
        }));
    // Passes only when the five run at the same time.
    all_running.wait();
    EXPECT_EQ(pool.workers(), 5u);
    // Atomic because a pool thread writes it while the test thread reads it.
    std::atomic<bool> sixth_ran = false;
    auto sixth = pool.submit([&] { sixth_ran = true; });
    EXPECT_EQ(pool.workers(), 5u) << "no thread past the most";
    // This cannot depend on timing: all five threads are held by the latch, so the sixth task has
    // nowhere to run until the release.
    EXPECT_FALSE(sixth_ran);
    release.count_down();
    sixth.get();
    for (auto& t : long_tasks) t.get();
    // Threads end on their own some time after they fall idle, so the count is polled. The wait
    // stops as soon as two are left, or after 3000 steps of 10 ms, about 30 seconds.
    for (int i = 0; i < 3000 && pool.workers() > 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(pool.workers(), 2u) << "the threads past the kept ones end when idle";
    EXPECT_EQ(pool.submit([] { return 7; }).get(), 7) << "the pool goes on after shrinking";
}

TEST(BlockingPool, TaskFailureReachesItsFuture) {
    BlockingPool pool(1);
    auto failing = pool.submit([]() -> int { throw std::runtime_error("bad"); });
    auto fine = pool.submit([] { return 5; });
    // The future carries the exception and get() rethrows it in the calling thread. The next task
    // must still be served by the pool.
    EXPECT_THROW(failing.get(), std::runtime_error);
    EXPECT_EQ(fine.get(), 5) << "a failed task does not stop its worker";
}

}  // namespace
}  // namespace plumet
