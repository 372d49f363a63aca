/*
 * Runs the request cycle that the services share, and leaves their differences to the private
 * hooks. get() builds the address, lets authorize() add credentials, sends, and maps the answer;
 * get_paged() repeats get() under the control of read_pages. The shared state is client_, created
 * by open() or by the first send() when open() was not called.
 */
#include "campaign/services/service_connector.h"

#include "i18n/i18n.h"
#include "model/json/input.h"

namespace plumet {

ServiceConnector::ServiceConnector(std::string display_name, std::string base)
    : display_name_(std::move(display_name)), base_(std::move(base)) {}

std::string ServiceConnector::address(std::string_view path, const QueryPairs& query) const {
    return service_address(base_, path, query);
}

std::expected<void, std::string> ServiceConnector::open() {
    auto client = connector_http_client(kConnectorTimeout, display_name_);
    if (!client) return std::unexpected(std::move(client.error()));
    // The client must be in place before authenticate() runs: that hook sends its own request
    // through send(), which would call open() again without end if client_ were still empty.
    client_.emplace(std::move(*client));
    return authenticate();
}

std::expected<HttpResponse, std::string> ServiceConnector::send(const HttpRequest& request, std::string_view log_path) {
    if (!client_) {
        if (auto opened = open(); !opened) return std::unexpected(std::move(opened.error()));
    }
    auto outcome = client_->send(request, log_path);
    if (!outcome) return std::unexpected(service_unreachable_error(translate_owned(display_name_), outcome.error()));
    return std::move(*outcome);
}

std::expected<json::Value, std::string> ServiceConnector::map_answer(const HttpResponse& answer,
                                                                     std::string_view path) const {
    // The status is judged before the body is parsed, so an HTML error page gives the service's
    // failure text and not the unreadable one.
    if (answer.status < 200 || answer.status > 299) return std::unexpected(failure_text(answer.status, path));
    const std::string_view body = trim_white_space(answer.body);
    if (body.empty()) return json::Value(nullptr);
    auto value = json::parse_text(body);
    if (!value) return std::unexpected(unreadable_text(path));
    return std::move(*value);
}

std::expected<json::Value, std::string> ServiceConnector::get(std::string_view path, const QueryPairs& query) {
    HttpRequest request;
    request.url = address(path, query);
    request.headers.emplace_back("Accept", "application/json");
    // Runs before send(), so a token that authorize() adds must already have been obtained. A
    // service that authenticates needs open() called first, as send() would open the client only
    // after this request was built.
    authorize(request);
    auto answer = send(request);
    if (!answer) return std::unexpected(std::move(answer.error()));
    return map_answer(*answer, path);
}

std::expected<std::vector<json::Value>, std::string> ServiceConnector::get_paged(std::string_view path,
                                                                                 const QueryPairs& query,
                                                                                 const PageLimits& limits) {
    // Called once per page. A failing get() or page_of() returns its error from here, and
    // page_of() decides through Page::last whether another page is needed.
    return read_pages(limits, [&](std::size_t index, std::size_t offset) -> std::expected<Page, std::string> {
        QueryPairs pairs = page_query(path, index, offset);
        pairs.insert(pairs.end(), query.begin(), query.end());
        auto answer = get(path, pairs);
        if (!answer) return std::unexpected(std::move(answer.error()));
        return page_of(path, *answer, index);
    });
}

// Goes through send() rather than get(), so authenticate() can use it before there is any token. A
// refusal such as 401 comes back as an ordinary answer, not as an error.
std::expected<HttpResponse, std::string> ServiceConnector::post_form(std::string_view path, const QueryPairs& fields) {
    HttpRequest request;
    request.method = "POST";
    request.url = address(path);
    request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    request.headers.emplace_back("Accept", "application/json");
    request.body = form_encode(fields);
    return send(request);
}

std::expected<Page, std::string> ServiceConnector::page_of(std::string_view, const json::Value& answer,
                                                           std::size_t) const {
    Page page;
    if (answer.is_array()) page.records.assign(answer.begin(), answer.end());
    // Ends the reading after one request whatever the answer holds, so a service with several
    // pages must override this hook together with page_query().
    page.last = true;
    return page;
}

}  // namespace plumet
