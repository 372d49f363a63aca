// Token renewal against the account fake, with the session in the real Secret Service: the freshness
// margin, forced renewal, what the stored session becomes, refusals, concurrent callers, the provider.
#include "auth/token_refresh.h"

#include <gtest/gtest.h>

#include <future>

#include "auth/session_store.h"
#include "fakes/account_service.h"
#include "fakes/ports.h"
#include "system/options.h"

namespace plumet {
namespace {

using namespace std::chrono_literals;

// Checks when refresh_access_token answers from memory, when it makes an exchange, and what it
// leaves in memory and in the stored session. sign_in prepares both places: a refresh token in the
// Secret Service and an access token with a chosen time left in AuthState. The account fake then
// answers the renewal and counts the exchanges, so a test can tell a renewed token from a
// remembered one. The signing key is made once and shared by the fakes. The stored entry outlives
// a test, so the fixture deletes it before and after each one.
const fakes::SigningKey& key() {
    static const auto k = fakes::SigningKey::rsa();
    return k;
}

const UserProfile kProfile{"u-1", "ada@example.org", "T-42", std::nullopt, std::nullopt, false, std::nullopt,
                           std::nullopt};
const std::string kExpired = "Votre session a expiré : reconnectez-vous.";

// The entry as raw text, not parsed, so that even a rewrite with the same content in another form
// would show. It is nullopt when there is no entry.
std::optional<std::string> raw_secret() { return *SecretEntry::open(kSessionAccount)->read(); }

class TokenRefresh : public ::testing::Test {
protected:
    // The entry is deleted here as well as in TearDown, because a run that was cut short may have
    // left one behind.
    void SetUp() override {
        AppOptions o;
        o.proxy.mode = "direct";
        replace_options(o);
        delete_stored_session();
        // The second argument says whether the answer carries a new refresh token, the third is
        // the lifetime in seconds, or nullopt to leave it out.
        account.set_answers(false, false, 3600);
    }
    void TearDown() override { delete_stored_session(); }

    OAuthConfig config() const { return OAuthConfig{account.issuer(), fakes::AccountService::kClientId, 47822}; }

    // Signed in: a stored refresh token that the fake accepts, and an access token with `left` seconds to go.
    void sign_in(std::int64_t left) {
        // Each call issues a new refresh token and writes over the stored session, so a test may
        // sign in again midway; the fake's count of exchanges goes on.
        refresh_token = account.issue_refresh_token();
        ASSERT_TRUE(write_stored_session(StoredSession{refresh_token, kProfile, account.issuer()}));
        auto s = state.lock_session();
        s->access_token = "current";
        s->config = config();
        // Added as signed numbers because `left` is signed, then stored as unsigned.
        s->expires_at = static_cast<std::uint64_t>(static_cast<std::int64_t>(unix_now()) + left);
    }

    fakes::AccountService account{key()};
    AuthState state;
    std::string refresh_token;
};

TEST_F(TokenRefresh, AFreshTokenComesFromMemoryAStaleOrForcedOneIsRenewed) {
    // 62 seconds left is still fresh and 60 is not. The clock may tick between sign_in and the
    // check and take a second off, so the two values are not neighbours.
    sign_in(62);
    EXPECT_EQ(*refresh_access_token(state, false), "current");
    EXPECT_EQ(account.token_requests(), 0);

    sign_in(60);
    const auto renewed = refresh_access_token(state, false);
    ASSERT_TRUE(renewed) << renewed.error();
    EXPECT_EQ(*renewed, account.last_access_token());
    EXPECT_EQ(account.token_requests(), 1);
    const auto form = account.token_forms().back();
    // The whole map is compared, so an extra field in the form would fail too.
    EXPECT_EQ(form, (std::map<std::string, std::string>{
                        {"grant_type", "refresh_token"}, {"refresh_token", refresh_token}, {"client_id", "plumet-desktop"}}));
    auto fields = state.session_snapshot();
    EXPECT_EQ(fields.access_token, *renewed);
    // The expiry was set from an earlier reading of the clock; the second of slack covers a tick
    // since then.
    EXPECT_GE(fields.expires_at, unix_now() + 3599);
    EXPECT_EQ(fields.config, config()) << "the settings stay";

    // With an hour left, nothing but the forced flag can cause this renewal.
    sign_in(3600);
    const auto forced = refresh_access_token(state, true);
    ASSERT_TRUE(forced);
    EXPECT_NE(*forced, "current");
    EXPECT_EQ(account.token_requests(), 2);

    // No lifetime in the answer: 300 seconds.
    account.set_answers(false, false, std::nullopt);
    ASSERT_TRUE(refresh_access_token(state, true));
    fields = state.session_snapshot();
    EXPECT_GE(fields.expires_at, unix_now() + 299);
    EXPECT_LE(fields.expires_at, unix_now() + 300);
}

TEST_F(TokenRefresh, TheStoredSessionKeepsItsProfileAndTakesANewRefreshToken) {
    sign_in(0);
    const auto before = raw_secret();
    ASSERT_TRUE(refresh_access_token(state, false));
    EXPECT_EQ(raw_secret(), before) << "an answer without refresh_token leaves the entry byte for byte";

    account.set_answers(false, true, 3600);
    // Forced, because the renewal above left a fresh token in memory and an ordinary call would
    // make no exchange.
    ASSERT_TRUE(refresh_access_token(state, true));
    const auto stored = load_stored_session();
    ASSERT_TRUE(stored);
    EXPECT_NE(stored->refresh_token, refresh_token);
    EXPECT_TRUE(stored->refresh_token->starts_with("refresh-"));
    EXPECT_EQ(stored->profile, kProfile);
    EXPECT_EQ(stored->issuer, account.issuer());
}

TEST_F(TokenRefresh, ARefusedRefreshEndsTheSession) {
    sign_in(0);
    account.revoke_refresh_tokens();
    EXPECT_EQ(refresh_access_token(state, false).error(), kExpired) << "not the server's own detail";
    EXPECT_EQ(raw_secret(), std::nullopt) << "the stored session is deleted";
    // The access token is still expired, so this call looks for the stored session, finds none and
    // stops there.
    EXPECT_EQ(refresh_access_token(state, false).error(), kExpired);
    EXPECT_EQ(account.token_requests(), 1) << "the second call makes no exchange";
    EXPECT_EQ(state.session_snapshot().access_token, "current") << "a failure never clears the state";
}

TEST_F(TokenRefresh, AnotherFailureIsReportedAndTheNextCallTriesAgain) {
    sign_in(0);
    // The scripted answer serves one exchange; the next gets the fake's ordinary answer, which
    // lets the second call succeed.
    account.script_token_answer(502, "<html>bad gateway</html>");
    EXPECT_EQ(refresh_access_token(state, false).error(),
              "Le serveur de connexion ne répond pas correctement (HTTP 502 Bad Gateway), réessayez dans un instant.");
    EXPECT_TRUE(raw_secret().has_value()) << "the stored session stays";
    EXPECT_TRUE(refresh_access_token(state, false));
    EXPECT_EQ(account.token_requests(), 2);
}

TEST_F(TokenRefresh, ConcurrentCallersMakeOneExchange) {
    // Ten seconds is inside the margin, so each caller finds the token stale when it starts.
    sign_in(10);
    // Keeps the first exchange open long enough for the other callers to arrive while it runs.
    account.set_token_delay(300ms);
    std::vector<std::future<std::expected<std::optional<std::string>, std::string>>> callers;
    // The async policy forces real threads. A deferred call would run only at get(), one after the
    // other, and test no concurrency.
    for (int i = 0; i < 4; ++i)
        callers.push_back(std::async(std::launch::async, [this] { return refresh_access_token(state, false); }));
    std::set<std::string> tokens;
    for (auto& c : callers) {
        auto t = c.get();
        // Two checks: t is false on an error, *t is empty when nobody is signed in.
        ASSERT_TRUE(t && *t);
        tokens.insert(**t);
    }
    // Callers that waited have to take the token the first one obtained and not renew it again.
    EXPECT_EQ(account.token_requests(), 1);
    EXPECT_EQ(tokens.size(), 1u);
}

TEST_F(TokenRefresh, NobodySignedInOrNoUsableRefreshToken) {
    // No settings in this run: no token and no error, even with a stored session.
    ASSERT_TRUE(write_stored_session(StoredSession{account.issue_refresh_token(), kProfile, account.issuer()}));
    const auto none = refresh_access_token(state, false);
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, std::nullopt);

    // Settings but nothing stored, or no refresh token: expired, without an exchange.
    sign_in(0);
    delete_stored_session();
    EXPECT_EQ(refresh_access_token(state, false).error(), kExpired);
    // The issuer matches here, so the missing refresh token is the one reason to fail.
    ASSERT_TRUE(write_stored_session(StoredSession{std::nullopt, kProfile, account.issuer()}));
    EXPECT_EQ(refresh_access_token(state, false).error(), kExpired);

    // A refresh token from another issuer is not sent to this one.
    fakes::AccountService other(key());
    ASSERT_TRUE(write_stored_session(StoredSession{other.issue_refresh_token(), kProfile, other.issuer()}));
    EXPECT_EQ(refresh_access_token(state, false).error(), kExpired);
    EXPECT_EQ(account.token_requests(), 0);
    // Neither server was asked: the foreign token is not sent to its own issuer either.
    EXPECT_EQ(other.token_requests(), 0);
}

TEST_F(TokenRefresh, TheProviderAnswersTheTokenOrNothing) {
    // The provider shares ownership of its state, so this test uses its own and not the fixture's
    // member.
    auto shared = std::make_shared<AuthState>();
    const TokenProvider provider = make_token_provider(shared);
    EXPECT_EQ(provider(false), std::nullopt) << "signed out";

    {
        auto s = shared->lock_session();
        s->access_token = "current";
        s->config = config();
        s->expires_at = unix_now() + 3600;
    }
    EXPECT_EQ(provider(false), "current");
    // Forced renewal without a stored session fails: the provider drops the error.
    EXPECT_EQ(provider(true), std::nullopt);

    // The installed provider belongs to the whole process and the first one stays. This line
    // therefore needs a process in which nothing has installed one before.
    EXPECT_EQ(token_provider(), nullptr);
    EXPECT_TRUE(install_token_provider(provider));
    EXPECT_FALSE(install_token_provider([](bool) { return std::optional<std::string>("other"); }));
    ASSERT_NE(token_provider(), nullptr);
    EXPECT_EQ((*token_provider())(false), "current") << "the first value stays";
}

}  // namespace
}  // namespace plumet
