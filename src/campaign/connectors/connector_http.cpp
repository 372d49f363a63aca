/*
 * Sends the connectors' requests to outside services under common rules for redirects, secrets and
 * logging. The credentials of a request are remembered before it leaves; each hop is then sent
 * with the library's own redirects off, logged, and followed by another only if redirect_allowed
 * agrees. Each client is built from a copy of the shared settings, which sit behind a mutex and
 * also supply replacement base addresses and the loopback permission for typed addresses. The
 * remaining helpers encode queries and forms and strip addresses from failure texts.
 */
#include "campaign/connectors/connector_http.h"

#include <algorithm>
#include <mutex>

#include "common/base64.h"
#include "common/redaction.h"
#include "common/text.h"
#include "i18n/i18n.h"
#include "system/http_clients.h"
#include "system/log.h"

namespace plumet {
namespace {

// Guards the object behind settings_slot(). The functions that use it hold this lock and hand out
// copies, so no reference to the settings outlives the lock.
std::mutex settings_lock;
ConnectorClientSettings& settings_slot() {
    static ConnectorClientSettings settings;
    return settings;
}

// Decodes as forms do: "a%20b+c" gives "a b c". A "%" without two hexadecimal digits after it is
// kept as text, so "100%" stays "100%" and malformed input is not an error.
std::string percent_decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto hex = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i] == '+' ? ' ' : text[i]);
        }
    }
    return out;
}

// The words match anywhere in the name and in either case: "AccessToken" matches, and so does
// "author" through "auth". Matching too much is the side this errs on.
bool names_a_credential(std::string_view name) {
    const std::string lower = ascii_lower(name);
    for (std::string_view word : {"key", "secret", "token", "password", "signature", "auth"})
        if (lower.find(word) != std::string::npos) return true;
    return false;
}

// The values of "a=1&b=2" whose names speak of a credential.
void remember_credential_pairs(std::string_view encoded) {
    while (!encoded.empty()) {
        // For the last pair find returns npos, which min turns into the length that is left.
        const std::size_t end = std::min(encoded.find('&'), encoded.size());
        const std::string_view pair = encoded.substr(0, end);
        // The name is decoded before the test, so "k%65y" is recognised as "key". A pair without
        // "=" is passed over.
        if (const std::size_t eq = pair.find('='); eq != std::string_view::npos && names_a_credential(percent_decoded(pair.substr(0, eq))))
            remember_secret(percent_decoded(pair.substr(eq + 1)));
        // Drops the "&" along with the pair. After the last pair end + 1 lies beyond the text, and
        // remove_prefix past the end is undefined, hence the min.
        encoded.remove_prefix(std::min(end + 1, encoded.size()));
    }
}

// The credentials a request to a service carries, remembered as secrets of this run so that neither the log nor
// an error shown ever holds them: every header but the ordinary ones (an "Authorization" value's credentials on
// their own too, a Basic pair decoded), and the query or form values whose names speak of a credential.
void remember_credentials(const HttpRequest& request) {
    for (const auto& [name, value] : request.headers) {
        const std::string lower = ascii_lower(name);
        if (lower == "accept" || lower == "content-type" || lower == "user-agent" || lower == "content-length") continue;
        // For "Bearer abc" both "Bearer abc" and "abc" are remembered, since the token may turn up
        // without its scheme word.
        remember_secret(value);
        const std::size_t space = value.find(' ');
        if (space == std::string::npos) continue;
        const std::string_view credentials = trim_white_space(std::string_view(value).substr(space + 1));
        remember_secret(credentials);
        if (ascii_lower(value.substr(0, space)) != "basic") continue;
        if (const auto pair = base64_decode(credentials)) {
            const std::size_t colon = pair->find(':');
            // The split is at the first colon, as a Basic password may itself contain colons.
            // Without one, npos as the length takes the whole decoded text.
            remember_secret(pair->substr(0, colon));
            if (colon != std::string::npos) remember_secret(pair->substr(colon + 1));
        }
    }
    if (const auto url = Url::parse(request.url); url && url->query()) remember_credential_pairs(*url->query());
    // Only the start of the value is compared, so a charset parameter after the media type does
    // not prevent the match.
    const bool form = std::ranges::any_of(request.headers, [](const auto& h) {
        return ascii_equal_ignoring_case(h.first, "Content-Type") && h.second.starts_with("application/x-www-form-urlencoded");
    });
    if (form) remember_credential_pairs(request.body);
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
        // The "=" is written even for empty names and values, so `out` is empty only before the
        // first pair.
        if (!out.empty()) out += '&';
        percent_encode_into(name, out);
        out += '=';
        percent_encode_into(value, out);
    }
    return out;
}

// The path is appended as given and only the pairs are encoded, so a caller must itself encode
// anything special it puts in the path.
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
    // The value is copied while the lock is held, because set_connector_client_settings may
    // replace the whole map. The map's transparent comparison allows the lookup without building a
    // string.
    if (auto it = bases.find(service); it != bases.end()) return it->second;
    return std::string(default_base);
}

// `followed` counts the redirects already taken: 0 to 4 pass, so the fifth redirect is followed
// and the sixth is not.
bool redirect_allowed(const Url& from, const Url& to, int followed) {
    return followed < kMaxConnectorRedirects && same_origin_redirect(from, to);
}

std::expected<HttpResponse, HttpError> ConnectorClient::send(const HttpRequest& request,
                                                             std::string_view log_path) const {
    // Must come before the first send, so that the secrets are known by the time a log line or an
    // error text is written.
    remember_credentials(request);
    // Works on a copy because following a redirect changes the address, while the caller's request
    // is const.
    HttpRequest current = request;
    current.follow_redirects = false;
    for (int followed = 0;; ++followed) {
        const auto start = std::chrono::steady_clock::now();
        const auto from = Url::parse(current.url);
        // A given log_path serves for every hop. Without one, each hop logs its own path, or "?"
        // when its address does not parse.
        const std::string path = !log_path.empty() ? std::string(log_path) : from ? from->path() : std::string("?");
        auto outcome = http_.send(current);
        if (!outcome) {
            log_exchange(service_, current.method, path, "injoignable", start);
            return outcome;
        }
        const long status = outcome->status;
        const std::string status_text = "HTTP " + std::to_string(status);
        const auto location = outcome->header("Location");
        // Ends the exchange with the answer as it is: the status is no redirect, there is no
        // target, or the current address did not parse and gives nothing to resolve the target
        // against.
        if (!is_redirect_status(status) || !location || !from) {
            log_exchange(service_, current.method, path, status_text, start);
            return outcome;
        }
        // Resolved against the hop just made, so a relative Location works, and the origin is
        // compared with that hop's address.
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
    // One copy is taken for the whole build, so a change made by another thread meanwhile cannot
    // mix two sets of settings in one client.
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
