/*
 * Tries the desktop's browser first and, if that fails, requests a loopback address directly on a
 * background thread. Once installed, it serves as the opener of the browser sign-in.
 */
#include "app/sandbox_opener.h"

#include <chrono>
#include <thread>

#include "auth/browser_sign_in.h"
#include "common/url.h"
#include "system/http.h"

namespace plumet {

std::expected<void, std::string> open_in_sandbox(const std::string& url) {
    auto opened = open_in_system_browser(url);
    if (opened) return opened;
    const auto parsed = Url::parse(url);
    // The host must be exactly this text, so "localhost" is not followed; the caller then gets the
    // desktop opener's error.
    if (!parsed || parsed->host() != "127.0.0.1" || (parsed->scheme() != "http" && parsed->scheme() != "https"))
        return opened;
    auto client = HttpClientBuilder()
                      .user_agent(std::string(user_agent()))
                      .timeout(std::chrono::seconds(30))
                      .no_proxy()
                      .build();
    if (!client) return opened;
    // The sign-in serves its callback only once the opener has returned: the request goes on its own thread.
    std::thread([client = std::move(*client), url] {
        HttpRequest request;
        request.url = url;
        request.keep_body = false;
        (void)client.send(request);
    }).detach();
    // Success means only that the request was started; its result is dropped.
    return {};
}

void install_sandbox_opener() { set_browser_opener(open_in_sandbox); }

}  // namespace plumet
