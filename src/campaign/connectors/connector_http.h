// The HTTP side of every connector to an outside service. What it locks down, for all of them at once:
// - One fresh client per operation, from the proxy settings in force, with the caller's whole-request
//   time-out (60 s for every connector, kConnectorTimeout).
// - Redirects are followed by this client, never by the library: at most 5 a request, only to the same host
//   and the same port (default ports included), and never from https to another scheme. Any other redirect
//   is not followed: its 3xx answer comes back to the caller, which reports it as an unexpected status. So a
//   key or a token sent in a header never leaves for another host.
// - One line in the diagnostic log per exchange (each redirect hop is one): "CONNECTEUR <service> <method>
//   <path> : <HTTP status | redirection non suivie (HTTP status) | injoignable> (<ms> ms)". The line holds
//   the address's path only (or the caller's log_path): never the host, the query, a header, the body or
//   any answer, so no key, token or personal data reaches the log.
// - A transport failure reads "{service} injoignable : {e}" with every address taken out of {e}.
// - An address typed by the user (a shop, a site) must be https; plain http on 127.0.0.1 or localhost is
//   accepted only when the test settings below allow it.
// Safe to use from several threads; nothing is cached between operations but the settings.
#pragma once

#include <chrono>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/url.h"
#include "system/http.h"

namespace plumet {

inline constexpr std::chrono::milliseconds kConnectorTimeout{60'000};
inline constexpr int kMaxConnectorRedirects = 5;

// Name/value pairs, in order (the same type as the web-API client's).
using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// "a=1&b=c%20d": every name and value percent-encoded (a value such as "1&x=y" stays one value).
std::string form_encode(const QueryPairs& pairs);

// The base address (a final "/" added when missing) followed by the path (its leading "/" dropped), then "?"
// and the encoded pairs when there are any. Paths are resolved below the base, as "api/customers" below a
// shop typed as https://example.org/boutique/.
std::string service_address(std::string_view base, std::string_view path, const QueryPairs& query = {});

// How the connectors build their clients. The defaults serve the program; tests reach loopback fakes with a
// throw-away authority, shorter time-outs and waits, and the fixed services' base addresses pointed at the fakes.
struct ConnectorClientSettings {
    std::chrono::milliseconds timeout{0};   // above 0: replaces the time-out the connector asks for
    std::vector<std::string> extra_roots;   // PEM authorities trusted beside the system's store
    bool allow_loopback_http = false;       // typed http://127.0.0.1/ and http://localhost/ addresses accepted
    std::map<std::string, std::string, std::less<>> service_bases;  // by service name ("helloasso", ...)
    std::optional<std::chrono::milliseconds> retry_wait;  // replaces the wait between attempts at a failing page
};
void set_connector_client_settings(ConnectorClientSettings settings);
ConnectorClientSettings connector_client_settings();

// The base address of a fixed service (HelloAsso, Weezevent, Axonaut): the test settings' one for that
// service name when set, else the given default (a build setting).
std::string service_base_address(std::string_view service, std::string_view default_base);

// Whether a redirect from `from` to `to` may be followed after `followed` redirects of the same request.
bool redirect_allowed(const Url& from, const Url& to, int followed);

class ConnectorClient {
public:
    // One exchange (one request, and the redirects the rules above allow). The request's own
    // follow_redirects is ignored. `log_path` replaces the address's path in the log line when the path
    // itself carries something that must not be logged.
    std::expected<HttpResponse, HttpError> send(const HttpRequest& request, std::string_view log_path = {}) const;

    // The display name used in the log lines and messages ("HelloAsso", "Boutique", ...).
    const std::string& service() const { return service_; }

    ConnectorClient(HttpClient http, std::string service) : http_(std::move(http)), service_(std::move(service)) {}

private:
    HttpClient http_;
    std::string service_;
};

// The client of one operation, or the client library's own error text when it cannot be built.
std::expected<ConnectorClient, std::string> connector_http_client(std::chrono::milliseconds timeout,
                                                                  std::string service = {});

// "{service} injoignable : {e}", {e} the error's short description with every address removed.
std::string service_unreachable_error(std::string_view service, const HttpError& error);

// An address typed by the user: trimmed, "https://" put in front when it holds no "://", a final "/" added.
enum class TypedAddressError {
    Empty,     // nothing typed
    Invalid,   // does not parse
    NotHttps,  // another scheme (plain http on loopback only when the test settings allow it)
};
std::expected<Url, TypedAddressError> read_typed_service_address(std::string_view typed);

}  // namespace plumet
