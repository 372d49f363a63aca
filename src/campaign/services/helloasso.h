// The HelloAsso connector: the organisations an API client may read, an organisation's forms, and a form's
// registrations as the table staged for the import. Each call asks for its own token with the client
// credentials (OAuth 2.0 client-credentials grant), keeps it in memory for that call only and sends it as a
// bearer header; the identifier and the secret travel only in the token request's body, and neither they nor
// the token reach a message or the log. Slugs are checked before any request. Runs on the caller's thread,
// one request at a time.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "model/connector_records.h"
#include "model/import_records.h"

namespace plumet {

// The service name under which the base address may be pointed elsewhere and the details are saved.
inline constexpr std::string_view kHelloAssoService = "helloasso";

std::expected<std::vector<HelloAssoOrganization>, std::string> fetch_helloasso_organizations(
    std::string_view client_id, std::string_view secret);

std::expected<std::vector<HelloAssoForm>, std::string> fetch_helloasso_forms(std::string_view client_id,
                                                                             std::string_view secret,
                                                                             std::string_view org);

std::expected<StagedImport, std::string> fetch_helloasso_registrations(std::string_view client_id,
                                                                       std::string_view secret, std::string_view org,
                                                                       std::string_view form_type,
                                                                       std::string_view form_slug,
                                                                       std::string_view form_title);

}  // namespace plumet
