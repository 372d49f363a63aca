// The Axonaut API played by a loopback service fake: the key checked in the "userApiKey" header of every
// request, and the companies of each kind (is_customer, is_prospect, is_supplier) served per_page a page from
// "page" (from 1), sorted by id. The list can ignore its page number, and a page can be replaced by any reply.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <map>
#include <mutex>
#include <string>

#include "service_fake.h"

namespace plumet::fakes {

struct AxonautPages {
    std::size_t per_page = 2;
    bool ignore_page = false;                 // every request gets the first page
    std::map<std::size_t, ApiReply> instead{};  // by page, 0 first
};

class AxonautFake {
public:
    explicit AxonautFake(ServiceFake& service);
    ~AxonautFake();
    AxonautFake(const AxonautFake&) = delete;
    AxonautFake& operator=(const AxonautFake&) = delete;

    static constexpr const char* kKey = "axo-3b8e51d0c2";

    // The companies that the query flag `flag` ("is_customer", ...) answers.
    void set_companies(const std::string& flag, nlohmann::json companies, AxonautPages pages = {});

private:
    ApiReply answer(const ServiceRequest& request);

    ServiceFake& service_;
    std::mutex lock_;
    struct Served {
        nlohmann::json companies;
        AxonautPages pages;
    };
    std::map<std::string, Served> by_flag_;
};

}  // namespace plumet::fakes
