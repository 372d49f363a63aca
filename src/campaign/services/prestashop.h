// The Prestashop connector: a shop's customers, through its webservice, as the table staged for the import.
// The shop's address is typed by the user and must be https; the webservice key goes only in the HTTP Basic
// header (as the user name, with an empty password), never in a query, a message or the log. Customers and
// addresses are read by batches of 1000, then each customer takes the phone of its first address that has
// one. Runs on the caller's thread, one request at a time; a batch failing midway gives its error and no table.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "model/connector_records.h"
#include "model/import_records.h"

namespace plumet {

// The service name under which the details are saved.
inline constexpr std::string_view kPrestashopService = "prestashop";

std::expected<StagedImport, std::string> fetch_prestashop_customers(std::string_view shop, std::string_view key,
                                                                    const PrestashopOptions& options);

}  // namespace plumet
