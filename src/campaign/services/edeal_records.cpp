/*
 * Gives the E-deal connector its rules without doing any request: it checks what the user typed,
 * builds queries, sorts failures into passing and permanent, reads the parts of a page and shapes
 * the results. A page is read twice, once for its records and once for its next link, both through
 * page_data, so an answer without a "data" object counts as an empty last page. The field lists
 * asked for and the names read back must agree, since records are looked up by those same names.
 */
#include "campaign/services/edeal_records.h"

#include <algorithm>

#include "campaign/connectors/connector_http.h"
#include "common/case_mapping.h"
#include "common/text.h"
#include "i18n/i18n.h"
#include "system/http.h"

namespace plumet {
namespace {

// The page's "data" member (exact name), when it is an object.
const json::Value* page_data(const json::Value& page) {
    if (!page.is_object()) return nullptr;
    auto it = page.find("data");
    return it != page.end() && it->is_object() ? &*it : nullptr;
}

bool same_origin(const Url& a, const Url& b) {
    return a.scheme() == b.scheme() && a.host() == b.host() && a.effective_port() == b.effective_port();
}

// The id is pasted into a filter made of braces, brackets and commas; none of these is allowed
// here, so an id cannot close the condition or add another one.
bool population_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
}

}  // namespace

std::expected<Url, std::string> check_edeal_url(std::string_view text) {
    std::string address(trim_white_space(text));
    // Without the final slash, resolving a resource name would replace the last part of the path:
    // "/api" with "Population" gives "/Population", while "/api/" gives "/api/Population".
    if (!address.ends_with('/')) address += '/';
    return check_server_url(address, "d'accès E-deal");
}

std::expected<std::string, std::string> require_edeal_token(std::string_view text) {
    const std::string_view token = trim_white_space(text);
    if (token.empty()) return std::unexpected(build_message("Indiquez le jeton de sécurité E-deal."));
    return std::string(token);
}

std::expected<std::string, std::string> check_edeal_population(std::string_view text) {
    const std::string_view id = trim_white_space(text);
    if (!std::ranges::all_of(id, population_char)) return std::unexpected(build_message("Population E-deal invalide."));
    return std::string(id);
}

Url edeal_query(const Url& base, std::string_view resource, std::string_view filter, std::string_view restrict_to,
               const std::optional<std::pair<std::string, std::string>>& extra) {
    QueryPairs pairs{{"filter", std::string(filter)}, {"restrict_to", std::string(restrict_to)}};
    if (extra) pairs.push_back(*extra);
    Url url = base.resolve(resource).value_or(base);  // a resource name always resolves below a parsed address
    // The pairs are form-encoded as a whole, so the filter and field builders return their braces
    // and commas plain and must not encode them.
    url.append_query(form_encode(pairs));
    return url;
}

std::string edeal_populations_filter() { return "{{[PopIsPer,=,1]}}"; }

std::string edeal_populations_fields() { return "{PopID,PopName}"; }

std::string edeal_entries_filter(std::string_view population_id) {
    // For the id 12 this gives {{[PpePopID,=,12]}}. The id goes in as it is, so it must have
    // passed check_edeal_population.
    return "{{[PpePopID,=," + std::string(population_id) + "]}}";
}

std::string edeal_entries_fields() {
    // build_edeal_table reads the entries under these exact names, colons included; a name changed
    // on one side only would no longer be found in the records.
    return "{PpePerID:PerCivID:Val,PpePerID:PerName,PpePerID:PerFstName,PpePerID:PerMobile,PpePerID:PerPhone,"
           "PpePerID:PerMail,PpePerID:PerToken,PpeEntID:EntCorpName,PpePerID,PpeEntID}";
}

// The flag is `permanent`: 429 and 500 to 599 give false and may be tried again, so 503 is retried
// and 404 is not. Anything else that reaches this function, a redirect status such as 302
// included, takes the last branch and is permanent.
EdealReadError edeal_status_error(long status) {
    const std::string code = std::to_string(status);
    if (status == 401 || status == 403)
        return {build_message("E-deal refuse l'accès : vérifiez l'adresse d'accès et le jeton de sécurité."), true};
    if (status == 429 || (status >= 500 && status <= 599))
        return {build_message("E-deal a répondu par une erreur (HTTP {status}).", {{"status", code}}), false};
    return {build_message("E-deal a refusé la requête (HTTP {status}) : vérifiez l'adresse d'accès.", {{"status", code}}),
            true};
}

std::string edeal_unreadable_text() {
    return build_message("Réponse d'E-deal illisible : l'adresse d'accès est-elle bien celle de l'API ?");
}

// Three outcomes: an empty optional means this was the last page, an address is the page to read
// next, and an error ends the whole read instead of returning a partial list as if it were
// complete.
std::expected<std::optional<Url>, std::string> edeal_next_page(const Url& current, const json::Value& page) {
    const json::Value* data = page_data(page);
    if (!data) return std::optional<Url>();
    const std::string next = json_field_string(*data, "next_page_uri");
    // The text "null" means no link, just as an empty one does.
    if (next.empty() || next == "null") return std::optional<Url>();
    auto url = Url::parse(next);
    if (!url) return std::unexpected(build_message("E-deal a renvoyé une page suivante illisible."));
    if (!same_origin(current, *url))
        return std::unexpected(build_message("E-deal a renvoyé une page suivante sur un autre site : lecture arrêtée."));
    return std::optional<Url>(std::move(*url));
}

// A missing or mistyped "query_results" gives no records rather than an error, and the page's link
// is still followed. The records are copied, as the page is only borrowed.
std::vector<json::Value> edeal_page_results(const json::Value& page) {
    const json::Value* data = page_data(page);
    if (!data) return {};
    auto it = data->find("query_results");
    if (it == data->end() || !it->is_array()) return {};
    return std::vector<json::Value>(it->begin(), it->end());
}

std::string edeal_populations_error(std::string_view message) {
    return build_message("Erreur lors de la récupération des populations.\n\n{m}", {{"m", message}});
}

std::string edeal_contacts_error(std::string_view message) {
    return build_message("Erreur lors de la récupération des contacts.\n\n{m}", {{"m", message}});
}

std::string edeal_contacts_retries_error(int attempts, std::string_view last) {
    return build_message("Erreur lors de la récupération des contacts, après {attempts} essais.\n\n{last}",
                         {{"attempts", std::to_string(attempts)}, {"last", last}});
}

std::expected<std::vector<IdName>, std::string> read_edeal_populations(const std::vector<json::Value>& records) {
    struct Keyed {
        std::string lowered;
        IdName population;
    };
    std::vector<Keyed> keyed;
    for (const json::Value& record : records) {
        IdName population{json_field_string(record, "PopID"), json_field_string(record, "PopName")};
        // A population without an id is left out, since the id is what fetch_edeal_contacts needs
        // to ask for its entries.
        if (population.id.empty()) continue;
        // The lowered name is made once per record rather than at each comparison, and before the
        // population is moved on the next line.
        std::string lowered = unicode_lower(population.name);
        keyed.push_back({std::move(lowered), std::move(population)});
    }
    if (keyed.empty())
        return std::unexpected(build_message("Aucune population de personnes disponible sur ce compte E-deal."));
    // Sorting on the lowered names puts "alpha" before "Beta"; being stable, the sort leaves names
    // that differ only in case, such as "Clients" and "CLIENTS", in the order received.
    std::ranges::stable_sort(keyed, {}, &Keyed::lowered);
    std::vector<IdName> populations;
    populations.reserve(keyed.size());
    for (Keyed& k : keyed) populations.push_back(std::move(k.population));
    return populations;
}

std::vector<std::string> build_edeal_headers() {
    // The first column is the phone chosen by PhoneRows; the six others follow the order of the
    // values given to rows.add in build_edeal_table, and both lists must change together.
    return {"Téléphone", "Token", "Civilite", "Nom", "Prenom", "Societe", "E-mail"};
}

StagedImport build_edeal_table(const std::vector<json::Value>& entries, std::string_view population_name) {
    // One set of seen numbers serves the whole population: unlike the Axonaut table, nothing calls
    // forget_seen between entries.
    PhoneRows rows;
    for (const json::Value& entry : entries) {
        // The mobile comes before the landline because the candidates are given in order of
        // preference.
        const std::string candidates[] = {json_field_string(entry, "PpePerID:PerMobile"),
                                          json_field_string(entry, "PpePerID:PerPhone")};
        rows.add(candidates, {json_field_string(entry, "PpePerID:PerToken"),
                              json_field_string(entry, "PpePerID:PerCivID:Val"),
                              json_field_string(entry, "PpePerID:PerName"),
                              json_field_string(entry, "PpePerID:PerFstName"),
                              json_field_string(entry, "PpeEntID:EntCorpName"),
                              json_field_string(entry, "PpePerID:PerMail")});
    }
    // A population that yields no row still gives a table, with headers and no error, so the
    // caller has to expect an empty one. The name is trimmed for the label: " Clients " gives
    // "E-deal (Clients)".
    return StagedImport{"E-deal (" + std::string(trim_white_space(population_name)) + ")", build_edeal_headers(),
                        rows.take()};
}

}  // namespace plumet
