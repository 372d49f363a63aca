/*
 * Answers every GET, POST and DELETE on a loopback server with replies that a test sets
 * beforehand. Each request is recorded and its reply chosen under one lock; the hold, the delay
 * and the writing happen outside it, so slow replies can overlap. The body modes are carried out
 * by content providers, which the HTTP library calls after the handler has returned.
 */
#include "web_api.h"

#include <thread>

namespace plumet::fakes {

WebApiFake::WebApiFake(Transport transport, int port)
    : server_(transport == Transport::Tls ? std::make_unique<LoopbackServer>(ca_) : std::make_unique<LoopbackServer>()) {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
    const std::string any = R"(/.*)";
    server_->server().Get(any, handler);
    server_->server().Post(any, handler);
    server_->server().Delete(any, handler);
    // Started last, so the first request already finds its handlers.
    server_->start(port);
}

void WebApiFake::set_reply(const std::string& method, const std::string& path, ApiReply reply) {
    std::lock_guard guard(lock_);
    // The key has no query: "GET /status" answers that path with whatever parameters. Setting it
    // again replaces the reply, which is reused until then.
    replies_[method + " " + path] = std::move(reply);
}

void WebApiFake::set_route(const std::string& method, const std::string& path,
                           std::function<ApiReply(const ApiRequest&)> route) {
    std::lock_guard guard(lock_);
    routes_[method + " " + path] = std::move(route);
}

void WebApiFake::set_responder(std::function<ApiReply(const ApiRequest&)> responder) {
    std::lock_guard guard(lock_);
    responder_ = std::move(responder);
}

void WebApiFake::set_token_rule(std::function<bool(const std::string&)> accepted) {
    std::lock_guard guard(lock_);
    token_rule_ = std::move(accepted);
}

std::vector<ApiRequest> WebApiFake::requests() const {
    std::lock_guard guard(lock_);
    // Returns a copy, so a test can go through it while further requests come in.
    return requests_;
}

int WebApiFake::peak_concurrency() const {
    std::lock_guard guard(lock_);
    return peak_;
}

void WebApiFake::handle(const httplib::Request& req, httplib::Response& res) {
    ApiRequest seen{req.method, req.path, req.target, "", req.body, req.get_header_value("Content-Type"), "",
                    req.get_header_value("User-Agent")};
    // The path carries no query, so it is cut from the target: "/status?start=1" gives "start=1".
    if (const std::size_t q = req.target.find('?'); q != std::string::npos) seen.query = req.target.substr(q + 1);
    const std::string auth = req.get_header_value("Authorization");
    // Another scheme or a missing header leaves the token empty, and the token rule is asked about
    // that too.
    if (auth.starts_with("Bearer ")) seen.token = auth.substr(7);

    ApiReply reply;
    {
        // The token rule, routes and responder run under this lock, one at a time. They must not
        // call this object's setters or getters, which take the same non-recursive mutex.
        std::lock_guard guard(lock_);
        requests_.push_back(seen);
        // Counted before the reply is chosen, so refused requests count too. Two requests held
        // together bring the count to 2, and the peak stays 2 after both finish.
        peak_ = std::max(peak_, ++in_flight_);
        if (token_rule_ && !token_rule_(seen.token)) {
            reply = ApiReply{401, R"({"Reason":"INVALID_TOKEN","Message":"token refused"})"};
        } else if (auto it = replies_.find(seen.method + " " + seen.path); it != replies_.end()) {
            reply = it->second;
        } else if (auto route = routes_.find(seen.method + " " + seen.path); route != routes_.end()) {
            reply = route->second(seen);
        } else if (responder_) {
            reply = responder_(seen);
        }
    }
    if (reply.hold) reply.hold();
    // StallInBody spends its delay inside the body only; SlowBody waits here and again between its
    // halves.
    if (reply.mode != ApiReply::Mode::StallInBody) std::this_thread::sleep_for(reply.delay);
    {
        // The count drops before the body is sent, so time spent in a slow or stalled body does
        // not add to the peak.
        std::lock_guard guard(lock_);
        --in_flight_;
    }
    write_api_reply(reply, res);
}

void write_api_reply(const ApiReply& reply, httplib::Response& res) {
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
    switch (reply.mode) {
        case ApiReply::Mode::Whole:
            res.set_content(reply.body, "application/json");
            break;
        case ApiReply::Mode::CloseInBody:
            // Announces 100 bytes more than the body has and sends none, so the client sees an
            // incomplete answer even when the body is empty.
            res.set_content_provider(reply.body.size() + 100, "application/json",
                                     [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
            break;
        case ApiReply::Mode::CutInBody: {
            // Copied into the provider, because the reply is gone by the time the library calls
            // it.
            const std::string body = reply.body;
            res.set_content_provider(body.size(), "application/json",
                                     [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         // With a 10-byte body, the first call sends 5 bytes; the
                                         // next comes with offset 5 and returns false, which ends
                                         // the connection.
                                         if (offset == 0) sink.write(body.data(), body.size() / 2);
                                         return offset == 0;
                                     });
            break;
        }
        case ApiReply::Mode::SlowBody: {
            const auto delay = reply.delay;
            const std::string body = reply.body;
            res.set_content_provider(body.size(), "application/json",
                                     [delay, body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         const std::size_t half = body.size() / 2;
                                         // The sleep is inside the first call, after its write, so
                                         // the second half goes out only once the delay is over.
                                         // The full announced length does arrive.
                                         if (offset == 0) {
                                             sink.write(body.data(), half);
                                             std::this_thread::sleep_for(delay);
                                         } else {
                                             sink.write(body.data() + offset, body.size() - offset);
                                         }
                                         return true;
                                     });
            break;
        }
        case ApiReply::Mode::StallInBody: {
            const auto delay = reply.delay;
            const std::string body = reply.body;
            res.set_content_provider(body.size() + 100, "application/json",
                                     [delay, body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         // The whole body is sent, but 100 announced bytes are
                                         // still due: for "{}" the client has 2 of 102 and waits
                                         // until the delay ends and the connection closes.
                                         if (offset == 0) sink.write(body.data(), body.size());
                                         std::this_thread::sleep_for(delay);
                                         return false;
                                     });
            break;
        }
    }
}

}  // namespace plumet::fakes
