/*
 * Builds what is sent to the HelloAsso API and turns its answers into credentials, lists and the
 * import table, without doing any input or output. The checks on typed text come first in a read:
 * credentials go into the token form, and slugs must pass check_slug before the path functions
 * join them. While a list is read, one function writes the page numbers, one extracts the elements
 * and one decides whether to go on. The collected elements then go to a reader that drops unusable
 * records and either sorts the rest or lays them out as rows.
 */
#include "campaign/services/helloasso_records.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "common/case_mapping.h"
#include "common/text.h"
#include "i18n/i18n.h"

namespace plumet {
namespace {

// The fallback shared by the token answer and the data answers. It can name a success status too:
// a 200 without a token gives "(HTTP 200)".
std::string helloasso_error(long status) {
    return build_message("HelloAsso a répondu par une erreur (HTTP {status}).", {{"status", std::to_string(status)}});
}

// The names of the fixed columns, which a custom field of the same name (ASCII case ignored) must not take.
constexpr std::array<std::string_view, 6> kFixedNames = {"Nom", "Date", "Tarif", "E-mail", "Prénom", "Téléphone"};

// For example "nom" becomes "nom_2", keeping the case in which the form spells it, while "Taille"
// is returned unchanged.
std::string custom_column_name(std::string name) {
    for (std::string_view fixed : kFixedNames)
        if (ascii_equal_ignoring_case(name, fixed)) return name + "_2";
    return name;
}

// Sorts by the lower-cased member that key points to, lowering each key once instead of at each
// comparison. The items are moved out into pairs and back, so the vector is empty in between.
template <class Item>
void sort_by_lowered(std::vector<Item>& items, std::string Item::*key) {
    std::vector<std::pair<std::string, Item>> keyed;
    keyed.reserve(items.size());
    // Moving item in the same call is sound: std::move is only a cast, and the lowered key is
    // complete before the pair's constructor takes the item.
    for (Item& item : items) keyed.emplace_back(unicode_lower(item.*key), std::move(item));
    // Comparing the keys alone spares Item an ordering of its own, and the stable sort keeps equal
    // keys in the API's order: "beta", "Alpha", "alpha" gives "Alpha", "alpha", "beta".
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    items.clear();
    for (auto& [lowered, item] : keyed) items.push_back(std::move(item));
}

}  // namespace

std::expected<HelloAssoCredentials, std::string> helloasso_credentials(std::string_view client_id,
                                                                       std::string_view secret) {
    HelloAssoCredentials credentials{std::string(trim_white_space(client_id)), std::string(trim_white_space(secret))};
    // Tested after trimming, so a field holding nothing but white space counts as empty.
    if (credentials.client_id.empty() || credentials.secret.empty())
        return std::unexpected(build_message("Indiquez l'identifiant et le secret du client API HelloAsso."));
    return credentials;
}

QueryPairs helloasso_token_fields(const HelloAssoCredentials& credentials) {
    return {{"grant_type", "client_credentials"}, {"client_id", credentials.client_id}, {"client_secret", credentials.secret}};
}

std::expected<std::string, std::string> read_helloasso_token(long status, std::string_view body) {
    // A body that is not JSON becomes a null value instead of an error of its own, so the status
    // decides which message is given.
    const json::Value answer = json::parse_text(body).value_or(json::Value(nullptr));
    std::string token = json_field_string(answer, "access_token");
    // Both conditions are needed: a token in an answer with an error status is not used, and a 2xx
    // without a token falls through to the last return.
    if ((status >= 200 && status <= 299) && !token.empty()) return token;
    if (status >= 400 && status <= 499)
        return std::unexpected(build_message(
            "HelloAsso refuse ces identifiants : vérifiez l'identifiant et le secret du client API (Mon compte > "
            "Intégrations et API)."));
    return std::unexpected(helloasso_error(status));
}

std::string helloasso_failure_text(long status) {
    // By now the token exchange has succeeded, so a refusal is put down to the client's rights and
    // not to its credentials. A 404 or a 500 goes to the general text.
    if (status == 401 || status == 403) return build_message("HelloAsso refuse l'accès à ces données : le client API a-t-il les droits sur cette organisation ?");
    return helloasso_error(status);
}

std::string helloasso_unreadable_text() { return build_message("Réponse de HelloAsso illisible."); }

QueryPairs helloasso_page_query(std::size_t index) {
    // The connector counts pages from 0 and the API from 1: index 0 asks for pageIndex=1, index 2
    // for pageIndex=3.
    return {{"pageIndex", std::to_string(index + 1)}, {"pageSize", std::to_string(kHelloAssoPageSize)}};
}

// Taken by value so that the elements can be moved out of the array; a caller passing a const
// answer pays for one copy and keeps its own intact.
std::vector<json::Value> helloasso_page_elements(json::Value answer) {
    std::vector<json::Value> elements;
    if (!answer.is_object()) return elements;
    if (auto data = answer.find("data"); data != answer.end() && data->is_array())
        for (json::Value& element : *data) elements.push_back(std::move(element));
    return elements;
}

// Whatever leaves the number of pages unknown counts as the last page, so an answer in another
// shape ends the read instead of prolonging it. With totalPages 3, index 1 gives 2 >= 3 and goes
// on, index 2 gives 3 >= 3 and stops; with totalPages 0 the first page is already the last.
bool helloasso_last_page(const json::Value& answer, std::size_t index) {
    if (!answer.is_object()) return true;
    auto pagination = answer.find("pagination");
    if (pagination == answer.end() || !pagination->is_object()) return true;
    auto total = pagination->find("totalPages");
    if (total == pagination->end()) return true;
    if (total->is_number_unsigned()) return index + 1 >= total->get<std::uint64_t>();
    // A number stored as signed must be tested for its sign before the conversion: -1 read as
    // unsigned would be a huge page count, and no page would be the last.
    if (total->is_number_integer() && *total >= 0) return index + 1 >= total->get<std::uint64_t>();
    return true;
}

std::expected<std::string, std::string> check_slug(std::string_view text, std::string refusal) {
    const std::string_view slug = trim_white_space(text);
    // all_of is true for an empty range, hence the separate test for emptiness. The explicit
    // ranges do not depend on the locale and refuse the bytes of accented letters. "/", "?", "%"
    // and "." are refused as well, so a slug cannot add a path segment or a query: " club_2 "
    // gives "club_2", "a/b" gives the refusal.
    const bool valid = !slug.empty() && std::all_of(slug.begin(), slug.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
    if (!valid) return std::unexpected(std::move(refusal));
    return std::string(slug);
}

std::expected<std::string, std::string> check_organization_slug(std::string_view org) {
    return check_slug(org, build_message("Organisation HelloAsso invalide."));
}

std::expected<HelloAssoFormPath, std::string> check_form_path(std::string_view org, std::string_view form_type,
                                                              std::string_view form_slug) {
    auto checked_org = check_organization_slug(org);
    if (!checked_org) return std::unexpected(std::move(checked_org.error()));
    auto checked_type = check_slug(form_type, build_message("Type de formulaire HelloAsso invalide."));
    if (!checked_type) return std::unexpected(std::move(checked_type.error()));
    auto checked_slug = check_slug(form_slug, build_message("Formulaire HelloAsso invalide."));
    if (!checked_slug) return std::unexpected(std::move(checked_slug.error()));
    return HelloAssoFormPath{std::move(*checked_org), std::move(*checked_type), std::move(*checked_slug)};
}

std::string helloasso_forms_path(std::string_view org) { return "v5/organizations/" + std::string(org) + "/forms"; }

// For example "club", "Event" and "gala" give "v5/organizations/club/forms/Event/gala/items".
// There is no leading slash, as the path is relative to the base address.
std::string helloasso_items_path(std::string_view org, std::string_view form_type, std::string_view form_slug) {
    return "v5/organizations/" + std::string(org) + "/forms/" + std::string(form_type) + "/" + std::string(form_slug) +
           "/items";
}

std::expected<std::vector<HelloAssoOrganization>, std::string> read_helloasso_organizations(const json::Value& body) {
    std::vector<HelloAssoOrganization> organizations;
    if (body.is_array())
        for (const json::Value& element : body) {
            HelloAssoOrganization organization{json_field_string(element, "organizationSlug"),
                                               json_field_string(element, "name")};
            // The slug is required because later requests put it in their path. An organisation
            // without a name is kept, and its empty key sorts it first.
            if (!organization.slug.empty()) organizations.push_back(std::move(organization));
        }
    if (organizations.empty())
        return std::unexpected(build_message("Aucune organisation accessible avec ces identifiants HelloAsso."));
    sort_by_lowered(organizations, &HelloAssoOrganization::name);
    return organizations;
}

std::vector<HelloAssoForm> read_helloasso_forms(const std::vector<json::Value>& elements) {
    std::vector<HelloAssoForm> forms;
    for (const json::Value& element : elements) {
        HelloAssoForm form{json_field_string(element, "formSlug"), json_field_string(element, "formType"),
                           json_field_string(element, "title")};
        // Both are segments of the path that reads the registrations, so a form lacking either
        // could not be opened. A missing title does not exclude the form.
        if (!form.slug.empty() && !form.form_type.empty()) forms.push_back(std::move(form));
    }
    sort_by_lowered(forms, &HelloAssoForm::title);
    return forms;
}

// Works in two passes, because the custom columns are known only after the last registration: the
// first collects the rows, their answers and the column names, the second adds one cell for each
// custom column to each row.
std::expected<StagedImport, std::string> build_helloasso_table(const std::vector<json::Value>& registrations,
                                                               std::string_view form_title) {
    PhoneRows rows;
    std::vector<std::vector<std::pair<std::string, std::string>>> answers;  // (column, answer) of each row kept
    std::vector<std::string> custom_columns;
    std::unordered_set<std::string> custom_seen;
    // An empty array that outlives the loop, so that fields can be bound by reference in both
    // cases without copying the registration's array.
    static const json::Value kNoFields = json::Value::array();

    for (const json::Value& registration : registrations) {
        const json::Value* payer = json_object_member(registration, "payer");
        const json::Value* user = json_object_member(registration, "user");
        const json::Value* fields_member = json_lookup(registration, "customFields");
        const json::Value& fields = fields_member && fields_member->is_array() ? *fields_member : kNoFields;

        std::vector<std::string> candidates;
        // The loop over the predicates is the outer one, so their order outranks the order of the
        // fields: a mobile field placed last in the form still comes before a field that merely
        // has the phone type.
        for (const auto& predicate : {field_name_is_mobile, field_type_is_phone, field_name_is_phone})
            for (const json::Value& field : fields)
                if (predicate(field)) candidates.push_back(json_field_string(field, "answer"));
        // The payer's and the user's own numbers come after the answers given in the form.
        candidates.push_back(json_field_string(payer, "phone"));
        candidates.push_back(json_field_string(user, "phone"));

        std::string first_name = json_field_string(user, "firstName");
        // Each name falls back to the payer on its own, when the user's is missing.
        if (first_name.empty()) first_name = json_field_string(payer, "firstName");
        std::string last_name = json_field_string(user, "lastName");
        if (last_name.empty()) last_name = json_field_string(payer, "lastName");
        const json::Value* order = json_object_member(registration, "order");
        // The values follow the order of the fixed headers after "Téléphone": Prénom, Nom, Tarif,
        // Date, E-mail. Changing one list means changing the other. Ten characters keep the day of
        // an ISO 8601 timestamp and cut off its time.
        if (!rows.add(candidates, {std::move(first_name), std::move(last_name), json_field_string(registration, "name"),
                                   truncate_chars(json_field_string(order, "date"), 10), json_field_string(payer, "email")}))
            continue;

        // Added only once the row has been accepted, so that answers[i] belongs to row i. Adding
        // it before the test above would shift the answers onto other people's rows.
        auto& kept = answers.emplace_back();
        for (const json::Value& field : fields) {
            std::string name = json_field_string(field, "name");
            if (name.empty()) continue;
            name = custom_column_name(std::move(name));
            // Columns keep the order in which they are first met, and registrations that were left
            // out add none. The name is copied here because the next line moves it away.
            if (custom_seen.insert(name).second) custom_columns.push_back(name);
            kept.emplace_back(std::move(name), json_field_string(field, "answer"));
        }
    }
    if (rows.empty())
        return std::unexpected(build_message(
            "Aucune inscription avec un numéro de téléphone dans ce formulaire (il vient d'un champ « Téléphone » ou "
            "« Portable » du formulaire)."));

    StagedImport table;
    table.label = "HelloAsso (" + std::string(trim_white_space(form_title)) + ")";
    table.headers = {"Téléphone", "Prénom", "Nom", "Tarif", "Date", "E-mail"};
    table.headers.insert(table.headers.end(), custom_columns.begin(), custom_columns.end());
    table.rows = rows.take();
    // A row without an answer for a column gets an empty cell, which keeps the later cells under
    // their headers: with columns "Taille" and "Repas", a row that answered only "Repas" gets ""
    // and then its answer.
    for (std::size_t i = 0; i < table.rows.size(); ++i)
        for (const std::string& column : custom_columns) {
            // Finds the column because both sides hold the name after custom_column_name. If a
            // registration repeats a field name, its first answer is used.
            auto answer = std::find_if(answers[i].begin(), answers[i].end(),
                                       [&](const auto& pair) { return pair.first == column; });
            table.rows[i].push_back(answer == answers[i].end() ? std::string() : answer->second);
        }
    return table;
}

}  // namespace plumet
