/*
 * Serves a list of customers page by page to requests that carry the right key pair. check()
 * accepts or refuses the credentials and answer() validates the route and paging before it cuts
 * out a page. Both read the customers or site settings under lock_, and set_customers() replaces
 * the two together, so a request sees a matching pair.
 */
#include "woocommerce_fake.h"

namespace plumet::fakes {

WooCommerceFake::WooCommerceFake(ServiceFake& service, std::string site_path)
    : service_(service), site_path_(std::move(site_path)) {
    service_.set_guard([this](const ServiceRequest& request) { return check(request); });
    service_.set_responder([this](const ServiceRequest& request) { return answer(request); });
}

// The installed functions hold this object's address and must not outlive it.
WooCommerceFake::~WooCommerceFake() {
    service_.set_guard(nullptr);
    service_.set_responder(nullptr);
}

// The path's leading slash is dropped before joining, so the path may not be empty.
std::string WooCommerceFake::site() const { return service_.base() + site_path_.substr(1); }

void WooCommerceFake::set_customers(nlohmann::json customers, WooCommerceSite site) {
    std::lock_guard lock(lock_);
    customers_ = std::move(customers);
    site_ = std::move(site);
}

std::optional<ApiReply> WooCommerceFake::check(const ServiceRequest& request) const {
    std::lock_guard lock(lock_);
    const std::string basic = httplib::make_basic_authentication_header(kKey, kSecret, false).second;
    // A refused header does not end the check: the same keys in the query still open the API.
    if (!site_.basic_refused && request.header("Authorization") == basic) return std::nullopt;
    if (request.param("consumer_key") == std::optional<std::string>(kKey) &&
        request.param("consumer_secret") == std::optional<std::string>(kSecret))
        return std::nullopt;
    return ApiReply{401, R"({"code":"woocommerce_rest_cannot_view","message":"Sorry, you cannot list resources."})"};
}

ApiReply WooCommerceFake::answer(const ServiceRequest& request) const {
    std::lock_guard lock(lock_);
    if (request.method != "GET" || request.path != site_path_ + "wp-json/wc/v3/customers")
        return ApiReply{404, R"({"code":"rest_no_route"})"};
    std::size_t page = 0;
    std::size_t per_page = 0;
    try {
        // A missing or unreadable number leaves its variable at 0, which the check below answers
        // with 400.
        page = std::stoul(request.param("page").value_or("0"));
        per_page = std::stoul(request.param("per_page").value_or("0"));
    } catch (...) {
    }
    if (page == 0 || per_page == 0 || request.param("role") != std::optional<std::string>("all"))
        return ApiReply{400, R"({"code":"rest_invalid_param"})"};
    const std::size_t index = site_.ignore_page ? 0 : page - 1;
    if (auto it = site_.instead.find(index); it != site_.instead.end()) return it->second;
    nlohmann::json list = nlohmann::json::array();
    for (std::size_t i = index * per_page; i < customers_.size() && i < (index + 1) * per_page; ++i)
        list.push_back(customers_[i]);
    ApiReply reply{200, list.dump()};
    // A given total wins even when announce_total is off. The computed one rounds up: 5 customers
    // by 2 make (5 + 1) / 2 = 3 pages, and no customers make 0.
    if (site_.total) reply.headers.emplace_back("X-WP-TotalPages", *site_.total);
    else if (site_.announce_total)
        reply.headers.emplace_back("X-WP-TotalPages", std::to_string((customers_.size() + per_page - 1) / per_page));
    return reply;
}

}  // namespace plumet::fakes
