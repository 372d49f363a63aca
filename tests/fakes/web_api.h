// A loopback HTTPS fake of the messaging web API, with a throw-away authority of its own (or a plain HTTP one,
// which the program accepts on 127.0.0.1). Each request is recorded; its answer comes from a fixed reply of its
// method and path, else from a route of its method and path (a function of the request), else from the
// responder, else 200 "{}". A reply can carry any status, headers and body, wait before it answers, send
// malformed JSON, close the connection after the header block or in the middle of its body, or stall in the
// middle of its body. A token rule, when set, answers 401 to every request whose bearer token it refuses.
#pragma once

#include <chrono>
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

namespace plumet::fakes {

struct ApiReply {
    enum class Mode {
        Whole,        // status, headers and body
        CloseInBody,  // the header block announces the body, then the connection closes
        StallInBody,  // the first bytes of the body, then nothing for `delay`
        SlowBody,     // after `delay`, half of the body; after `delay` again, the rest
        CutInBody,    // half of the body, then the connection closes
    };
    using Headers = std::vector<std::pair<std::string, std::string>>;
    ApiReply(int status_code = 200, std::string body_text = "{}", Headers header_list = {},
             std::chrono::milliseconds wait = std::chrono::milliseconds(0), Mode how = Mode::Whole)
        : status(status_code), body(std::move(body_text)), headers(std::move(header_list)), delay(wait), mode(how) {}
    int status;
    std::string body;
    Headers headers;
    std::chrono::milliseconds delay;  // before the answer (not StallInBody) and inside the body
    Mode mode;
    // Run outside the fake's lock before the delay, while other requests are taken in: a test holds a reply
    // there until what it needs has happened.
    std::function<void()> hold;
};

// Writes the reply's status, headers and body in its mode (its delay before the answer is the caller's).
void write_api_reply(const ApiReply& reply, httplib::Response& res);

struct ApiRequest {
    std::string method;
    std::string path;
    std::string target;  // path and query exactly as the request line had them
    std::string query;  // as it arrived, still encoded; empty when none
    std::string body;
    std::string content_type;
    std::string token;  // after "Bearer "
    std::string user_agent;
};

class WebApiFake {
public:
    enum class Transport { Tls, Plain };
    // On a free port, or on `port`.
    explicit WebApiFake(Transport transport = Transport::Tls, int port = 0);
    WebApiFake(const WebApiFake&) = delete;
    WebApiFake& operator=(const WebApiFake&) = delete;

    // The https base address, without a trailing "/".
    std::string base() const { return server_->url(""); }
    std::string ca_pem() const { return ca_.ca_pem(); }

    void set_reply(const std::string& method, const std::string& path, ApiReply reply);
    // The answers of one method and path made from each request (after the fixed replies, before the responder).
    void set_route(const std::string& method, const std::string& path, std::function<ApiReply(const ApiRequest&)> route);
    void set_responder(std::function<ApiReply(const ApiRequest&)> responder);
    // Refused tokens get 401 {"Reason":"INVALID_TOKEN"}.
    void set_token_rule(std::function<bool(const std::string& token)> accepted);

    std::vector<ApiRequest> requests() const;
    // The most requests that were being answered at the same moment.
    int peak_concurrency() const;

private:
    void handle(const httplib::Request& req, httplib::Response& res);

    ThrowAwayCa ca_;
    std::unique_ptr<LoopbackServer> server_;
    mutable std::mutex lock_;
    std::map<std::string, ApiReply> replies_;
    std::map<std::string, std::function<ApiReply(const ApiRequest&)>> routes_;
    std::function<ApiReply(const ApiRequest&)> responder_;
    std::function<bool(const std::string&)> token_rule_;
    std::vector<ApiRequest> requests_;
    int in_flight_ = 0;
    int peak_ = 0;
};

}  // namespace plumet::fakes
