// The connection details that the user chose to remember, one object per service and per signed-in account,
// kept in the one secret-store entry "connectors" as {"byAccount": {account: {service: settings}}} (compact
// JSON). Nothing of them is ever written to a file or a campaign. Reading never fails (anything unreadable is
// nothing saved); saves are a read-modify-write of the entry, serialised within the process.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "model/json/record.h"

namespace plumet {

inline constexpr std::string_view kConnectorsAccount = "connectors";

// The "byAccount" object of the entry; an empty object for a missing entry, an unreachable secret store, a
// text that is no JSON or a "byAccount" that is no object.
json::Value load_connector_secrets();

// The settings saved under the service for the signed-in account (the "" account while signed out), or null.
json::Value get_saved_connector(std::string_view service);

// With settings (an object): stores them under the service for the signed-in account, over earlier ones.
// Without: forgets the service (an account left with no service is removed; nothing written when there was
// nothing to forget). "Trousseau indisponible : {e}" or "Écriture dans le trousseau impossible : {e}".
std::expected<void, std::string> save_connector_secrets(std::string_view service,
                                                        const std::optional<json::Value>& settings);

// The rule of the operations that carry a `save` flag, once their fetch has succeeded (a failed fetch saves
// and forgets nothing): true stores `settings` under the service, false forgets the service; none, as when
// source_sync runs a staging operation again from arguments recorded without the flag, leaves what is saved
// as it is (the re-run has just used it). The errors of save_connector_secrets.
std::expected<void, std::string> save_or_forget_connector(std::string_view service, std::optional<bool> save,
                                                          const json::Value& settings);

}  // namespace plumet
