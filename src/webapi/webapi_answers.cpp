/*
 * Turns the outcome of one exchange into a JSON value, a sentence for the user or the
 * session-retry signal. map_api_response takes transport failures first, then successes, then 401,
 * and hands the remaining statuses to error_status_message. That function reads the error body
 * once through read_error_body and tries its rules from the most specific to the general refusal
 * sentence; the first match wins, so the order of the tests is part of the behaviour. Nothing is
 * kept between calls.
 */
#include "webapi/webapi_answers.h"

#include <optional>
#include <vector>

#include "i18n/i18n.h"
#include "common/text.h"

namespace plumet {
namespace {

// What an error body says, when it is a JSON object.
struct ErrorBody {
    // Absent is not the same as empty here: the bare 429 rule in error_status_message applies only
    // when no Reason text was read.
    std::optional<std::string> reason;
    std::string message;
    std::vector<std::string> fields;  // the Field texts of Details, in order
};

// Never reports a failure of its own: a body that is not a JSON object gives an empty ErrorBody,
// and a member of the wrong type counts as absent. The callers then decide from status and path
// alone.
ErrorBody read_error_body(std::string_view body) {
    ErrorBody out;
    const auto parsed = json::parse_text(lossy_utf8(body));
    if (!parsed || !parsed->is_object()) return out;
    const json::Value& value = *parsed;
    if (auto it = value.find("Reason"); it != value.end() && it->is_string()) out.reason = it->get<std::string>();
    if (auto it = value.find("Message"); it != value.end() && it->is_string()) out.message = it->get<std::string>();
    if (auto it = value.find("Details"); it != value.end() && it->is_array()) {
        for (const json::Value& item : *it) {
            if (!item.is_object()) continue;
            auto field = item.find("Field");
            if (field != item.end() && field->is_string()) out.fields.push_back(field->get<std::string>());
        }
    }
    return out;
}

// Fields "prenom" and "ville" give "{{prenom}}, {{ville}}". When no Field text was read, the
// body's Message takes their place.
std::string unknown_merge_fields(const ErrorBody& body) {
    std::string fields;
    for (const std::string& name : body.fields) {
        if (!fields.empty()) fields += ", ";
        fields += "{{" + name + "}}";
    }
    if (body.fields.empty()) fields = body.message;
    return build_message("L'API refuse l'envoi : champs de fusion inconnus {fields}.", {{"fields", fields}});
}

// Two templates, so that an empty message leaves no dangling " : " at the end of the sentence.
std::string refusal(std::string_view path, long status, const std::string& message) {
    const std::string code = std::to_string(status);
    if (message.empty())
        return build_message("L'API a refusé la demande {path} (HTTP {status})", {{"path", path}, {"status", code}});
    return build_message("L'API a refusé la demande {path} (HTTP {status}) : {message}",
                         {{"path", path}, {"status", code}, {"message", message}});
}

// Reason codes are tested before path and status: a 404 under "/lists" whose Reason is CHECK_QUOTA
// gives the quota text, not the missing-list sentence.
std::string error_status_message(long status, std::string_view path, std::string_view raw_body) {
    const ErrorBody body = read_error_body(raw_body);
    if (body.reason == "CHECK_QUOTA") return std::string(kCheckQuotaText);
    if (body.reason == "DATA_QUALITY")
        return build_message(
            "L'API refuse cette population : trop d'adresses invalides ou à risque. Nettoyez la liste puis "
            "réessayez. ({message})",
            {{"message", body.message}});
    if (body.reason == "NOT_ENOUGH_CREDIT") return build_message("Crédit insuffisant pour cet envoi.");
    if (body.reason == "UNKNOWN_MERGE_FIELDS") return unknown_merge_fields(body);
    if (!body.reason && status == 429 && path == "/redlists/check") return std::string(kCheckQuotaText);
    // Here the web API's own Message is the whole sentence. A status of 500 or more, or an empty
    // Message, goes on to the rules below. A 403 on "/senders" with a Message therefore ends here
    // and never reaches the "Sender" test.
    if ((path.starts_with("/senders") || path.starts_with("/domains")) && status <= 499 && !body.message.empty())
        return body.message;
    // Other statuses under "/lists", such as 500, fall through to the general refusal.
    if (path.starts_with("/lists")) {
        if (status == 404)
            return build_message("Cette liste n'existe plus dans « Mes listes » (supprimée depuis l'import ?).");
        if (status == 502 || status == 503)
            return build_message(
                "« Mes listes » est momentanément inaccessible. Réessayez dans quelques minutes ; si cela dure, "
                "contactez le support.");
        if (status == 400) return build_message("« Mes listes » n'est pas encore disponible sur le serveur Plumet.");
    }
    if (status == 403 && body.message.find("Sender") != std::string::npos)
        return build_message("L'expéditeur choisi n'est pas validé sur votre compte (voir Compte > Expéditeurs).");
    return refusal(path, status, body.message);
}

// An absent Reason compares unequal to any text, so an unreadable body answers false.
bool refers_to_missing_account(std::string_view raw_body) {
    return read_error_body(raw_body).reason == "ACCOUNT_NOT_FOUND";
}

}  // namespace

std::string not_json_message() {
    return build_message(
        "Réponse inattendue de l'API Plumet (pas du JSON) : un proxy ou un portail réseau s'interpose peut-être.");
}

ApiResult map_api_response(const std::expected<HttpResponse, HttpError>& outcome, std::string_view path) {
    if (!outcome) {
        const HttpError& e = outcome.error();
        // A 204 carries no body, so a failure after that status loses nothing and the call still
        // counts as a success. This must stay ahead of the failure sentences.
        if (e.answered_status == 204) return json::Value(nullptr);
        // Tested before answered_status, otherwise an oversized answer whose status had arrived
        // would be reported as interrupted.
        if (e.too_large)
            return std::unexpected(OpError(build_message("Réponse de l'API Plumet trop volumineuse : elle n'a pas été lue.")));
        // A status other than 0 means the answer had begun: a time-out here happened while reading
        // it, whereas the one below came before any status.
        if (e.answered_status != 0) {
            if (e.is_timeout())
                return std::unexpected(OpError(build_message(
                    "L'API Plumet ne répond plus (délai dépassé pendant la lecture de la réponse).")));
            return std::unexpected(
                OpError(build_message("Réponse de l'API Plumet interrompue : {e}", {{"e", e.detail()}})));
        }
        if (e.is_timeout()) return std::unexpected(OpError(build_message("L'API Plumet ne répond pas (délai dépassé).")));
        return std::unexpected(OpError(build_message("API Plumet injoignable : {e}", {{"e", e.detail()}})));
    }
    const HttpResponse& answer = *outcome;
    const long status = answer.status;
    if (status == 204) return json::Value(nullptr);
    if (status >= 200 && status <= 299) {
        const std::string text = lossy_utf8(answer.body);
        // A blank body on a success is an answer without a value, not a parsing error.
        if (trim_white_space(text).empty()) return json::Value(nullptr);
        // Nested deeper than the program reads anywhere is as unreadable as no JSON at all.
        auto value = json::parse_text(text);
        if (!value) return std::unexpected(OpError(not_json_message()));
        return std::move(*value);
    }
    // A 401 normally asks the caller to renew the session. ACCOUNT_NOT_FOUND gets a final sentence
    // instead, so that it is not taken for a refused token.
    if (status == 401) {
        if (refers_to_missing_account(answer.body))
            return std::unexpected(OpError(build_message(
                "Le compte ouvert n'est pas connu de Plumet. Contactez le support (Assistance, Support).")));
        return std::unexpected(AUTH_RETRY);
    }
    return std::unexpected(OpError(error_status_message(status, path, answer.body)));
}

}  // namespace plumet
