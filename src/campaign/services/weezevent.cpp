/*
 * Logs in to Weezevent and reads either the account's events or the participants of one event, the
 * latter as a staged table. Both fetches go through open_weezevent, which checks the credentials
 * and obtains the token before any data is requested. The connector then signs its data queries
 * with the API key and that token. Queries, parsing and messages come from the weezevent_records
 * functions; this code sets the order of the calls.
 */
#include "campaign/services/weezevent.h"

#include <memory>

#include "campaign/services/service_connector.h"
#include "campaign/services/weezevent_records.h"
#include "common/build_settings.h"
#include "i18n/i18n.h"
#include "system/log.h"

namespace plumet {
namespace {

// Holds the state of one operation: the credentials, the token that authenticate() fills in, and
// the event that page_query() reads. The data queries depend on the last two, so open() comes
// before any of them and read_event() before get_paged().
class WeezeventConnector final : public ServiceConnector {
public:
    explicit WeezeventConnector(WeezeventCredentials credentials)
        : ServiceConnector("Weezevent", service_base_address(kWeezeventService, build_settings::kWeezeventApiUrl)),
          credentials_(std::move(credentials)) {}

    // The pairs that every data request carries first.
    QueryPairs signed_query(const QueryPairs& extra) const {
        // The token is empty until open() has succeeded, so a query must be signed after that
        // call, not prepared ahead of it.
        return weezevent_query(credentials_.api_key, token_, extra);
    }
    void read_event(std::string event_id) { event_id_ = std::move(event_id); }

private:
    // Called by open() once the client exists. post_form() gives the raw answer, so
    // read_weezevent_token receives the status as well as the body and judges a refusal itself;
    // failure_text() is not used for this request.
    std::expected<void, std::string> authenticate() override {
        auto answer = post_form("auth/access_token", weezevent_token_fields(credentials_));
        if (!answer) return std::unexpected(std::move(answer.error()));
        auto token = read_weezevent_token(answer->status, answer->body);
        if (!token) return std::unexpected(std::move(token.error()));
        token_ = std::move(*token);
        return {};
    }
    // The key and the token go in the query (signed_query), as the service asks; no header.
    std::string failure_text(long status, std::string_view) const override { return weezevent_failure_text(status); }
    std::string unreadable_text(std::string_view) const override { return weezevent_unreadable_text(); }
    // Pages are asked for by index, and the count of records already read is ignored. The
    // signature is added here, so each page carries the key and the token.
    QueryPairs page_query(std::string_view, std::size_t index, std::size_t) const override {
        return signed_query(weezevent_participants_query(event_id_, index));
    }
    std::expected<Page, std::string> page_of(std::string_view, const json::Value& answer, std::size_t) const override {
        Page page{weezevent_page_participants(answer), false};
        // A page that is not full is the last. When the total is an exact multiple of the page
        // size, the last full page does not end the reading: one more is requested, and having no
        // records it ends it.
        page.last = page.records.size() < kWeezeventPageSize;
        return page;
    }

    WeezeventCredentials credentials_;
    std::string token_;
    std::string event_id_;
};

// Gives back a connector already authenticated, or the first error met; refused credentials cost
// no request. It is held by pointer because ServiceConnector can be neither copied nor moved.
std::expected<std::unique_ptr<WeezeventConnector>, std::string> open_weezevent(std::string_view api_key,
                                                                               std::string_view user,
                                                                               std::string_view password) {
    auto credentials = weezevent_credentials(api_key, user, password);
    if (!credentials) return std::unexpected(std::move(credentials.error()));
    auto connector = std::make_unique<WeezeventConnector>(std::move(*credentials));
    if (auto opened = connector->open(); !opened) return std::unexpected(std::move(opened.error()));
    return connector;
}

}  // namespace

std::expected<std::vector<WeezeventEvent>, std::string> fetch_weezevent_events(std::string_view api_key,
                                                                               std::string_view user,
                                                                               std::string_view password,
                                                                               bool with_closed) {
    auto connector = open_weezevent(api_key, user, password);
    if (!connector) return std::unexpected(std::move(connector.error()));
    // with_closed serves twice, in the query here and again when the answer is read below, so both
    // must receive the same value.
    auto body = (*connector)->get("events", (*connector)->signed_query(weezevent_events_query(with_closed)));
    if (!body) return std::unexpected(std::move(body.error()));
    return read_weezevent_events(*body, with_closed);
}

std::expected<StagedImport, std::string> fetch_weezevent_participants(std::string_view api_key, std::string_view user,
                                                                      std::string_view password,
                                                                      std::string_view event_id,
                                                                      std::string_view event_name) {
    // Checked before the connector is opened, so an unusable event id fails without a login
    // request.
    auto event = check_weezevent_event(event_id);
    if (!event) return std::unexpected(std::move(event.error()));
    auto connector = open_weezevent(api_key, user, password);
    if (!connector) return std::unexpected(std::move(connector.error()));
    (*connector)->read_event(std::move(*event));
    // page_of() recognises the end only by a page that is not full, so the page limit is what
    // bounds the reading if full pages kept coming.
    const PageLimits limits{.max_pages = kWeezeventMaxPages,
                            .repeated = RepeatedPage::Stop,
                            .endless_text = build_message("Weezevent renvoie des pages sans fin : lecture arrêtée.")};
    // The extra query stays empty because page_query() already supplies the signed pairs; signing
    // here too would send the key and the token twice.
    auto participants = (*connector)->get_paged("participant/list", {}, limits);
    if (!participants) return std::unexpected(std::move(participants.error()));
    // Only the number of participants is logged, none of their details.
    log_line("Weezevent : " + std::to_string(participants->size()) + " participant(s) lu(s)");
    return build_weezevent_table(*participants, event_name);
}

}  // namespace plumet
