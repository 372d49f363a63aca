/*
 * Answers HTTPS requests on a loopback port from rules set by the test, and records them for it to
 * read. The handler copies a request into a ServiceRequest, then records it and chooses the reply
 * under one mutex, which the setters and requests() take too, so rules can change while the server
 * runs. Rules are found by method and path, without the query. The guard, the responder and a
 * resource's functions run with that mutex held, so they must not call a method that locks it.
 */
#include "service_fake.h"

#include <algorithm>
#include <cctype>
#include <thread>

namespace plumet::fakes {
namespace {

bool same_name(const std::string& a, const std::string& b) {
    // The sizes are compared first because std::equal reads b for as long as a lasts. The casts
    // are needed since tolower is undefined for negative values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

std::string ServiceRequest::header(const std::string& name) const {
    for (const auto& [k, v] : headers)
        if (same_name(k, name)) return v;
    return {};
}

std::optional<std::string> ServiceRequest::param(const std::string& name) const {
    auto it = params.find(name);
    if (it == params.end()) return std::nullopt;
    return it->second;
}

// The handler keeps this, so the object must stay in place. Routes are set before the server
// starts, and the pattern takes every path, leaving the choice of reply to handle.
ServiceFake::ServiceFake() : server_(std::make_unique<LoopbackServer>(ca_)) {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
    const std::string any = R"(/.*)";
    server_->server().Get(any, handler);
    server_->server().Post(any, handler);
    server_->server().Put(any, handler);
    server_->server().Delete(any, handler);
    server_->start(0);
}

std::string ServiceFake::base() const { return base_on("127.0.0.1"); }

std::string ServiceFake::base_on(const std::string& host) const {
    return "https://" + host + ":" + std::to_string(server_->port()) + "/";
}

void ServiceFake::set_guard(std::function<std::optional<ApiReply>(const ServiceRequest&)> guard) {
    std::lock_guard lock(lock_);
    // handle calls the guard under the same mutex, so once this returns no call of the old guard
    // is still running. An empty function removes the check.
    guard_ = std::move(guard);
}

void ServiceFake::queue_reply(const std::string& method, const std::string& path, ApiReply reply) {
    std::lock_guard lock(lock_);
    // Repeated calls add up and are served in order, whereas set_reply replaces the earlier reply.
    queued_[method + " " + path].push_back(std::move(reply));
}

void ServiceFake::set_reply(const std::string& method, const std::string& path, ApiReply reply) {
    std::lock_guard lock(lock_);
    replies_[method + " " + path] = std::move(reply);
}

void ServiceFake::set_paged(const std::string& method, const std::string& path, PagedResource resource) {
    std::lock_guard lock(lock_);
    paged_[method + " " + path] = std::move(resource);
}

void ServiceFake::set_responder(std::function<ApiReply(const ServiceRequest&)> responder) {
    std::lock_guard lock(lock_);
    responder_ = std::move(responder);
}

std::vector<ServiceRequest> ServiceFake::requests() const {
    std::lock_guard lock(lock_);
    return requests_;
}

std::vector<ServiceRequest> ServiceFake::requests_to(const std::string& path) const {
    std::vector<ServiceRequest> out;
    // requests() returns a copy made under the mutex, so its elements can be moved from and the
    // loop needs no lock.
    for (auto& r : requests())
        if (r.path == path) out.push_back(std::move(r));
    return out;
}

ApiReply ServiceFake::page_reply(const PagedResource& resource, const ServiceRequest& seen) const {
    // A resource without a start function serves its first page to every request.
    const std::optional<std::size_t> start = resource.start ? resource.start(seen) : std::optional<std::size_t>(0);
    if (!start) return ApiReply{400, R"({"error":"bad paging"})"};
    // A size of 0 would divide by zero in the next step.
    const std::size_t per_page = std::max<std::size_t>(1, resource.per_page);
    // With 1000 a page, a start of 2000 looks up reply 2, and so does 2500. The lookup comes
    // before the records, so a page past the end can be replaced too.
    if (auto it = resource.instead.find(*start / per_page); it != resource.instead.end()) return it->second;
    nlohmann::json page = nlohmann::json::array();
    // With 2500 records and 1000 a page, a start of 2000 gives the last 500, and 3000 gives an
    // empty page that is still answered with 200.
    for (std::size_t i = *start; i < resource.records.size() && i < *start + per_page; ++i)
        page.push_back(resource.records[i]);
    const nlohmann::json body = resource.wrap ? resource.wrap(page, *start) : page;
    return ApiReply{200, body.dump()};
}

void ServiceFake::handle(const httplib::Request& req, httplib::Response& res) {
    ServiceRequest seen;
    seen.method = req.method;
    seen.path = req.path;
    seen.target = req.target;
    if (const std::size_t q = req.target.find('?'); q != std::string::npos) seen.query = req.target.substr(q + 1);
    seen.body = req.body;
    for (const auto& [k, v] : req.headers) seen.headers.emplace_back(k, v);
    for (const auto& [k, v] : req.params) seen.params.emplace(k, v);

    ApiReply reply{404, R"({"error":"not found"})"};
    {
        std::lock_guard lock(lock_);
        // Recorded before the guard runs, so refused requests are listed as well.
        requests_.push_back(seen);
        const std::string key = seen.method + " " + seen.path;
        std::optional<ApiReply> refused = guard_ ? guard_(seen) : std::nullopt;
        if (refused) {
            reply = std::move(*refused);
        } else if (auto q = queued_.find(key); q != queued_.end() && !q->second.empty()) {
            // Each queued reply serves once. When the queue is empty the request falls through to
            // the fixed reply, so one failure followed by success can be played.
            reply = std::move(q->second.front());
            q->second.pop_front();
        } else if (auto it = replies_.find(key); it != replies_.end()) {
            reply = it->second;
        } else if (auto p = paged_.find(key); p != paged_.end()) {
            reply = page_reply(p->second, seen);
        } else if (responder_) {
            reply = responder_(seen);
        }
    }
    // The wait is outside the mutex, so a slow reply does not hold up other requests. In
    // StallInBody mode the reply goes to write_api_reply without waiting here.
    if (reply.mode != ApiReply::Mode::StallInBody) std::this_thread::sleep_for(reply.delay);
    write_api_reply(reply, res);
}

}  // namespace plumet::fakes
