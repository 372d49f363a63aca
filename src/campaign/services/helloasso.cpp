/*
 * Fetches an account's organisations, one organisation's forms and one form's registrations from
 * the HelloAsso API. Each fetch opens a new connector, whose authenticate step stores the bearer
 * token that authorize then adds to a request. The JSON read goes to the pure functions of
 * helloasso_records, which drop incomplete records, sort the lists and build the table. Errors
 * travel as ready-made sentences in std::expected, and the first step that fails ends the fetch.
 */
#include "campaign/services/helloasso.h"

#include "campaign/services/helloasso_records.h"
#include "campaign/services/service_connector.h"
#include "common/build_settings.h"
#include "i18n/i18n.h"
#include "system/log.h"

namespace plumet {
namespace {

class HelloAssoConnector final : public ServiceConnector {
public:
    explicit HelloAssoConnector(HelloAssoCredentials credentials)
        : ServiceConnector("HelloAsso", service_base_address(kHelloAssoService, build_settings::kHelloAssoApiUrl)),
          credentials_(std::move(credentials)) {}

private:
    // The status is passed on together with the body because read_helloasso_token needs both to
    // tell refused credentials from a failing service. token_ is assigned only on success, so a
    // refused exchange leaves it as it was.
    std::expected<void, std::string> authenticate() override {
        auto answer = post_form("oauth2/token", helloasso_token_fields(credentials_));
        if (!answer) return std::unexpected(std::move(answer.error()));
        auto token = read_helloasso_token(answer->status, answer->body);
        if (!token) return std::unexpected(std::move(token.error()));
        token_ = std::move(*token);
        return {};
    }
    // Relies on authenticate having filled token_; before that the header would hold "Bearer "
    // with nothing after it.
    void authorize(HttpRequest& request) const override {
        request.headers.emplace_back("Authorization", "Bearer " + token_);
    }
    std::string failure_text(long status, std::string_view) const override { return helloasso_failure_text(status); }
    std::string unreadable_text(std::string_view) const override { return helloasso_unreadable_text(); }
    // The path plays no part, as the lists read here are all paged the same way.
    QueryPairs page_query(std::string_view, std::size_t index, std::size_t) const override {
        return helloasso_page_query(index);
    }
    // helloasso_page_elements takes its argument by value and empties that copy, so the answer
    // itself stays whole for helloasso_last_page to read its "pagination".
    std::expected<Page, std::string> page_of(std::string_view, const json::Value& answer,
                                             std::size_t index) const override {
        return Page{helloasso_page_elements(answer), helloasso_last_page(answer, index)};
    }

    HelloAssoCredentials credentials_;
    std::string token_;
};

// A page equal to the one before is accepted here, so max_pages is the limit that stops an endless
// list: 5000 pages of 100 elements leave room for 500,000.
PageLimits helloasso_limits() {
    return PageLimits{.max_pages = kHelloAssoMaxPages,
                      .repeated = RepeatedPage::Accept,
                      .endless_text = build_message("HelloAsso renvoie des pages sans fin : lecture arrêtée.")};
}

// The connector opened with a token, the credentials checked first.
std::expected<std::unique_ptr<HelloAssoConnector>, std::string> open_helloasso(std::string_view client_id,
                                                                               std::string_view secret) {
    auto credentials = helloasso_credentials(client_id, secret);
    if (!credentials) return std::unexpected(std::move(credentials.error()));
    auto connector = std::make_unique<HelloAssoConnector>(std::move(*credentials));
    // A connector reaches the caller only once open() has succeeded; on failure the unique_ptr
    // destroys it and the error text alone is returned.
    if (auto opened = connector->open(); !opened) return std::unexpected(std::move(opened.error()));
    return connector;
}

}  // namespace

std::expected<std::vector<HelloAssoOrganization>, std::string> fetch_helloasso_organizations(
    std::string_view client_id, std::string_view secret) {
    auto connector = open_helloasso(client_id, secret);
    if (!connector) return std::unexpected(std::move(connector.error()));
    // A single get without paging: read_helloasso_organizations expects the body to be the array
    // itself, not an object with a "data" member.
    auto body = (*connector)->get("v5/users/me/organizations");
    if (!body) return std::unexpected(std::move(body.error()));
    return read_helloasso_organizations(*body);
}

std::expected<std::vector<HelloAssoForm>, std::string> fetch_helloasso_forms(std::string_view client_id,
                                                                             std::string_view secret,
                                                                             std::string_view org) {
    // The path below is built from the trimmed copy in slug, not from org, since
    // helloasso_forms_path joins its text without escaping it.
    auto slug = check_organization_slug(org);
    if (!slug) return std::unexpected(std::move(slug.error()));
    auto connector = open_helloasso(client_id, secret);
    if (!connector) return std::unexpected(std::move(connector.error()));
    auto forms = (*connector)->get_paged(helloasso_forms_path(*slug), {}, helloasso_limits());
    if (!forms) return std::unexpected(std::move(forms.error()));
    return read_helloasso_forms(*forms);
}

std::expected<StagedImport, std::string> fetch_helloasso_registrations(std::string_view client_id,
                                                                       std::string_view secret, std::string_view org,
                                                                       std::string_view form_type,
                                                                       std::string_view form_slug,
                                                                       std::string_view form_title) {
    // form_title is not checked with the slugs, as it goes only into the table's label and never
    // into the address.
    auto path = check_form_path(org, form_type, form_slug);
    if (!path) return std::unexpected(std::move(path.error()));
    auto connector = open_helloasso(client_id, secret);
    if (!connector) return std::unexpected(std::move(connector.error()));
    auto registrations =
        (*connector)->get_paged(helloasso_items_path(path->org, path->form_type, path->form_slug),
                                {{"withDetails", "true"}}, helloasso_limits());
    if (!registrations) return std::unexpected(std::move(registrations.error()));
    // Logs a count and no personal data. It counts the registrations read, so the table can have
    // fewer rows once those without a usable number, or with a number already met, are left out.
    log_line("HelloAsso : " + std::to_string(registrations->size()) + " inscription(s) lue(s)");
    return build_helloasso_table(*registrations, form_title);
}

}  // namespace plumet
