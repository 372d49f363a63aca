// What a Prestashop shop's webservice asks and answers, without the network: the shop's address (https only),
// the webservice key, the advanced filters typed by the user, the query of each batch of customers or
// addresses (1000 records a batch, by "limit=offset,1000"), the mapping of an answer's status, the records of
// a batch, and the customers turned into rows with the phone of their first address that carries one.
// Pure functions; the key goes only into the Authorization header that the connector builds.
#pragma once

#include <cstddef>
#include <expected>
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

inline constexpr std::size_t kPrestashopBatch = 1000;
inline constexpr std::size_t kPrestashopMaxBatches = 5000;

// The two resources read, as the webservice names them (and their paths, "api/" and the name).
inline constexpr std::string_view kPrestashopCustomers = "customers";
inline constexpr std::string_view kPrestashopAddresses = "addresses";

// The shop's base address (ending in "/"), https only; "Indiquez l'adresse de votre boutique Prestashop.",
// "Adresse de la boutique invalide." or the https sentence.
std::expected<Url, std::string> check_shop_url(std::string_view text);

// The key trimmed; "Indiquez la clé du webservice Prestashop." when empty.
std::expected<std::string, std::string> prestashop_key(std::string_view key);

// "&&filter[firstname]=[Jean]& &filter[lastname]=[Dupont]" gives two pairs, in the order typed; a piece
// without "=" or with an empty name fails with "Filtre avancé illisible : « piece » (...)".
std::expected<QueryPairs, std::string> parse_advanced_filter(std::string_view text);

// The query of batch `batch` (0 first): output_format, display, the newsletter and opt-in filters when asked,
// the advanced pairs, filter[deleted], sort, limit. Addresses take no newsletter, opt-in or advanced filter.
QueryPairs prestashop_customers_query(const PrestashopOptions& options, const QueryPairs& advanced, std::size_t batch);
QueryPairs prestashop_addresses_query(std::size_t batch);

// The text of an answer whose status is not 2xx (401 the key, 403 the resource's rights, 404 and 503 no
// webservice there, any other names the status), and of a 2xx answer that is not JSON.
std::string prestashop_failure_text(long status, std::string_view resource);
std::string prestashop_unreadable_text();

// The records of one batch: an empty array, or the array member named like the resource; anything else is
// "Réponse de la boutique inattendue (une liste de {resource} était attendue).".
std::expected<std::vector<json::Value>, std::string> prestashop_batch_records(const json::Value& answer,
                                                                              std::string_view resource);

// The 16 columns: "Téléphone", "ID_Prestashop", ... "Mobile", "Fixe".
std::vector<std::string> build_prestashop_headers();

// One row for each customer (in the order read) whose first address with a phone gives a number not met
// before, labelled "Prestashop"; "Aucun client avec un numéro de téléphone (...)" when none is left.
std::expected<StagedImport, std::string> build_prestashop_table(const std::vector<json::Value>& customers,
                                                                const std::vector<json::Value>& addresses);

}  // namespace plumet
