/*
 * Reads the customers of a WooCommerce site page by page and hands them to the table builder. The
 * address and the keys are checked before anything is sent, then the connector is opened and
 * read_pages asks it for one page after another. The connector remembers between pages how the
 * keys travel, so a refusal met once changes every later request of that fetch. The meta filter
 * and the row building run only after all pages were read.
 */
#include "campaign/services/woocommerce.h"

#include "campaign/services/service_connector.h"
#include "campaign/services/woocommerce_records.h"
#include "common/base64.h"
#include "i18n/i18n.h"
#include "system/log.h"

namespace plumet {
namespace {

// One instance serves one fetch: the authentication mode starts at HTTP Basic and, once switched
// to the query, is not switched back.
class WooCommerceConnector final : public ServiceConnector {
public:
    WooCommerceConnector(const Url& site, WooCommerceKeys keys)
        : ServiceConnector("Site", site.str()), keys_(std::move(keys)) {}

    // Page `index` (0 first) of the customers, in the fetch's authentication mode; a refusal of HTTP Basic
    // switches the mode and reads the same page again.
    std::expected<Page, std::string> read_page(std::size_t index) {
        // Runs at most twice for a page: only a refusal met in Basic mode repeats it, and that
        // turn sets the flag that rules out another. The request is rebuilt on each turn because
        // its query and its headers both depend on that flag.
        for (;;) {
            HttpRequest request;
            request.url = address(kWooCommerceCustomersPath,
                                  woocommerce_page_query(index + 1, keys_in_query_ ? &keys_ : nullptr));
            request.headers.emplace_back("Accept", "application/json");
            authorize(request);
            auto answer = send(request);
            if (!answer) return std::unexpected(std::move(answer.error()));
            // This test comes before map_answer, which would turn the refusal into a final error.
            // Once the keys are in the query, a 401 or 403 goes on to map_answer like any other
            // status.
            if ((answer->status == 401 || answer->status == 403) && !keys_in_query_) {
                log_line("WooCommerce : authentification Basic refusée, clés passées dans l'adresse");
                keys_in_query_ = true;
                continue;
            }
            auto body = map_answer(*answer, kWooCommerceCustomersPath);
            if (!body) return std::unexpected(std::move(body.error()));
            // Valid JSON may still be an object, which holds no customers to read.
            if (!body->is_array()) return std::unexpected(woocommerce_not_a_list_text());
            Page page{std::vector<json::Value>(body->begin(), body->end()), false};
            const auto total = woocommerce_page_total(answer->header("X-WP-TotalPages"));
            // With a total of 3, index 2 is the last page; a total of 0 makes the first page the
            // last. Without a readable total the page is not marked, and the end is left to
            // read_pages.
            page.last = total && index + 1 >= *total;
            return page;
        }
    }

private:
    void authorize(HttpRequest& request) const override {
        // Adds nothing in query mode, where read_page has already put the keys in the address, so
        // the pair travels in one place at a time.
        if (!keys_in_query_)
            request.headers.emplace_back("Authorization", "Basic " + base64_encode(keys_.key + ":" + keys_.secret));
    }
    std::string failure_text(long status, std::string_view) const override { return woocommerce_failure_text(status); }
    std::string unreadable_text(std::string_view) const override { return woocommerce_unreadable_text(); }

    WooCommerceKeys keys_;
    bool keys_in_query_ = false;
};

}  // namespace

std::expected<StagedImport, std::string> fetch_woocommerce_customers(std::string_view site, std::string_view key,
                                                                     std::string_view secret,
                                                                     const WooCommerceOptions& options) {
    auto base = check_wordpress_url(site);
    if (!base) return std::unexpected(std::move(base.error()));
    auto keys = woocommerce_keys(key, secret);
    if (!keys) return std::unexpected(std::move(keys.error()));
    WooCommerceConnector connector(*base, std::move(*keys));
    if (auto opened = connector.open(); !opened) return std::unexpected(std::move(opened.error()));

    // A page equal to the one before is a site ignoring "page": it would only repeat itself.
    const std::string endless = build_message("Le site renvoie des pages sans fin : lecture arrêtée.");
    // Both ways of never ending, too many pages and a repeated page, give the same sentence and
    // fail the fetch, so no partial table is built.
    const PageLimits limits{.max_pages = kWooCommerceMaxPages,
                            .repeated = RepeatedPage::Fail,
                            .endless_text = endless,
                            .repeated_text = endless};
    auto customers = read_pages(limits, [&](std::size_t index, std::size_t) { return connector.read_page(index); });
    if (!customers) return std::unexpected(std::move(customers.error()));
    // Counts the customers read, before the meta filter and before those without a usable phone
    // are dropped, so it can exceed the number of rows. It must also stay ahead of the next
    // statement, which moves the list away.
    log_line("WooCommerce : " + std::to_string(customers->size()) + " client(s) lu(s)");
    return build_woocommerce_table(filter_by_meta(std::move(*customers), options.meta_filter, options.meta_keep),
                                   options);
}

}  // namespace plumet
