#include "campaign/connectors/connector_http.h"

#include <algorithm>
#include <mutex>

#include "common/text.h"
#include "i18n/i18n.h"
#include "system/http_clients.h"
#include "system/log.h"

namespace plumet {
namespace {

std::mutex settings_lock;
ConnectorClientSettings& settings_slot() {
    static ConnectorClientSettings settings;
    return settings;
}

bool is_redirect(long status) { return status >= 300 && status <= 399 && status != 304; }

// The answer of a 303, and of a 301 or 302 to a POST, is fetched with GET and no body (what browsers do).
void adapt_to_redirect(HttpRequest& request, long status) {
    const bool to_get = status == 303 || ((status == 301 || status == 302) && request.method == "POST");
    if (!to_get) return;
    request.method = "GET";
    request.body.clear();
    std::erase_if(request.headers, [](const auto& h) { return ascii_equal_ignoring_case(h.first, "Content-Type"); });
}

void log_exchange(std::string_view service, std::string_view method, std::string_view path, std::string_view outcome,
                  std::chrono::steady_clock::time_point start) {
    const auto ms = std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    std::string line = "CONNECTEUR ";
    line.append(service.empty() ? "?" : service).append(" ").append(method).append(" ").append(path);
    line.append(" : ").append(outcome).append(" (").append(std::to_string(ms)).append(" ms)");
    log_line(line);
}

// The text without anything that looks like an address ("http://..." or "https://..." up to a blank or a
// quote): a key or a token in a query string must never reach a message.
std::string without_addresses(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::string_view rest = text.substr(i);
        const std::string head = ascii_lower(rest.substr(0, 8));
        if (head.starts_with("http://") || head.starts_with("https://")) {
            while (i < text.size() && text[i] != ' ' && text[i] != '\'' && text[i] != '"' && text[i] != '\t') ++i;
            continue;
        }
        out += text[i++];
    }
    return out;
}

}  // namespace

std::string form_encode(const QueryPairs& pairs) {
    std::string out;
    for (const auto& [name, value] : pairs) {
        if (!out.empty()) out += '&';
        percent_encode_into(name, out);
        out += '=';
        percent_encode_into(value, out);
    }
    return out;
}

std::string service_address(std::string_view base, std::string_view path, const QueryPairs& query) {
    std::string out(base);
    if (!out.ends_with('/')) out += '/';
    while (path.starts_with('/')) path.remove_prefix(1);
    out.append(path);
    if (!query.empty()) out.append("?").append(form_encode(query));
    return out;
}

void set_connector_client_settings(ConnectorClientSettings settings) {
    std::lock_guard guard(settings_lock);
    settings_slot() = std::move(settings);
}

ConnectorClientSettings connector_client_settings() {
    std::lock_guard guard(settings_lock);
    return settings_slot();
}

std::string service_base_address(std::string_view service, std::string_view default_base) {
    std::lock_guard guard(settings_lock);
    const auto& bases = settings_slot().service_bases;
    if (auto it = bases.find(service); it != bases.end()) return it->second;
    return std::string(default_base);
}

bool redirect_allowed(const Url& from, const Url& to, int followed) {
    if (followed >= kMaxConnectorRedirects) return false;
    if (to.scheme() != "https" && to.scheme() != "http") return false;
    if (from.scheme() == "https" && to.scheme() != "https") return false;
    if (from.host() != to.host()) return false;
    return from.effective_port() == to.effective_port();
}

std::expected<HttpResponse, HttpError> ConnectorClient::send(const HttpRequest& request,
                                                             std::string_view log_path) const {
    HttpRequest current = request;
    current.follow_redirects = false;
    for (int followed = 0;; ++followed) {
        const auto start = std::chrono::steady_clock::now();
        const auto from = Url::parse(current.url);
        const std::string path = !log_path.empty() ? std::string(log_path) : from ? from->path() : std::string("?");
        auto outcome = http_.send(current);
        if (!outcome) {
            log_exchange(service_, current.method, path, "injoignable", start);
            return outcome;
        }
        const long status = outcome->status;
        const std::string status_text = "HTTP " + std::to_string(status);
        const auto location = outcome->header("Location");
        if (!is_redirect(status) || !location || !from) {
            log_exchange(service_, current.method, path, status_text, start);
            return outcome;
        }
        const auto to = from->resolve(trim_white_space(*location));
        if (!to || !redirect_allowed(*from, *to, followed)) {
            log_exchange(service_, current.method, path, "redirection non suivie (" + status_text + ")", start);
            return outcome;
        }
        log_exchange(service_, current.method, path, status_text, start);
        current.url = to->str();
        adapt_to_redirect(current, status);
    }
}

std::expected<ConnectorClient, std::string> connector_http_client(std::chrono::milliseconds timeout,
                                                                  std::string service) {
    const ConnectorClientSettings settings = connector_client_settings();
    HttpClientBuilder builder = build_blocking_http_client(settings.timeout.count() > 0 ? settings.timeout : timeout);
    for (const auto& pem : settings.extra_roots) builder.add_root_certificate(pem);
    auto client = builder.build();
    if (!client) return std::unexpected(std::move(client.error()));
    return ConnectorClient(std::move(*client), std::move(service));
}

std::string service_unreachable_error(std::string_view service, const HttpError& error) {
    return build_message("{service} injoignable : {e}",
                         {{"service", std::string(service)}, {"e", without_addresses(error.detail())}});
}

std::expected<Url, TypedAddressError> read_typed_service_address(std::string_view typed) {
    std::string text(trim_white_space(typed));
    if (text.empty()) return std::unexpected(TypedAddressError::Empty);
    if (text.find("://") == std::string::npos) text.insert(0, "https://");
    if (!text.ends_with('/')) text += '/';
    auto url = Url::parse(text);
    if (!url || url->host().empty()) return std::unexpected(TypedAddressError::Invalid);
    if (url->scheme() == "https") return *url;
    const bool loopback = url->host() == "127.0.0.1" || url->host() == "localhost";
    if (loopback && url->scheme() == "http" && connector_client_settings().allow_loopback_http) return *url;
    return std::unexpected(TypedAddressError::NotHttps);
}

}  // namespace plumet
