// The rules around a list's link to its source that need no campaign: which staging operations a link may
// record and the connector each belongs to, the arguments a link keeps of a connector (its credentials taken
// out, their names alone kept), the short description of a source that messages show, and the return of this
// workstation's saved credentials into the recorded arguments before a connector runs again. A credential
// goes back only to the server it was saved for. Pure functions; none of them logs.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/json/record.h"
#include "model/list_source_records.h"

namespace plumet {

struct StageConnector {
    std::string connector;                // the command without its leading "import_stage_"
    std::optional<std::string> nested;    // the argument object that holds the credentials ("connection")
};

// The connector of a staging command (any name: every leading "import_stage_" removed).
StageConnector connector_of_stage_command(std::string_view command);

// Whether a link may record the command: the eight staging operations of the connectors and the account lists.
bool is_recordable_stage_command(std::string_view command);

// The object's keys that name a credential (is_secret_key), in byte order; none for a value that is no object.
std::vector<std::string> split_secret_args(const json::Value& object);

// The origin a link keeps of a staging call: its arguments without the credentials (at the top, or in the
// nested object of the command) and without "save", the names taken out in `secrets`.
ConnectorOrigin build_connector_origin(std::string_view command, const json::Value& args);

// "le fichier {path}", "une source inconnue", "le connecteur {connector} ({place})" or "le connecteur
// {connector}", translated; the place lists the text values of the place keys in order, and for a MySQL link
// the query it runs (or else the table it reads), so that what a foreign link would read is shown first.
std::string describe_list_source(const ListSource& link);

// Refuses a connector origin whose command is not a recordable staging command: "Source de la liste non
// reconnue : mise à jour refusée.".
std::expected<void, std::string> check_list_source_command(const ListSource& link);

// The recorded arguments with this workstation's saved secrets put back, ready to run the command again.
// `saved` is the connector's saved settings (null when none). Refuses unreadable arguments, settings saved for
// another server (the first place key whose values differ), and missing settings or secrets.
std::expected<json::Value, std::string> restore_source_credentials(std::string_view command, const json::Value& args,
                                                                   const json::Value& saved, std::string_view label);

}  // namespace plumet
