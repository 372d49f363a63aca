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
#include "system/options.h"
#include "webapi/webapi.h"

namespace plumet::test_support {

class WebApiFixture : public ::testing::Test {
protected:
    static std::filesystem::path log_file() {
        static const std::filesystem::path file = [] {
            std::string tmpl = (std::filesystem::temp_directory_path() / "plumet-webapi.XXXXXX").string();
            const std::filesystem::path dir = ::mkdtemp(tmpl.data());
            remember_paths(dir / "options.json", dir / "plumet.log");
            return remembered_paths()->log_file;
        }();
        return file;
    }

    void SetUp() override {
        set_interface_language(Language::French);
        AppOptions options;
        options.proxy.mode = "direct";
        options.diagnostic_log = true;
        replace_options(options);
        std::filesystem::remove(log_file());
        set_api_client_settings(ApiClientSettings{std::chrono::milliseconds(5000), {fake.ca_pem()}});
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(log_file().parent_path(), ec);
    }

    ApiAccess access(std::optional<std::string> token = "tok") const { return ApiAccess{fake.base(), token}; }

    // The log's lines without their time stamps, the milliseconds written as N.
    static std::vector<std::string> log_lines() {
        std::ifstream in(log_file());
        std::vector<std::string> out;
        static const std::regex ms(R"(\(\d+ ms\)$)");
        for (std::string line; std::getline(in, line);)
            out.push_back(std::regex_replace(line.size() > 20 ? line.substr(20) : line, ms, "(N ms)"));
        return out;
    }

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
