#include "campaign/operations/service_operations.h"

#include "campaign/connectors/saved_connectors.h"
#include "campaign/operations/list_source_operations.h"
#include "campaign/services/helloasso.h"
#include "campaign/services/weezevent.h"
#include "common/text.h"
#include "model/operation_results.h"

namespace plumet {

json::Value helloasso_saved_settings(const HelloassoOrganizationsArgs& args) {
    json::Value saved = json::Value::object();
    saved["clientId"] = std::string(trim_white_space(args.client_id));
    saved["secret"] = std::string(trim_white_space(args.secret));
    return saved;
}

json::Value weezevent_saved_settings(const WeezeventEventsArgs& args) {
    json::Value saved = json::Value::object();
    saved["apiKey"] = std::string(trim_white_space(args.api_key));
    saved["user"] = std::string(trim_white_space(args.user));
    saved["password"] = args.password;
    saved["withClosed"] = args.with_closed;
    return saved;
}

std::expected<json::Value, std::string> helloasso_organizations(const OperationContext&,
                                                                HelloassoOrganizationsArgs args) {
    auto organizations = fetch_helloasso_organizations(args.client_id, args.secret);
    if (!organizations) return std::unexpected(std::move(organizations.error()));
    if (auto saved = save_or_forget_connector(kHelloAssoService, args.save, helloasso_saved_settings(args)); !saved)
        return std::unexpected(std::move(saved.error()));
    return to_json(*organizations);
}

std::expected<json::Value, std::string> helloasso_forms(const OperationContext&, HelloassoFormsArgs args) {
    auto forms = fetch_helloasso_forms(args.client_id, args.secret, args.org);
    if (!forms) return std::unexpected(std::move(forms.error()));
    return to_json(*forms);
}

std::expected<json::Value, std::string> import_stage_helloasso(const OperationContext& context,
                                                               HelloassoStageArgs args) {
    auto table = fetch_helloasso_registrations(args.client_id, args.secret, args.org, args.form_type, args.form_slug,
                                               args.form_title);
    if (!table) return std::unexpected(std::move(table.error()));
    return preview_staged_rows(context, std::move(*table));
}

std::expected<json::Value, std::string> weezevent_events(const OperationContext&, WeezeventEventsArgs args) {
    auto events = fetch_weezevent_events(args.api_key, args.user, args.password, args.with_closed);
    if (!events) return std::unexpected(std::move(events.error()));
    if (auto saved = save_or_forget_connector(kWeezeventService, args.save, weezevent_saved_settings(args)); !saved)
        return std::unexpected(std::move(saved.error()));
    return to_json(*events);
}

std::expected<json::Value, std::string> import_stage_weezevent(const OperationContext& context,
                                                               WeezeventStageArgs args) {
    auto table =
        fetch_weezevent_participants(args.api_key, args.user, args.password, args.event_id, args.event_name);
    if (!table) return std::unexpected(std::move(table.error()));
    return preview_staged_rows(context, std::move(*table));
}

}  // namespace plumet
