/*
 * Fetches the companies of an Axonaut account and hands back the staged table. The key and the
 * ticked kinds are checked before the connector opens, so bad input stops early. Each kind is then
 * read through read_pages, whose callback keeps the companies not yet met in that kind, and its
 * records go to an AxonautCompanies that merges the kinds. The table is built once the last kind
 * is in; an error on the way drops what was gathered.
 */
#include "campaign/services/axonaut.h"

#include <unordered_set>

#include "campaign/services/axonaut_records.h"
#include "campaign/services/service_connector.h"
#include "common/build_settings.h"
#include "i18n/i18n.h"
#include "system/log.h"

namespace plumet {
namespace {

class AxonautConnector final : public ServiceConnector {
public:
    explicit AxonautConnector(std::string key)
        : ServiceConnector("Axonaut", service_base_address(kAxonautService, build_settings::kAxonautApiUrl)),
          key_(std::move(key)) {}

private:
    void authorize(HttpRequest& request) const override { request.headers.emplace_back("userApiKey", key_); }
    std::string failure_text(long status, std::string_view) const override { return axonaut_failure_text(status); }
    std::string unreadable_text(std::string_view) const override { return axonaut_unreadable_text(); }

    std::string key_;
};

}  // namespace

std::expected<StagedImport, std::string> fetch_axonaut_companies(std::string_view key, const Kinds& kinds) {
    auto checked_key = axonaut_key(key);
    if (!checked_key) return std::unexpected(std::move(checked_key.error()));
    auto ticked = axonaut_kinds(kinds);
    if (!ticked) return std::unexpected(std::move(ticked.error()));
    AxonautConnector connector(std::move(*checked_key));
    if (auto opened = connector.open(); !opened) return std::unexpected(std::move(opened.error()));

    // The seen set ends a kind at its first page without a new company, so pages never repeat.
    const PageLimits limits{.max_pages = kAxonautMaxPages,
                            .repeated = RepeatedPage::Accept,
                            .endless_text = build_message("Axonaut renvoie des pages sans fin : lecture arrêtée.")};
    AxonautCompanies companies;
    for (const AxonautKind& kind : *ticked) {
        // A fresh set for each kind: a company that is both customer and supplier must come
        // through again in the supplier pass, or add_kind could not mark it.
        std::unordered_set<std::string> seen;
        auto read = read_pages(limits, [&](std::size_t index, std::size_t) -> std::expected<Page, std::string> {
            // The index counts from 0 and the API's pages from 1, so index 0 asks for page 1.
            auto answer = connector.get(kAxonautCompaniesPath, axonaut_page_query(kind, index + 1));
            if (!answer) return std::unexpected(std::move(answer.error()));
            if (!answer->is_array()) return std::unexpected(axonaut_not_a_list_text());
            Page page;
            for (const json::Value& company : *answer)
                if (seen.insert(json_field_string(company, "id")).second) page.records.push_back(company);
            log_line("Axonaut : page " + std::to_string(index + 1) + ", " + std::to_string(page.records.size()) +
                     " société(s) nouvelle(s)");
            return page;
        });
        if (!read) return std::unexpected(std::move(read.error()));
        companies.add_kind(std::move(*read), kind.suppliers);
    }
    // The total counts distinct integer ids, so it can be lower than the sum of the page counts
    // logged above: a company read as customer and as prospect counts once here.
    log_line("Axonaut : " + std::to_string(companies.size()) + " société(s) lue(s)");
    return companies.build_table();
}

}  // namespace plumet
