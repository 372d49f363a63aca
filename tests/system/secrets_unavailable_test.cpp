// Without a session bus: every use of the secret store fails with the client's own text.
#include <gtest/gtest.h>

#include <cstdlib>

#include "system/options.h"
#include "system/secrets.h"

namespace plumet {
namespace {

class NoSessionBus : public ::testing::Environment {
public:
    void SetUp() override {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/plumet-test-bus", 1);
        ::unsetenv("DISPLAY");
    }
};
const auto* const kNoBus = ::testing::AddGlobalTestEnvironment(new NoSessionBus);

TEST(SecretStoreUnavailable, OpeningFailsWithTheClientsTextAndThePasswordReadsAsNone) {
    const auto entry = SecretEntry::open("anything");
    ASSERT_FALSE(entry);
    EXPECT_FALSE(entry.error().empty());
    EXPECT_EQ(read_proxy_password(), std::nullopt);
    EXPECT_FALSE(has_proxy_password());
}

}  // namespace
}  // namespace plumet
