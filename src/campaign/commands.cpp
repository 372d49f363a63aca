/*
 * Maps operation names to the functions that carry them out, through one constant table. A
 * dispatch looks the name up, then the row's arm either ignores the JSON arguments or parses them
 * into a record before calling the operation, and both forms end in an OpResult. The same row
 * tells whether an operation may run again after a refused token. The test of whether a name needs
 * the web API does not consult the table: it goes by a prefix and a list of its own.
 */
#include "campaign/commands.h"

#include <algorithm>
#include <array>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "campaign/api_operations.h"
#include "campaign/app_operations.h"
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

// Operations return either an OpResult or a plain value-or-text result; the type Work returns
// picks the overload at compile time, so the arms below handle both without a cast.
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
    // A failed parse ends here with its text as the error, so Work runs only with a record that
    // parse_args accepted.
    if (!record) return std::unexpected(OpError(std::move(record.error())));
    return lift(Work(context, std::move(*record)));
}

// The context goes unused; the parameter is there because no_args calls Work with one.
OpResult send_progress_arm(const OperationContext&) { return lift(send_progress_to_json(read_send_progress())); }

// The table. Each issue that brings operations adds its rows here; nothing else registers a name.
constexpr std::array kOperations = {
    // Documents, recents and application.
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

// The index is built on the first call, which the language makes thread-safe for a local static.
// Its keys and pointers refer into kOperations, which lives as long as the program. If two rows
// had the same name, emplace would keep the first and the second would never be reached. An
// unknown name gives null.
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
    // The size must follow the list: one name too many does not compile, but removing a name
    // without lowering 11 leaves an empty view at the end, and the empty name would then match.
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
    // The null test comes first, so an unknown name answers false.
    return entry && entry->on_refused_token == OnRefusedToken::Rerun;
}

// Names come in table order, and the views stay valid after the call because they refer to string
// literals.
std::vector<std::string_view> registered_operations() {
    std::vector<std::string_view> names;
    for (const OperationEntry& entry : kOperations) names.push_back(entry.name);
    return names;
}

}  // namespace plumet
