// The E-deal connector: the person populations of an account, and a population's entries as the table staged
// for the import. The access address is typed by the user (https); the security token goes only in the
// "X-Authorization" header, never in a query, a message or the log, and only to the access address's own
// site: a next-page link to another site ends the read. Pages follow the API's next-page links; a page of
// entries that fails for a passing reason (no answer, 429, 5xx) is tried again, up to 6 times, 2 seconds
// apart. Runs on the caller's thread, one request at a time; the waits block it.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "model/connector_records.h"
#include "model/import_records.h"

namespace plumet {

// The service name under which the details are saved.
inline constexpr std::string_view kEdealService = "edeal";

std::expected<std::vector<IdName>, std::string> fetch_edeal_populations(std::string_view url, std::string_view token);

std::expected<StagedImport, std::string> fetch_edeal_contacts(std::string_view url, std::string_view token,
                                                              std::string_view population_id,
                                                              std::string_view population_name);

}  // namespace plumet
