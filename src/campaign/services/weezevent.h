// The Weezevent connector: the events of an account, and an event's participants as the table staged for the
// import. Each call asks for its own access token with the API key, the user name and the password, keeps it
// in memory for that call only and sends it, with the key, in the query of each data request as the service
// requires (the frame's log lines never hold a query); the password travels only in the token request's body.
// Neither the key, the password nor the token reach a message or the log. Runs on the caller's thread, one
// request at a time.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "model/connector_records.h"
#include "model/import_records.h"

namespace plumet {

// The service name under which the base address may be pointed elsewhere and the details are saved.
inline constexpr std::string_view kWeezeventService = "weezevent";

std::expected<std::vector<WeezeventEvent>, std::string> fetch_weezevent_events(std::string_view api_key,
                                                                               std::string_view user,
                                                                               std::string_view password,
                                                                               bool with_closed);

std::expected<StagedImport, std::string> fetch_weezevent_participants(std::string_view api_key, std::string_view user,
                                                                      std::string_view password,
                                                                      std::string_view event_id,
                                                                      std::string_view event_name);

}  // namespace plumet
