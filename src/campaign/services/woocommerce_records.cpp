/*
 * Checks what the user typed for a WooCommerce site, builds the page query, reads the page total
 * and turns customers into import rows. One table of address fields drives both the column titles
 * and the cells, which keeps them aligned. The customers pass through the meta filter first and
 * then through the table builder, which must be given the same options as the headers. No state is
 * kept between calls, and errors are returned as translated sentences.
 */
#include "campaign/services/woocommerce_records.h"

#include <array>
#include <charconv>

#include "common/case_mapping.h"
#include "common/text.h"
#include "i18n/i18n.h"

namespace plumet {
namespace {

// Pairs the end of a column title with the name of the JSON field that fills it.
struct AddressField {
    std::string_view label;
    std::string_view field;
};
// The order here is the column order of both address blocks. An entry added or moved changes
// titles and cells together, but the array size must follow.
constexpr std::array<AddressField, 9> kAddressFields = {{{"Prénom", "first_name"},
                                                         {"Nom", "last_name"},
                                                         {"Société", "company"},
                                                         {"Adresse 1", "address_1"},
                                                         {"Adresse 2", "address_2"},
                                                         {"CP", "postcode"},
                                                         {"Ville", "city"},
                                                         {"Pays", "country"},
                                                         {"Téléphone", "phone"}}};

// The customer's address object (billing or shipping), or null when missing or not an object.
const json::Value* address_of(const json::Value& customer, std::string_view which) {
    const json::Value* address = json_lookup(customer, which);
    return address && address->is_object() ? address : nullptr;
}

// A missing address gives an empty text, not a missing cell, so the row keeps its width.
std::string address_field(const json::Value* address, std::string_view field) {
    return address ? json_field_string(*address, field) : std::string();
}

// Adds one cell for each address field even when the address is null; otherwise the columns after
// this block would shift to the left.
void append_address_cells(std::vector<std::string>& cells, const json::Value* address) {
    for (const AddressField& f : kAddressFields) cells.push_back(address_field(address, f.field));
}

}  // namespace

std::expected<Url, std::string> check_wordpress_url(std::string_view text) {
    auto url = read_typed_service_address(text);
    if (url) return std::move(*url);
    // The NotHttps case leaves the switch and reaches the last return, which also gives the
    // function a result on every path.
    switch (url.error()) {
        case TypedAddressError::Empty: return std::unexpected(build_message("Indiquez l'adresse de votre site WordPress."));
        case TypedAddressError::Invalid: return std::unexpected(build_message("Adresse du site invalide."));
        case TypedAddressError::NotHttps: break;
    }
    return std::unexpected(build_message("L'adresse du site doit être en https:// : les clés d'API y circulent."));
}

std::expected<WooCommerceKeys, std::string> woocommerce_keys(std::string_view key, std::string_view secret) {
    // Both halves are trimmed before the test, so a pasted key loses its stray spaces and one made
    // only of spaces counts as empty.
    WooCommerceKeys keys{std::string(trim_white_space(key)), std::string(trim_white_space(secret))};
    if (keys.key.empty() || keys.secret.empty())
        return std::unexpected(build_message("Indiquez la clé client et la clé secrète de l'API WooCommerce."));
    return keys;
}

QueryPairs woocommerce_page_query(std::size_t page, const WooCommerceKeys* keys_in_query) {
    QueryPairs pairs{{"role", "all"}, {"per_page", std::to_string(kWooCommercePageSize)}, {"page", std::to_string(page)}};
    // A null pointer means that the keys travel in the header and must stay out of the address.
    if (keys_in_query) {
        pairs.emplace_back("consumer_key", keys_in_query->key);
        pairs.emplace_back("consumer_secret", keys_in_query->secret);
    }
    return pairs;
}

std::optional<std::uint32_t> woocommerce_page_total(const std::optional<std::string>& header) {
    if (!header) return std::nullopt;
    // Refuses control and non-ASCII bytes whether char is signed or not: a byte above 0x7f is
    // either negative, so below 0x20, or greater than 0x7e.
    for (char c : *header)
        if (c != '\t' && (c < 0x20 || c > 0x7e)) return std::nullopt;
    std::string_view text = *header;
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    // from_chars does not accept a leading "+", so one is removed by hand. " +12 " gives 12, while
    // "++3" and "+ 12" fail the digit test that follows.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    std::uint32_t total = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), total);
    // The whole text must have been read: "12a" stops at the "a" and gives nothing, and 4294967296
    // gives an out-of-range error because it exceeds 32 bits.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return total;
}

std::string woocommerce_refused_text() {
    return build_message(
        "WooCommerce refuse l'accès : vérifiez les clés d'API (WooCommerce > Réglages > Avancé > API REST, droits en "
        "lecture).");
}

std::string woocommerce_failure_text(long status) {
    if (status == 401 || status == 403) return woocommerce_refused_text();
    // The REST path under wp-json needs WordPress's rewritten addresses, which the "Simple"
    // permalink setting does not provide, hence the advice in this message.
    if (status == 404)
        return build_message(
            "API WooCommerce introuvable à cette adresse : vérifiez l'adresse du site, et dans WordPress, Réglages > "
            "Permaliens, un autre réglage que « Simple ».");
    return build_message("Le site a répondu par une erreur (HTTP {status}).", {{"status", std::to_string(status)}});
}

std::string woocommerce_unreadable_text() {
    return build_message("Réponse du site illisible : est-ce bien l'adresse d'un site WooCommerce ?");
}

std::string woocommerce_not_a_list_text() {
    return build_message("Réponse du site inattendue (une liste de clients était attendue).");
}

std::vector<json::Value> filter_by_meta(std::vector<json::Value> customers, std::string_view filter, bool keep) {
    // Trimming comes first so that a filter of spaces counts as empty and returns everyone,
    // whatever `keep` says.
    const std::string needle = unicode_lower(trim_white_space(filter));
    if (needle.empty()) return customers;
    // The predicate answers true for a customer to remove, the reverse of `keep`. With `keep`
    // true, a match gives true != true and the customer stays; with `keep` false the same match
    // removes it. The order of those left is unchanged.
    std::erase_if(customers, [&](const json::Value& customer) {
        const json::Value* meta = json_lookup(customer, "meta_data");
        if (!meta) return keep;
        // The search covers the whole text of the meta data, so the filter can match a key as well
        // as a value.
        const bool found = unicode_lower(json::to_compact_text(*meta)).find(needle) != std::string::npos;
        return found != keep;
    });
    return customers;
}

std::vector<std::string> build_woocommerce_headers(const WooCommerceOptions& options) {
    std::vector<std::string> headers{"Téléphone", "ID_Woo", "Prénom", "Nom", "Date_creation", "Role", "E-mail"};
    // Billing comes before shipping, as in build_woocommerce_table. The row has 7 columns without
    // addresses, 16 with one block and 25 with both.
    for (auto [wanted, prefix] : {std::pair{options.billing, "Facturation_"}, std::pair{options.shipping, "Livraison_"}})
        if (wanted)
            for (const AddressField& f : kAddressFields) headers.push_back(prefix + std::string(f.label));
    return headers;
}

std::expected<StagedImport, std::string> build_woocommerce_table(const std::vector<json::Value>& customers,
                                                                 const WooCommerceOptions& options) {
    PhoneRows rows;
    for (const json::Value& customer : customers) {
        const json::Value* billing = address_of(customer, "billing");
        const json::Value* shipping = address_of(customer, "shipping");
        // Both phones are candidates whatever the options say: they only choose the columns shown,
        // so a shipping phone can still serve when the shipping columns are off.
        const std::string candidates[] = {address_field(billing, "phone"), address_field(shipping, "phone")};
        // These six cells follow the phone and must keep the order of the fixed titles. The
        // creation date is cut to its day: "2024-03-05T10:00:00" becomes "2024-03-05".
        std::vector<std::string> cells{json_field_string(customer, "id"), json_field_string(customer, "first_name"),
                                       json_field_string(customer, "last_name"),
                                       truncate_chars(json_field_string(customer, "date_created"), 10),
                                       json_field_string(customer, "role"), json_field_string(customer, "email")};
        if (options.billing) append_address_cells(cells, billing);
        if (options.shipping) append_address_cells(cells, shipping);
        rows.add(candidates, std::move(cells));
    }
    // Tested before the rows are taken, so an empty customer list, a filter that removed everyone
    // and customers without a phone all give this message instead of an empty table.
    if (rows.empty())
        return std::unexpected(build_message(
            "Aucun client avec un numéro de téléphone (adresse de facturation ou de livraison) à importer."));
    return StagedImport{"WooCommerce", build_woocommerce_headers(options), rows.take()};
}

}  // namespace plumet
