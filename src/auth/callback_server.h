// The one-shot loopback endpoint of the browser sign-in: the account service sends the browser back to
// http://127.0.0.1:PORT/callback; each request gets a small result page, and the server finishes with the
// first /callback request that carries the expected state. Connections are served one after the other,
// read once, answered and closed.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/url.h"

namespace plumet {

// A listening TCP socket on 127.0.0.1 (IPv4 loopback only), non-blocking, address reuse on, backlog 128.
// Closed by its destructor.
class CallbackListener {
public:
    // The error is the system's text.
    static std::expected<CallbackListener, std::string> open(std::uint16_t port);
    CallbackListener(CallbackListener&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    CallbackListener& operator=(CallbackListener&& other) noexcept;
    ~CallbackListener();
    CallbackListener(const CallbackListener&) = delete;
    CallbackListener& operator=(const CallbackListener&) = delete;

    int fd() const { return fd_; }
    void close();

private:
    explicit CallbackListener(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// The authorization result that came back to /callback.
struct AuthCallback {
    std::string code;
    std::string state;
};

// When the caller gives up waiting: a descriptor that becomes readable (the cancel signal) and a deadline.
struct CallbackWait {
    int wake_fd = -1;
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    std::chrono::milliseconds read_limit{5000};  // per connection
};

// Serves until an outcome: the code and state, or a finished failure sentence. Answers none when it was
// abandoned (wake_fd readable or the deadline passed), without answering a request in progress. Closes the
// listener in every case.
std::optional<std::expected<AuthCallback, std::string>> serve_auth_callback(CallbackListener listener,
                                                                            const std::string& expected_state,
                                                                            const CallbackWait& wait);

// The value of the first pair of the URL's form-encoded query with exactly this name; none when there is no
// such pair or no query.
std::optional<std::string> find_query_param(const Url& url, std::string_view name);

// The whole answer: status line, headers, and the result page in the interface language.
std::string render_auth_page(std::string_view status, std::string_view title, std::string_view text);

}  // namespace plumet
