/*
 * Turns proxy settings into HTTP client builders and into the proxy address of the updater. The
 * builder functions meet in build_blocking_client_with_proxy, which picks the proxy mode and
 * leaves a bad manual proxy to surface when build() is called. Callers that pass no settings get
 * those of the current snapshot.
 */
#include "system/http_clients.h"

#include <string>
#include <utility>

#include "i18n/i18n.h"
#include "system/options.h"

namespace plumet {

std::optional<ProxyConfig> build_proxy(const Proxy& proxy, ProxyPassword password) {
    auto url = make_proxy_url(proxy);
    if (!url) return std::nullopt;
    ProxyConfig config{std::move(*url), std::nullopt};
    if (proxy.auth && !proxy.username.empty()) {
        // The secret store is read only for Stored; with none stored, the user name goes with an
        // empty password.
        std::string secret = password == ProxyPassword::Stored ? read_proxy_password().value_or("") : "";
        config.credentials.emplace(proxy.username, std::move(secret));
    }
    return config;
}

HttpClientBuilder build_blocking_client_with_proxy(const Proxy& proxy, std::chrono::milliseconds timeout,
                                                   ProxyPassword password) {
    HttpClientBuilder builder;
    builder.user_agent(std::string(user_agent())).timeout(timeout);
    if (proxy.mode == "direct") {
        builder.no_proxy();
    } else if (proxy.mode == "manual") {
        if (auto p = build_proxy(proxy, password)) {
            builder.proxy(std::move(*p));
        } else {
            const std::string address = proxy.host + ":" + std::to_string(proxy.port);
            builder.proxy_error(build_message("Adresse du proxy invalide : « {address} ».", {{"address", address}}));
        }
    }
    return builder;
}

HttpClientBuilder build_blocking_http_client(std::chrono::milliseconds timeout) {
    // The temporary snapshot lives until this full expression ends, so the reference to its proxy
    // stays valid throughout the call.
    return build_blocking_client_with_proxy(get_options()->proxy, timeout);
}

HttpClientBuilder build_http_client(std::chrono::milliseconds timeout) {
    return build_blocking_client_with_proxy(get_options()->proxy, timeout);
}

std::optional<Url> build_updater_proxy_url() {
    // One snapshot serves both address and credentials, so a concurrent save cannot mix two
    // settings.
    const auto options = get_options();
    auto url = make_proxy_url(options->proxy);
    if (!url) return std::nullopt;
    if (options->proxy.auth && !options->proxy.username.empty())
        url->set_credentials(options->proxy.username, read_proxy_password());
    return url;
}

}  // namespace plumet
