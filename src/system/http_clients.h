// The outgoing HTTP clients of the program, built from the proxy settings: the settings in force, or the ones
// given (the network diagnosis tries settings before they are saved), with the stored proxy password.
#pragma once

#include <chrono>
#include <optional>

#include "common/url.h"
#include "model/settings.h"
#include "system/http.h"

namespace plumet {

// Which password goes with proxy credentials: the stored one, or an empty one (the stored password is then
// not read).
enum class ProxyPassword { Stored, Empty };

// The proxy of mode "manual" with its credentials when auth is on and username is not empty (the password:
// the stored one, or empty when none is stored); none in the other modes or when it cannot be formed.
std::optional<ProxyConfig> build_proxy(const Proxy& proxy, ProxyPassword password = ProxyPassword::Stored);

// A builder from the given proxy settings: "direct" uses no proxy, "manual" its one proxy (a manual proxy
// that cannot be formed makes build() fail), any other mode the environment's proxy variables.
HttpClientBuilder build_blocking_client_with_proxy(const Proxy& proxy, std::chrono::milliseconds timeout,
                                                   ProxyPassword password = ProxyPassword::Stored);
// The same from the current settings.
HttpClientBuilder build_blocking_http_client(std::chrono::milliseconds timeout);
// The client of the exchanges made from the asynchronous side (sign-in, token refresh, keys); the caller runs
// it on a worker thread.
HttpClientBuilder build_http_client(std::chrono::milliseconds timeout);

// The proxy address for the self-updater, with the user name and the stored password percent-encoded in it;
// none unless the current mode is "manual" with a proxy that can be formed.
std::optional<Url> build_updater_proxy_url();

}  // namespace plumet
