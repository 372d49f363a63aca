/*
 * Turns the text and JSON exchanged with Weezevent into checked inputs, query pairs and import
 * rows, holding no state between calls. Credentials are checked first, then become the form fields
 * whose answer yields the token that goes into each later query. Events are read into a sorted
 * list; participants are taken page by page, then turned together into one table. Failures come
 * back as translated sentences in the error side of the result, so a caller can show them as they
 * are.
 */
#include "campaign/services/weezevent_records.h"

#include <algorithm>

#include "common/case_mapping.h"
#include "common/text.h"
#include "i18n/i18n.h"

namespace plumet {
namespace {

// Shared by the token and data paths, so a status without a sentence of its own reads the same in
// both.
std::string weezevent_error(long status) {
    return build_message("Weezevent a répondu par une erreur (HTTP {status}).", {{"status", std::to_string(status)}});
}

// The array member named exactly `key`, or nothing.
const json::Value* array_member(const json::Value& value, std::string_view key) {
    // The type is checked before the lookup because a body that parsed may still be a list or a
    // plain value. The pointer returned points into `value` and is good only while that value
    // lives unchanged.
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    return it != value.end() && it->is_array() ? &*it : nullptr;
}

// The flag is compared as text, so both "true" and "1" give "Oui". Everything else, an empty text
// included, gives "Non".
std::string yes_no(const json::Value& participant, std::string_view key) {
    const std::string flag = json_field_string(participant, key);
    return flag == "true" || flag == "1" ? "Oui" : "Non";
}

}  // namespace

std::expected<WeezeventCredentials, std::string> weezevent_credentials(std::string_view api_key, std::string_view user,
                                                                       std::string_view password) {
    // The password is not trimmed because spaces may belong to it; one made only of spaces
    // therefore passes the check below, while such a key or user name counts as empty.
    WeezeventCredentials credentials{std::string(trim_white_space(api_key)), std::string(trim_white_space(user)),
                                     std::string(password)};
    if (credentials.api_key.empty() || credentials.user.empty() || credentials.password.empty())
        return std::unexpected(build_message("Indiquez la clé d'API, l'utilisateur et le mot de passe Weezevent."));
    return credentials;
}

QueryPairs weezevent_token_fields(const WeezeventCredentials& credentials) {
    return {{"username", credentials.user}, {"password", credentials.password}, {"api_key", credentials.api_key}};
}

std::expected<std::string, std::string> read_weezevent_token(long status, std::string_view body) {
    // A body that is not JSON becomes a null value instead of an error, so the status alone then
    // decides which message is returned.
    const json::Value answer = json::parse_text(body).value_or(json::Value(nullptr));
    std::string token = json_field_string(answer, "accessToken");
    // Both conditions are needed: a token in a 4xx answer is ignored, and a 200 without a token
    // falls through to the last return, which reports HTTP 200.
    if ((status >= 200 && status <= 299) && !token.empty()) return token;
    if (status >= 400 && status <= 499)
        return std::unexpected(build_message(
            "Weezevent refuse ces identifiants : vérifiez la clé d'API, l'utilisateur et le mot de passe."));
    return std::unexpected(weezevent_error(status));
}

QueryPairs weezevent_query(std::string_view api_key, std::string_view token, const QueryPairs& extra) {
    QueryPairs pairs{{"api_key", std::string(api_key)}, {"access_token", std::string(token)}};
    pairs.insert(pairs.end(), extra.begin(), extra.end());
    return pairs;
}

std::string weezevent_failure_text(long status) {
    // Unlike the token request, where the whole 4xx range means refused credentials, only these
    // two statuses count as a refusal here; a 404 is reported with its number.
    if (status == 401 || status == 403) return build_message("Weezevent refuse l'accès à ces données.");
    return weezevent_error(status);
}

std::string weezevent_unreadable_text() { return build_message("Réponse de Weezevent illisible."); }

QueryPairs weezevent_events_query(bool with_closed) {
    // The flags are sent as the words "true" and "false", and include_closed is sent in both cases
    // so the choice never rests on the service's default.
    return {{"include_not_published", "true"},
            {"include_closed", with_closed ? "true" : "false"},
            {"include_without_sales", "false"}};
}

std::expected<std::vector<WeezeventEvent>, std::string> read_weezevent_events(const json::Value& body,
                                                                              bool with_closed) {
    // The lowered name is kept beside its event so that it is computed once for each event and not
    // at every comparison of the sort.
    struct Keyed {
        std::string lowered_name;
        WeezeventEvent event;
    };
    std::vector<Keyed> keyed;
    if (const json::Value* events = array_member(body, "events"))
        for (const json::Value& element : *events) {
            // The start is cut to its first 10 characters, so "2024-05-17 20:00:00" becomes
            // "2024-05-17" and two events of the same day are then ordered by name.
            WeezeventEvent event{json_field_string(element, "id"), json_field_string(element, "name"),
                                 json_field_string(element, "participants"),
                                 json_field_string(json_object_member(element, "sales_status"), "libelle_status"),
                                 truncate_chars(json_field_string(json_object_member(element, "date"), "start"), 10)};
            // The identifier is what a later participants request needs, so an event without one
            // could not be used.
            if (event.id.empty()) continue;
            // The lowered copy must be made before the push, which moves the event and its name
            // away.
            std::string lowered = unicode_lower(event.name);
            keyed.push_back({std::move(lowered), std::move(event)});
        }
    // A missing "events" array and a list whose entries all lack an identifier end here too. When
    // closed events were left out, the message points to the box that includes them.
    if (keyed.empty())
        return std::unexpected(with_closed ? build_message("Aucun événement sur ce compte Weezevent.")
                                           : build_message("Aucun événement en cours : cochez « Afficher aussi les "
                                                           "événements terminés »."));
    // Starts are compared as text, which follows the calendar when they are written year first:
    // "2024-06-01" comes before "2024-05-17". An empty start is smaller than any other text and so
    // ends up last. The stable sort keeps the service's order for events equal in both start and
    // name.
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.event.start != b.event.start) return a.event.start > b.event.start;
        return a.lowered_name < b.lowered_name;
    });
    std::vector<WeezeventEvent> events;
    events.reserve(keyed.size());
    for (Keyed& item : keyed) events.push_back(std::move(item.event));
    return events;
}

std::expected<std::string, std::string> check_weezevent_event(std::string_view event_id) {
    const std::string_view id = trim_white_space(event_id);
    // The empty test is needed because all_of is true on an empty range. Comparing with '0' and
    // '9' keeps the check independent of the locale: " 123 " passes as "123", "12a" is refused.
    if (id.empty() || !std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::unexpected(build_message("Événement Weezevent invalide."));
    return std::string(id);
}

QueryPairs weezevent_participants_query(std::string_view event_id, std::size_t index) {
    // Callers count pages from 0 and the service from 1, so index 2 asks for page 3. The page size
    // sent must stay the constant that the reading loop compares with, or a full page could be
    // taken for the last one.
    return {{"id_event[]", std::string(event_id)},
            {"page", std::to_string(index + 1)},
            {"max_per_page", std::to_string(kWeezeventPageSize)},
            {"full", "1"}};
}

// The answer is taken by value so that its participants can be moved out instead of copied.
std::vector<json::Value> weezevent_page_participants(json::Value answer) {
    std::vector<json::Value> participants;
    if (!answer.is_object()) return participants;
    if (auto list = answer.find("participants"); list != answer.end() && list->is_array())
        for (json::Value& participant : *list) participants.push_back(std::move(participant));
    return participants;
}

bool answer_label_is_phone(const json::Value& answer, int rank) {
    // The rank must match exactly, so a label of rank 2 does not also pass for rank 1 and its
    // value is listed only once.
    return looks_like_phone_label(json_field_string(answer, "label")) == rank;
}

std::vector<std::string> build_weezevent_headers() {
    // The order must follow the rows of build_weezevent_table: the phone comes first, then the
    // nine cells listed there. A column added in one place needs its cell at the same position in
    // the other.
    return {"Téléphone", "Prénom",    "Nom",       "ID_Participant", "ID_Billet", "Date_inscription",
            "Payé",      "Remboursé", "Commentaire", "E-mail"};
}

std::vector<std::string> weezevent_phone_candidates(const json::Value& participant) {
    const json::Value* owner = json_object_member(participant, "owner");
    const json::Value* answers = owner ? json_lookup(*owner, "answers") : nullptr;
    std::vector<std::string> candidates{json_field_string(owner, "mobile"), json_field_string(owner, "phone")};
    // Two passes put the mobile answers ahead of the other phones wherever they stand in the form,
    // while answers of equal rank keep their order. With answers A (rank 1) then B (rank 2), the
    // result is mobile, phone, B, A. Empty values are not filtered out here.
    if (answers && answers->is_array())
        for (int rank : {2, 1})
            for (const json::Value& answer : *answers)
                if (answer_label_is_phone(answer, rank)) candidates.push_back(json_field_string(answer, "value"));
    return candidates;
}

std::expected<StagedImport, std::string> build_weezevent_table(const std::vector<json::Value>& participants,
                                                               std::string_view event_name) {
    PhoneRows rows;
    for (const json::Value& participant : participants) {
        // Deleted participants are skipped before the add: the first row with a number wins, so a
        // deleted one would otherwise hide a valid participant sharing that number.
        if (json_field_string(participant, "deleted") == "1") continue;
        const json::Value* owner = json_object_member(participant, "owner");
        rows.add(weezevent_phone_candidates(participant),
                 {json_field_string(owner, "first_name"), json_field_string(owner, "last_name"),
                  json_field_string(participant, "id_participant"), json_field_string(participant, "id_ticket"),
                  truncate_chars(json_field_string(participant, "create_date"), 10), yes_no(participant, "paid"),
                  yes_no(participant, "refund"), json_field_string(participant, "comment"), json_field_string(owner, "email")});
    }
    if (rows.empty())
        return std::unexpected(build_message(
            "Aucun participant avec un numéro de téléphone pour cet événement (il vient du détenteur du billet ou "
            "d'une question « Téléphone » du formulaire d'achat)."));
    return StagedImport{"Weezevent (" + std::string(trim_white_space(event_name)) + ")", build_weezevent_headers(),
                        rows.take()};
}

}  // namespace plumet
