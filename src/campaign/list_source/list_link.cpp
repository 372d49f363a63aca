/*
 * Prepares what a list remembers of its source and checks it again before that source is read
 * anew. build_connector_origin strips the credentials when the link is recorded; later
 * check_list_source_command checks the command, and restore_source_credentials puts saved secrets
 * back once the recorded places match the saved ones. Both directions locate the credentials
 * through connector_of_stage_command and place_object, so they must keep agreeing on which object
 * that is. Results are returned as copies, and the caller's arguments stay as they were.
 */
#include "campaign/list_source/list_link.h"

#include <array>

#include "common/text.h"
#include "i18n/i18n.h"

namespace plumet {
namespace {

constexpr std::string_view kStagePrefix = "import_stage_";

// A command absent here is refused by check_list_source_command, so a new connector needs its
// entry.
constexpr std::array<std::string_view, 8> kStageCommands = {
    "import_stage_list",      "import_stage_mysql",     "import_stage_edeal",      "import_stage_axonaut",
    "import_stage_helloasso", "import_stage_weezevent", "import_stage_prestashop", "import_stage_woocommerce",
};

// The argument keys that say which server or account a connector reads, in the order they are shown and
// compared.
constexpr std::array<std::string_view, 8> kPlaceKeys = {"site", "shop", "url", "host", "port", "database", "user", "tls"};

// The place keys that name the server itself: saved credentials go only where the recorded arguments name
// that same server.
bool names_the_server(std::string_view key) { return key == "site" || key == "shop" || key == "url" || key == "host"; }

// The object that holds a connector's credentials and places: the arguments, or their nested object.
json::Value* place_object(json::Value& args, const std::optional<std::string>& nested) {
    // Null tells the caller that the arguments are not an object or lack the nested one; callers
    // test it before use.
    if (!args.is_object()) return nullptr;
    if (!nested) return &args;
    auto it = args.find(*nested);
    if (it == args.end() || !it->is_object()) return nullptr;
    return &*it;
}

const json::Value* place_object(const json::Value& args, const std::optional<std::string>& nested) {
    return place_object(const_cast<json::Value&>(args), nested);
}

// How two place values are compared: a text trimmed, without its trailing "/" and in lower case; any other
// value by its compact JSON text.
std::string comparable(const json::Value& value) {
    // A port recorded as the number 3306 and one saved as the text "3306" therefore compare equal.
    // On the text side, " DB1// " and "db1" also match.
    if (!value.is_string()) return json::to_compact_text(value);
    std::string_view text = trim_white_space(value.get_ref<const std::string&>());
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return ascii_lower(text);
}

std::string missing_credentials(std::string_view label) {
    return build_message(
        "Les informations de connexion de « {label} » ne sont pas enregistrées sur ce poste. Importez de nouveau "
        "depuis cette source en cochant « Enregistrer ces informations », puis relancez la mise à jour.",
        {{"label", label}});
}

std::string other_server(std::string_view key) {
    return build_message(
        "La source de cette liste vise un autre serveur que celui de vos informations de connexion enregistrées "
        "({k}) : mise à jour refusée. Importez de nouveau depuis la bonne source.",
        {{"k", key}});
}

}  // namespace

StageConnector connector_of_stage_command(std::string_view command) {
    while (command.starts_with(kStagePrefix)) command.remove_prefix(kStagePrefix.size());
    // "import_stage_mysql" gives "mysql" with "connection" nested; the others keep their
    // credentials at the top of the arguments. Nothing here checks that the connector exists.
    StageConnector out{std::string(command), std::nullopt};
    if (out.connector == "mysql") out.nested = "connection";
    return out;
}

bool is_recordable_stage_command(std::string_view command) {
    for (std::string_view known : kStageCommands)
        if (known == command) return true;
    return false;
}

std::vector<std::string> split_secret_args(const json::Value& object) {
    std::vector<std::string> names;
    if (!object.is_object()) return names;
    for (auto it = object.begin(); it != object.end(); ++it)
        if (is_secret_key(it.key())) names.push_back(it.key());
    return names;
}

ConnectorOrigin build_connector_origin(std::string_view command, const json::Value& args) {
    const StageConnector stage = connector_of_stage_command(command);
    // The arguments are copied whole, so what is not a credential, such as a MySQL table or query,
    // stays recorded for the next run.
    ConnectorOrigin origin{std::string(command), args, stage.connector, {}};
    if (!origin.args.is_object()) return origin;
    if (json::Value* target = place_object(origin.args, stage.nested)) {
        // The names are gathered first and erased after, since erasing during the walk would
        // invalidate its iterator.
        origin.secrets = split_secret_args(*target);
        for (const std::string& name : origin.secrets) target->erase(name);
        target->erase("save");
    }
    // For MySQL the erase above worked on the nested object, so the top level needs its own;
    // elsewhere the two are the same object and this one finds nothing.
    origin.args.erase("save");
    return origin;
}

std::string describe_list_source(const ListSource& link) {
    if (const auto* file = std::get_if<FileOrigin>(&link.origin)) {
        const std::string path = std::visit(
            [](const auto& s) -> std::string {
                // The test is made for each type the variant can hold: one without a path member
                // compiles to the empty text.
                if constexpr (requires { s.path; }) return s.path;
                else return {};
            },
            file->source);
        if (std::holds_alternative<SourcePaste>(file->source) || std::holds_alternative<SourceStaged>(file->source))
            return build_message("une source inconnue");
        return build_message("le fichier {path}", {{"path", path}});
    }
    const auto& connector = std::get<ConnectorOrigin>(link.origin);
    std::vector<std::string> places;
    if (const json::Value* object =
            place_object(connector.args, connector_of_stage_command(connector.command).nested)) {
        for (std::string_view key : kPlaceKeys) {
            auto it = object->find(std::string(key));
            if (it != object->end() && it->is_string())
                places.push_back(std::string(key) + " " + it->get_ref<const std::string&>());
        }
    }
    // What a MySQL link reads: the query when there is one (it wins over the table), else the table.
    if (connector.connector == "mysql" && connector.args.is_object()) {
        for (std::string_view key : {std::string_view("query"), std::string_view("table")}) {
            auto it = connector.args.find(std::string(key));
            // A missing, non-text or blank query falls through to the table; the first usable one
            // ends the loop.
            if (it == connector.args.end() || !it->is_string()) continue;
            const std::string_view text = trim_white_space(it->get_ref<const std::string&>());
            if (text.empty()) continue;
            places.push_back(std::string(key) + " " + std::string(text));
            break;
        }
    }
    if (places.empty()) return build_message("le connecteur {connector}", {{"connector", connector.connector}});
    const std::string place = join(places, ", ");
    return build_message("le connecteur {connector} ({place})", {{"connector", connector.connector}, {"place", place}});
}

std::expected<void, std::string> check_list_source_command(const ListSource& link) {
    // An origin that is not a connector has no command to check and passes.
    const auto* connector = std::get_if<ConnectorOrigin>(&link.origin);
    if (!connector || is_recordable_stage_command(connector->command)) return {};
    return std::unexpected(build_message("Source de la liste non reconnue : mise à jour refusée."));
}

std::expected<json::Value, std::string> restore_source_credentials(std::string_view command, const json::Value& args,
                                                                   const json::Value& saved, std::string_view label) {
    // An account list has no saved credentials to put back: its arguments return as recorded and
    // `saved` is not looked at.
    if (command == "import_stage_list") return args;
    const StageConnector stage = connector_of_stage_command(command);
    json::Value restored = args;
    if (!saved.is_object()) return std::unexpected(missing_credentials(label));
    // target points into restored, so restored must not be replaced or moved until the secrets are
    // in.
    json::Value* target = place_object(restored, stage.nested);
    if (!target) return std::unexpected(build_message("Paramètres de la source illisibles."));

    for (std::string_view key_view : kPlaceKeys) {
        const std::string key(key_view);
        auto in_saved = saved.find(key);
        auto in_target = target->find(key);
        const bool has_saved = in_saved != saved.end();
        const bool has_target = in_target != target->end();
        // Values on both sides must match: a saved host "DB1" accepts a recorded "db1/" but not
        // "db2".
        if (has_saved && has_target) {
            if (comparable(*in_saved) != comparable(*in_target)) return std::unexpected(other_server(key));
        } else if (has_saved && names_the_server(key)) {
            // The recorded arguments would reach a server of their own choosing: the saved secret stays.
            return std::unexpected(other_server(key));
        } else if (has_saved != has_target && key == "port") {
            // An absent port is the default one, as a null one is.
            const json::Value& given = has_saved ? *in_saved : *in_target;
            // A saved port 3307 with none recorded is refused, and so is the reverse; a null port
            // against an absent one passes.
            if (!given.is_null()) return std::unexpected(other_server(key));
        }
    }

    bool any = false;
    for (auto it = saved.begin(); it != saved.end(); ++it) {
        // A null secret counts as not saved. Only secret keys are copied, so the places stay as
        // recorded; a recorded value under a secret's name is overwritten.
        if (!is_secret_key(it.key()) || it->is_null()) continue;
        (*target)[it.key()] = *it;
        any = true;
    }
    if (!any) return std::unexpected(missing_credentials(label));
    return restored;
}

}  // namespace plumet
