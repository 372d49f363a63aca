// A loopback HTTPS fake of an outside service (a shop, a ticketing or a CRM web API) for the connector tests,
// with a throw-away authority of its own. Every request is recorded with all its headers. An answer comes, in
// this order, from the guard (a check of every request: a missing key refused), from the replies queued for
// its method and path (one each, in order), from the fixed reply of its method and path, from a paged
// resource, else from the responder, else 404. A paged resource serves a JSON array of records page by page
// from the request's own paging parameter; any page can be replaced by another reply (a failure midway, a
// slow page, a connection cut in the body). The same server answers as https://127.0.0.1:PORT and as
// https://localhost:PORT, two hosts on one port, for the redirect rules.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "loopback_server.h"
#include "tls_ca.h"
#include "web_api.h"

namespace plumet::fakes {

struct ServiceRequest {
    std::string method;
    std::string path;
    std::string target;  // path and query as the request line had them
    std::string query;   // still encoded; empty when none
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::multimap<std::string, std::string> params;  // the query's pairs, decoded
    // The first value of a header (names compared without case), "" when missing.
    std::string header(const std::string& name) const;
    // The first value of a query parameter, none when missing.
    std::optional<std::string> param(const std::string& name) const;
};

struct PagedResource {
    nlohmann::json records = nlohmann::json::array();
    std::size_t per_page = 100;
    // The index of the first record a request asks for, read from its query (offset, page number...); none
    // answers 400.
    std::function<std::optional<std::size_t>(const ServiceRequest&)> start;
    // The body of a page from its records; by default the array itself.
    std::function<nlohmann::json(const nlohmann::json& page, std::size_t start)> wrap;
    // Replies that stand in for a page, by page number (start / per_page, 0 first).
    std::map<std::size_t, ApiReply> instead;
};

class ServiceFake {
public:
    ServiceFake();
    ServiceFake(const ServiceFake&) = delete;
    ServiceFake& operator=(const ServiceFake&) = delete;

    // "https://127.0.0.1:PORT/" (with a final "/"), or the same port on another host name.
    std::string base() const;
    std::string base_on(const std::string& host) const;
    int port() const { return server_->port(); }
    std::string ca_pem() const { return ca_.ca_pem(); }

    void set_guard(std::function<std::optional<ApiReply>(const ServiceRequest&)> guard);
    void queue_reply(const std::string& method, const std::string& path, ApiReply reply);
    void set_reply(const std::string& method, const std::string& path, ApiReply reply);
    void set_paged(const std::string& method, const std::string& path, PagedResource resource);
    void set_responder(std::function<ApiReply(const ServiceRequest&)> responder);

    std::vector<ServiceRequest> requests() const;
    // The requests of one path, in order.
    std::vector<ServiceRequest> requests_to(const std::string& path) const;

private:
    void handle(const httplib::Request& req, httplib::Response& res);
    ApiReply page_reply(const PagedResource& resource, const ServiceRequest& seen) const;

    ThrowAwayCa ca_;
    std::unique_ptr<LoopbackServer> server_;
    mutable std::mutex lock_;
    std::function<std::optional<ApiReply>(const ServiceRequest&)> guard_;
    std::map<std::string, std::deque<ApiReply>> queued_;
    std::map<std::string, ApiReply> replies_;
    std::map<std::string, PagedResource> paged_;
    std::function<ApiReply(const ServiceRequest&)> responder_;
    std::vector<ServiceRequest> requests_;
};

}  // namespace plumet::fakes
