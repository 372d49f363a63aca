// What the connector tests share: a loopback HTTPS fake of the outside service whose authority the connectors'
// clients trust, direct connections, short time-outs, and the diagnostic log switched on in a folder of the
// test so that its lines can be read. The fixed services' base addresses are pointed at the fake with
// point_service_at.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "campaign/connectors/connector_http.h"
#include "fakes/service_fake.h"
#include "i18n/i18n.h"
#include "support/diagnostic_log.h"

namespace plumet::test_support {

class ConnectorFixture : public ::testing::Test {
protected:
    void SetUp() override {
        set_interface_language(Language::French);
        start_diagnostic_log();
        settings_.timeout = std::chrono::milliseconds(3000);
        settings_.extra_roots = {fake.ca_pem()};
        set_connector_client_settings(settings_);
    }
    void TearDown() override {
        set_connector_client_settings({});
    }

    // A fixed service (by its name, "helloasso") read from the fake.
    void point_service_at(const std::string& service, const std::string& base) {
        settings_.service_bases[service] = base;
        set_connector_client_settings(settings_);
    }
    void set_timeout(std::chrono::milliseconds timeout) {
        settings_.timeout = timeout;
        set_connector_client_settings(settings_);
    }
    void allow_loopback_http(bool allowed) {
        settings_.allow_loopback_http = allowed;
        set_connector_client_settings(settings_);
    }

    static std::vector<std::string> log_lines() { return diagnostic_log_lines(); }
    static std::string whole_log() { return diagnostic_log_text(); }

    fakes::ServiceFake fake;
    ConnectorClientSettings settings_;
};

}  // namespace plumet::test_support
