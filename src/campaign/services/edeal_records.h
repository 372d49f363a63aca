// What an E-deal CRM's REST API asks and answers, without the network: the access address typed by the user
// (https, or http on the loopback only), the security token, the population identifier put into a filter
// (checked first: nothing typed can change what the filter says), the address of a first page (the resource
// below the access address, its filter and fields), the status of an answer and whether a failure is worth
// another attempt, the next-page link (kept on the same site), the populations offered to the user, and the
// population's entries turned into rows. Pure functions; the token goes only into the header that the
// connector builds.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "campaign/connectors/record_fields.h"
#include "common/url.h"
#include "model/connector_records.h"
#include "model/import_records.h"
#include "model/json/record.h"

namespace plumet {

inline constexpr std::size_t kEdealMaxPages = 10'000;
inline constexpr int kEdealAttempts = 6;

// The access address trimmed, a final "/" added, through the shell's server-address check ("Adresse d'accès
// E-deal invalide : ..." or the https sentence).
std::expected<Url, std::string> check_edeal_url(std::string_view text);

// The token trimmed; "Indiquez le jeton de sécurité E-deal." when empty.
std::expected<std::string, std::string> require_edeal_token(std::string_view text);

// The population identifier trimmed: empty, or ASCII letters, digits, "-", "_" and "." only; else "Population
// E-deal invalide." (so that it cannot close the filter it goes into).
std::expected<std::string, std::string> check_edeal_population(std::string_view text);

// The first page of a resource: its name resolved below the base address, then filter, restrict_to and the
// extra pair, form-encoded.
Url edeal_query(const Url& base, std::string_view resource, std::string_view filter, std::string_view restrict_to,
               const std::optional<std::pair<std::string, std::string>>& extra);

// The filters and fields of the two reads.
std::string edeal_populations_filter();
std::string edeal_populations_fields();
std::string edeal_entries_filter(std::string_view population_id);
std::string edeal_entries_fields();

// A failed read: its sentence, and whether another attempt cannot help.
struct EdealReadError {
    std::string message;
    bool permanent = true;
};

// The failure of an answer whose status is not 2xx: 401 and 403 refuse the token, 429 and 5xx are worth
// another attempt, anything else is a refused request; and the text of a 2xx answer that is not JSON.
EdealReadError edeal_status_error(long status);
std::string edeal_unreadable_text();

// The next page's address from the page's "data.next_page_uri": none when empty, "null" or missing; an
// address that does not parse, or on another origin (scheme, host, port) than the current page, fails.
std::expected<std::optional<Url>, std::string> edeal_next_page(const Url& current, const json::Value& page);

// The records of a page's "data.query_results" (none when missing).
std::vector<json::Value> edeal_page_results(const json::Value& page);

// The sentences that wrap a failed read.
std::string edeal_populations_error(std::string_view message);
std::string edeal_contacts_error(std::string_view message);
std::string edeal_contacts_retries_error(int attempts, std::string_view last);

// The populations with an identifier, sorted by lower-cased name (equal names in the API's order); "Aucune
// population de personnes disponible sur ce compte E-deal." when none is left.
std::expected<std::vector<IdName>, std::string> read_edeal_populations(const std::vector<json::Value>& records);

// "Téléphone", "Token", "Civilite", "Nom", "Prenom", "Societe", "E-mail".
std::vector<std::string> build_edeal_headers();

// One row for each entry (in order) whose mobile, else landline, gives a number not met before, labelled
// "E-deal (name)"; a population without any usable number gives a table without rows.
StagedImport build_edeal_table(const std::vector<json::Value>& entries, std::string_view population_name);

}  // namespace plumet
