// The WooCommerce connector: a WordPress site's customers, through the WooCommerce REST API, as the table
// staged for the import. The site's address is typed by the user and must be https. The key pair goes in the
// HTTP Basic header; when the site refuses it (a server that drops the Authorization header), the pair goes
// in the query of the same page and of every later page of that fetch, once, as the API allows over https.
// The frame's log lines hold no query, so neither the key nor the secret reach the log or a message. Runs on
// the caller's thread, one request at a time; a page failing midway gives its error and no table.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "model/connector_records.h"
#include "model/import_records.h"

namespace plumet {

// The service name under which the details are saved.
inline constexpr std::string_view kWooCommerceService = "woocommerce";

std::expected<StagedImport, std::string> fetch_woocommerce_customers(std::string_view site, std::string_view key,
                                                                     std::string_view secret,
                                                                     const WooCommerceOptions& options);

}  // namespace plumet
