/*
 * Registers customers and addresses as paged GET resources on a borrowed ServiceFake and sets a
 * guard that compares the Authorization header with the Basic value built from kKey. A request the
 * guard lets through reaches its resource, where batch_start turns "limit" into a record offset
 * and wrap shapes the body. The service must outlive this object, whose destructor still calls it.
 */
#include "prestashop_fake.h"

namespace plumet::fakes {
namespace {

// The offset of "limit=offset,size"; none without a size of 1000.
std::optional<std::size_t> batch_start(const ServiceRequest& request) {
    const auto limit = request.param("limit");
    if (!limit) return std::nullopt;
    const std::size_t comma = limit->find(',');
    // "2000,1000" gives 2000, which page_reply counts as batch 2; a plain "1000" has no comma and
    // ends as a 400.
    if (comma == std::string::npos || limit->substr(comma + 1) != "1000") return std::nullopt;
    try {
        return std::stoul(limit->substr(0, comma));
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

PrestashopFake::PrestashopFake(ServiceFake& service, std::string shop_path)
    : service_(service), shop_path_(std::move(shop_path)) {
    // Captured by value below, so the guard keeps no reference to this object.
    const std::string expected = httplib::make_basic_authentication_header(kKey, "", false).second;
    service_.set_guard([expected](const ServiceRequest& request) -> std::optional<ApiReply> {
        if (request.header("Authorization") == expected) return std::nullopt;
        return ApiReply{401, "<html>401 Unauthorized</html>", {{"WWW-Authenticate", "Basic realm=\"Webservice\""}}};
    });
    set_customers(nlohmann::json::array());
    set_addresses(nlohmann::json::array());
}

PrestashopFake::~PrestashopFake() { service_.set_guard(nullptr); }

// base() ends with "/" and the shop path begins with one, so one of them is dropped.
std::string PrestashopFake::shop() const { return service_.base() + shop_path_.substr(1); }

void PrestashopFake::set_resource(const std::string& name, nlohmann::json records,
                                  std::map<std::size_t, ApiReply> instead) {
    PagedResource resource;
    resource.records = std::move(records);
    resource.per_page = 1000;
    resource.start = batch_start;
    resource.wrap = [name](const nlohmann::json& page, std::size_t) {
        return page.empty() ? nlohmann::json::array() : nlohmann::json{{name, page}};
    };
    resource.instead = std::move(instead);
    // The shop path must end with "/": "/boutique/" gives the key "GET /boutique/api/customers".
    service_.set_paged("GET", shop_path_ + "api/" + name, std::move(resource));
}

void PrestashopFake::set_customers(nlohmann::json customers, std::map<std::size_t, ApiReply> instead) {
    set_resource("customers", std::move(customers), std::move(instead));
}

void PrestashopFake::set_addresses(nlohmann::json addresses, std::map<std::size_t, ApiReply> instead) {
    set_resource("addresses", std::move(addresses), std::move(instead));
}

}  // namespace plumet::fakes
