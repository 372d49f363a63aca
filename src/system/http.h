// Outgoing HTTP clients (libcurl), built fresh for each use from the proxy settings in force: the user agent,
// the caller's whole-request time-out, the proxy (direct, system environment, or one manual HTTP or SOCKS5
// proxy with its credentials) and TLS with the system's certificate store. Every client speaks http and
// https only, redirects included. Server addresses supplied by people are checked by check_server_url.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/settings.h"
#include "common/url.h"

namespace plumet {

// "Plumet/8.0.1 (linux; Desktop/8.0.1)": sent on every request.
std::string_view user_agent();

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    Headers headers;
    std::string body;
    bool keep_body = true;  // false: the answer's body is read and dropped
    // When set, the body of a final answer with a 2xx status is handed to it piece by piece as it arrives,
    // instead of being kept in HttpResponse::body (the bodies of other answers are kept as usual); false from
    // it ends the transfer, which then fails. Called on the sending thread.
    std::function<bool(std::string_view piece)> body_sink = nullptr;
    // Above 0: the client's time-out bounds the wait for the answer's header block only, and the body then
    // has this long of its own.
    std::chrono::milliseconds body_timeout{0};
    // false: a redirect is not followed; its answer (3xx with Location) comes back as the final one, for a
    // caller that applies its own redirect rules.
    bool follow_redirects = true;
    // With follow_redirects: only redirects that keep the scheme, the host and the port are followed (never
    // from https to http), at most kMaxSameOriginRedirects of them; any other comes back as the final answer.
    bool same_origin_redirects = false;
    // Above 0: a kept body longer than this many bytes ends the transfer, which fails with `too_large` set.
    std::size_t max_body_bytes = 0;
};

inline constexpr int kMaxSameOriginRedirects = 5;

// Whether a redirect from `from` to `to` stays where the request was sent: http or https, never from https to
// another scheme, the same host and the same port (default ports included).
bool same_origin_redirect(const Url& from, const Url& to);
// A redirect answer (3xx with a Location to follow; 304 is none).
bool is_redirect_status(long status);
// The request made fit to follow a redirect of this status: the answer of a 303, and of a 301 or 302 to a
// POST, is fetched with GET and no body (what browsers do).
void adapt_to_redirect(HttpRequest& request, long status);

struct HttpResponse {
    long status = 0;
    Headers headers;  // of the final answer, names as the server wrote them
    std::string body;
    // When the final answer's header block had arrived.
    std::chrono::steady_clock::time_point headers_at{};
    std::optional<std::string> header(std::string_view name) const;  // case-insensitive
};

struct HttpError {
    enum class Kind {
        Timeout,  // the whole-request time-out ran out
        Connect,  // no connection could be made (name resolution, refusal, proxy, TLS handshake)
        Request,  // anything else: a malformed address, an unsupported scheme, a broken exchange
    };
    Kind kind = Kind::Request;
    std::vector<std::string> chain;  // the error's text, then its causes in turn
    // The status of the final answer when its header block had arrived before the failure (the body was
    // being read), 0 when no answer had come.
    long answered_status = 0;
    // The request never left: its address did not parse or names a scheme the client does not speak.
    bool not_sent = false;
    // The answer's body passed the request's max_body_bytes.
    bool too_large = false;
    // The chain joined with " : ".
    std::string detail() const;
    bool is_timeout() const { return kind == Kind::Timeout; }
    bool is_connect() const { return kind == Kind::Connect; }
};

// A proxy formed from the settings: its address (no credentials in it) and, when asked for, the credentials.
struct ProxyConfig {
    Url url;
    std::optional<std::pair<std::string, std::string>> credentials;  // user name, password
};

class HttpClient {
public:
    // Safe to call from several threads at once.
    std::expected<HttpResponse, HttpError> send(const HttpRequest& request) const;

    struct Config;
    explicit HttpClient(std::shared_ptr<Config> config);

private:
    std::expected<HttpResponse, HttpError> send_once(const HttpRequest& request) const;
    std::shared_ptr<Config> config_;
};

class HttpClientBuilder {
public:
    HttpClientBuilder& user_agent(std::string agent);
    HttpClientBuilder& timeout(std::chrono::milliseconds whole_request);
    // No proxy at all, whatever the environment says.
    HttpClientBuilder& no_proxy();
    // This proxy for every destination; the environment is not read.
    HttpClientBuilder& proxy(ProxyConfig proxy);
    // The proxy environment variables (the default).
    HttpClientBuilder& system_proxy();
    // Makes build() fail with this text: a proxy was asked for that cannot be formed.
    HttpClientBuilder& proxy_error(std::string error);
    // Trusts this PEM certificate authority too, beside the system's store.
    HttpClientBuilder& add_root_certificate(std::string pem);

    // The error is a translated sentence.
    std::expected<HttpClient, std::string> build() const;

private:
    enum class ProxyMode { System, Direct, Manual };
    std::string agent_;
    std::chrono::milliseconds timeout_{0};
    ProxyMode mode_ = ProxyMode::System;
    std::optional<ProxyConfig> proxy_;
    std::optional<std::string> proxy_error_;
    std::vector<std::string> roots_;
};

// "http" or "socks5h" (kind exactly "socks5"), "://", host, ":", port: only in mode "manual", and only when
// that text parses as a URL.
std::optional<Url> make_proxy_url(const Proxy& proxy);

// Trims the address and parses it; accepts https, and http on localhost, 127.0.0.1 and [::1] only. `what`
// names the address in the messages, in French ("de l'API", "du serveur de connexion").
std::expected<Url, std::string> check_server_url(std::string_view address, std::string_view what);

}  // namespace plumet
