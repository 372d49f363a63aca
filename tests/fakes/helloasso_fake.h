// The HelloAsso API played by a loopback service fake: the client-credentials token exchange (one client
// accepted; every exchange issues a new token), the bearer token checked on every other request (a token may
// be made to expire after some requests), the client's organisations, and the paged lists of an organisation's
// forms and of a form's registrations (pageIndex from 1 and pageSize, "pagination.totalPages"). A page can be
// replaced by any reply, for a failure midway.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "issued_tokens.h"
#include "service_fake.h"

namespace plumet::fakes {

// How a list is served: pages replaced by other replies; without pagination, pages carry no "pagination"
// member (the client then reads the first one only).
struct HelloAssoPages {
    std::map<std::size_t, ApiReply> instead;  // by page, 0 first
    bool pagination = true;
};

class HelloAssoFake {
public:
    // Plays the API on `service` for as long as this object lives.
    explicit HelloAssoFake(ServiceFake& service);
    ~HelloAssoFake();
    HelloAssoFake(const HelloAssoFake&) = delete;
    HelloAssoFake& operator=(const HelloAssoFake&) = delete;

    static constexpr const char* kClientId = "client-7f3a";
    static constexpr const char* kSecret = "s3cr3t-Hx9";

    // Tokens issued from now on are refused after `requests` authorised requests (none: they never expire).
    void expire_tokens_after(std::optional<std::size_t> requests);
    // Answers every token request with this reply instead.
    void set_token_reply(ApiReply reply);

    void set_organizations(nlohmann::json organizations);
    void set_forms(const std::string& org, nlohmann::json forms, HelloAssoPages pages = {});
    void set_registrations(const std::string& org, const std::string& form_type, const std::string& form_slug,
                           nlohmann::json registrations, HelloAssoPages pages = {});

    std::vector<std::string> issued_tokens() const;

private:
    std::optional<ApiReply> check(const ServiceRequest& request);
    ApiReply token(const ServiceRequest& request);
    void set_list(const std::string& path, nlohmann::json records, HelloAssoPages pages);

    ServiceFake& service_;
    IssuedTokens tokens_{"ha-token"};
    mutable std::mutex lock_;
    std::optional<ApiReply> token_reply_;
};

}  // namespace plumet::fakes
