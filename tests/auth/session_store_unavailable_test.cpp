// Without a session bus the secret store cannot be reached: reading means signed out, and storing a
// session fails without touching the state.
#include <gtest/gtest.h>

#include <cstdlib>

#include "auth/session_store.h"

namespace plumet {
namespace {

// Points the session bus address at a socket path that does not exist, then checks each session
// call against the unreachable store. GoogleTest runs the environment's SetUp before the first
// test, so the address is already in place when the store is first opened.
class NoSessionBus : public ::testing::Environment {
public:
    void SetUp() override { ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/plumet-test-bus", 1); }
};
// GoogleTest takes ownership of the environment, so nothing here deletes it.
const auto* const kNoBus = ::testing::AddGlobalTestEnvironment(new NoSessionBus);

TEST(SessionStoreUnavailable, ReadsAsSignedOutAndAFailedStoreLeavesTheState) {
    EXPECT_EQ(load_stored_session(), std::nullopt);
    EXPECT_EQ(stored_account_id(), std::nullopt);
    delete_stored_session();

    AuthState state;
    {
        // The block ends the lock before store_session and session_snapshot need the state.
        auto s = state.lock_session();
        s->access_token = "old";
        s->expires_at = 42;
    }
    // Starting without a zone means that the one found at the end was set by the failed
    // store_session call.
    set_account_timezone(std::nullopt);
    const UserProfile profile{"u", "e", "t", std::nullopt, std::nullopt, false, "Europe/Paris", std::nullopt};
    const auto r = store_session(state, profile, OAuthConfig{"https://a.example", "c", 1},
                                 TokenResponse{"new", "r", std::nullopt, std::nullopt});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Trousseau indisponible : ")) << r.error();
    const auto fields = state.session_snapshot();
    EXPECT_EQ(fields.access_token, "old");
    EXPECT_EQ(fields.expires_at, 42u);
    EXPECT_EQ(fields.config, std::nullopt);
    EXPECT_NE(account_timezone(), nullptr) << "the zone is set before the write";
}

}  // namespace
}  // namespace plumet
