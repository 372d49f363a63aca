// The client of the messaging web API: one request routine in seven shapes (by method, with or without
// query pairs and a JSON body, and by what they hand back). Every call builds a fresh HTTP client from the
// proxy settings in force, refuses to run without an access token (demo mode), sends one request with the
// bearer token, maps the answer (webapi_answers.h) and writes one line to the diagnostic log:
// "API <method> <path> : <OK | 401 | erreur : <sentence>> (<ms> ms)". The line never holds the base address,
// the query, the body or the token. Calls block their thread; any number may run at once on different
// threads.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "webapi/api_access.h"
#include "auth/token_refresh.h"
#include "system/http.h"
#include "model/json/record.h"
#include "model/op_result.h"
#include "webapi/webapi_answers.h"

namespace plumet {

// Name/value pairs appended in order as a form-encoded query; every name and value is percent-encoded, so
// a value such as "1&x=y" stays one value.
using QueryPairs = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::chrono::milliseconds kApiTimeout{120'000};

// A successful paged read: the answer and the value of the answer header the caller named (none when it is
// missing, blank, or holds a byte outside visible ASCII and tab).
struct PagedAnswer {
    json::Value value;
    std::optional<std::string> header;
};
using ApiPagedResult = std::expected<PagedAnswer, OpError>;

// A sending that failed, and whether the web API may have taken it all the same.
struct SendFailure {
    OpError message;
    bool maybe_sent = false;
};
using ApiSendResult = std::expected<json::Value, SendFailure>;

// One call's client: the HTTP client (its time-out bounds the wait for an answer), the token it sends and
// the time an answer's body gets of its own.
// The most bytes of one answer that are read and kept: a larger answer is refused with its sentence.
inline constexpr std::size_t kMaxApiAnswerBytes = std::size_t{64} << 20;

struct ApiClient {
    HttpClient http;
    std::string token;
    std::chrono::milliseconds body_timeout;
    std::size_t max_answer_bytes = kMaxApiAnswerBytes;
};

// How the client builds its HTTP clients. The defaults serve the program; tests reach a loopback server
// with a throw-away authority and shorter time-outs.
struct ApiClientSettings {
    std::chrono::milliseconds timeout = kApiTimeout;  // for the answer, and again for its body
    std::vector<std::string> extra_roots;  // PEM authorities trusted beside the system's store
    std::size_t max_answer_bytes = kMaxApiAnswerBytes;
};
void set_api_client_settings(ApiClientSettings settings);

// "Mode démo : pas de connexion à l'API Plumet. Connectez-vous avec votre compte Corvane."
std::string demo_mode_message();

// The demo-mode sentence without a token, "Client HTTP indisponible : {e}" when no client can be built.
std::expected<ApiClient, std::string> build_api_client(const ApiAccess& access);

// The base without its trailing "/"s, the path as given, then "?" and the encoded pairs when there are any.
std::string api_address(std::string_view base, std::string_view path, const QueryPairs& query);

ApiResult api_request(const ApiAccess& access, std::string_view path, const QueryPairs& query = {});
ApiResult api_post_query(const ApiAccess& access, std::string_view path, const QueryPairs& query);
ApiResult api_post_json(const ApiAccess& access, std::string_view path, const json::Value& body);
ApiResult api_delete(const ApiAccess& access, std::string_view path, const QueryPairs& query);
ApiResult api_delete_json(const ApiAccess& access, std::string_view path, const QueryPairs& query,
                          const json::Value& body);
ApiPagedResult api_get_paged(const ApiAccess& access, std::string_view path, const QueryPairs& query,
                             std::string_view header_name);

// For answers too large to be held at all: as api_get_paged, but a successful answer's text goes to the reader
// piece by piece as it arrives, ill-formed UTF-8 already replaced (a character cut between two pieces is
// handed over whole) and the blanks before the first visible character left out; the reader parses it as it
// goes. `read` answers false when the text can no longer be JSON, which ends the download; `finish` comes
// after the last piece of a complete answer (or after a failed download, its answer then ignored) and says
// whether the text was JSON. A reader refusing the text gives the sentence api_request gives for an answer
// that is not JSON. An answer without a body, or a blank one, is not handed over: neither is called. Gives the
// named header's value.
struct AnswerReader {
    std::function<bool(std::string_view piece)> read;
    std::function<bool()> finish;
};
std::expected<std::optional<std::string>, OpError> api_get_paged_read(const ApiAccess& access, std::string_view path,
                                                                      const QueryPairs& query,
                                                                      std::string_view header_name,
                                                                      const AnswerReader& read);

// POST of a sending. The token comes from the provider when it gives one (else from access); a refused
// token is renewed through the provider once (forced) and the sending sent again: never more than two
// attempts, one log line each.
ApiSendResult api_post_send(const ApiAccess& access, std::string_view path, const json::Value& body);
// The same with a given provider (null: none installed).
ApiSendResult api_post_send_with(const ApiAccess& access, std::string_view path, const json::Value& body,
                                 const TokenProvider* provider);

}  // namespace plumet
