// The operations of the outside-service connectors: the pickers (HelloAsso's organisations and forms,
// Weezevent's events, E-deal's populations) and the staging of a service's records (a form's registrations,
// an event's participants, a shop's or a site's customers, a population's entries, a CRM's companies). Every
// fetch runs without the document lock and stages or saves nothing when it fails; the operations with a
// `save` flag then save the typed details in the secret store (true) or forget them (false), and leave them
// as they are without the flag (a list's link run again); a staging operation puts its table in the
// document's staging slot under the lock and answers the import preview.
#pragma once

#include <expected>
#include <string>

#include "campaign/operations/operation_context.h"
#include "model/connector_records.h"
#include "model/json/record.h"

namespace plumet {

// The objects saved for the services: {clientId, secret} trimmed; {apiKey, user} trimmed, password as typed,
// withClosed.
json::Value helloasso_saved_settings(const HelloassoOrganizationsArgs& args);
json::Value weezevent_saved_settings(const WeezeventEventsArgs& args);
// The other services' objects: places, keys and tokens trimmed (as the fetch reads them), the options
// flattened beside them, the other texts as typed.
json::Value prestashop_saved_settings(const PrestashopStageArgs& args);
json::Value woocommerce_saved_settings(const WoocommerceStageArgs& args);
json::Value axonaut_saved_settings(const AxonautStageArgs& args);
json::Value edeal_saved_settings(const EdealPopulationsArgs& args);

std::expected<json::Value, std::string> helloasso_organizations(const OperationContext& context,
                                                                HelloassoOrganizationsArgs args);
std::expected<json::Value, std::string> helloasso_forms(const OperationContext& context, HelloassoFormsArgs args);
std::expected<json::Value, std::string> import_stage_helloasso(const OperationContext& context,
                                                               HelloassoStageArgs args);

std::expected<json::Value, std::string> weezevent_events(const OperationContext& context, WeezeventEventsArgs args);
std::expected<json::Value, std::string> import_stage_weezevent(const OperationContext& context,
                                                               WeezeventStageArgs args);

std::expected<json::Value, std::string> import_stage_prestashop(const OperationContext& context,
                                                                PrestashopStageArgs args);
std::expected<json::Value, std::string> import_stage_woocommerce(const OperationContext& context,
                                                                 WoocommerceStageArgs args);
std::expected<json::Value, std::string> import_stage_axonaut(const OperationContext& context, AxonautStageArgs args);

std::expected<json::Value, std::string> edeal_populations(const OperationContext& context, EdealPopulationsArgs args);
std::expected<json::Value, std::string> import_stage_edeal(const OperationContext& context, EdealStageArgs args);

}  // namespace plumet
