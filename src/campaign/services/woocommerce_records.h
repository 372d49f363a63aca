// What a WordPress site's WooCommerce REST API (version 3) asks and answers, without the network: the site's
// address (https only), the key pair, the query of a page of customers (100 a page, "page" from 1) and of the
// keys when they must travel in it, the page total announced by "X-WP-TotalPages", the mapping of an answer's
// status, the filter on the customers' meta data, and the customers turned into rows with their billing or
// shipping phone. Pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "campaign/connectors/connector_http.h"
#include "campaign/connectors/record_fields.h"
#include "common/url.h"
#include "model/connector_records.h"
#include "model/import_records.h"
#include "model/json/record.h"

namespace plumet {

inline constexpr std::size_t kWooCommercePageSize = 100;
inline constexpr std::size_t kWooCommerceMaxPages = 5000;
inline constexpr std::string_view kWooCommerceCustomersPath = "wp-json/wc/v3/customers";

// The site's base address (ending in "/"), https only; "Indiquez l'adresse de votre site WordPress.",
// "Adresse du site invalide." or the https sentence.
std::expected<Url, std::string> check_wordpress_url(std::string_view text);

// The consumer key and secret, trimmed; "Indiquez la clé client et la clé secrète de l'API WooCommerce." when
// either is empty.
struct WooCommerceKeys {
    std::string key;
    std::string secret;
};
std::expected<WooCommerceKeys, std::string> woocommerce_keys(std::string_view key, std::string_view secret);

// role=all, per_page=100, page (from 1); then, when the site refused HTTP Basic, consumer_key and
// consumer_secret.
QueryPairs woocommerce_page_query(std::size_t page, const WooCommerceKeys* keys_in_query);

// The page total of "X-WP-TotalPages": visible ASCII and tabs only, trimmed, decimal digits (an optional
// "+") that fit in 32 bits unsigned; none otherwise.
std::optional<std::uint32_t> woocommerce_page_total(const std::optional<std::string>& header);

// The refusal of the keys (401 or 403, after the fallback), the text of another status (404: no API there),
// of a 2xx answer that is not JSON, and of an answer that is no array.
std::string woocommerce_refused_text();
std::string woocommerce_failure_text(long status);
std::string woocommerce_unreadable_text();
std::string woocommerce_not_a_list_text();

// The customers kept by the meta filter: `filter` trimmed and lower-cased, searched in the lower-cased
// compact JSON of each customer's "meta_data"; a customer stays when (found) equals `keep` (without
// "meta_data", only when `keep` is false). An empty filter keeps them all.
std::vector<json::Value> filter_by_meta(std::vector<json::Value> customers, std::string_view filter, bool keep);

// "Téléphone", "ID_Woo", "Prénom", "Nom", "Date_creation", "Role", "E-mail", then nine "Facturation_" and nine
// "Livraison_" columns when the options ask for them.
std::vector<std::string> build_woocommerce_headers(const WooCommerceOptions& options);

// One row for each customer (in order) whose billing, else shipping, phone gives a number not met before,
// labelled "WooCommerce"; "Aucun client avec un numéro de téléphone (...)" when none is left.
std::expected<StagedImport, std::string> build_woocommerce_table(const std::vector<json::Value>& customers,
                                                                 const WooCommerceOptions& options);

}  // namespace plumet
