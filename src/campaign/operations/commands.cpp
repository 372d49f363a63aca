#include "campaign/operations/commands.h"

#include <algorithm>
#include <array>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "campaign/operations/api_operations.h"
#include "campaign/operations/app_operations.h"
#include "campaign/operations/undo_operations.h"
#include "campaign/operations/message_operations.h"
#include "campaign/operations/grid_operations.h"
#include "campaign/operations/document_operations.h"
#include "campaign/operations/progress.h"
#include "i18n/i18n.h"
#include "model/account_args.h"
#include "model/diagnose_records.h"
#include "model/document_args.h"
#include "model/export_records.h"
#include "model/grid_args.h"
#include "model/message_args.h"
#include "model/parse_args.h"
#include "model/settings_json.h"

namespace plumet {
namespace {

using Arm = OpResult (*)(const OperationContext&, std::string_view cmd, json::Value&& args);

struct OperationEntry {
    std::string_view name;
    Arm arm;
    OnRefusedToken on_refused_token;
};

OpResult lift(OpResult r) { return r; }
OpResult lift(std::expected<json::Value, std::string> r) { return as_op_result(std::move(r)); }

// An operation that never looks at args.
template <auto Work>
OpResult no_args(const OperationContext& context, std::string_view, json::Value&&) {
    return lift(Work(context));
}

// An operation that reads args into R first (with parse_args_or_default<R>, a JSON null gives R's defaults).
template <class R, auto Work, auto Parse = parse_args<R>>
OpResult reads(const OperationContext& context, std::string_view, json::Value&& args) {
    auto record = Parse(args);
    if (!record) return std::unexpected(OpError(std::move(record.error())));
    return lift(Work(context, std::move(*record)));
}

OpResult send_progress_arm(const OperationContext&) { return lift(send_progress_to_json(read_send_progress())); }

// undo and redo share one handler, which takes the name.
OpResult undo_redo_arm(const OperationContext& context, std::string_view cmd, json::Value&&) {
    return lift(undo_redo(context.doc, cmd));
}

// The table. Each issue that brings operations adds its rows here; nothing else registers a name.
constexpr std::array kOperations = {
    // Documents, recents and application.
    OperationEntry{"doc_new", reads<NewDoc, doc_new, parse_args_or_default<NewDoc>>, OnRefusedToken::Rerun},
    OperationEntry{"doc_open", reads<PathArg, doc_open>, OnRefusedToken::Rerun},
    OperationEntry{"doc_save", reads<OptPath, doc_save>, OnRefusedToken::Rerun},
    OperationEntry{"doc_save_as", reads<PathArg, doc_save_as>, OnRefusedToken::Rerun},
    OperationEntry{"doc_close", no_args<doc_close>, OnRefusedToken::Rerun},
    OperationEntry{"doc_info", no_args<doc_info>, OnRefusedToken::Rerun},
    OperationEntry{"legacy_status", no_args<legacy_status>, OnRefusedToken::Rerun},
    OperationEntry{"legacy_notice_dismiss", no_args<legacy_notice_dismiss>, OnRefusedToken::Rerun},
    OperationEntry{"recents_list", no_args<recents_list>, OnRefusedToken::Rerun},
    OperationEntry{"recents_clear", no_args<recents_clear>, OnRefusedToken::Rerun},
    OperationEntry{"recents_summary", reads<RecentsSummaryArgs, recents_summary>, OnRefusedToken::Rerun},
    OperationEntry{"recents_forget", reads<PathArg, recents_forget>, OnRefusedToken::Rerun},
    OperationEntry{"work_orphans", no_args<work_orphans>, OnRefusedToken::Rerun},
    OperationEntry{"work_recover", reads<IdStr, work_recover>, OnRefusedToken::Rerun},
    OperationEntry{"work_discard", reads<IdStr, work_discard>, OnRefusedToken::Rerun},
    OperationEntry{"app_info", no_args<app_info>, OnRefusedToken::Rerun},
    OperationEntry{"i18n_set", reads<LocaleArgs, i18n_set>, OnRefusedToken::Rerun},
    OperationEntry{"options_get", no_args<options_get>, OnRefusedToken::Rerun},
    OperationEntry{"options_set", reads<OptionsSetArgs, options_set>, OnRefusedToken::Rerun},
    OperationEntry{"default_sender_set", reads<DefaultSenderArgs, default_sender_set>, OnRefusedToken::Rerun},
    OperationEntry{"network_diagnose", reads<DiagnoseArgs, network_diagnose>, OnRefusedToken::Rerun},
    // Grid, rows and columns.
    OperationEntry{"view_set", reads<Spec, view_set>, OnRefusedToken::Rerun},
    OperationEntry{"view_rows", reads<Window, view_rows>, OnRefusedToken::Rerun},
    OperationEntry{"view_ids", reads<Window, view_ids>, OnRefusedToken::Rerun},
    OperationEntry{"view_index", reads<IdNum, view_index>, OnRefusedToken::Rerun},
    OperationEntry{"countries_list", no_args<countries_list>, OnRefusedToken::Rerun},
    OperationEntry{"row_add", no_args<row_add>, OnRefusedToken::Rerun},
    OperationEntry{"row_update", reads<Update, row_update>, OnRefusedToken::Rerun},
    OperationEntry{"rows_insert", reads<Insert, rows_insert>, OnRefusedToken::Rerun},
    OperationEntry{"rows_delete", reads<TargetArg, rows_delete>, OnRefusedToken::Rerun},
    OperationEntry{"rows_duplicate", reads<TargetArg, rows_duplicate>, OnRefusedToken::Rerun},
    OperationEntry{"rows_highlight", reads<Highlight, rows_highlight>, OnRefusedToken::Rerun},
    OperationEntry{"rows_purge", reads<Purge, rows_purge>, OnRefusedToken::Rerun},
    OperationEntry{"rows_set_value", reads<SetValueArgs, rows_set_value>, OnRefusedToken::Rerun},
    OperationEntry{"rows_set_sent", reads<SetSentArgs, rows_set_sent>, OnRefusedToken::Rerun},
    OperationEntry{"rows_replace", reads<ReplaceArgs, rows_replace>, OnRefusedToken::Rerun},
    OperationEntry{"rows_numbers", reads<TargetArg, rows_numbers>, OnRefusedToken::Rerun},
    OperationEntry{"rows_statuses", reads<RowIdsArgs, rows_statuses>, OnRefusedToken::Rerun},
    OperationEntry{"column_values", reads<ColumnValuesArgs, column_values>, OnRefusedToken::Rerun},
    OperationEntry{"column_add", reads<Label, column_add>, OnRefusedToken::Rerun},
    OperationEntry{"column_rename", reads<Rename, column_rename>, OnRefusedToken::Rerun},
    OperationEntry{"column_delete", reads<IdNum, column_delete>, OnRefusedToken::Rerun},
    OperationEntry{"columns_reorder", reads<Order, columns_reorder>, OnRefusedToken::Rerun},
    OperationEntry{"column_width", reads<Width, column_width>, OnRefusedToken::Rerun},
    OperationEntry{"highlight_label_set", reads<HlLabel, highlight_label_set>, OnRefusedToken::Rerun},
    // Message checks.
    OperationEntry{"sms_analyze", reads<SmsAnalyzeArgs, sms_analyze>, OnRefusedToken::Rerun},
    OperationEntry{"phone_check", reads<PhoneCheckArgs, phone_check>, OnRefusedToken::Rerun},
    // Message, settings, undo.
    OperationEntry{"undo", undo_redo_arm, OnRefusedToken::Rerun},
    OperationEntry{"redo", undo_redo_arm, OnRefusedToken::Rerun},
    OperationEntry{"anonymize_check", no_args<anonymize_check>, OnRefusedToken::Rerun},
    OperationEntry{"anonymize_run", no_args<anonymize_run>, OnRefusedToken::Rerun},
    OperationEntry{"message_set", reads<MessageArg, message_set>, OnRefusedToken::Rerun},
    OperationEntry{"setting_set", reads<Setting, setting_set>, OnRefusedToken::Rerun},
    OperationEntry{"functions_get", no_args<functions_get>, OnRefusedToken::Rerun},
    OperationEntry{"functions_count", reads<FunctionsCountArgs, functions_count>, OnRefusedToken::Rerun},
    // Sending.
    OperationEntry{"send_progress", no_args<send_progress_arm>, OnRefusedToken::Rerun},
    // Account and web API.
    OperationEntry{"api_user", no_args<api_user>, OnRefusedToken::Rerun},
    OperationEntry{"api_senders", no_args<api_senders>, OnRefusedToken::Rerun},
    OperationEntry{"api_sender_add", reads<SenderArg, api_sender_add>, OnRefusedToken::Rerun},
    OperationEntry{"api_sender_remove", reads<SenderArg, api_sender_remove>, OnRefusedToken::Rerun},
    OperationEntry{"api_scheduled", no_args<api_scheduled>, OnRefusedToken::Rerun},
    // Fails with the retry signal only while nothing was cancelled yet.
    OperationEntry{"api_scheduled_cancel", reads<SendingIdsArgs, api_scheduled_cancel>, OnRefusedToken::Rerun},
    OperationEntry{"api_history", reads<HistoryArgs, api_history>, OnRefusedToken::Rerun},
};

const OperationEntry* find_operation(std::string_view cmd) {
    static const auto index = [] {
        std::unordered_map<std::string_view, const OperationEntry*> map;
        for (const OperationEntry& entry : kOperations) map.emplace(entry.name, &entry);
        return map;
    }();
    auto it = index.find(cmd);
    return it == index.end() ? nullptr : it->second;
}

}  // namespace

bool command_needs_api(std::string_view name) {
    static constexpr std::array<std::string_view, 11> kApiOperations = {
        "lists_add",     "lists_sync",      "source_sync",      "lists_remove",      "send_campaign",
        "cost_estimate", "checklist_run",   "results_refresh",  "scheduled_cancel",  "import_stage_list",
        "message_shorten_links"};
    if (name.size() >= 4 && name.starts_with("api_")) return true;
    return std::ranges::find(kApiOperations, name) != kApiOperations.end();
}

OpResult dispatch_operation(const OperationContext& context, std::string_view cmd, json::Value args) {
    const OperationEntry* entry = find_operation(cmd);
    if (!entry) return std::unexpected(OpError(build_message("Opération inconnue : {cmd}", {{"cmd", cmd}})));
    return entry->arm(context, cmd, std::move(args));
}

bool operation_may_rerun(std::string_view cmd) {
    const OperationEntry* entry = find_operation(cmd);
    return entry && entry->on_refused_token == OnRefusedToken::Rerun;
}

std::vector<std::string_view> registered_operations() {
    std::vector<std::string_view> names;
    for (const OperationEntry& entry : kOperations) names.push_back(entry.name);
    return names;
}

}  // namespace plumet
