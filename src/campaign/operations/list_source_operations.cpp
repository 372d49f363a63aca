/*
 * Keeps a recipient list in step with the source it was imported from, and stages rows from MySQL.
 * source_sync does the main work: it reads the link, checks who owns it, reads the file again or
 * runs the connector, then passes the table to apply_source_sync. The lock is released between
 * these steps so that slow reading does not hold the campaign. The campaign's identity, taken
 * along with the link, is therefore checked each time the lock is taken again to use the result.
 * Connector rows travel through the document's staging slot.
 */
#include "campaign/operations/list_source_operations.h"

#include "campaign/connectors/saved_connectors.h"
#include "campaign/files/files.h"
#include "campaign/files/workstation.h"
#include "campaign/import/import_preview.h"
#include "campaign/list_source/list_link.h"
#include "campaign/list_source/mysql_source.h"
#include "campaign/list_source/source_sync.h"
#include "campaign/operations/commands.h"
#include "campaign/operations/import_operations.h"
#include "campaign/operations/operation_helpers.h"
#include "campaign/operations/snapshot.h"
#include "campaign/store/linked_settings.h"
#include "common/text.h"
#include "i18n/i18n.h"
#include "model/operation_results.h"
#include "system/log.h"

namespace plumet {
namespace {

// Starts the error that source_sync gives for a link owned by another workstation; the link's
// description follows it. Callers can tell it from an ordinary message and call again with trust
// set.
constexpr std::string_view kForeignMarker = "SOURCE_FOREIGN:";

std::filesystem::path data_folder_of(const OperationContext& context) {
    return context.work_dir.has_parent_path() ? context.work_dir.parent_path() : context.work_dir;
}

// Saves the service's settings, or forgets them.
std::expected<void, std::string> save_or_forget(std::string_view service, bool save, const json::Value& settings) {
    // An absent value is what tells save_connector_secrets to forget the service, so save = false
    // removes earlier settings and does not merely skip the saving.
    return save_connector_secrets(service, save ? std::optional<json::Value>(settings) : std::nullopt);
}

std::expected<json::Value, std::string> info_json(OpenDocument& document) {
    auto info = build_doc_info(document);
    if (!info) return std::unexpected(std::move(info.error()));
    return doc_info_to_json(*info);
}

// The link of the open campaign and the campaign's identity.
struct ReadLink {
    // The text of the work path, compared by lock_same_campaign when the lock is taken again.
    std::string identity;
    ListSource link;
};

std::expected<ReadLink, std::string> get_list_source_link(const OperationContext& context) {
    auto guard = lock_open_document(context.doc);
    if (!guard) return std::unexpected(std::move(guard.error()));
    OpenDocument& document = *guard->document();
    auto link = get_list_source(document.store);
    if (!link) return std::unexpected(std::move(link.error()));
    // The outer test is for a failed read, this one for a campaign without a link. A sync needs a
    // link, so its absence is an error here, while source_get answers null.
    if (!*link) return std::unexpected(no_list_source());
    return ReadLink{work_path_text(document), std::move(**link)};
}

std::string campaign_changed() {
    return build_message("La campagne a changé pendant la lecture de la source : rien n'a été modifié.");
}

// The staged rows taken out of the document, as a table; another campaign opened meanwhile keeps its own.
std::expected<FileTable, std::string> stage_source_rows(const OperationContext& context, std::string_view identity) {
    auto guard = lock_same_campaign(context.doc, identity, campaign_changed());
    if (!guard) return std::unexpected(std::move(guard.error()));
    OpenDocument& document = *guard->document();
    // Taken out of the slot so that a later import does not find rows meant for this sync. The
    // resets are needed because a moved-from optional still holds a value.
    std::optional<StagedImport> staged = std::move(document.staged);
    document.staged.reset();
    // Dropped with the rows: import_commit would otherwise take this call as the origin of a later
    // staged import.
    document.last_stage_call.reset();
    if (!staged) return std::unexpected(build_message("Les données à importer ne sont plus disponibles : relancez l'import."));
    return read_source_rows(SourceStaged{}, &*staged);
}

std::expected<json::Value, std::string> apply_source_sync(const OperationContext& context, const ListSource& link,
                                                          const SourceSyncArgs& args, std::string_view identity,
                                                          const FileTable& table) {
    auto guard = lock_same_campaign(context.doc, identity, campaign_changed());
    if (!guard) return std::unexpected(std::move(guard.error()));
    OpenDocument& document = *guard->document();

    // Handed to sync_list_source to judge the computed plan; an error returned from here refuses
    // the update.
    const SyncCheck check = [&](const SyncReport& plan) -> std::expected<void, std::string> {
        // Protects the list from a source without usable numbers. With 120 missing rows, 40 source
        // rows of which 40 are skipped are refused, and so is an empty source (0 = 0); with 39
        // skipped the sync goes on. It applies only if missing rows would be removed.
        if (link.remove_missing && plan.missing > 0 && plan.source_rows == plan.skipped)
            return std::unexpected(build_message(
                "La source ne renvoie aucun numéro : mise à jour refusée (elle aurait vidé la liste). Vérifiez la "
                "source."));
        // The expected pair is (added, missing) from an earlier preview. If the user saw 5 and 2
        // and the plan now has 5 and 3, the update is refused. Without a pair there is no
        // comparison.
        if (args.expected && (args.expected->first != plan.added || args.expected->second != plan.missing))
            return std::unexpected(
                build_message("La source a changé depuis l'aperçu : vérifiez de nouveau avant de mettre à jour."));
        return {};
    };
    auto plan = sync_list_source(document.store, link, table.label, table.headers, table.rows, args.apply, check);
    if (!plan) return std::unexpected(std::move(plan.error()));
    // A run without apply is a comparison and leaves no log line. When missing rows are kept, the
    // removal count is logged as 0 even if the plan found some.
    if (args.apply)
        log_line("liste mise à jour depuis sa source : +" + std::to_string(plan->added) + " ~" +
                 std::to_string(plan->updated) + " -" + std::to_string(link.remove_missing ? plan->missing : 0));

    // Read again after the sync, so the answer shows the link as the store now has it and not the
    // copy that was passed in.
    auto stored = get_list_source(document.store);
    if (!stored) return std::unexpected(std::move(stored.error()));
    auto info = info_json(document);
    if (!info) return info;
    auto plan_json = to_json(*plan);
    if (!plan_json) return plan_json;
    json::Value answer = json::Value::object();
    answer["plan"] = std::move(*plan_json);
    answer["source"] = *stored ? serialize_list_source(**stored) : json::Value(nullptr);
    answer["info"] = std::move(*info);
    return result_to_json(std::move(answer));
}

}  // namespace

std::expected<json::Value, std::string> preview_staged_rows(const OperationContext& context, StagedImport rows) {
    auto guard = lock_open_document(context.doc);
    if (!guard) return std::unexpected(std::move(guard.error()));
    OpenDocument& document = *guard->document();
    // Stored before the preview because the preview reads from the slot. The rows stay there
    // afterwards for import_commit, which needs them under the same SourceStaged source.
    document.staged = std::move(rows);
    auto preview = build_import_preview(document.store, SourceStaged{}, &*document.staged);
    if (!preview) return std::unexpected(std::move(preview.error()));
    return import_preview_to_json(*preview);
}

json::Value mysql_saved_settings(const Connection& connection) {
    json::Value saved = json::Value::object();
    saved["host"] = std::string(trim_white_space(connection.host));
    saved["port"] = connection.port ? json::Value(*connection.port) : json::Value(nullptr);
    saved["database"] = std::string(trim_white_space(connection.database));
    saved["user"] = std::string(trim_white_space(connection.user));
    // Kept exactly as typed, unlike the trimmed host, database and user, because spaces can be
    // part of a password.
    saved["password"] = connection.password;
    saved["tls"] = connection.tls;
    return saved;
}

std::expected<json::Value, std::string> connector_saved(const OperationContext&, ConnectorArgs args) {
    return get_saved_connector(args.connector);
}

std::expected<json::Value, std::string> mysql_tables(const OperationContext&, MysqlTablesArgs args) {
    auto tables = list_mysql_tables(args.connection);
    if (!tables) return std::unexpected(std::move(tables.error()));
    // Comes after the listing, so details that could not list the tables neither replace nor
    // remove the saved ones.
    if (auto saved = save_or_forget("mysql", args.save, mysql_saved_settings(args.connection)); !saved)
        return std::unexpected(std::move(saved.error()));
    return to_json(*tables);
}

std::expected<json::Value, std::string> import_stage_mysql(const OperationContext& context, MysqlStageArgs args) {
    // Fetched before preview_staged_rows takes the lock; a failed fetch leaves earlier staged rows
    // untouched.
    auto rows = read_mysql_source(args.connection, args.table, args.query);
    if (!rows) return std::unexpected(std::move(rows.error()));
    return preview_staged_rows(context, std::move(*rows));
}

std::expected<json::Value, std::string> source_get(const OperationContext& context) {
    auto guard = lock_open_document(context.doc);
    if (!guard) return std::unexpected(std::move(guard.error()));
    auto link = get_list_source(guard->document()->store);
    if (!link) return std::unexpected(std::move(link.error()));
    if (!*link) return json::Value(nullptr);
    return serialize_list_source(**link);
}

std::expected<json::Value, std::string> source_unlink(const OperationContext& context) {
    auto guard = lock_open_document(context.doc);
    if (!guard) return std::unexpected(std::move(guard.error()));
    OpenDocument& document = *guard->document();
    // An absent link is how the store is told to remove it; the list's rows are not touched by
    // this function.
    if (auto removed = set_list_source(document.store, std::nullopt); !removed)
        return std::unexpected(std::move(removed.error()));
    return info_json(document);
}

OpResult source_sync(const OperationContext& context, SourceSyncArgs args) {
    auto read = get_list_source_link(context);
    if (!read) return std::unexpected(OpError(std::move(read.error())));
    ListSource link = std::move(read->link);
    // Checked before the command is dispatched, since its name comes from the stored link and not
    // from this program's code.
    if (auto known = check_list_source_command(link); !known) return std::unexpected(OpError(std::move(known.error())));

    const std::string workstation = read_workstation_id(data_folder_of(context));
    if (link.owner != workstation) {
        // The refusal comes before the source is opened or a connector runs: a link made elsewhere
        // needs the user's consent first.
        if (!args.trust) return std::unexpected(OpError(std::string(kForeignMarker) + describe_list_source(link)));
        // Changes the local copy, which later goes to sync_list_source; nothing is written to the
        // store at this point.
        link.owner = workstation;
    }
    // Overrides the link's setting only if the request gives a value. It affects the empty-source
    // check and the logged count as well.
    if (args.remove_missing) link.remove_missing = *args.remove_missing;

    // A placeholder, since the expected needs some content; both branches below assign it before
    // it is read.
    std::expected<FileTable, std::string> table = std::unexpected(std::string());
    if (const auto* file = std::get_if<FileOrigin>(&link.origin)) {
        // No staged rows are passed, so a file sync does not touch the staging slot.
        table = read_source_rows(file->source, nullptr, legacy_campaign_rows);
    } else {
        const auto& connector = std::get<ConnectorOrigin>(link.origin);
        json::Value args_to_run = connector.args;
        // import_stage_list runs with its stored arguments as they are. The other commands first
        // have their credentials restored from the settings saved for the connector, and the sync
        // stops if that fails.
        if (connector.command != "import_stage_list") {
            const json::Value saved = get_saved_connector(connector_of_stage_command(connector.command).connector);
            auto restored = restore_source_credentials(connector.command, connector.args, saved, link.label);
            if (!restored) return std::unexpected(OpError(std::move(restored.error())));
            args_to_run = std::move(*restored);
        }
        // The error is passed on without being rebuilt as an OpError from text, so a session-retry
        // signal reaches the caller intact.
        if (auto staged = dispatch_operation(context, connector.command, std::move(args_to_run)); !staged)
            return std::unexpected(std::move(staged.error()));
        // The dispatched operation answers a preview, which is not used; its rows are collected
        // from the slot, provided the same campaign is still open.
        table = stage_source_rows(context, read->identity);
    }
    if (!table) return std::unexpected(OpError(std::move(table.error())));
    return as_op_result(apply_source_sync(context, link, args, read->identity, *table));
}

}  // namespace plumet
