// A Prestashop shop's webservice played by a loopback service fake, below a shop path ("/" or "/boutique/"):
// the key checked on every request (HTTP Basic, the key as the user name, an empty password), and the
// customers and addresses served by batches from the request's "limit=offset,size", as the webservice answers
// them ({"customers": [...]}, or [] past the last record). A batch can be replaced by any reply, for a
// failure midway.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <map>
#include <string>

#include "service_fake.h"

namespace plumet::fakes {

class PrestashopFake {
public:
    PrestashopFake(ServiceFake& service, std::string shop_path = "/");
    ~PrestashopFake();
    PrestashopFake(const PrestashopFake&) = delete;
    PrestashopFake& operator=(const PrestashopFake&) = delete;

    static constexpr const char* kKey = "PSK7Q2M9X4WEBSERVICE";

    // The shop's address as the user types it (https://127.0.0.1:PORT/boutique/).
    std::string shop() const;

    // Batches replaced by other replies, by batch (0 first).
    void set_customers(nlohmann::json customers, std::map<std::size_t, ApiReply> instead = {});
    void set_addresses(nlohmann::json addresses, std::map<std::size_t, ApiReply> instead = {});

private:
    void set_resource(const std::string& name, nlohmann::json records, std::map<std::size_t, ApiReply> instead);

    ServiceFake& service_;
    std::string shop_path_;
};

}  // namespace plumet::fakes
