/*
 * Reads a PrestaShop shop's customers and addresses through its web service and hands both lists
 * to build_prestashop_table. The address, key and advanced filter are checked before the connector
 * is opened, so a typing error costs no request. One connector serves both lists, and the path
 * passed to its overrides decides which query, records and messages apply. The first failure ends
 * the fetch, so no table is built from one list alone.
 */
#include "campaign/services/prestashop.h"

#include "campaign/services/prestashop_records.h"
#include "campaign/services/service_connector.h"
#include "common/base64.h"
#include "i18n/i18n.h"
#include "system/log.h"

namespace plumet {
namespace {

// The resource a path reads ("api/addresses" gives "addresses").
std::string_view resource_of(std::string_view path) {
    // A path that does not end in the addresses resource is taken for customers, so reading a
    // third resource would need a case of its own here.
    return path.ends_with(kPrestashopAddresses) ? kPrestashopAddresses : kPrestashopCustomers;
}

class PrestashopConnector final : public ServiceConnector {
public:
    PrestashopConnector(const Url& shop, std::string key, PrestashopOptions options, QueryPairs advanced)
        : ServiceConnector("Boutique", shop.str()),
          key_(std::move(key)),
          options_(std::move(options)),
          advanced_(std::move(advanced)) {}

private:
    void authorize(HttpRequest& request) const override {
        // The key is the user name of HTTP Basic authentication and the password is empty. The
        // colon stays, as the scheme encodes "user:password" and needs the separator.
        request.headers.emplace_back("Authorization", "Basic " + base64_encode(key_ + ":"));
    }
    std::string failure_text(long status, std::string_view path) const override {
        return prestashop_failure_text(status, resource_of(path));
    }
    std::string unreadable_text(std::string_view) const override { return prestashop_unreadable_text(); }
    // The options and the advanced filter narrow only the customers; the addresses query depends
    // on nothing but the index.
    QueryPairs page_query(std::string_view path, std::size_t index, std::size_t) const override {
        return resource_of(path) == kPrestashopAddresses ? prestashop_addresses_query(index)
                                                         : prestashop_customers_query(options_, advanced_, index);
    }
    std::expected<Page, std::string> page_of(std::string_view path, const json::Value& answer,
                                             std::size_t) const override {
        auto records = prestashop_batch_records(answer, resource_of(path));
        if (!records) return std::unexpected(std::move(records.error()));
        // Computed before the records are moved into the Page, since a vector that has been moved
        // from would look like a short batch. A batch below kPrestashopBatch is the end of the
        // list; when the total is an exact multiple of it, one further request brings an empty
        // batch, which ends the read.
        const bool last = records->size() < kPrestashopBatch;
        return Page{std::move(*records), last};
    }

    std::string key_;
    PrestashopOptions options_;
    QueryPairs advanced_;
};

}  // namespace

std::expected<StagedImport, std::string> fetch_prestashop_customers(std::string_view shop, std::string_view key,
                                                                    const PrestashopOptions& options) {
    auto base = check_shop_url(shop);
    if (!base) return std::unexpected(std::move(base.error()));
    auto trimmed_key = prestashop_key(key);
    if (!trimmed_key) return std::unexpected(std::move(trimmed_key.error()));
    auto advanced = parse_advanced_filter(options.advanced);
    if (!advanced) return std::unexpected(std::move(advanced.error()));
    // The parsed filter pairs travel beside options, whose advanced member still holds the text as
    // typed.
    PrestashopConnector connector(*base, std::move(*trimmed_key), options, std::move(*advanced));
    if (auto opened = connector.open(); !opened) return std::unexpected(std::move(opened.error()));

    // A batch equal to the one before is a shop ignoring its "limit": it would only repeat itself.
    const std::string endless = build_message("La boutique renvoie des lots sans fin : lecture arrêtée.");
    // The same limits serve both lists, and too many batches or a repeated one give the user the
    // same sentence.
    const PageLimits limits{.max_pages = kPrestashopMaxBatches,
                            .repeated = RepeatedPage::Fail,
                            .endless_text = endless,
                            .repeated_text = endless};
    // No extra pairs are passed, because page_query supplies the filters as well as the paging.
    auto customers = connector.get_paged("api/customers", {}, limits);
    if (!customers) return std::unexpected(std::move(customers.error()));
    auto addresses = connector.get_paged("api/addresses", {}, limits);
    if (!addresses) return std::unexpected(std::move(addresses.error()));
    // Only the counts are logged, taken before the two lists are combined, so they need not match
    // the number of rows in the table.
    log_line("Prestashop : " + std::to_string(customers->size()) + " client(s), " + std::to_string(addresses->size()) +
             " adresse(s) lus");
    return build_prestashop_table(*customers, *addresses);
}

}  // namespace plumet
