// What the HelloAsso API asks and answers, without the network: the client-credentials token exchange (its
// form body and the reading of its answer), the mapping of a data answer's status, the paging of the lists
// ("pageIndex"/"pageSize", ended by "pagination.totalPages" or an empty page), the slugs that may
// be put in a path, and the reading of organisations, forms and registrations into the picker lists and the
// table staged for the import. Pure functions; the token and the secret go only into the body built here.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "campaign/connectors/connector_http.h"
#include "campaign/connectors/record_fields.h"
#include "model/connector_records.h"
#include "model/import_records.h"
#include "model/json/record.h"

namespace plumet {

inline constexpr int kHelloAssoPageSize = 100;
inline constexpr int kHelloAssoMaxPages = 5000;

// The typed client identifier and secret, trimmed; "Indiquez l'identifiant et le secret du client API
// HelloAsso." when either is empty.
struct HelloAssoCredentials {
    std::string client_id;
    std::string secret;
};
std::expected<HelloAssoCredentials, std::string> helloasso_credentials(std::string_view client_id,
                                                                       std::string_view secret);

// The form fields of the token request: grant_type=client_credentials, client_id, client_secret.
QueryPairs helloasso_token_fields(const HelloAssoCredentials& credentials);

// The access token from the token answer: a 2xx status with a non-empty "access_token"; a 4xx status is the
// refusal of the credentials; anything else (a 2xx without token included) names the status.
std::expected<std::string, std::string> read_helloasso_token(long status, std::string_view body);

// The text of a data answer whose status is not 2xx: 401 and 403 are refusals, any other status names itself;
// and the text of a 2xx answer that is not JSON.
std::string helloasso_failure_text(long status);
std::string helloasso_unreadable_text();

// The paging pairs of page `index` (0 first): pageIndex (from 1), pageSize.
QueryPairs helloasso_page_query(std::size_t index);

// One page of a list: the elements of its "data" array (none when missing or no array), and whether it is the
// last page, page `index` counting from 0: the answer has no "pagination" object with a "totalPages" member
// that is a non-negative integer, or that many pages have been read. (An empty page ends the read as well.)
std::vector<json::Value> helloasso_page_elements(json::Value answer);
bool helloasso_last_page(const json::Value& answer, std::size_t index);

// The trimmed text when it is a non-empty run of ASCII letters, digits, "-" and "_"; else `refusal` (a message
// already built).
std::expected<std::string, std::string> check_slug(std::string_view text, std::string refusal);

// The three slugs of a form's registrations, checked in that order with their own messages.
struct HelloAssoFormPath {
    std::string org;
    std::string form_type;
    std::string form_slug;
};
std::expected<std::string, std::string> check_organization_slug(std::string_view org);
std::expected<HelloAssoFormPath, std::string> check_form_path(std::string_view org, std::string_view form_type,
                                                              std::string_view form_slug);

// The paths of the lists, joined to the base address by the caller; the slugs must have passed check_slug.
std::string helloasso_forms_path(std::string_view org);
std::string helloasso_items_path(std::string_view org, std::string_view form_type, std::string_view form_slug);

// The organisations of "v5/users/me/organizations" (an array), sorted by lower-cased name; "Aucune
// organisation accessible avec ces identifiants HelloAsso." when none is left or the body is no array.
std::expected<std::vector<HelloAssoOrganization>, std::string> read_helloasso_organizations(const json::Value& body);

// The forms with a slug and a type, sorted by lower-cased title; an empty list is an answer.
std::vector<HelloAssoForm> read_helloasso_forms(const std::vector<json::Value>& elements);

// The registrations that carry a phone number, one row each (the first of each number), with the form's
// custom fields as extra columns; labelled "HelloAsso (title)". "Aucune inscription avec un numéro de
// téléphone dans ce formulaire (...)" when no row is left.
std::expected<StagedImport, std::string> build_helloasso_table(const std::vector<json::Value>& registrations,
                                                               std::string_view form_title);

}  // namespace plumet
