/*
 * Plays a paged company list on top of a ServiceFake it borrows: the guard judges the key and the
 * responder calls answer(). Tests load lists by flag with set_companies; answer() picks one and
 * cuts out the page asked for. lock_ guards the lists between the two.
 */
#include "axonaut_fake.h"

namespace plumet::fakes {

AxonautFake::AxonautFake(ServiceFake& service) : service_(service) {
    service_.set_guard([](const ServiceRequest& request) -> std::optional<ApiReply> {
        if (request.header("userApiKey") == kKey) return std::nullopt;
        return ApiReply{401, R"({"error":"Invalid API key"})"};
    });
    service_.set_responder([this](const ServiceRequest& request) { return answer(request); });
}

// The responder captures this, so it is removed before the members go; the service must outlive
// this object.
AxonautFake::~AxonautFake() {
    service_.set_guard(nullptr);
    service_.set_responder(nullptr);
}

void AxonautFake::set_companies(const std::string& flag, nlohmann::json companies, AxonautPages pages) {
    std::lock_guard lock(lock_);
    by_flag_[flag] = Served{std::move(companies), std::move(pages)};
}

ApiReply AxonautFake::answer(const ServiceRequest& request) {
    std::lock_guard lock(lock_);
    if (request.method != "GET" || request.path != "/api/v2/companies") return ApiReply{404, R"({"error":"not found"})"};
    const Served* served = nullptr;
    for (const auto& [flag, companies] : by_flag_)
        if (request.param(flag) == std::optional<std::string>("true")) served = &companies;
    std::size_t page = 0;
    try {
        // Text that is no number makes stoul throw; page stays 0 and gets the 400 below.
        page = std::stoul(request.param("page").value_or("0"));
    } catch (...) {
    }
    if (page == 0 || request.param("sort") != std::optional<std::string>("id")) return ApiReply{400, R"({"error":"bad query"})"};
    if (!served) return ApiReply{200, "[]"};
    const std::size_t index = served->pages.ignore_page ? 0 : page - 1;
    if (auto it = served->pages.instead.find(index); it != served->pages.instead.end()) return it->second;
    const std::size_t per_page = served->pages.per_page;
    nlohmann::json list = nlohmann::json::array();
    // With 5 companies, 2 a page, page 3 (index 2) holds only item 4, and page 4 is empty.
    for (std::size_t i = index * per_page; i < served->companies.size() && i < (index + 1) * per_page; ++i)
        list.push_back(served->companies[i]);
    return ApiReply{200, list.dump()};
}

}  // namespace plumet::fakes
