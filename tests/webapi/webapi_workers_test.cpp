// Web-API calls side by side: the account snapshot and the cost requests on worker threads.
#include "webapi/webapi_workers.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/web_api_fixture.h"

namespace plumet {
namespace {

using namespace std::chrono_literals;
using fakes::ApiReply;
using test_support::outcome_text;

// Fixture for tests that run several requests against the fake at once. Replies carry delays so
// that requests stay open long enough to overlap, which makes the concurrency and stop-on-error
// checks depend on those delays.
class WebApiWorkers : public test_support::WebApiFixture {
protected:
    // Cost bodies {"i": 0}, {"i": 1}, ...; the fake answers {"TotalCost": i} after `delay`, and refuses the
    // body `failing` at once.
    std::vector<json::Value> cost_bodies(int n, std::chrono::milliseconds delay, int failing = -1) {
        // Installing the responder is a side effect of building the bodies, so a later call
        // replaces the one before. With the default `failing` of -1 no index matches and every
        // body succeeds. The 402 carries no delay, so it arrives while the delayed answers are
        // still pending.
        fake.set_responder([delay, failing](const fakes::ApiRequest& r) {
            const int i = json::Value::parse(r.body).at("i").get<int>();
            if (i == failing) return ApiReply{402, R"({"Reason":"NOT_ENOUGH_CREDIT"})"};
            return ApiReply{200, json::Value{{"TotalCost", i}}.dump(), {}, delay};
        });
        std::vector<json::Value> bodies;
        for (int i = 0; i < n; ++i) bodies.push_back(json::Value{{"i", i}});
        return bodies;
    }
    // A set, because workers post in no fixed order and only the indexes that went out matter.
    // Every recorded request must have a body with "i", since `at` throws otherwise.
    std::set<int> requested_indexes() const {
        std::set<int> out;
        for (const auto& r : fake.requests()) out.insert(json::Value::parse(r.body).at("i").get<int>());
        return out;
    }
};

TEST_F(WebApiWorkers, AllBodiesAnsweredInListOrder) {
    // Each pair is the number of bodies and the expected number of workers: two bodies need only
    // two, ten are capped at four.
    for (const auto& [n, workers] : std::vector<std::pair<int, std::size_t>>{{2, 2}, {10, 4}}) {
        fake.set_responder(nullptr);
        const auto bodies = cost_bodies(n, 400ms);
        // The fake keeps its request list across loop passes and calls, so the count is taken as a
        // difference around this one run.
        const auto before = fake.requests().size();
        CostRun run = run_cost_workers(access(), bodies);
        EXPECT_EQ(run.workers, workers);
        EXPECT_FALSE(run.poisoned);
        ASSERT_EQ(run.slots.size(), static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            // `get_if` gives null when the slot holds an error or was never filled, and the
            // assertion then ends the test before the dereference.
            auto* value = std::get_if<json::Value>(&run.slots[i]);
            ASSERT_NE(value, nullptr) << i;
            EXPECT_EQ((*value)["TotalCost"], i);
        }
        EXPECT_EQ(fake.requests().size() - before, static_cast<std::size_t>(n)) << "each body is posted once";
        auto answers = post_costs_parallel(access(), bodies);
        ASSERT_TRUE(answers);
        ASSERT_EQ(answers->size(), static_cast<std::size_t>(n));
        EXPECT_EQ(answers->back()["TotalCost"], n - 1);
    }
    EXPECT_EQ(fake.peak_concurrency(), 4) << "ten bodies keep four requests in flight, never more";
}

TEST_F(WebApiWorkers, NoNewRequestAfterAnError) {
    // Four workers take 0 to 3; the third body fails at once while the others are still under way.
    const auto bodies = cost_bodies(10, 400ms, 2);
    CostRun run = run_cost_workers(access(), bodies);
    // Body 2 fails at once while 0, 1 and 3 wait out their 400 ms; by the time those workers are
    // free the error is known, so 4 is never posted.
    EXPECT_EQ(requested_indexes(), (std::set<int>{0, 1, 2, 3}));
    EXPECT_TRUE(std::holds_alternative<OpError>(run.slots[2]));
    // Requests already under way when the error came are still finished and their answers kept.
    for (int i : {0, 1, 3}) EXPECT_TRUE(std::holds_alternative<json::Value>(run.slots[i])) << i;
    // `monostate` marks a body that no worker took, as distinct from one that failed.
    for (int i = 4; i < 10; ++i) EXPECT_TRUE(std::holds_alternative<std::monostate>(run.slots[i])) << i;

    // The first error in list order, not the first in time.
    fake.set_responder([](const fakes::ApiRequest& r) {
        const int i = json::Value::parse(r.body).at("i").get<int>();
        // Body 0 fails 300 ms after body 1, so a result chosen by arrival time would be the 401
        // and read "RETRY" instead of the 500 text.
        if (i == 0) return ApiReply{500, R"({"Message":"late"})", {}, 300ms};
        if (i == 1) return ApiReply{401, "{}"};
        return ApiReply{200, "{}"};
    });
    EXPECT_EQ(outcome_text(post_costs_parallel(access(), {json::Value{{"i", 0}}, json::Value{{"i", 1}}})),
              "L'API a refusé la demande /cost (HTTP 500) : late");
    // Here the 401 is first in the list, and the success of body 2 does not rescue the call: one
    // error replaces the whole list of answers.
    EXPECT_EQ(outcome_text(post_costs_parallel(access(), {json::Value{{"i", 1}}, json::Value{{"i", 2}}})), "RETRY");
}

TEST_F(WebApiWorkers, AccountSnapshot) {
    fake.set_reply("GET", "/user", ApiReply{200, R"({"Credits":5})", {}, 200ms});
    // This failure must stay in its own field; the user and cost results are checked to be intact
    // beside it.
    fake.set_reply("GET", "/senders", ApiReply{503, "{}"});
    fake.set_reply("POST", "/cost", ApiReply{200, R"({"TotalCost":1.5})", {}, 200ms});
    AccountSnapshot s = fetch_account_snapshot(access(), {json::Value{{"Text", "x"}}, json::Value{{"Text", "y"}}});
    EXPECT_EQ(outcome_text(s.user), R"(={"Credits":5})");
    EXPECT_EQ(outcome_text(s.senders), "L'API a refusé la demande /senders (HTTP 503)");
    ASSERT_TRUE(s.cost.has_value());
    EXPECT_EQ(outcome_text(*s.cost), R"(=[{"TotalCost":1.5},{"TotalCost":1.5}])") << "every body priced";
    EXPECT_GE(fake.peak_concurrency(), 2) << "the account and the cost were asked at the same time";

    // Nothing to price: no cost request and no line for it.
    std::filesystem::remove(log_file());
    // The log file is removed and the requests are counted as a difference, so both checks below
    // see only the second snapshot.
    const auto before = fake.requests().size();
    AccountSnapshot without = fetch_account_snapshot(access(), {});
    EXPECT_FALSE(without.cost.has_value());
    // The two are the user and senders requests, each with its own log line.
    EXPECT_EQ(fake.requests().size() - before, 2u);
    EXPECT_EQ(log_lines().size(), 2u);
    EXPECT_FALSE(fetch_cost({}, access()).has_value());
}

TEST_F(WebApiWorkers, DemoModeInEveryBody) {
    const std::string demo = "Mode démo : pas de connexion à l'API Plumet. Connectez-vous avec votre compte Corvane.";
    // One empty body is enough to make the list non-empty, so `cost` holds a result that can carry
    // the demo message.
    AccountSnapshot s = fetch_account_snapshot(access(std::nullopt), {json::Value::object()});
    EXPECT_EQ(outcome_text(s.user), demo);
    EXPECT_EQ(outcome_text(s.senders), demo);
    EXPECT_EQ(outcome_text(*s.cost), demo);
    EXPECT_EQ(outcome_text(post_costs_parallel(access(std::nullopt), {json::Value::object(), json::Value::object()})),
              demo);
    // Covers both calls above: the demo message is produced without any request reaching the fake.
    EXPECT_TRUE(fake.requests().empty());
}

}  // namespace
}  // namespace plumet
