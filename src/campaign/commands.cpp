#include "campaign/commands.h"

#include <algorithm>
#include <array>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "campaign/app_operations.h"
#include "campaign/document_operations.h"
#include "campaign/progress.h"
#include "i18n.h"
#include "model/diagnose_records.h"
#include "model/operation_args.h"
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

// An operation that reads args into R first.
template <class R, auto Work>
OpResult reads(const OperationContext& context, std::string_view, json::Value&& args) {
    auto record = parse_args<R>(args);
    if (!record) return std::unexpected(OpError(std::move(record.error())));
    return lift(Work(context, std::move(*record)));
}

// An operation that reads args into R, taking a JSON null for R with every default.
template <class R, auto Work>
OpResult reads_or_default(const OperationContext& context, std::string_view, json::Value&& args) {
    auto record = parse_args_or_default<R>(args);
    if (!record) return std::unexpected(OpError(std::move(record.error())));
    return lift(Work(context, std::move(*record)));
}

OpResult send_progress_arm(const OperationContext&) { return lift(send_progress_to_json(read_send_progress())); }

// The table. Each issue that brings operations adds its rows here; nothing else registers a name.
constexpr std::array kOperations = {
    // Documents, recents and application.
    OperationEntry{"doc_new", reads_or_default<NewDoc, doc_new>, OnRefusedToken::Rerun},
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
    // Message checks.
    OperationEntry{"sms_analyze", reads<SmsAnalyzeArgs, sms_analyze>, OnRefusedToken::Rerun},
    OperationEntry{"phone_check", reads<PhoneCheckArgs, phone_check>, OnRefusedToken::Rerun},
    // Sending.
    OperationEntry{"send_progress", no_args<send_progress_arm>, OnRefusedToken::Rerun},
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
