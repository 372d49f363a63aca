// What the web-API tests share: the loopback fake with its authority trusted by the client, direct
// connections, and the diagnostic log switched on in a folder of the test so that its lines can be read.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "fakes/web_api.h"
#include "i18n/i18n.h"
#include "support/diagnostic_log.h"
#include "webapi/webapi.h"

namespace plumet::test_support {

class WebApiFixture : public ::testing::Test {
protected:
    static std::filesystem::path log_file() { return diagnostic_log_file(); }

    void SetUp() override {
        set_interface_language(Language::French);
        start_diagnostic_log();
        set_api_client_settings(ApiClientSettings{std::chrono::milliseconds(5000), {fake.ca_pem()}});
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(log_file().parent_path(), ec);
    }

    ApiAccess access(std::optional<std::string> token = "tok") const { return ApiAccess{fake.base(), token}; }

    static std::vector<std::string> log_lines() { return diagnostic_log_lines(); }

    fakes::WebApiFake fake;
};

// "=json" for a value, "RETRY" for the retry signal, else the sentence.
template <class R>
std::string outcome_text(const R& r) {
    if (r) return "=" + json::Value(*r).dump();
    if (r.error().is_auth_retry()) return "RETRY";
    return r.error().message();
}

}  // namespace plumet::test_support
