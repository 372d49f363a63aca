// A WordPress site's WooCommerce REST API played by a loopback service fake, below a site path ("/" or
// "/wp/"): the key pair checked on every request, in the HTTP Basic header or in the query (consumer_key,
// consumer_secret), and the customers served by pages of per_page from "page" (from 1), with the page total in
// "X-WP-TotalPages" when asked. The site can refuse HTTP Basic (as a server that drops the Authorization
// header), ignore "page", and have any page replaced by another reply.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "service_fake.h"

namespace plumet::fakes {

struct WooCommerceSite {
    bool basic_refused = false;            // the Authorization header never reaches the API
    std::optional<std::string> total{};    // "X-WP-TotalPages" as given; none: the page count, when announce
    bool announce_total = true;
    bool ignore_page = false;              // every request gets the first page
    std::map<std::size_t, ApiReply> instead{};  // by page, 0 first
};

class WooCommerceFake {
public:
    WooCommerceFake(ServiceFake& service, std::string site_path = "/");
    ~WooCommerceFake();
    WooCommerceFake(const WooCommerceFake&) = delete;
    WooCommerceFake& operator=(const WooCommerceFake&) = delete;

    static constexpr const char* kKey = "ck_4f1e2d3c5b6a7980";
    static constexpr const char* kSecret = "cs_0a9b8c7d6e5f4321";

    // The site's address as the user types it.
    std::string site() const;

    void set_customers(nlohmann::json customers, WooCommerceSite site = {});

private:
    std::optional<ApiReply> check(const ServiceRequest& request) const;
    ApiReply answer(const ServiceRequest& request) const;

    ServiceFake& service_;
    std::string site_path_;
    mutable std::mutex lock_;
    nlohmann::json customers_ = nlohmann::json::array();
    WooCommerceSite site_;
};

}  // namespace plumet::fakes
