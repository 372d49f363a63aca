/*
 * Plays a ticketing API in two stages: check() judges the key and token of a request, and answer()
 * builds the reply. A client first posts its credentials to the token path, which check() lets
 * through, and receives a token issued by tokens_. It then sends that token in the query of its
 * event and participant requests, where check() looks it up in the same tokens_. Tests set the
 * data through the setters, which share lock_ with answer().
 */
#include "weezevent_fake.h"

namespace plumet::fakes {
namespace {

constexpr const char* kTokenPath = "/auth/access_token";

// Absent text and text std::stoul rejects both give nullopt, which answer() turns into a 400
// instead of an exception.
std::optional<std::size_t> number(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    try {
        return std::stoul(*text);
    } catch (...) {
        return std::nullopt;
    }
}

// The second argument also turns '+' into a blank: "+mot+de+passe+" gives " mot de passe ", the
// password with its outer blanks.
std::string form_value(const std::string& text) {
    std::string out;
    httplib::detail::decode_url(text, true).swap(out);
    return out;
}

}  // namespace

WeezeventFake::WeezeventFake(ServiceFake& service) : service_(service) {
    service_.set_guard([this](const ServiceRequest& request) { return check(request); });
    service_.set_responder([this](const ServiceRequest& request) { return answer(request); });
}

// Both installed functions hold this object's address, so they are taken off before its members
// go.
WeezeventFake::~WeezeventFake() {
    service_.set_guard(nullptr);
    service_.set_responder(nullptr);
}

void WeezeventFake::expire_tokens_after(std::optional<std::size_t> requests) { tokens_.expire_after(requests); }

// Once set, the reply is given to every token exchange, whatever credentials it carries.
void WeezeventFake::set_token_reply(ApiReply reply) {
    std::lock_guard lock(lock_);
    token_reply_ = std::move(reply);
}

std::vector<std::string> WeezeventFake::issued_tokens() const { return tokens_.issued(); }

void WeezeventFake::set_events(nlohmann::json current, nlohmann::json closed) {
    std::lock_guard lock(lock_);
    current_ = std::move(current);
    closed_ = std::move(closed);
}

void WeezeventFake::set_participants(const std::string& event_id, nlohmann::json participants, WeezeventPages pages) {
    std::lock_guard lock(lock_);
    // Replaces the event's earlier participants together with their page settings.
    participants_[event_id] = EventPages{std::move(participants), std::move(pages)};
}

std::optional<ApiReply> WeezeventFake::check(const ServiceRequest& request) {
    // No token exists yet at this point, and the key travels in the body, which answer() checks.
    if (request.path == kTokenPath) return std::nullopt;
    // Tested before the token: a wrong key gives 403 and the token is not looked up. An absent
    // parameter differs from the key too.
    if (request.param("api_key") != std::optional<std::string>(kApiKey))
        return ApiReply{403, R"({"error":{"code":"403","message":"Invalid api key"}})"};
    if (tokens_.accept(request.param("access_token").value_or(""))) return std::nullopt;
    return ApiReply{401, R"({"error":{"code":"401","message":"Invalid access token"}})"};
}

ApiReply WeezeventFake::answer(const ServiceRequest& request) {
    std::lock_guard lock(lock_);
    if (request.method == "POST" && request.path == kTokenPath) {
        if (token_reply_) return *token_reply_;
        // The body's fields in the order the client sends them.
        const std::string expected = "username=" + std::string(kUser) + "&password=" + kPassword +
                                     "&api_key=" + kApiKey;
        std::string decoded;
        // The bound includes the body's size, so that a trailing '&' yields one more empty field
        // and the body no longer matches.
        for (std::size_t start = 0; start <= request.body.size();) {
            std::size_t end = request.body.find('&', start);
            if (end == std::string::npos) end = request.body.size();
            const std::string pair = request.body.substr(start, end - start);
            const std::size_t eq = pair.find('=');
            if (!decoded.empty()) decoded.push_back('&');
            // Only the value is decoded; the field name is compared as sent.
            decoded += eq == std::string::npos ? pair : pair.substr(0, eq) + "=" + form_value(pair.substr(eq + 1));
            start = end + 1;
        }
        if (request.header("Content-Type") != "application/x-www-form-urlencoded" || decoded != expected)
            return ApiReply{400, R"({"error":"Bad credentials"})"};
        return ApiReply{200, nlohmann::json{{"accessToken", tokens_.issue()}}.dump()};
    }
    if (request.method == "GET" && request.path == "/events") {
        // A copy, so that closed events appended for one request do not stay in current_.
        nlohmann::json events = current_;
        if (request.param("include_closed") == std::optional<std::string>("true"))
            for (const auto& event : closed_) events.push_back(event);
        return ApiReply{200, nlohmann::json{{"events", events}}.dump()};
    }
    if (request.method == "GET" && request.path == "/participant/list") {
        const auto event = request.param("id_event[]");
        const auto it = event ? participants_.find(*event) : participants_.end();
        const auto page = number(request.param("page"));
        const auto per_page = number(request.param("max_per_page"));
        if (it == participants_.end() || !page || *page == 0 || !per_page || *per_page == 0)
            return ApiReply{400, R"({"error":"bad request"})"};
        // Pages are counted from 1 in the query and from 0 in the replacements.
        const std::size_t index = it->second.pages.ignore_page ? 0 : *page - 1;
        if (auto instead = it->second.pages.instead.find(index); instead != it->second.pages.instead.end())
            return instead->second;
        nlohmann::json list = nlohmann::json::array();
        const nlohmann::json& all = it->second.participants;
        // With 8 participants by 3, page 3 gives items 6 and 7, and page 4 an empty list with
        // status 200.
        for (std::size_t i = index * *per_page; i < all.size() && i < (index + 1) * *per_page; ++i)
            list.push_back(all[i]);
        return ApiReply{200, nlohmann::json{{"participants", list}}.dump()};
    }
    return ApiReply{404, R"({"error":"not found"})"};
}

}  // namespace plumet::fakes
