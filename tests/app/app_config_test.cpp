// The built-in configuration and the thread it is built on.
#include "app/app_config.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace plumet {
namespace {

TEST(AppContext, BuiltInConfigurationAndItsThread) {
    const AppConfig c = built_in_config();
    EXPECT_EQ(c.identifier, "com.corvane.plumet");
    EXPECT_EQ(c.version, "8.0.1");
    ASSERT_EQ(c.windows.size(), 1u);
    EXPECT_EQ(c.windows[0].label, "main");
    EXPECT_EQ(c.windows[0].width, 1280);
    EXPECT_EQ(c.windows[0].min_height, 600);
    EXPECT_TRUE(c.windows[0].maximized);
    EXPECT_EQ(c.csp.size(), 143u);
    const json::Value& updater = c.plugins.at("updater");
    EXPECT_EQ(updater.at("pubkey"), "");  // no maker's key in this build
    EXPECT_EQ(updater.at("requireSignedVersion"), true);
    EXPECT_TRUE(updater.at("endpoints").at(0).get<std::string>().starts_with("https://"));
    EXPECT_TRUE(updater.at("endpoints").at(0).get<std::string>().ends_with("/desktop/plumet/latest.json"));

    // The builder gets a stack of 8 MiB: 6 MiB of locals fit.
    auto deep = build_on_config_thread([] {
        volatile char big[6 * 1024 * 1024];
        big[0] = 1;
        big[sizeof big - 1] = big[0];
        return generated_context();
    });
    EXPECT_TRUE(deep);
    auto failed = build_on_config_thread([]() -> AppContext { throw std::runtime_error("bad value"); });
    ASSERT_FALSE(failed);
    EXPECT_FALSE(failed.error().thread_not_started);
    EXPECT_EQ(describe_context_failure(failed.error()),
              "La configuration de l'application a échoué pendant sa création : bad value");
}

}  // namespace
}  // namespace plumet
