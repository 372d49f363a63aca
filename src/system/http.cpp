/*
 * Sends HTTP requests through libcurl and gives back either the answer or an error that tells how
 * far the exchange got. A builder gathers the settings and makes a client, whose shared Config
 * holds them with a pool of transfer handles. Sending is one transfer, or a chain of them when
 * redirects must stay on the same origin. Each transfer takes a handle, sets its options, runs it
 * and gives it back. Meanwhile curl's callbacks fill a Transfer on the stack, whose flags then
 * refine the error.
 */
#include "system/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "i18n/i18n.h"
#include "common/text.h"
#include "common/version.h"

namespace plumet {

namespace {

// build() calls this before it creates a handle; threads that arrive together wait until the one
// initialization is done.
void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The first of the two variables that is set and not empty.
std::optional<std::string> env_value(const char* upper, const char* lower) {
    for (const char* name : {upper, lower}) {
        const char* v = std::getenv(name);
        if (v != nullptr && *v != '\0') return std::string(v);
    }
    return std::nullopt;
}

// The proxy that the environment gives for a destination scheme, or "" for none.
std::string environment_proxy_for(std::string_view scheme) {
    // The variable of the scheme wins over ALL_PROXY, which also serves when the first is set but
    // empty.
    std::optional<std::string> p;
    if (scheme == "http") p = env_value("HTTP_PROXY", "http_proxy");
    if (scheme == "https") p = env_value("HTTPS_PROXY", "https_proxy");
    if (!p) p = env_value("ALL_PROXY", "all_proxy");
    return p.value_or("");
}

// Failures of name lookup, proxy and TLS setup count as connection failures, so that callers can
// tell them from an exchange that broke later.
bool is_connect_failure(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_PROXY:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
            return true;
        default:
            return false;
    }
}

// Builds the chain from the general to the precise. The "dns lookup" entries are searched for by
// failure_message in diagnose.cpp, so their wording must not change alone.
HttpError curl_error(CURLcode code, const char* errbuf) {
    HttpError e;
    e.kind = code == CURLE_OPERATION_TIMEDOUT ? HttpError::Kind::Timeout
             : is_connect_failure(code)       ? HttpError::Kind::Connect
                                              : HttpError::Kind::Request;
    // These two codes mean that curl refused the address itself. send_once takes the flag back if
    // an answer had already begun.
    e.not_sent = code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL;
    e.chain.emplace_back("error sending request");
    if (code == CURLE_COULDNT_RESOLVE_HOST) e.chain.emplace_back("dns lookup failed");
    if (code == CURLE_COULDNT_RESOLVE_PROXY) e.chain.emplace_back("dns lookup of the proxy failed");
    const std::string plain = curl_easy_strerror(code);
    e.chain.push_back(plain);
    // The buffer is added only when it says more than the standard text of the code.
    if (errbuf != nullptr && *errbuf != '\0' && plain != errbuf) e.chain.emplace_back(errbuf);
    return e;
}

// What the callbacks of one transfer share. It lives on the stack of send_once, and curl calls
// back on that same thread, so it needs no lock.
struct Transfer {
    HttpResponse response;
    bool keep_body = true;
    const std::function<bool(std::string_view)>* sink = nullptr;  // for the body of a final 2xx answer
    bool final_headers = false;  // the header block of an answer that is not interim nor followed is complete
    std::chrono::steady_clock::time_point started{};
    std::chrono::milliseconds answer_limit{0};
    std::chrono::milliseconds body_limit{0};
    bool timed_out = false;  // the progress check ended the transfer
    bool answered = false;   // an answer began, even one that was followed
    bool follow = true;      // redirects are followed
    std::size_t max_body = 0;  // above 0: the most body bytes kept
    bool too_large = false;    // the body passed max_body
};

// Ends the transfer when the answer is late, or when its body is.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    const auto now = std::chrono::steady_clock::now();
    // With an answer limit of 10 s and a body limit of 60 s, headers that arrive at 8 s leave the
    // body until 68 s. Without headers the transfer ends just after 10 s, counted from the start
    // and not from the last redirect.
    const bool late = t->final_headers ? now - t->response.headers_at > t->body_limit : now - t->started > t->answer_limit;
    if (!late) return 0;
    t->timed_out = true;
    return 1;
}

// A 3xx without a Location header is a final answer, as there is nowhere to go.
bool is_followed_or_interim(const HttpResponse& r, bool follow) {
    if (r.status >= 100 && r.status < 200) return true;
    return follow && r.status >= 300 && r.status < 400 && r.header("Location").has_value();
}

// curl hands over one whole header line per call. Returning anything but n would abort the
// transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        // A new answer begins (after an interim one or a redirect): only the last one is kept.
        t->response.headers.clear();
        // Until the new header block is complete, the answer limit applies again and the sink gets
        // nothing.
        t->final_headers = false;
        t->answered = true;
        // "HTTP/1.1 404 Not Found" has its first space at 8, so the three characters from 9 give
        // 404. A line without a space gives 0.
        const std::size_t sp = line.find(' ');
        t->response.status = sp == std::string_view::npos ? 0 : std::atol(std::string(line.substr(sp + 1, 3)).c_str());
    } else if (line.empty()) {
        // The empty line closes the block. Only now are all headers known, and the test below
        // needs Location.
        t->response.headers_at = std::chrono::steady_clock::now();
        t->final_headers = !is_followed_or_interim(t->response, t->follow);
    } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        t->response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return n;
}

// A return value below n makes curl stop with CURLE_WRITE_ERROR; both a refusing sink and an
// oversized body use this.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    // The body of an error answer bypasses the sink and is kept in the response if keep_body is
    // set. max_body does not limit what the sink receives.
    if (t->sink && t->final_headers && t->response.status >= 200 && t->response.status <= 299)
        return (*t->sink)(std::string_view(data, n)) ? n : 0;
    if (!t->keep_body) return n;
    // A piece that would pass the limit is refused whole: with a limit of 100 and 90 bytes held,
    // 20 more end the transfer and the 90 stay.
    if (t->max_body > 0 && t->response.body.size() + n > t->max_body) {
        t->too_large = true;
        return 0;
    }
    t->response.body.append(data, n);
    return n;
}

struct SlistFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

std::string_view user_agent() {
    // Built once and kept for the whole process, so the returned view stays valid.
    static const std::string agent = std::string(kProductName) + "/" + kVersion + " (" + kSystemName +
                                     "; Desktop/" + kVersion + ")";
    return agent;
}

// With a repeated header the first one wins. The result is a copy and may outlive the response.
std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (ascii_equal_ignoring_case(k, name)) return v;
    return std::nullopt;
}

// A timeout reads "error sending request : operation timed out"; an empty chain gives an empty
// text.
std::string HttpError::detail() const {
    std::string out;
    for (const auto& part : chain) {
        if (!out.empty()) out += " : ";
        out += part;
    }
    return out;
}

// ---------------------------------------------------------------------------------------------------------
// The client

struct HttpClient::Config {
    enum class ProxyMode { System, Direct, Manual };
    std::string agent;
    std::chrono::milliseconds timeout{0};
    ProxyMode mode = ProxyMode::System;
    // Must hold a value in Manual mode, as send_once reads it without a check. The builder's
    // proxy() sets both together.
    std::optional<ProxyConfig> proxy;
    std::string roots;  // PEM, trusted beside the system's store

    // Idle transfer handles: each keeps its connections, so that one client's exchanges can reuse them.
    std::mutex pool_lock;
    std::vector<CURL*> idle;

    ~Config() {
        for (CURL* h : idle) curl_easy_cleanup(h);
    }

    // The reset clears the options of the previous request but keeps open connections, the DNS
    // cache and TLS sessions. When no handle is idle a new one is made, so parallel sends never
    // wait for each other's transfer. Null means that curl could not create one.
    CURL* take() {
        {
            std::lock_guard guard(pool_lock);
            if (!idle.empty()) {
                CURL* h = idle.back();
                idle.pop_back();
                curl_easy_reset(h);
                return h;
            }
        }
        return curl_easy_init();
    }

    // The caller must not touch the handle afterwards: another thread may take it at once.
    void give_back(CURL* h) {
        std::lock_guard guard(pool_lock);
        idle.push_back(h);
    }
};

HttpClient::HttpClient(std::shared_ptr<Config> config) : config_(std::move(config)) {}

bool same_origin_redirect(const Url& from, const Url& to) {
    if (to.scheme() != "https" && to.scheme() != "http") return false;
    if (from.scheme() == "https" && to.scheme() != "https") return false;
    if (from.host() != to.host()) return false;
    return from.effective_port() == to.effective_port();
}

// 304 answers a conditional request and points nowhere.
bool is_redirect_status(long status) { return status >= 300 && status <= 399 && status != 304; }

// A POST answered by 302 becomes a GET without body, while a PUT answered by 302, or anything
// answered by 307 or 308, is repeated as it was.
void adapt_to_redirect(HttpRequest& request, long status) {
    const bool to_get = status == 303 || ((status == 301 || status == 302) && request.method == "POST");
    if (!to_get) return;
    request.method = "GET";
    request.body.clear();
    // The type described the body that was just dropped. The other headers go along, which
    // same_origin_redirect makes acceptable by keeping the host and port.
    std::erase_if(request.headers, [](const auto& h) { return ascii_equal_ignoring_case(h.first, "Content-Type"); });
}

std::expected<HttpResponse, HttpError> HttpClient::send(const HttpRequest& request) const {
    // Without the same-origin rule one transfer is enough: curl follows the redirects itself, or
    // nobody does.
    if (!request.follow_redirects || !request.same_origin_redirects) return send_once(request);
    HttpRequest current = request;
    // curl must hand back each 3xx here, so that its target is checked before anything is sent
    // there.
    current.follow_redirects = false;
    for (int followed = 0;; ++followed) {
        auto outcome = send_once(current);
        if (!outcome || !is_redirect_status(outcome->status)) return outcome;
        const auto location = outcome->header("Location");
        const auto from = Url::parse(current.url);
        // A redirect that is not followed is returned as the answer, with its 3xx status, and not
        // as an error. With a maximum of N at most N + 1 requests are sent.
        if (!location || !from || followed >= kMaxSameOriginRedirects) return outcome;
        // Resolved against the address of the current hop, not of the first request, so that
        // relative locations work along the chain.
        const auto to = from->resolve(trim_white_space(*location));
        if (!to || !same_origin_redirect(*from, *to)) return outcome;
        current.url = to->str();
        adapt_to_redirect(current, outcome->status);
    }
}

// Any HTTP status counts as success here, 404 and 500 included; an error means that the exchange
// itself failed. Each call has its own time limits, so a chain of redirects may last longer than
// one timeout.
std::expected<HttpResponse, HttpError> HttpClient::send_once(const HttpRequest& request) const {
    const auto url = Url::parse(request.url);
    if (!url) {
        HttpError e{HttpError::Kind::Request, {"invalid request address", url.error()}};
        e.not_sent = true;
        return std::unexpected(std::move(e));
    }

    const Config& c = *config_;
    CURL* h = config_->take();
    if (h == nullptr) {
        HttpError e{HttpError::Kind::Request, {"out of memory"}};
        e.not_sent = true;
        return std::unexpected(std::move(e));
    }

    Transfer transfer;
    transfer.keep_body = request.keep_body;
    transfer.follow = request.follow_redirects;
    transfer.max_body = request.max_body_bytes;
    // Only a pointer is kept, so the request must live until the transfer ends.
    if (request.body_sink) transfer.sink = &request.body_sink;
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_slist* header_list = nullptr;
    for (const auto& [name, value] : request.headers) {
        // For libcurl "Name;" sends a header with an empty value, whereas "Name:" would remove the
        // header.
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        curl_slist* next = curl_slist_append(header_list, line.c_str());
        if (next == nullptr) break;
        header_list = next;
    }
    // A POST without a body carries no content type of the library's choosing.
    const bool names_content_type = std::ranges::any_of(request.headers, [](const auto& header) {
        return ascii_equal_ignoring_case(header.first, "Content-Type");
    });
    if (request.method == "POST" && request.body.empty() && !names_content_type)
        if (curl_slist* next = curl_slist_append(header_list, "Content-Type:")) header_list = next;
    // curl does not copy the list, so it must live until the transfer is over.
    const std::unique_ptr<curl_slist, SlistFree> headers(header_list);

    curl_easy_setopt(h, CURLOPT_URL, url->str().c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    // Keeps curl from using signals for its timeouts, which would not suit a program with several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, c.agent.c_str());
    // Caps the whole transfer; with a body timeout, on_progress enforces the two parts separately
    // within that sum.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>((c.timeout + request.body_timeout).count()));
    if (request.body_timeout.count() > 0) {
        transfer.started = std::chrono::steady_clock::now();
        transfer.answer_limit = c.timeout;
        transfer.body_limit = request.body_timeout;
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    }
    curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    // Otherwise the proxy's reply to CONNECT would reach on_header and pass for an answer of the
    // server.
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    if (!c.roots.empty()) {
        // curl reads the certificates straight from c.roots, which does not change once the client
        // is built.
        curl_blob blob{const_cast<char*>(c.roots.data()), c.roots.size(), CURL_BLOB_NOCOPY};
        curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
    }

    if (request.method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
        // This replaces only the method's name. A DELETE without body otherwise runs like a GET.
        if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        if (request.method == "POST" || !request.body.empty()) {
            // The explicit size lets the body contain zero bytes and gives an empty POST a length
            // of 0. The data is not copied, so the request must stay unchanged during the
            // transfer.
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
        }
    }

    switch (c.mode) {
        case Config::ProxyMode::Direct:
            // An empty string turns proxies off, including those curl would read from the
            // environment by itself.
            curl_easy_setopt(h, CURLOPT_PROXY, "");
            break;
        case Config::ProxyMode::Manual:
            curl_easy_setopt(h, CURLOPT_PROXY, c.proxy->url.str().c_str());
            // Overrides a no_proxy variable of the environment, so that the chosen proxy serves
            // all hosts.
            curl_easy_setopt(h, CURLOPT_NOPROXY, "");
            if (c.proxy->credentials) {
                curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, c.proxy->credentials->first.c_str());
                curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, c.proxy->credentials->second.c_str());
                curl_easy_setopt(h, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
            }
            break;
        case Config::ProxyMode::System: {
            // Passed on even when empty, so that the choice made here holds and curl does not look
            // up the variables itself.
            const std::string proxy = environment_proxy_for(url->scheme());
            const std::string exceptions = env_value("NO_PROXY", "no_proxy").value_or("");
            curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
            curl_easy_setopt(h, CURLOPT_NOPROXY, exceptions.c_str());
            break;
        }
    }

    const CURLcode rc = curl_easy_perform(h);
    // Starts as an error even for CURLE_OK; the success branch below replaces it.
    std::expected<HttpResponse, HttpError> out = std::unexpected(curl_error(rc, errbuf));
    if (rc == CURLE_ABORTED_BY_CALLBACK && transfer.timed_out)
        out = std::unexpected(HttpError{HttpError::Kind::Timeout, {"error sending request", "operation timed out"}});
    // A refusing sink gives the same curl code, so the flag is what tells the two apart.
    if (rc == CURLE_WRITE_ERROR && transfer.too_large) {
        out = std::unexpected(HttpError{HttpError::Kind::Request, {"error reading the answer", "answer too large"}});
        out.error().too_large = true;
    }
    // Lets the caller know the status when the headers came through but the body failed.
    if (!out && transfer.final_headers) out.error().answered_status = transfer.response.status;
    // An address refused while following a redirect comes after the request was answered.
    if (!out && transfer.answered) out.error().not_sent = false;
    if (rc == CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        transfer.response.status = status;
        // Covers an answer for which no end of headers was seen, so that callers can compute a
        // duration.
        if (transfer.response.headers_at == std::chrono::steady_clock::time_point{})
            transfer.response.headers_at = std::chrono::steady_clock::now();
        out = std::move(transfer.response);
    }
    // The handle must not keep pointers into this call's buffers.
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    // Comes last, once status and buffers are no longer needed from the handle.
    config_->give_back(h);
    return out;
}

// ---------------------------------------------------------------------------------------------------------
// The builder

HttpClientBuilder& HttpClientBuilder::user_agent(std::string agent) {
    agent_ = std::move(agent);
    return *this;
}

HttpClientBuilder& HttpClientBuilder::timeout(std::chrono::milliseconds whole_request) {
    timeout_ = whole_request;
    return *this;
}

// The three proxy choices replace one another: the last call wins, and the proxy address is
// dropped unless the choice is manual.
HttpClientBuilder& HttpClientBuilder::no_proxy() {
    mode_ = ProxyMode::Direct;
    proxy_.reset();
    return *this;
}

HttpClientBuilder& HttpClientBuilder::proxy(ProxyConfig proxy) {
    mode_ = ProxyMode::Manual;
    proxy_ = std::move(proxy);
    return *this;
}

HttpClientBuilder& HttpClientBuilder::system_proxy() {
    mode_ = ProxyMode::System;
    proxy_.reset();
    return *this;
}

// Keeps the error until build(), so that a chain of builder calls need not stop to check it.
HttpClientBuilder& HttpClientBuilder::proxy_error(std::string error) {
    proxy_error_ = std::move(error);
    return *this;
}

HttpClientBuilder& HttpClientBuilder::add_root_certificate(std::string pem) {
    roots_.push_back(std::move(pem));
    return *this;
}

// Leaves the builder unchanged. Each call makes a client with its own pool, so connections are not
// shared between two built clients.
std::expected<HttpClient, std::string> HttpClientBuilder::build() const {
    if (proxy_error_) return std::unexpected(*proxy_error_);
    init_curl_once();
    auto config = std::make_shared<HttpClient::Config>();
    config->agent = agent_;
    config->timeout = timeout_;
    config->mode = mode_ == ProxyMode::Direct   ? HttpClient::Config::ProxyMode::Direct
                   : mode_ == ProxyMode::Manual ? HttpClient::Config::ProxyMode::Manual
                                                : HttpClient::Config::ProxyMode::System;
    config->proxy = proxy_;
    for (const auto& pem : roots_) {
        config->roots += pem;
        // Without the line break the END line of one certificate would run into the BEGIN line of
        // the next.
        if (!pem.empty() && pem.back() != '\n') config->roots += '\n';
    }
    // Creating one handle now reports a failure here instead of at the first request, which then
    // takes this handle from the pool.
    CURL* first = curl_easy_init();
    if (first == nullptr) return std::unexpected(build_message("Client HTTP impossible à créer."));
    config->idle.push_back(first);
    return HttpClient(std::move(config));
}

// ---------------------------------------------------------------------------------------------------------
// Proxy addresses and server addresses

std::optional<Url> make_proxy_url(const Proxy& proxy) {
    if (proxy.mode != "manual") return std::nullopt;
    // With socks5h the proxy resolves the host names, so they are not looked up on this machine.
    // Any kind other than "socks5" is treated as an HTTP proxy.
    const std::string scheme = proxy.kind == "socks5" ? "socks5h" : "http";
    auto url = Url::parse(scheme + "://" + proxy.host + ":" + std::to_string(proxy.port));
    if (!url) return std::nullopt;
    return *url;
}

std::expected<Url, std::string> check_server_url(std::string_view address, std::string_view what) {
    const std::string what_text = translate_owned(what);
    auto url = Url::parse(trim_white_space(address));
    if (!url) return std::unexpected(build_message("Adresse {what} invalide : {raw}", {{"what", what_text}, {"raw", address}}));
    const bool loopback = url->host() == "localhost" || url->host() == "127.0.0.1" || url->host() == "[::1]";
    if (url->scheme() == "https" || (url->scheme() == "http" && loopback)) return *url;
    return std::unexpected(
        build_message("L'adresse {what} doit commencer par https:// (elle reçoit vos identifiants).", {{"what", what_text}}));
}

}  // namespace plumet
