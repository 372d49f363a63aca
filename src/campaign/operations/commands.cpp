/*
 * Turns a command name and its JSON arguments into a call of the matching handler. The handlers
 * have different signatures, so small templates wrap them into one common form, an arm taking the
 * context, the name and the arguments; kOperations ties names to arms and flags at compile time.
 * find_operation looks a row up, and dispatch_operation, command_needs_api and operation_may_rerun
 * all go through it. Dispatching only runs the arm: undo labels, saved-state rules and the like
 * are data that callers read from the row. The table is constant, so reading it needs no lock.
 */
#include "campaign/operations/commands.h"

#include <algorithm>
#include <array>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "campaign/operations/api_operations.h"
#include "campaign/operations/app_operations.h"
#include "campaign/operations/blocklist_operations.h"
#include "campaign/operations/checklist_operations.h"
#include "campaign/operations/connector_operations.h"
#include "campaign/operations/cost_operations.h"
#include "campaign/operations/document_operations.h"
#include "campaign/operations/grid_operations.h"
#include "campaign/operations/import_operations.h"
#include "campaign/operations/list_source_operations.h"
#include "campaign/operations/message_operations.h"
#include "campaign/operations/progress.h"
#include "campaign/operations/results_operations.h"
#include "campaign/operations/send_campaign.h"
#include "campaign/operations/send_operations.h"
#include "campaign/operations/service_operations.h"
#include "campaign/operations/undo_operations.h"
#include "campaign/operations/writing_operations.h"
#include "i18n/i18n.h"
#include "model/account_args.h"
#include "model/connector_records.h"
#include "model/diagnose_records.h"
#include "model/document_args.h"
#include "model/export_records.h"
#include "model/grid_args.h"
#include "model/import_records.h"
#include "model/list_source_records.h"
#include "model/message_args.h"
#include "model/operation_results.h"
#include "model/parse_args.h"
#include "model/results_args.h"
#include "model/sending_args.h"
#include "model/settings_json.h"

namespace plumet {
namespace {

// Handlers that already return an OpResult pass through unchanged, so no_args and reads can call
// lift on either kind of handler; the overload is picked at compile time.
OpResult lift(OpResult r) { return r; }
OpResult lift(std::expected<json::Value, std::string> r) { return as_op_result(std::move(r)); }

// An operation that never looks at args.
template <auto Work>
OpResult no_args(const OperationContext& context, std::string_view, json::Value&&) {
    // Whatever args holds is dropped unread, so a row built on this cannot fail because of its
    // arguments. Work is a template argument, which makes each instance an ordinary function whose
    // address can sit in the constexpr table.
    return lift(Work(context));
}

// An operation that reads args into R first (with parse_args_or_default<R>, a JSON null gives R's defaults).
template <class R, auto Work, auto Parse = parse_args<R>>
OpResult reads(const OperationContext& context, std::string_view, json::Value&& args) {
    // Arguments are read before Work is called, so bad ones come back as an error with nothing
    // done. For doc_open, R is PathArg: the JSON is parsed into a PathArg, then doc_open runs with
    // it. Rows such as doc_new and checklist_run pass another Parse so that null is accepted too.
    auto record = Parse(args);
    if (!record) return std::unexpected(OpError(std::move(record.error())));
    return lift(Work(context, std::move(*record)));
}

// Gets no context, so it has no way through one to the document or the web API. Both the arm and
// the progress function of the send_progress row lead here.
OpResult send_progress_poll() { return as_op_result(send_progress_to_json(read_send_progress())); }

OpResult lists_progress_poll() {
    auto progress = read_lists_progress();
    // An empty slot is an ordinary answer, not an error: JSON null tells the caller that no
    // progress is published at the moment.
    if (!progress) return json::Value(nullptr);
    return as_op_result(to_json(*progress));
}

// no_args calls its handler with a context, which the poll does not take; this bridges the two, so
// a dispatched send_progress and a direct poll answer in the same form.
OpResult send_progress_arm(const OperationContext&) { return send_progress_poll(); }

// lists_add and lists_remove share one handler, which takes the name.
OpResult lists_edit_arm(const OperationContext& context, std::string_view cmd, json::Value&& args) {
    // reads cannot serve here because it discards the command name, and the name is what tells an
    // addition from a removal: both commands parse the same record.
    auto record = parse_args<BlocklistEditArgs>(args);
    if (!record) return std::unexpected(OpError(std::move(record.error())));
    return lists_edit(context, cmd, std::move(*record));
}

// undo and redo share one handler, which takes the name.
OpResult undo_redo_arm(const OperationContext& context, std::string_view cmd, json::Value&&) {
    // The name alone chooses the direction. The arguments are ignored, and the handler gets only
    // the document part of the context, not the session.
    return lift(undo_redo(context.doc, cmd));
}

using enum SavedState;
using enum UndoWhen;

// The table: the whole vocabulary of doc_call. A row without an arm names an operation that is not built yet;
// the issue that builds it gives the row its arm.
constexpr std::array kOperations = std::to_array<OperationRow>({
    // Documents, recents and application.
    {.name = "doc_new", .arm = reads<NewDoc, doc_new, parse_args_or_default<NewDoc>>},
    {.name = "doc_open", .arm = reads<PathArg, doc_open>},
    {.name = "doc_save", .arm = reads<OptPath, doc_save>, .saved_state = OwnBookkeeping},
    {.name = "doc_save_as", .arm = reads<PathArg, doc_save_as>, .saved_state = OwnBookkeeping},
    {.name = "doc_close", .arm = no_args<doc_close>},
    {.name = "doc_info", .arm = no_args<doc_info>},
    {.name = "legacy_import", .arm = reads<PathArg, legacy_import>},
    {.name = "legacy_status", .arm = no_args<legacy_status>},
    {.name = "legacy_notice_dismiss", .arm = no_args<legacy_notice_dismiss>},
    {.name = "recents_list", .arm = no_args<recents_list>},
    {.name = "recents_clear", .arm = no_args<recents_clear>},
    {.name = "recents_summary", .arm = reads<RecentsSummaryArgs, recents_summary>},
    {.name = "recents_forget", .arm = reads<PathArg, recents_forget>},
    {.name = "work_orphans", .arm = no_args<work_orphans>},
    {.name = "work_recover", .arm = reads<IdStr, work_recover>},
    {.name = "work_discard", .arm = reads<IdStr, work_discard>},
    {.name = "anonymize_check", .arm = no_args<anonymize_check>},
    {.name = "anonymize_run", .arm = no_args<anonymize_run>},
    {.name = "undo", .arm = undo_redo_arm, .saved_state = OwnBookkeeping},
    {.name = "redo", .arm = undo_redo_arm, .saved_state = OwnBookkeeping},
    {.name = "app_info", .arm = no_args<app_info>},
    {.name = "i18n_set", .arm = reads<LocaleArgs, i18n_set>},
    {.name = "options_get", .arm = no_args<options_get>},
    {.name = "options_set", .arm = reads<OptionsSetArgs, options_set>},
    {.name = "default_sender_set", .arm = reads<DefaultSenderArgs, default_sender_set>},
    {.name = "network_diagnose", .arm = reads<DiagnoseArgs, network_diagnose>},
    // Grid, rows, columns and merge functions.
    {.name = "view_set", .arm = reads<Spec, view_set>},
    {.name = "view_rows", .arm = reads<Window, view_rows>},
    {.name = "view_ids", .arm = reads<Window, view_ids>},
    {.name = "view_index", .arm = reads<IdNum, view_index>},
    {.name = "countries_list", .arm = no_args<countries_list>},
    {.name = "row_add", .arm = no_args<row_add>, .undo_label = "l'ajout d'un destinataire", .row_changing = true},
    {.name = "row_update", .arm = reads<Update, row_update>, .undo_label = "la modification de la cellule",
     .row_changing = true},
    {.name = "rows_insert", .arm = reads<Insert, rows_insert>, .undo_label = "l'ajout de destinataires",
     .row_changing = true},
    {.name = "rows_delete", .arm = reads<TargetArg, rows_delete>, .undo_label = "la suppression"},
    {.name = "rows_duplicate", .arm = reads<TargetArg, rows_duplicate>, .undo_label = "la duplication",
     .row_changing = true},
    {.name = "rows_highlight", .arm = reads<Highlight, rows_highlight>, .undo_label = "le surlignage"},
    {.name = "rows_purge", .arm = reads<Purge, rows_purge>, .undo_label = "le nettoyage de la liste"},
    {.name = "rows_set_value", .arm = reads<SetValueArgs, rows_set_value>, .undo_label = "la mise à jour groupée",
     .row_changing = true},
    {.name = "rows_set_sent", .arm = reads<SetSentArgs, rows_set_sent>,
     .undo_label = "le marquage envoyé / non envoyé"},
    {.name = "rows_replace", .arm = reads<ReplaceArgs, rows_replace>, .undo_label = "le remplacement",
     .undo_when = WhenApplied, .row_changing = true},
    {.name = "rows_numbers", .arm = reads<TargetArg, rows_numbers>},
    {.name = "rows_statuses", .arm = reads<RowIdsArgs, rows_statuses>},
    {.name = "column_values", .arm = reads<ColumnValuesArgs, column_values>},
    {.name = "column_add", .arm = reads<Label, column_add>},
    {.name = "column_rename", .arm = reads<Rename, column_rename>},
    {.name = "column_delete", .arm = reads<IdNum, column_delete>},
    {.name = "columns_reorder", .arm = reads<Order, columns_reorder>},
    {.name = "column_width", .arm = reads<Width, column_width>},
    {.name = "highlight_label_set", .arm = reads<HlLabel, highlight_label_set>},
    {.name = "export_rows", .arm = reads<ExportRowsArgs, export_rows>},
    {.name = "functions_get", .arm = no_args<functions_get>},
    {.name = "functions_set", .arm = reads<FunctionsSetArgs, functions_set>},
    {.name = "functions_count", .arm = reads<FunctionsCountArgs, functions_count>},
    // Message and document settings.
    {.name = "message_set", .arm = reads<MessageArg, message_set>},
    {.name = "message_preview", .arm = reads<PreviewArgs, message_preview>},
    {.name = "message_shorten_links", .arm = no_args<message_shorten_links>, .needs_api = true},
    {.name = "sms_analyze", .arm = reads<SmsAnalyzeArgs, sms_analyze>},
    {.name = "phone_check", .arm = reads<PhoneCheckArgs, phone_check>},
    {.name = "api_ai", .arm = reads<AiArgs, api_ai>, .needs_api = true},
    {.name = "setting_set", .arm = reads<Setting, setting_set>},
    // Import, connectors and list sources.
    {.name = "import_preview", .arm = reads<ImportArg, import_preview>},
    {.name = "import_commit", .arm = reads<ImportCommit, import_commit>, .undo_label = "l'import", .row_changing = true, .saved_state = UnsavedAfter},
    {.name = "api_lists", .arm = no_args<api_lists>, .needs_api = true},
    {.name = "import_stage_list", .arm = reads<AccountListArgs, import_stage_list>, .needs_api = true, .stages_import = true},
    {.name = "connector_saved", .arm = reads<ConnectorArgs, connector_saved>},
    {.name = "edeal_populations", .arm = reads<EdealPopulationsArgs, edeal_populations>},
    {.name = "import_stage_edeal", .arm = reads<EdealStageArgs, import_stage_edeal>, .stages_import = true},
    {.name = "import_stage_axonaut", .arm = reads<AxonautStageArgs, import_stage_axonaut>, .stages_import = true},
    {.name = "import_stage_woocommerce", .arm = reads<WoocommerceStageArgs, import_stage_woocommerce>,
     .stages_import = true},
    {.name = "import_stage_prestashop", .arm = reads<PrestashopStageArgs, import_stage_prestashop>,
     .stages_import = true},
    {.name = "helloasso_organizations", .arm = reads<HelloassoOrganizationsArgs, helloasso_organizations>},
    {.name = "helloasso_forms", .arm = reads<HelloassoFormsArgs, helloasso_forms>},
    {.name = "import_stage_helloasso", .arm = reads<HelloassoStageArgs, import_stage_helloasso>, .stages_import = true},
    {.name = "mysql_tables", .arm = reads<MysqlTablesArgs, mysql_tables>},
    {.name = "import_stage_mysql", .arm = reads<MysqlStageArgs, import_stage_mysql>, .stages_import = true},
    {.name = "weezevent_events", .arm = reads<WeezeventEventsArgs, weezevent_events>},
    {.name = "import_stage_weezevent", .arm = reads<WeezeventStageArgs, import_stage_weezevent>, .stages_import = true},
    {.name = "source_get", .arm = no_args<source_get>},
    {.name = "source_unlink", .arm = no_args<source_unlink>},
    {.name = "source_sync", .arm = reads<SourceSyncArgs, source_sync>, .needs_api = true, .undo_label = "la mise à jour depuis la source",
     .undo_when = WhenApplied, .row_changing = true, .saved_state = UnsavedAfter},
    // Sending, cost and test numbers.
    {.name = "send_state", .arm = no_args<send_state>},
    {.name = "steps", .arm = no_args<steps>},
    {.name = "send_progress", .arm = no_args<send_progress_arm>, .progress = send_progress_poll},
    {.name = "filters_set", .arm = reads<FiltersArg, filters_set>},
    {.name = "test_numbers_set", .arm = reads<PhonesArg, test_numbers_set>},
    // Runs again after a refused token only when the lists' synchronisation asked for it, before anything left:
    // the sending itself turns an expired session into its own sentence.
    {.name = "send_campaign", .arm = reads<SendArg, send_campaign>, .needs_api = true},
    {.name = "batches_plan", .arm = reads<BatchesPlanArgs, batches_plan>},
    // Fails with the retry signal only while nothing was cancelled yet.
    {.name = "scheduled_cancel", .arm = reads<GroupArgs, scheduled_cancel>, .needs_api = true},
    {.name = "cost_estimate", .arm = no_args<cost_estimate>, .needs_api = true},
    {.name = "api_cost", .arm = reads<ScheduledAtArgs, api_cost, parse_args_or_default<ScheduledAtArgs>>,
     .needs_api = true},
    {.name = "checklist_run", .arm = reads<ChecklistArgs, checklist_run, parse_args_or_default<ChecklistArgs>>,
     .needs_api = true},
    // Account and scheduled sendings.
    {.name = "api_user", .arm = no_args<api_user>, .needs_api = true},
    {.name = "api_senders", .arm = no_args<api_senders>, .needs_api = true},
    {.name = "api_sender_add", .arm = reads<SenderArg, api_sender_add>, .needs_api = true},
    {.name = "api_sender_remove", .arm = reads<SenderArg, api_sender_remove>, .needs_api = true},
    {.name = "api_scheduled", .arm = no_args<api_scheduled>, .needs_api = true},
    // Fails with the retry signal only while nothing was cancelled yet.
    {.name = "api_scheduled_cancel", .arm = reads<SendingIdsArgs, api_scheduled_cancel>, .needs_api = true},
    {.name = "api_history", .arm = reads<HistoryArgs, api_history>, .needs_api = true},
    {.name = "api_history_export", .arm = reads<HistoryExportArgs, api_history_export>, .needs_api = true},
    // Block lists and results. lists_progress is answered by the runner from its slot, never dispatched.
    {.name = "lists_status", .arm = reads<Account, lists_status>},
    {.name = "lists_sync", .arm = reads<ListsSyncArgs, lists_sync>, .needs_api = true},
    {.name = "lists_numbers", .arm = reads<BlocklistSearchArgs, lists_numbers>},
    {.name = "lists_page", .arm = reads<BlocklistPageArgs, lists_page>},
    {.name = "lists_add", .arm = lists_edit_arm, .needs_api = true},
    {.name = "lists_remove", .arm = lists_edit_arm, .needs_api = true},
    {.name = "lists_export", .arm = reads<BlocklistExportArgs, lists_export>},
    {.name = "lists_progress", .progress = lists_progress_poll},
    {.name = "blocks_refresh", .arm = reads<Account, blocks_refresh>},
    // Storing results is not an edit: the refresh leaves the saved state as it found it.
    {.name = "results_refresh", .arm = reads<GroupOpt, results_refresh, parse_args_or_default<GroupOpt>>,
     .needs_api = true, .saved_state = OwnBookkeeping},
    {.name = "results_groups", .arm = no_args<results_groups>},
    {.name = "results_details", .arm = reads<ResultsDetailsArgs, results_details>},
    {.name = "results_replies", .arm = reads<GroupOpt, results_replies>},
});

}  // namespace

// The span covers every row, including one without an arm, and points into static storage, so it
// stays valid for the life of the program.
std::span<const OperationRow> operation_table() { return kOperations; }

// A null result means the name is not in the table. A row that is found may still have no arm, as
// lists_progress shows, so a caller has to test both before running it. The match is exact, case
// included: "Undo" finds nothing. The pointer leads into the static table and must not be freed.
const OperationRow* find_operation(std::string_view name) {
    // Built on the first call and kept. The language makes this initialisation happen once even
    // when several threads arrive together, and later calls only read the map, so lookups need no
    // lock.
    static const auto index = [] {
        std::unordered_map<std::string_view, const OperationRow*> map;
        // emplace keeps the first entry for a key, so a second row with the same name would be
        // ignored here while operation_table and registered_operations still listed it: names have
        // to stay unique. The stored pointers stay good because the array never moves.
        for (const OperationRow& row : kOperations) map.emplace(row.name, &row);
        return map;
    }();
    auto it = index.find(name);
    return it == index.end() ? nullptr : it->second;
}

bool command_needs_api(std::string_view name) {
    const OperationRow* row = find_operation(name);
    // An unknown name gives false; the error is left to dispatch_operation. lists_sync gives true,
    // lists_status false. True does not promise the handler a session: checklist_run has the flag
    // and still tests context.api itself, building its points without the account when there is
    // none.
    return row && row->needs_api;
}

OpResult dispatch_operation(const OperationContext& context, std::string_view cmd, json::Value args) {
    const OperationRow* row = find_operation(cmd);
    // One message covers two cases: a name that is not in the table, and a row without an arm.
    // lists_progress is the second, so dispatching it fails with its name in the message; its
    // answer comes from the row's progress function instead.
    if (!row || !row->arm) return std::unexpected(OpError(build_message("Opération inconnue : {cmd}", {{"cmd", cmd}})));
    // The arm takes over args, and its result goes back untouched. Nothing in this function acts
    // on the undo label, the saved state or a refused token, so a caller that needs them handled
    // has to read the row.
    return row->arm(context, cmd, std::move(args));
}

bool operation_may_rerun(std::string_view cmd) {
    const OperationRow* row = find_operation(cmd);
    // A rerun repeats the whole arm from the start, so a handler whose row allows it should return
    // the retry signal only while a second run does no harm; checklist_run returns it before
    // building any point. No row in the table sets on_refused_token, so for every row with an arm
    // the answer follows the default in OperationRow, and changing that default changes them all
    // at once. A name without an arm gives false.
    return row && row->arm && row->on_refused_token == OnRefusedToken::Rerun;
}

// The names that dispatch_operation can run, in table order and not sorted. lists_progress is left
// out, having a progress function but no arm. The views point at the table's own text, so they
// stay valid however long the caller keeps the vector.
std::vector<std::string_view> registered_operations() {
    std::vector<std::string_view> names;
    for (const OperationRow& row : kOperations)
        if (row.arm) names.push_back(row.name);
    return names;
}

}  // namespace plumet
