// The operations of the HelloAsso and Weezevent connectors: the pickers (organisations and forms, events)
// and the staging of a form's registrations or an event's participants. Every fetch runs without the
// document lock and stages or saves nothing when it fails; the listing operations with a `save` flag then
// save the typed details in the secret store (true) or forget them (false); a staging operation puts its
// table in the document's staging slot under the lock and answers the import preview.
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

std::expected<json::Value, std::string> helloasso_organizations(const OperationContext& context,
                                                                HelloassoOrganizationsArgs args);
std::expected<json::Value, std::string> helloasso_forms(const OperationContext& context, HelloassoFormsArgs args);
std::expected<json::Value, std::string> import_stage_helloasso(const OperationContext& context,
                                                               HelloassoStageArgs args);

std::expected<json::Value, std::string> weezevent_events(const OperationContext& context, WeezeventEventsArgs args);
std::expected<json::Value, std::string> import_stage_weezevent(const OperationContext& context,
                                                               WeezeventStageArgs args);

}  // namespace plumet
