/*
 * Fetches records from outside services and turns them into picker lists or import previews.
 * HelloAsso, Weezevent and E-deal work in steps: a picker checks the typed details by using them,
 * then saves or forgets them, and a later staging call fetches the chosen item's records without
 * touching what is saved. PrestaShop, WooCommerce and Axonaut have no picker here, so their
 * staging call does both jobs through stage_and_save. The order is the same throughout: fetch,
 * then saved details, then staging, and the first failure ends the call. The *_saved_settings
 * functions shape the objects handed to the secret store.
 */
#include "campaign/operations/service_operations.h"

#include "campaign/connectors/saved_connectors.h"
#include "campaign/operations/list_source_operations.h"
#include "campaign/services/axonaut.h"
#include "campaign/services/edeal.h"
#include "campaign/services/helloasso.h"
#include "campaign/services/prestashop.h"
#include "campaign/services/weezevent.h"
#include "campaign/services/woocommerce.h"
#include "common/text.h"
#include "model/operation_results.h"

namespace plumet {

// Holds only what identifies the account; the save flag itself is not part of the object. The
// trimmed views are copied into strings, so the object does not depend on args staying alive.
json::Value helloasso_saved_settings(const HelloassoOrganizationsArgs& args) {
    json::Value saved = json::Value::object();
    saved["clientId"] = std::string(trim_white_space(args.client_id));
    saved["secret"] = std::string(trim_white_space(args.secret));
    return saved;
}

// The password is the one text left untrimmed here, since a space at either end may belong to it.
// weezevent_events likewise passes it to the fetch exactly as received.
json::Value weezevent_saved_settings(const WeezeventEventsArgs& args) {
    json::Value saved = json::Value::object();
    saved["apiKey"] = std::string(trim_white_space(args.api_key));
    saved["user"] = std::string(trim_white_space(args.user));
    saved["password"] = args.password;
    saved["withClosed"] = args.with_closed;
    return saved;
}

// The three options sit at the top level beside the shop and key, not in a nested object, so a new
// option needs a key name that does not clash with those.
json::Value prestashop_saved_settings(const PrestashopStageArgs& args) {
    json::Value saved = json::Value::object();
    saved["shop"] = std::string(trim_white_space(args.shop));
    saved["key"] = std::string(trim_white_space(args.key));
    saved["newsletterOnly"] = args.options.newsletter_only;
    saved["optinOnly"] = args.options.optin_only;
    saved["advanced"] = args.options.advanced;
    return saved;
}

// metaFilter and metaKeep are copied unchanged, unlike the site, key and secret: surrounding
// spaces in them are kept.
json::Value woocommerce_saved_settings(const WoocommerceStageArgs& args) {
    json::Value saved = json::Value::object();
    saved["site"] = std::string(trim_white_space(args.site));
    saved["key"] = std::string(trim_white_space(args.key));
    saved["secret"] = std::string(trim_white_space(args.secret));
    saved["billing"] = args.options.billing;
    saved["shipping"] = args.options.shipping;
    saved["metaFilter"] = args.options.meta_filter;
    saved["metaKeep"] = args.options.meta_keep;
    return saved;
}

// The kinds chosen for the fetch are saved with the key, so the object describes the whole request
// and not just the access to it.
json::Value axonaut_saved_settings(const AxonautStageArgs& args) {
    json::Value saved = json::Value::object();
    saved["key"] = std::string(trim_white_space(args.key));
    saved["customers"] = args.kinds.customers;
    saved["prospects"] = args.kinds.prospects;
    saved["suppliers"] = args.kinds.suppliers;
    return saved;
}

// Built from the picker's arguments, so the chosen population is not part of the saved object.
json::Value edeal_saved_settings(const EdealPopulationsArgs& args) {
    json::Value saved = json::Value::object();
    saved["url"] = std::string(trim_white_space(args.url));
    saved["token"] = std::string(trim_white_space(args.token));
    return saved;
}

namespace {

// A staging operation that carries a `save` flag: the fetched table, then the details saved or forgotten,
// then the preview. Nothing is saved, forgotten or staged when the fetch failed, nothing staged when the save did.
std::expected<json::Value, std::string> stage_and_save(const OperationContext& context,
                                                       std::expected<StagedImport, std::string> table,
                                                       std::string_view service, std::optional<bool> save,
                                                       const json::Value& settings) {
    // The fetch ran while the caller was evaluating its arguments, so its outcome is already known
    // here. The settings object was built at that point too, even for a failed fetch, which is
    // harmless because building it only copies arguments.
    if (!table) return std::unexpected(std::move(table.error()));
    // An absent save is a third case, distinct from false: it leaves the stored details alone,
    // while false forgets them. If the preview below fails, the change made here stays in place.
    if (auto saved = save_or_forget_connector(service, save, settings); !saved)
        return std::unexpected(std::move(saved.error()));
    return preview_staged_rows(context, std::move(*table));
}

}  // namespace

// The context is unnamed because the document plays no part: the answer is the list itself, not a
// preview. A successful fetch comes before the save, so details the service refuses are never
// stored.
std::expected<json::Value, std::string> helloasso_organizations(const OperationContext&,
                                                                HelloassoOrganizationsArgs args) {
    auto organizations = fetch_helloasso_organizations(args.client_id, args.secret);
    if (!organizations) return std::unexpected(std::move(organizations.error()));
    if (auto saved = save_or_forget_connector(kHelloAssoService, args.save, helloasso_saved_settings(args)); !saved)
        return std::unexpected(std::move(saved.error()));
    return to_json(*organizations);
}

// Second step of the HelloAsso choice: lists the forms of args.org. It neither saves nor forgets
// the details, since helloasso_organizations has already dealt with them.
std::expected<json::Value, std::string> helloasso_forms(const OperationContext&, HelloassoFormsArgs args) {
    auto forms = fetch_helloasso_forms(args.client_id, args.secret, args.org);
    if (!forms) return std::unexpected(std::move(forms.error()));
    return to_json(*forms);
}

// Last HelloAsso step. Without a save flag it skips stage_and_save and hands the fetched table
// straight to the preview, moved rather than copied.
std::expected<json::Value, std::string> import_stage_helloasso(const OperationContext& context,
                                                               HelloassoStageArgs args) {
    auto table = fetch_helloasso_registrations(args.client_id, args.secret, args.org, args.form_type, args.form_slug,
                                               args.form_title);
    if (!table) return std::unexpected(std::move(table.error()));
    return preview_staged_rows(context, std::move(*table));
}

// with_closed goes both to the fetch and into the saved object, so the stored details match the
// list that was just answered.
std::expected<json::Value, std::string> weezevent_events(const OperationContext&, WeezeventEventsArgs args) {
    auto events = fetch_weezevent_events(args.api_key, args.user, args.password, args.with_closed);
    if (!events) return std::unexpected(std::move(events.error()));
    if (auto saved = save_or_forget_connector(kWeezeventService, args.save, weezevent_saved_settings(args)); !saved)
        return std::unexpected(std::move(saved.error()));
    return to_json(*events);
}

// Receives the credentials again with the chosen event, because nothing is kept between this call
// and weezevent_events.
std::expected<json::Value, std::string> import_stage_weezevent(const OperationContext& context,
                                                               WeezeventStageArgs args) {
    auto table =
        fetch_weezevent_participants(args.api_key, args.user, args.password, args.event_id, args.event_name);
    if (!table) return std::unexpected(std::move(table.error()));
    return preview_staged_rows(context, std::move(*table));
}

// args is read by both the fetch and the settings builder, in an order C++ leaves open; neither
// argument expression moves from it, so the order does not matter.
std::expected<json::Value, std::string> import_stage_prestashop(const OperationContext& context,
                                                                PrestashopStageArgs args) {
    return stage_and_save(context, fetch_prestashop_customers(args.shop, args.key, args.options), kPrestashopService,
                          args.save, prestashop_saved_settings(args));
}

std::expected<json::Value, std::string> import_stage_woocommerce(const OperationContext& context,
                                                                 WoocommerceStageArgs args) {
    return stage_and_save(context, fetch_woocommerce_customers(args.site, args.key, args.secret, args.options),
                          kWooCommerceService, args.save, woocommerce_saved_settings(args));
}

// Same path as the two shops: args.kinds limits the fetch and is also flattened into the saved
// object.
std::expected<json::Value, std::string> import_stage_axonaut(const OperationContext& context, AxonautStageArgs args) {
    return stage_and_save(context, fetch_axonaut_companies(args.key, args.kinds), kAxonautService, args.save,
                          axonaut_saved_settings(args));
}

// Follows the same order as the other pickers. If the save fails, the populations already fetched
// are dropped and the error is answered instead.
std::expected<json::Value, std::string> edeal_populations(const OperationContext&, EdealPopulationsArgs args) {
    auto populations = fetch_edeal_populations(args.url, args.token);
    if (!populations) return std::unexpected(std::move(populations.error()));
    if (auto saved = save_or_forget_connector(kEdealService, args.save, edeal_saved_settings(args)); !saved)
        return std::unexpected(std::move(saved.error()));
    return to_json(*populations);
}

// Uses the url and token passed in args rather than looking up saved ones, so it works whether
// edeal_populations saved them or not.
std::expected<json::Value, std::string> import_stage_edeal(const OperationContext& context, EdealStageArgs args) {
    auto table = fetch_edeal_contacts(args.url, args.token, args.population_id, args.population_name);
    if (!table) return std::unexpected(std::move(table.error()));
    return preview_staged_rows(context, std::move(*table));
}

}  // namespace plumet
