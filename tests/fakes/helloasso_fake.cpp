/*
 * Plays a token exchange and paged lists on a loopback service. token() issues from the same token
 * store that check() consults as the service's guard, so a request to any path but the token one
 * needs a token issued here and not yet expired. Organisations are one fixed reply, while forms
 * and registrations both go through set_list(), which hands the service the records and the rules
 * for paging them.
 */
#include "helloasso_fake.h"

namespace plumet::fakes {
namespace {

constexpr const char* kTokenPath = "/oauth2/token";

// Gives the place of the page's first record: pageIndex 3 with pageSize 100 gives 200. A missing,
// zero or non-numeric value gives nullopt; a zero page would otherwise wrap the unsigned
// subtraction.
std::optional<std::size_t> page_start(const ServiceRequest& request) {
    const auto index = request.param("pageIndex");
    const auto size = request.param("pageSize");
    if (!index || !size) return std::nullopt;
    try {
        const std::size_t page = std::stoul(*index);
        const std::size_t per_page = std::stoul(*size);
        if (page == 0 || per_page == 0) return std::nullopt;
        return (page - 1) * per_page;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

HelloAssoFake::HelloAssoFake(ServiceFake& service) : service_(service) {
    service_.set_guard([this](const ServiceRequest& request) { return check(request); });
    service_.set_responder([this](const ServiceRequest& request) {
        if (request.method == "POST" && request.path == kTokenPath) return token(request);
        return ApiReply{404, R"({"message":"not found"})"};
    });
}

// Both callbacks capture this object, so they are cleared before it goes; the service has to
// outlive it.
HelloAssoFake::~HelloAssoFake() {
    service_.set_guard(nullptr);
    service_.set_responder(nullptr);
}

void HelloAssoFake::expire_tokens_after(std::optional<std::size_t> requests) { tokens_.expire_after(requests); }

void HelloAssoFake::set_token_reply(ApiReply reply) {
    std::lock_guard lock(lock_);
    token_reply_ = std::move(reply);
}

std::vector<std::string> HelloAssoFake::issued_tokens() const { return tokens_.issued(); }

ApiReply HelloAssoFake::token(const ServiceRequest& request) {
    {
        // A set reply wins before the credentials are read, and no token is issued. The inner
        // block releases lock_ before the token store takes its own mutex.
        std::lock_guard lock(lock_);
        if (token_reply_) return *token_reply_;
    }
    // The body is compared as one string, so the order of the fields counts. Neither constant has
    // a character that form encoding would change.
    const std::string expected =
        std::string("grant_type=client_credentials&client_id=") + kClientId + "&client_secret=" + kSecret;
    if (request.header("Content-Type") != "application/x-www-form-urlencoded" || request.body != expected)
        return ApiReply{400, R"({"error":"unauthorized_client","error_description":"Invalid client credentials"})"};
    const std::string token = tokens_.issue();
    return ApiReply{200, nlohmann::json{{"access_token", token},
                                        {"token_type", "bearer"},
                                        {"expires_in", 1800},
                                        {"refresh_token", "refresh-" + token}}
                             .dump()};
}

std::optional<ApiReply> HelloAssoFake::check(const ServiceRequest& request) {
    if (request.path == kTokenPath) return std::nullopt;
    const std::string authorization = request.header("Authorization");
    // 7 is the length of "Bearer ". accept() runs only after the scheme matches, so a malformed
    // header uses up none of a token's requests.
    if (authorization.starts_with("Bearer ") && tokens_.accept(authorization.substr(7))) return std::nullopt;
    return ApiReply{401, R"({"message":"Authorization has been denied for this request."})"};
}

void HelloAssoFake::set_organizations(nlohmann::json organizations) {
    service_.set_reply("GET", "/v5/users/me/organizations", ApiReply{200, organizations.dump()});
}

void HelloAssoFake::set_list(const std::string& path, nlohmann::json records, HelloAssoPages pages) {
    PagedResource resource;
    // This size has to agree with the 100 used in the pagination member below.
    resource.per_page = 100;
    resource.records = std::move(records);
    resource.start = page_start;
    // Counted after the records have moved in, and copied into the closure, which captures nothing
    // of this object and so stays valid without it.
    const std::size_t total = resource.records.size();
    const bool pagination = pages.pagination;
    resource.wrap = [total, pagination](const nlohmann::json& page, std::size_t start) {
        nlohmann::json body{{"data", page}};
        // With 250 records, start 200 gives pageIndex 3 and totalPages (250 + 99) / 100 = 3; an
        // empty list gives 0 pages.
        if (pagination)
            body["pagination"] = {{"pageSize", 100},
                                  {"totalCount", total},
                                  {"pageIndex", start / 100 + 1},
                                  {"totalPages", (total + 99) / 100},
                                  {"continuationToken", "ct-" + std::to_string(start / 100 + 1)}};
        return body;
    };
    resource.instead = std::move(pages.instead);
    service_.set_paged("GET", path, std::move(resource));
}

void HelloAssoFake::set_forms(const std::string& org, nlohmann::json forms, HelloAssoPages pages) {
    set_list("/v5/organizations/" + org + "/forms", std::move(forms), std::move(pages));
}

void HelloAssoFake::set_registrations(const std::string& org, const std::string& form_type,
                                      const std::string& form_slug, nlohmann::json registrations, HelloAssoPages pages) {
    set_list("/v5/organizations/" + org + "/forms/" + form_type + "/" + form_slug + "/items",
             std::move(registrations), std::move(pages));
}

}  // namespace plumet::fakes
