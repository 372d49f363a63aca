// The Weezevent API played by a loopback service fake: the token exchange (one account accepted: API key, user
// name and password; every exchange issues a new token), the key and the token checked in the query of every
// other request (a token may be made to expire after some requests), the account's events (finished ones only
// when include_closed asks for them) and the paged participants of an event (page from 1, max_per_page). The
// participant list can ignore its page number, as a service may, and a page can be replaced by any reply.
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

// How an event's participants are served.
struct WeezeventPages {
    std::map<std::size_t, ApiReply> instead;  // by page, 0 first
    bool ignore_page = false;                 // every request gets the first page
};

class WeezeventFake {
public:
    explicit WeezeventFake(ServiceFake& service);
    ~WeezeventFake();
    WeezeventFake(const WeezeventFake&) = delete;
    WeezeventFake& operator=(const WeezeventFake&) = delete;

    static constexpr const char* kApiKey = "wz-key-51c";
    static constexpr const char* kUser = "billetterie@example.org";
    static constexpr const char* kPassword = " mot de passe ";  // blanks are part of it

    void expire_tokens_after(std::optional<std::size_t> requests);
    void set_token_reply(ApiReply reply);

    // The events as the API lists them; `closed` ones only with include_closed=true.
    void set_events(nlohmann::json current, nlohmann::json closed = nlohmann::json::array());
    void set_participants(const std::string& event_id, nlohmann::json participants, WeezeventPages pages = {});

    std::vector<std::string> issued_tokens() const;

private:
    std::optional<ApiReply> check(const ServiceRequest& request);
    ApiReply answer(const ServiceRequest& request);

    ServiceFake& service_;
    IssuedTokens tokens_{"wz-token"};
    mutable std::mutex lock_;
    std::optional<ApiReply> token_reply_;
    nlohmann::json current_ = nlohmann::json::array();
    nlohmann::json closed_ = nlohmann::json::array();
    struct EventPages {
        nlohmann::json participants;
        WeezeventPages pages;
    };
    std::map<std::string, EventPages> participants_;
};

}  // namespace plumet::fakes
