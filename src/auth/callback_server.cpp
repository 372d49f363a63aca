/*
 * Runs a small HTTP endpoint on the loopback interface until one request settles the browser
 * sign-in. CallbackListener owns the listening socket; serve_auth_callback takes it over, accepts
 * one connection at a time and passes what it read to handle_request, which decides both the page
 * to show and whether serving ends. A Handled without an outcome sends the loop back to accept, so
 * a stray request gets a page and changes nothing. Both waits, for a connection and for its first
 * bytes, go through wait_readable, so a cancel or the deadline is noticed in either.
 */
#include "auth/callback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "i18n/i18n.h"
#include "common/text.h"

namespace plumet {

namespace {

constexpr std::string_view kPageTemplate =
    "<!doctype html><html lang=\"{{LANG}}\"><head><meta charset=\"utf-8\"><title>Plumet</title><style>"
    "body{font-family:system-ui,sans-serif;display:grid;place-items:center;height:100vh;margin:0;"
    "background:#f4f6f9;color:#1d2733}div{text-align:center}h1{font-size:20px;margin:0 0 8px}"
    "p{margin:0;color:#5b6675}</style></head><body><div><h1>{{TITLE}}</h1><p>{{TEXT}}</p></div></body></html>";

constexpr std::size_t kReceiveBuffer = 8192;

// The search resumes after the inserted text, so a replacement that contains the pattern is not
// expanded again. The pattern must not be empty: it would match at each position and the loop
// would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The pieces of a line between runs of Unicode white space.
std::vector<std::string_view> split_white_space(std::string_view line) {
    std::vector<std::string_view> pieces;
    std::size_t start = std::string_view::npos;
    // The loop has no increment because next_code_point moves i past the character it decodes; at
    // keeps where that character began. "GET /callback HTTP/1.1" gives three pieces, and runs of
    // blanks give no empty ones. The pieces are views into line and must not outlive it.
    for (std::size_t i = 0; i < line.size();) {
        const std::size_t at = i;
        const bool blank = is_white_space(next_code_point(line, i));
        if (blank && start != std::string_view::npos) {
            pieces.push_back(line.substr(start, at - start));
            start = std::string_view::npos;
        } else if (!blank && start == std::string_view::npos) {
            start = at;
        }
    }
    if (start != std::string_view::npos) pieces.push_back(line.substr(start));
    return pieces;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Undoes form encoding: "+" becomes a space and "%2F" becomes 2 * 16 + 15 = 47, which is "/". A
// "%" without two hex digits after it is kept as it stands.
std::string form_decode(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            bytes.push_back(' ');
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            bytes.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            bytes.push_back(c);
        }
    }
    // UTF-8 is repaired after all escapes are decoded, because one character can span several of
    // them: "%C3%A9" is a single letter.
    return lossy_utf8(bytes);
}

// Rounds down to whole milliseconds and caps at one minute, since a time_point::max() deadline
// would not fit poll's int. A capped poll that returns early is harmless: wait_readable loops and
// computes the rest again.
int remaining_ms(std::chrono::steady_clock::time_point until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return 0;
    return left.count() > 60'000 ? 60'000 : static_cast<int>(left.count());
}

// Waits until fd is readable (true), the wake descriptor is readable or the deadline passes (abandon), or
// the limit passes (false).
enum class Ready { Yes, Abandon, TimedOut };
Ready wait_readable(int fd, const CallbackWait& wait, std::chrono::steady_clock::time_point limit) {
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        // The overall deadline is tested before the limit, so when both have passed the caller
        // abandons the sign-in instead of going on to another connection.
        if (now >= wait.deadline) return Ready::Abandon;
        if (now >= limit) return Ready::TimedOut;
        std::array<pollfd, 2> fds{pollfd{fd, POLLIN, 0}, pollfd{wait.wake_fd, POLLIN, 0}};
        // With no wake descriptor the second entry is left out of the count, so just fd is polled.
        const int n = ::poll(fds.data(), wait.wake_fd >= 0 ? 2 : 1, remaining_ms(std::min(limit, wait.deadline)));
        if (n < 0 && errno != EINTR) return Ready::Abandon;
        // A timeout or an interrupted call decides nothing here; the next round compares the clock
        // with both limits.
        if (n <= 0) continue;
        // The wake descriptor is looked at first, so a cancel wins over a request that arrived at
        // the same moment.
        if (wait.wake_fd >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) return Ready::Abandon;
        // Errors and hang-ups count as ready too; the accept or recv that follows then reports
        // them, where ignoring them would make poll return at once again and again.
        if (fds[0].revents != 0) return Ready::Yes;
    }
}

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a browser that has already closed its end into an error return;
        // otherwise SIGPIPE could end the whole process. send may take part of the bytes, hence
        // the loop. A failure is dropped, so a page that could not be delivered does not change
        // the sign-in result.
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Holds views and owns no text, so whatever they point at must live until answer has run.
struct Page {
    std::string_view status;
    std::string_view title;  // translated
    std::string_view text;
};

void answer(int fd, const Page& page) {
    const std::string title = fix_typography(page.title).into_string();
    const std::string text = fix_typography(page.text).into_string();
    write_all(fd, render_auth_page(page.status, title, text));
    ::shutdown(fd, SHUT_WR);
}

struct Handled {
    Page page;
    // Empty means keep serving. A value ends the sign-in, either with the code and state or with
    // the failure sentence for the user.
    std::optional<std::expected<AuthCallback, std::string>> outcome;
};

// Reads the request line alone; method, headers and body play no part. The order of the checks
// matters: until path and state both match, the outcome stays empty, so an unrelated request
// cannot end the sign-in, not even one carrying an "error" parameter.
Handled handle_request(std::string_view request, const std::string& expected_state) {
    std::string_view line = request.substr(0, request.find('\n'));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const auto pieces = split_white_space(line);
    // A line with fewer than two pieces falls back to "/", which then gets the 404 page. An empty
    // read, where the peer closed without sending, takes this path.
    const std::string target = pieces.size() >= 2 ? std::string(pieces[1]) : std::string("/");

    const auto url = Url::parse("http://127.0.0.1" + target);
    if (!url) return {{"400 Bad Request", translate("Requête invalide"), ""}, std::nullopt};
    if (url->path() != "/callback") return {{"404 Not Found", translate("Introuvable"), ""}, std::nullopt};

    const auto state = find_query_param(*url, "state");
    if (!state || *state != expected_state)
        return {{"400 Bad Request", translate("Réponse inattendue"),
                 translate("Cette page ne correspond pas à la connexion en cours.")},
                std::nullopt};

    if (const auto error = find_query_param(*url, "error")) {
        const std::string description = find_query_param(*url, "error_description").value_or("");
        std::string failure =
            *error == "access_denied"
                ? build_message("Connexion refusée dans le navigateur.")
                : std::string(trim_white_space(build_message("Connexion refusée : {err} {desc}",
                                                             {{"err", *error}, {"desc", description}})));
        return {{"200 OK", translate("Connexion annulée"),
                 translate("Vous pouvez fermer cet onglet et revenir à Plumet.")}, std::unexpected(std::move(failure))};
    }

    auto code = find_query_param(*url, "code");
    // The state matched, so this is the answer being waited for; the missing code therefore ends
    // the sign-in with a failure.
    if (!code)
        return {{"400 Bad Request", translate("Réponse incomplète"), translate("Code d'autorisation manquant.")},
                std::unexpected(build_message("Réponse d'account incomplète (code ou state manquant)."))};
    return {{"200 OK", translate("Connexion réussie"), translate("Vous pouvez fermer cet onglet et revenir à Plumet.")},
            AuthCallback{std::move(*code), *state}};
}

}  // namespace

std::expected<CallbackListener, std::string> CallbackListener::open(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0) {
        // The text is taken before close, which may overwrite errno.
        const std::string error = std::strerror(errno);
        ::close(fd);
        return std::unexpected(error);
    }
    return CallbackListener(fd);
}

// Closes the descriptor held so far, then leaves the source at -1 so that one object closes the
// new one. The self check keeps an object from closing its own socket.
CallbackListener& CallbackListener::operator=(CallbackListener&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

CallbackListener::~CallbackListener() { close(); }

// Resetting to -1 makes a second call harmless, such as the destructor running after an explicit
// close.
void CallbackListener::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::optional<std::string> find_query_param(const Url& url, std::string_view name) {
    if (!url.query()) return std::nullopt;
    std::string_view rest = *url.query();
    while (!rest.empty()) {
        const std::size_t amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        if (pair.empty()) continue;
        const std::size_t eq = pair.find('=');
        if (form_decode(pair.substr(0, eq)) != name) continue;
        // A name without "=" yields an empty string, which callers can tell from an absent
        // parameter. In "a&state=x", "a" is present and empty.
        return eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
    }
    return std::nullopt;
}

std::string render_auth_page(std::string_view status, std::string_view title, std::string_view text) {
    std::string page(kPageTemplate);
    replace_all(page, "{{LANG}}", english_active() ? "en" : "fr");
    replace_all(page, "{{TITLE}}", title);
    replace_all(page, "{{TEXT}}", text);
    std::string out = "HTTP/1.1 " + std::string(status) + "\r\nContent-Type: text/html; charset=utf-8\r\n";
    // Content-Length is counted in bytes after the placeholders are filled, since the replacements
    // change the size.
    out += "Content-Length: " + std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n";
    out += page;
    return out;
}

std::optional<std::expected<AuthCallback, std::string>> serve_auth_callback(CallbackListener listener,
                                                                            const std::string& expected_state,
                                                                            const CallbackWait& wait) {
    const auto forever = std::chrono::steady_clock::time_point::max();
    for (;;) {
        // This limit lies at the end of the clock's range, so waiting for a connection ends by
        // cancel or deadline and not by a per-connection timeout.
        if (wait_readable(listener.fd(), wait, forever) != Ready::Yes) return std::nullopt;
        const int conn = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0) {
            // The pending connection can vanish between poll and accept. The listener is
            // non-blocking, so that shows up here as EAGAIN and the wait starts again.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            return std::expected<AuthCallback, std::string>(std::unexpected(std::string(std::strerror(errno))));
        }
        // The read limit starts anew for each connection. A browser that opens one and sends
        // nothing holds up the queue for that long, 5 s by default, and is then closed without an
        // answer.
        const Ready ready = wait_readable(conn, wait, std::chrono::steady_clock::now() + wait.read_limit);
        if (ready == Ready::Abandon) {
            ::close(conn);
            return std::nullopt;
        }
        std::vector<char> buffer(kReceiveBuffer, 0);
        const ssize_t n = ready == Ready::Yes ? ::recv(conn, buffer.data(), buffer.size(), 0) : -1;
        if (n < 0) {
            ::close(conn);
            continue;
        }
        const std::string request = lossy_utf8(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        Handled handled = handle_request(request, expected_state);
        answer(conn, handled.page);
        ::close(conn);
        if (handled.outcome) return std::move(handled.outcome);
    }
}

}  // namespace plumet
