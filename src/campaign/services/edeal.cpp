/*
 * Reads populations and their entries from an E-deal server by following the next-page link of
 * each answer. Both public functions first go through open_edeal, which checks the address and the
 * token, then give read_linked_pages a first address and a read callback. The callback holds the
 * policy on failures: populations get one try a page, entries are retried when the failure may
 * pass. Errors of the callback arrive already worded for the user, so only link errors are wrapped
 * by the page loop. The gathered records are then turned into a list or a table.
 */
#include "campaign/services/edeal.h"

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "campaign/services/edeal_records.h"
#include "campaign/services/service_connector.h"
#include "i18n/i18n.h"
#include "system/log.h"

namespace plumet {
namespace {

// The default pause between two tries; the retry_wait of the client settings replaces it when set.
constexpr std::chrono::milliseconds kRetryWait{2000};

class EdealConnector final : public ServiceConnector {
public:
    EdealConnector(const Url& base, std::string token) : ServiceConnector("E-deal", base.str()), token_(std::move(token)) {}

    // One page at an absolute address (a first page, or a next-page link on the same site).
    std::expected<json::Value, EdealReadError> read(const Url& url) {
        HttpRequest request;
        request.url = url.str();
        request.headers.emplace_back("Accept", "application/json");
        authorize(request);
        auto answer = send(request);
        if (!answer) return std::unexpected(EdealReadError{std::move(answer.error()), false});
        // The status is tested before map_answer so that the passing or permanent verdict
        // survives; map_answer's error is only a text and is taken as permanent below.
        if (answer->status < 200 || answer->status > 299) return std::unexpected(edeal_status_error(answer->status));
        auto body = map_answer(*answer, url.path());
        if (!body) return std::unexpected(EdealReadError{std::move(body.error()), true});
        return std::move(*body);
    }

private:
    void authorize(HttpRequest& request) const override { request.headers.emplace_back("X-Authorization", token_); }
    std::string failure_text(long status, std::string_view) const override { return edeal_status_error(status).message; }
    std::string unreadable_text(std::string_view) const override { return edeal_unreadable_text(); }

    std::string token_;
};

// Reads page `number` (from 1) at `url`; the error is the sentence that ends the fetch.
using PageRead = std::function<std::expected<json::Value, std::string>(const Url& url, std::size_t number)>;

// Every record of the pages linked from the first one, and the number of pages read.
struct LinkedRecords {
    std::vector<json::Value> records;
    std::size_t pages = 0;
};

// Each round reads `current`, then replaces it with the link found in the answer, so the index
// serves only to number the pages. `wrap` words a bad link like the callback's own errors, which
// pass through unchanged and so get their heading once.
std::expected<LinkedRecords, std::string> read_linked_pages(Url current, const PageRead& read,
                                                            std::string (*wrap)(std::string_view)) {
    LinkedRecords out;
    // An empty page does not end the read, since it may still link to a page with records; the end
    // is decided by the link alone. The page limit bounds a chain of links that never stops.
    const PageLimits limits{.max_pages = kEdealMaxPages,
                            .repeated = RepeatedPage::Accept,
                            .empty_page_ends = false,
                            .endless_text = build_message("E-deal renvoie des pages sans fin : lecture arrêtée.")};
    auto records = read_pages(limits, [&](std::size_t index, std::size_t) -> std::expected<Page, std::string> {
        auto page = read(current, index + 1);
        if (!page) return std::unexpected(std::move(page.error()));
        out.pages = index + 1;
        Page read_page{edeal_page_results(*page), false};
        auto next = edeal_next_page(current, *page);
        if (!next) return std::unexpected(wrap(next.error()));
        // A missing link ends the read, and so does a page that links to itself, which would
        // otherwise be read again up to the page limit. A longer loop, such as A to B to A, is
        // left to that limit.
        if (!*next || (*next)->str() == current.str()) read_page.last = true;
        else current = std::move(**next);
        return read_page;
    });
    if (!records) return std::unexpected(std::move(records.error()));
    out.records = std::move(*records);
    return out;
}

// The checked address is kept beside the connector because the first query of each fetch is
// resolved against it.
struct Opened {
    Url base;
    std::unique_ptr<EdealConnector> connector;
};

// The address and the token checked, then the operation's client.
std::expected<Opened, std::string> open_edeal(std::string_view url, std::string_view token) {
    auto base = check_edeal_url(url);
    if (!base) return std::unexpected(std::move(base.error()));
    auto checked_token = require_edeal_token(token);
    if (!checked_token) return std::unexpected(std::move(checked_token.error()));
    // The connector takes its text from the address here, before the address is moved into the
    // result below; the two lines must stay in this order.
    auto connector = std::make_unique<EdealConnector>(*base, std::move(*checked_token));
    if (auto opened = connector->open(); !opened) return std::unexpected(std::move(opened.error()));
    return Opened{std::move(*base), std::move(connector)};
}

}  // namespace

std::expected<std::vector<IdName>, std::string> fetch_edeal_populations(std::string_view url, std::string_view token) {
    auto opened = open_edeal(url, token);
    if (!opened) return std::unexpected(std::move(opened.error()));
    // The reference, also captured by the callback, lives only as long as `opened`, which must
    // therefore outlast the page loop.
    EdealConnector& connector = *opened->connector;
    const auto read = [&](const Url& page, std::size_t) -> std::expected<json::Value, std::string> {
        auto body = connector.read(page);
        if (!body) return std::unexpected(edeal_populations_error(body.error().message));
        // No retry here: the first failure ends the list, passing or not.
        return std::move(*body);
    };
    auto populations = read_linked_pages(
        edeal_query(opened->base, "Population", edeal_populations_filter(), edeal_populations_fields(), std::nullopt),
        read, edeal_populations_error);
    if (!populations) return std::unexpected(std::move(populations.error()));
    return read_edeal_populations(populations->records);
}

std::expected<StagedImport, std::string> fetch_edeal_contacts(std::string_view url, std::string_view token,
                                                              std::string_view population_id,
                                                              std::string_view population_name) {
    auto opened = open_edeal(url, token);
    if (!opened) return std::unexpected(std::move(opened.error()));
    // The id is checked before it is placed in the filter of the first request.
    auto population = check_edeal_population(population_id);
    if (!population) return std::unexpected(std::move(population.error()));
    EdealConnector& connector = *opened->connector;
    const auto wait = connector_client_settings().retry_wait.value_or(kRetryWait);
    const auto read = [&](const Url& page, std::size_t number) -> std::expected<json::Value, std::string> {
        std::string last;
        // The count starts again for each page, so a failure on page 3 takes nothing from the
        // tries of page 4. The same address is asked each time, as `current` moves on only after a
        // success.
        for (int attempt = 1; attempt <= kEdealAttempts; ++attempt) {
            auto body = connector.read(page);
            if (body) return std::move(*body);
            // A refused token or an unreadable body would fail the same way again, so it ends the
            // fetch without waiting.
            if (body.error().permanent) return std::unexpected(edeal_contacts_error(body.error().message));
            last = std::move(body.error().message);
            log_line("E-deal : page " + std::to_string(number) + ", essai " + std::to_string(attempt) + " sur " +
                     std::to_string(kEdealAttempts) + " échoué : " + last);
            // There is no wait after the last try: 6 tries at 2 seconds apart wait 5 times, at
            // most 10 seconds for a page, besides the requests themselves.
            if (attempt < kEdealAttempts) std::this_thread::sleep_for(wait);
        }
        return std::unexpected(edeal_contacts_retries_error(kEdealAttempts, last));
    };
    auto entries = read_linked_pages(edeal_query(opened->base, "PopulationEntry", edeal_entries_filter(*population),
                                                 edeal_entries_fields(), std::pair<std::string, std::string>{"nb_of_result", "9000"}),
                                     read, edeal_contacts_error);
    if (!entries) return std::unexpected(std::move(entries.error()));
    // This counts the entries received, before build_edeal_table picks their phones, so the table
    // may hold fewer rows.
    log_line("E-deal : " + std::to_string(entries->records.size()) + " entrée(s) de population lue(s) en " +
             std::to_string(entries->pages) + " page(s)");
    return build_edeal_table(entries->records, population_name);
}

}  // namespace plumet
