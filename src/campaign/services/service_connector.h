// The base of every outside-service connector: public methods that do the common work (the client of the
// operation, authentication once, requests below the service's base address, the one answer mapping, paged
// reading with its limits) over a few private hooks that each service fills in. A connector object lives for
// one operation on its worker thread; nothing of it is kept afterwards.
//
// The answer mapping, the same for every service and every request: a transport failure gives
// "{service} injoignable : {e}" (addresses removed); a status outside 200-299 (a redirect that the client
// did not follow included) gives failure_text(status, path), where the service tells a refusal from an
// error; a 2xx answer gives its body as JSON, or unreadable_text(path) when the body is not JSON (an empty
// body reads as null).
//
// How a service file plugs in (src/campaign/services/<service>.{h,cpp}):
//
//     class ShopConnector final : public ServiceConnector {
//     public:
//         ShopConnector(Url shop, std::string key) : ServiceConnector("Boutique", shop.str()), key_(std::move(key)) {}
//     private:
//         // Credentials go in a header whenever the service takes one, never in the query.
//         void authorize(HttpRequest& request) const override {
//             request.headers.emplace_back("Authorization", "Basic " + base64_encode(key_ + ":"));
//         }
//         // The service's own sentences, each made by build_message from its French literal in the .cpp.
//         std::string failure_text(long status, std::string_view) const override {
//             return status == 401 || status == 403 ? shop_refused_text() : shop_error_text(status);
//         }
//         std::string unreadable_text(std::string_view) const override { return shop_unreadable_text(); }
//         QueryPairs page_query(std::string_view, std::size_t index, std::size_t offset) const override {
//             return {{"limit", std::to_string(offset) + ",1000"}};
//         }
//         std::expected<Page, std::string> page_of(std::string_view, const json::Value& answer,
//                                                  std::size_t) const override {
//             Page page;
//             if (const json::Value* list = json_lookup(answer, "customers"); list && list->is_array())
//                 page.records.assign(list->begin(), list->end());
//             page.last = page.records.size() < 1000;
//             return page;
//         }
//         std::string key_;
//     };
//
//     std::expected<StagedImport, std::string> fetch_shop_customers(std::string_view typed, std::string key) {
//         auto shop = read_typed_service_address(typed);           // https only
//         if (!shop) return std::unexpected(...);                  // the service's own sentences
//         ShopConnector shop_connector(*shop, std::move(key));
//         if (auto opened = shop_connector.open(); !opened) return std::unexpected(opened.error());
//         PageLimits limits{.max_pages = 5000, .endless_text = shop_endless_text()};
//         auto records = shop_connector.get_paged("api/customers", {{"output_format", "JSON"}}, limits);
//         if (!records) return std::unexpected(records.error());   // a page failing midway: nothing staged
//         PhoneRows rows;                                         // record_fields.h
//         for (const auto& r : *records) rows.add(std::array{json_field_string(r, "phone")}, {...});
//         return StagedImport{"Boutique", headers, rows.take()};
//     }
//
// A service that needs a token first does it in authenticate(), through post_form() (or send()), keeps the
// token in a member and adds it in authorize(). The operation (src/campaign/operations/) then saves or
// forgets the typed details with save_or_forget_connector (saved_connectors.h) once the fetch has succeeded,
// and hands the table to preview_staged_rows. A fixed service (HelloAsso, Weezevent, Axonaut) takes its base
// address from service_base_address(name, build setting), which tests point at their fake; a typed address
// goes through read_typed_service_address (connector_http.h). Tests drive a service against
// tests/fakes/service_fake.h (a loopback HTTPS fake with paged resources, failures midway and slow pages)
// from tests/support/connector_fixture.h (the fake's authority trusted, the log lines readable).
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "campaign/connectors/connector_http.h"
#include "campaign/connectors/paged_read.h"
#include "campaign/connectors/record_fields.h"
#include "model/json/record.h"
#include "system/http.h"

namespace plumet {

class ServiceConnector {
public:
    ServiceConnector(const ServiceConnector&) = delete;
    ServiceConnector& operator=(const ServiceConnector&) = delete;
    virtual ~ServiceConnector() = default;

    // Builds the operation's client (60 s per request) and runs authenticate(); before any request. Fails
    // with the client library's text or the hook's.
    std::expected<void, std::string> open();

    // One GET of the path below the base address, with the pairs as its query and authorize()'s
    // credentials; the mapped answer.
    std::expected<json::Value, std::string> get(std::string_view path, const QueryPairs& query = {});

    // Every record of the paged resource: page_query() of each page put before `query`, page_of() reading
    // each answer, the limits of paged_read.h.
    std::expected<std::vector<json::Value>, std::string> get_paged(std::string_view path, const QueryPairs& query,
                                                                   const PageLimits& limits);

    // A POST of a form-encoded body (application/x-www-form-urlencoded), without authorize(): what token
    // requests send. The raw answer (any status), or the unreachable sentence; the caller maps statuses.
    std::expected<HttpResponse, std::string> post_form(std::string_view path, const QueryPairs& fields);

    // Any request through the operation's client (redirect rules and log line included), without mapping.
    // The unreachable sentence on a transport failure.
    std::expected<HttpResponse, std::string> send(const HttpRequest& request, std::string_view log_path = {});

    // The mapping described above, for an answer of `path`.
    std::expected<json::Value, std::string> map_answer(const HttpResponse& answer, std::string_view path) const;

    const std::string& display_name() const { return display_name_; }
    const std::string& base() const { return base_; }
    // The address of a path below the base.
    std::string address(std::string_view path, const QueryPairs& query = {}) const;

protected:
    // display_name: the service as the log and messages name it, in French ("HelloAsso", "Boutique"; a message
    // takes its translation); base: its base address.
    ServiceConnector(std::string display_name, std::string base);

private:
    // Hooks. Only failure_text and unreadable_text must be given.
    virtual std::expected<void, std::string> authenticate() { return {}; }
    virtual void authorize(HttpRequest& /*request*/) const {}
    virtual std::string failure_text(long status, std::string_view path) const = 0;
    virtual std::string unreadable_text(std::string_view path) const = 0;
    // The paging pairs of page `index` (0 first), `offset` records having been read before it.
    virtual QueryPairs page_query(std::string_view /*path*/, std::size_t /*index*/, std::size_t /*offset*/) const {
        return {};
    }
    // The records of one page and whether it is the last. By default: the elements of an array answer (no
    // record for anything else), one page only.
    virtual std::expected<Page, std::string> page_of(std::string_view path, const json::Value& answer,
                                                     std::size_t index) const;

    std::string display_name_;
    std::string base_;
    std::optional<ConnectorClient> client_;
};

}  // namespace plumet
