// What one exchange with the messaging web API comes to for its caller: the answer's JSON value (null when
// it had no body), one finished sentence for the user, or the session-retry signal when the web API refused
// the access token. The only place where statuses, transport failures and the web API's error bodies
// ({"Reason", "Message", "Details"}) are read; an error body is never shown or logged whole.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "system/http.h"
#include "model/json/record.h"
#include "model/op_result.h"

namespace plumet {

using ApiResult = std::expected<json::Value, OpError>;

// The daily-quota text, kept in French whatever the interface language.
inline constexpr std::string_view kCheckQuotaText =
    "Vérification des adresses suspendue jusqu'à demain : le plafond quotidien du compte est atteint. Les "
    "envois restent possibles.";

// "Réponse inattendue de l'API Plumet (pas du JSON) : ...": a successful answer whose body is not JSON.
std::string not_json_message();

// The outcome of one request (an answer with its whole body, or the client's failure) and the path it was
// sent to, without base address or query.
ApiResult map_api_response(const std::expected<HttpResponse, HttpError>& outcome, std::string_view path);

}  // namespace plumet
