#include "webapi/webapi.h"

#include <algorithm>
#include <mutex>

#include "common/redaction.h"
#include "i18n/i18n.h"
#include "system/http_clients.h"
#include "system/log.h"
#include "common/text.h"

namespace plumet {
namespace {

std::mutex settings_lock;
ApiClientSettings& settings_slot() {
    static ApiClientSettings settings;
    return settings;
}

ApiClientSettings current_settings() {
    std::lock_guard guard(settings_lock);
    return settings_slot();
}

// One request as the shapes describe it.
struct Call {
    Call(std::string_view m, std::string_view p, const QueryPairs* q, const json::Value* b = nullptr,
         std::string_view header = {}, const AnswerReader* r = nullptr)
        : method(m), path(p), query(q), body(b), header_name(header), reader(r) {}
    std::string_view method;
    std::string_view path;
    const QueryPairs* query;
    const json::Value* body;
    std::string_view header_name;  // api_get_paged and api_get_paged_read only
    const AnswerReader* reader;    // api_get_paged_read only
};

struct Attempt {
    ApiResult result;
    std::optional<std::string> header;
    bool maybe_sent = false;
};

// The trimmed value when every byte is visible ASCII or a tab and something is left.
std::optional<std::string> usable_header(const HttpResponse& answer, std::string_view name) {
    auto value = answer.header(name);
    if (!value) return std::nullopt;
    for (char c : *value) {
        const auto b = static_cast<unsigned char>(c);
        if (b != 0x09 && (b < 0x20 || b > 0x7E)) return std::nullopt;
    }
    const std::size_t first = value->find_first_not_of(" \t");
    if (first == std::string::npos) return std::nullopt;
    const std::size_t last = value->find_last_not_of(" \t");
    return value->substr(first, last - first + 1);
}

// Whether the web API may have accepted a request whose call failed.
bool may_have_been_taken(const std::expected<HttpResponse, HttpError>& outcome) {
    long status = 0;
    if (outcome) {
        status = outcome->status;
    } else if (outcome.error().answered_status != 0) {
        status = outcome.error().answered_status;
    } else {
        return !outcome.error().not_sent && !outcome.error().is_connect();
    }
    // A redirect that is not followed (to another address) was answered by a server that may have taken it.
    return (status >= 200 && status <= 399) || (status >= 500 && status <= 599 && status != 503);
}

std::string exchange_line(const Call& call, const ApiResult& result, std::chrono::steady_clock::time_point start) {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const auto ms = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    std::string outcome;
    if (result) {
        outcome = "OK";
    } else if (result.error().is_auth_retry()) {
        outcome = "401";
    } else {
        outcome = "erreur : " + result.error().message();
    }
    return "API " + std::string(call.method) + " " + std::string(call.path) + " : " + outcome + " (" +
           std::to_string(ms) + " ms)";
}

// The length of the leading part of the bytes that can be turned into text now: all of them, but for a
// character whose lead byte is among the last three and whose other bytes have not come yet. Ill-formed bytes
// are replaced by one U+FFFD each whatever follows them, so the leading part reads as it would in the whole
// text.
std::size_t complete_utf8_length(std::string_view bytes) {
    const std::size_t n = bytes.size();
    for (std::size_t p = n < 3 ? 0 : n - 3; p < n; ++p) {
        const auto b = static_cast<unsigned char>(bytes[p]);
        const std::size_t len = b >= 0xF5 ? 0 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
        if (len != 0 && p + len > n) return p;
    }
    return n;
}

// A successful answer's body handed to the caller's reader as it arrives: the UTF-8 repaired piece by piece,
// the leading blanks held back.
class StreamedAnswer {
public:
    explicit StreamedAnswer(const AnswerReader& reader) : reader_(reader) {}
    StreamedAnswer(const StreamedAnswer&) = delete;
    StreamedAnswer& operator=(const StreamedAnswer&) = delete;

    bool take(std::string_view bytes) {
        if (refused_) return false;
        std::string joined;
        if (!carry_.empty()) {
            joined = std::exchange(carry_, {});
            joined.append(bytes);
            bytes = joined;
        }
        const std::size_t complete = complete_utf8_length(bytes);
        carry_.assign(bytes.substr(complete));
        return hand_over(bytes.substr(0, complete));
    }

    // After the transfer: null once a complete answer was read (or was blank), the not-JSON sentence when the
    // reader refused it; none when the download failed (the reader is then told, its answer ignored).
    std::optional<ApiResult> end(bool complete) {
        if (complete && !refused_ && !carry_.empty()) {
            const std::string tail = lossy_utf8(std::exchange(carry_, {}));
            (void)hand_over(tail);
        }
        const bool json = started_ ? reader_.finish() : true;
        if (refused_ || (complete && !json)) return ApiResult(std::unexpected(OpError(not_json_message())));
        if (!complete) return std::nullopt;
        return ApiResult(json::Value(nullptr));
    }

private:
    bool hand_over(std::string_view piece) {
        if (!started_) {
            const std::size_t first = piece.find_first_not_of(" \t\r\n");
            if (first == std::string_view::npos) return true;
            piece.remove_prefix(first);
            started_ = true;
        }
        if (piece.empty()) return true;
        const bool read = is_valid_utf8(piece) ? reader_.read(piece) : reader_.read(lossy_utf8(piece));
        refused_ = !read;
        return read;
    }

    const AnswerReader& reader_;
    std::string carry_;  // the first bytes of a character cut at the end of the last piece
    bool started_ = false;
    bool refused_ = false;
};

Attempt attempt(const ApiClient& client, const ApiAccess& access, const Call& call) {
    const auto start = std::chrono::steady_clock::now();
    HttpRequest request;
    request.same_origin_redirects = true;
    request.method = std::string(call.method);
    request.url = api_address(access.base, call.path, call.query ? *call.query : QueryPairs{});
    remember_secret(client.token);
    request.headers.emplace_back("Authorization", "Bearer " + client.token);
    request.body_timeout = client.body_timeout;
    request.max_body_bytes = client.max_answer_bytes;
    if (call.body) {
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = call.body->dump(-1, ' ', false, json::Value::error_handler_t::replace);
    }
    std::optional<StreamedAnswer> streamed;
    if (call.reader) {
        streamed.emplace(*call.reader);
        request.body_sink = [&streamed](std::string_view piece) { return streamed->take(piece); };
    }
    auto outcome = client.http.send(request);
    std::optional<ApiResult> read;
    if (streamed) read = streamed->end(outcome && outcome->status >= 200 && outcome->status <= 299);
    Attempt out{read ? std::move(*read) : map_api_response(outcome, call.path), std::nullopt,
                may_have_been_taken(outcome)};
    if (outcome && !call.header_name.empty()) out.header = usable_header(*outcome, call.header_name);
    // The error goes on inside other answers (a sending's result, a list's last failure) and into files: the
    // server's words never carry a secret of the run there.
    if (!out.result && !out.result.error().is_auth_retry())
        out.result = std::unexpected(OpError(scrub_secrets(out.result.error().message())));
    log_line(exchange_line(call, out.result, start));
    return out;
}

Attempt run(const ApiAccess& access, const Call& call) {
    auto client = build_api_client(access);
    if (!client) return Attempt{std::unexpected(OpError(std::move(client.error()))), std::nullopt, false};
    return attempt(*client, access, call);
}

}  // namespace

void set_api_client_settings(ApiClientSettings settings) {
    std::lock_guard guard(settings_lock);
    settings_slot() = std::move(settings);
}

std::string demo_mode_message() {
    return build_message("Mode démo : pas de connexion à l'API Plumet. Connectez-vous avec votre compte Corvane.");
}

std::expected<ApiClient, std::string> build_api_client(const ApiAccess& access) {
    if (!access.token) return std::unexpected(demo_mode_message());
    const ApiClientSettings settings = current_settings();
    HttpClientBuilder builder = build_blocking_http_client(settings.timeout);
    for (const std::string& pem : settings.extra_roots) builder.add_root_certificate(pem);
    auto http = builder.build();
    if (!http) return std::unexpected(build_message("Client HTTP indisponible : {e}", {{"e", http.error()}}));
    return ApiClient{std::move(*http), *access.token, settings.timeout, settings.max_answer_bytes};
}

std::string api_address(std::string_view base, std::string_view path, const QueryPairs& query) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    std::string out(base);
    out += path;
    char separator = '?';
    for (const auto& [name, value] : query) {
        out.push_back(separator);
        percent_encode_into(name, out);
        out.push_back('=');
        percent_encode_into(value, out);
        separator = '&';
    }
    return out;
}

ApiResult api_request(const ApiAccess& access, std::string_view path, const QueryPairs& query) {
    return run(access, Call{"GET", path, &query}).result;
}

ApiResult api_post_query(const ApiAccess& access, std::string_view path, const QueryPairs& query) {
    return run(access, Call{"POST", path, &query}).result;
}

ApiResult api_post_json(const ApiAccess& access, std::string_view path, const json::Value& body) {
    return run(access, Call{"POST", path, nullptr, &body}).result;
}

ApiResult api_delete(const ApiAccess& access, std::string_view path, const QueryPairs& query) {
    return run(access, Call{"DELETE", path, &query}).result;
}

ApiResult api_delete_json(const ApiAccess& access, std::string_view path, const QueryPairs& query,
                          const json::Value& body) {
    return run(access, Call{"DELETE", path, &query, &body}).result;
}

ApiPagedResult api_get_paged(const ApiAccess& access, std::string_view path, const QueryPairs& query,
                             std::string_view header_name) {
    Attempt done = run(access, Call{"GET", path, &query, nullptr, header_name});
    if (!done.result) return std::unexpected(std::move(done.result.error()));
    return PagedAnswer{std::move(*done.result), std::move(done.header)};
}

std::expected<std::optional<std::string>, OpError> api_get_paged_read(const ApiAccess& access, std::string_view path,
                                                                      const QueryPairs& query,
                                                                      std::string_view header_name,
                                                                      const AnswerReader& read) {
    Attempt done = run(access, Call{"GET", path, &query, nullptr, header_name, &read});
    if (!done.result) return std::unexpected(std::move(done.result.error()));
    return std::move(done.header);
}

ApiSendResult api_post_send(const ApiAccess& access, std::string_view path, const json::Value& body) {
    return api_post_send_with(access, path, body, token_provider());
}

ApiSendResult api_post_send_with(const ApiAccess& access, std::string_view path, const json::Value& body,
                                 const TokenProvider* provider) {
    auto client = build_api_client(access);
    if (!client) return std::unexpected(SendFailure{OpError(std::move(client.error())), false});
    if (provider && *provider) {
        if (auto token = (*provider)(false)) client->token = std::move(*token);
    }
    const Call call{"POST", path, nullptr, &body};
    Attempt done = attempt(*client, access, call);
    if (done.result) return std::move(*done.result);
    if (done.result.error().is_auth_retry()) {
        if (!provider || !*provider) return std::unexpected(SendFailure{AUTH_RETRY, false});
        auto renewed = (*provider)(true);
        if (!renewed) return std::unexpected(SendFailure{AUTH_RETRY, false});
        client->token = std::move(*renewed);
        done = attempt(*client, access, call);
        if (done.result) return std::move(*done.result);
    }
    return std::unexpected(SendFailure{std::move(done.result.error()), done.maybe_sent});
}

}  // namespace plumet
