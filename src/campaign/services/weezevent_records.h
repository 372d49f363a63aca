// What the Weezevent API asks and answers, without the network: the token exchange (its form body and the
// reading of its answer), the query that carries the key and the token on every data request, the mapping of
// a data answer's status, the event list, the pages of an event's participants (500 a page) and the participant
// rows staged for the import.
// Pure functions; the key, the password and the token go only into the body and the query built here.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "campaign/connectors/connector_http.h"
#include "campaign/connectors/record_fields.h"
#include "model/connector_records.h"
#include "model/import_records.h"
#include "model/json/record.h"

namespace plumet {

inline constexpr std::size_t kWeezeventPageSize = 500;
inline constexpr int kWeezeventMaxPages = 5000;

// The typed key and user name trimmed, the password as typed; "Indiquez la clé d'API, l'utilisateur et le mot
// de passe Weezevent." when one of them is empty.
struct WeezeventCredentials {
    std::string api_key;
    std::string user;
    std::string password;
};
std::expected<WeezeventCredentials, std::string> weezevent_credentials(std::string_view api_key, std::string_view user,
                                                                       std::string_view password);

// The form fields of the token request: username, password, api_key.
QueryPairs weezevent_token_fields(const WeezeventCredentials& credentials);

// The token of a 2xx answer's "accessToken"; a 4xx status is the refusal of the credentials; anything else
// (a 2xx without token included) names the status.
std::expected<std::string, std::string> read_weezevent_token(long status, std::string_view body);

// The query pairs of a data request: api_key, access_token, then the extra pairs.
QueryPairs weezevent_query(std::string_view api_key, std::string_view token, const QueryPairs& extra);

// The text of a data answer whose status is not 2xx: 401 and 403 are refusals, any other status names itself;
// and the text of a 2xx answer that is not JSON.
std::string weezevent_failure_text(long status);
std::string weezevent_unreadable_text();

// The extra pairs of the event list.
QueryPairs weezevent_events_query(bool with_closed);

// The events with an identifier, the latest start first (empty starts last), then by lower-cased name; the
// empty-list messages differ with with_closed.
std::expected<std::vector<WeezeventEvent>, std::string> read_weezevent_events(const json::Value& body,
                                                                              bool with_closed);

// The trimmed identifier when it is made of ASCII digits only; else "Événement Weezevent invalide.".
std::expected<std::string, std::string> check_weezevent_event(std::string_view event_id);

// The pairs of page `index` (0 first) of an event's participants: id_event[], page (from 1), max_per_page, full.
QueryPairs weezevent_participants_query(std::string_view event_id, std::size_t index);

// The participants of one page: its "participants" array (none when missing or no array). A page with fewer
// than 500 is the last; a page equal to the one before ends the read without being added.
std::vector<json::Value> weezevent_page_participants(json::Value answer);

// Whether the answer's "label" has the phone-label rank (1: phone, 2: mobile).
bool answer_label_is_phone(const json::Value& answer, int rank);

// "Téléphone", "Prénom", "Nom", "ID_Participant", "ID_Billet", "Date_inscription", "Payé", "Remboursé",
// "Commentaire", "E-mail".
std::vector<std::string> build_weezevent_headers();

// A participant's phone candidates in order of preference: the owner's "mobile" and "phone", then the values
// of the owner's answers with a mobile label, then of those with a phone label.
std::vector<std::string> weezevent_phone_candidates(const json::Value& participant);

// The rows of the participants not deleted ("deleted" reading "1"), one for each number (the first), the
// chosen phone as found then the participant's cells; labelled "Weezevent (name)"; "Aucun participant avec un numéro de
// téléphone pour cet événement (...)" when no row is left.
std::expected<StagedImport, std::string> build_weezevent_table(const std::vector<json::Value>& participants,
                                                               std::string_view event_name);

}  // namespace plumet
