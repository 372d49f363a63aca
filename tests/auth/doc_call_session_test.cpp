// The gateway with the real session: the access token settled by the token rule against the account fake
// (freshness margin, forced renewal after a refused token, a refused renewal), and concurrent calls that
// share one renewal.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <set>

#include "auth/session_store.h"
#include "auth/token_refresh.h"
#include "app/doc_call.h"
#include "fakes/account_service.h"
#include "system/options.h"

namespace plumet {
namespace {

using namespace std::chrono_literals;

// Made on first use and then shared by every test, so an RSA key is not generated again for each
// fixture.
const fakes::SigningKey& key() {
    static const auto k = fakes::SigningKey::rsa();
    return k;
}

const UserProfile kProfile{"u-1", "ada@example.org", "T-42", std::nullopt, std::nullopt, false, std::nullopt,
                           std::nullopt};

// Joins doc_call to the real refresh_access_token and an account fake. The runner takes the place
// of the operation: it records the token each run receives and can refuse it, so a test can
// compare the tokens used with the number of token requests.
class DocCallSession : public ::testing::Test {
protected:
    void SetUp() override {
        AppOptions o;
        o.proxy.mode = "direct";
        replace_options(o);
        // The stored session outlives a test, so it is removed both before and after each one.
        delete_stored_session();
        account.set_answers(false, false, 3600);
        env.access_token = [this](bool force) { return refresh_access_token(state, force); };
        env.may_rerun = [](std::string_view) { return true; };
        env.runner = [this](const OperationContext& c, std::string_view, json::Value) -> OpResult {
            // The concurrent test runs this from twenty calls at once, and they all append to the
            // same vector.
            std::lock_guard lock(mutex);
            tokens.push_back(c.api ? c.api->token : std::nullopt);
            // The token is recorded before this check, so a size of 1 means the first run since
            // the test began, not the first run of each call.
            if (refuse_first && tokens.size() == 1) return std::unexpected(AUTH_RETRY);
            if (refuse_all) return std::unexpected(AUTH_RETRY);
            return json::Value("done");
        };
    }
    void TearDown() override { delete_stored_session(); }

    // Signed in with an access token that has `left` seconds to go.
    void sign_in(std::int64_t left) {
        ASSERT_TRUE(write_stored_session(StoredSession{account.issue_refresh_token(), kProfile, account.issuer()}));
        // The lock is released when the function returns, before call() needs the session for its
        // own token.
        auto s = state.lock_session();
        // A fixed text, so a recorded token shows at once whether it was kept or renewed.
        s->access_token = "current";
        s->config = OAuthConfig{account.issuer(), fakes::AccountService::kClientId, 47822};
        s->expires_at = static_cast<std::uint64_t>(static_cast<std::int64_t>(unix_now()) + left);
    }
    std::expected<json::Value, std::string> call() { return doc_call(env, "api_user", nullptr, std::nullopt); }

    fakes::AccountService account{key()};
    AuthState state;
    DocCallEnv env;
    std::mutex mutex;
    std::vector<std::optional<std::string>> tokens;
    bool refuse_first = false;
    bool refuse_all = false;
};

TEST_F(DocCallSession, ExpiryInsideAndOutsideTheMargin) {
    // 62 seconds left is outside the margin, with a little room for the time the test takes; the
    // 60 below falls inside it and forces a renewal.
    sign_in(62);
    ASSERT_TRUE(call().has_value());
    EXPECT_EQ(tokens.back(), "current");
    EXPECT_EQ(account.token_requests(), 0);

    sign_in(60);
    ASSERT_TRUE(call().has_value());
    EXPECT_EQ(tokens.back(), account.last_access_token());
    EXPECT_EQ(account.token_requests(), 1);
}

TEST_F(DocCallSession, RefusedTokenRunsAgainWithARenewedOne) {
    sign_in(3600);
    refuse_first = true;
    auto answer = call();
    ASSERT_TRUE(answer.has_value()) << answer.error();
    // One call, two runs: the first token is refused, a renewal is forced, and the operation runs
    // again.
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_EQ(tokens[0], "current");
    EXPECT_EQ(tokens[1], account.last_access_token()) << "renewed although it still looked valid";
    EXPECT_EQ(account.token_requests(), 1);

    // The second run is refused as well, so the call ends with an error. The count goes from 1 to
    // 2: one forced renewal per call, not a loop.
    refuse_all = true;
    EXPECT_EQ(call().error(), "Votre session a expiré : reconnectez-vous.");
    EXPECT_EQ(account.token_requests(), 2);
}

TEST_F(DocCallSession, RefusedRenewalEndsTheCallAndTheStoredSession) {
    // Already expired, so the token must be renewed before the operation may run.
    sign_in(0);
    account.revoke_refresh_tokens();
    EXPECT_EQ(call().error(), "Votre session a expiré : reconnectez-vous.");
    EXPECT_TRUE(tokens.empty()) << "the operation does not run";
    // A refused renewal also removes the session from storage, so the user has to sign in again.
    EXPECT_EQ(load_stored_session(), std::nullopt);
}

TEST_F(DocCallSession, SignedOutRunsWithoutToken) {
    // With no session the call does not fail; the operation simply runs with no token.
    ASSERT_TRUE(call().has_value());
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens[0], std::nullopt);
}

TEST_F(DocCallSession, TwentyConcurrentCallsMakeOneTokenRequest) {
    sign_in(5);
    // Keeps the first renewal under way long enough for the other calls to arrive and wait for it.
    account.set_token_delay(200ms);
    std::vector<std::future<std::expected<json::Value, std::string>>> calls;
    for (int i = 0; i < 20; ++i) calls.push_back(std::async(std::launch::async, [this] { return call(); }));
    for (auto& c : calls) EXPECT_TRUE(c.get().has_value());
    EXPECT_EQ(account.token_requests(), 1);
    ASSERT_EQ(tokens.size(), 20u);
    // Twenty runs but one distinct value: the calls that waited took the renewed token instead of
    // asking for their own.
    EXPECT_EQ(std::set<std::optional<std::string>>(tokens.begin(), tokens.end()).size(), 1u);
    EXPECT_EQ(tokens.front(), account.last_access_token());
}

}  // namespace
}  // namespace plumet
