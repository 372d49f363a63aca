// The sandbox variant's opener on a desktop without a browser (no xdg-open on the PATH): a 127.0.0.1 address is
// followed, redirects included, as a browser would; any other address is left alone and the desktop opener's
// error comes back.
#include "app/sandbox_opener.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "fakes/loopback_server.h"
#include "support/campaign_files.h"
#include "support/environment.h"

namespace plumet {
namespace {

using namespace std::chrono_literals;

struct NoBrowser : ::testing::Test {
    test_support::TempFolder empty{"no_browser"};
    test_support::EnvGuard path{"PATH", empty.path().string()};
};

TEST_F(NoBrowser, FollowsALoopbackAddressToItsRedirect) {
    fakes::LoopbackServer server;
    std::atomic<int> authorized = 0, called_back = 0;
    server.server().Get("/authorize", [&](const httplib::Request&, httplib::Response& res) {
        ++authorized;
        res.status = 302;
        res.set_header("Location", "/callback?code=c1&state=s1");
    });
    server.server().Get("/callback", [&](const httplib::Request& req, httplib::Response& res) {
        if (req.get_param_value("code") == "c1") ++called_back;
        res.set_content("ok", "text/plain");
    });
    server.start();

    ASSERT_TRUE(open_in_sandbox(server.url("/authorize?client_id=plumet-desktop")).has_value());
    for (int i = 0; i < 500 && called_back == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(authorized, 1);
    EXPECT_EQ(called_back, 1);
}

TEST_F(NoBrowser, LeavesOtherAddressesToTheDesktop) {
    for (const char* url : {"https://compte.corvane.example/authorize", "http://localhost:9/authorize",
                            "file:///etc/passwd", "not an address"}) {
        const auto opened = open_in_sandbox(url);
        ASSERT_FALSE(opened.has_value()) << url;
        EXPECT_TRUE(opened.error().starts_with("xdg-open")) << url << ": " << opened.error();
    }
}

}  // namespace
}  // namespace plumet
