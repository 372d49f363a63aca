/*
 * Serves the calls that edit or read the campaign message, the document settings and the merge
 * functions. Each operation takes the document lock first and keeps the guard until it returns, so
 * the store cannot be used once the guard is gone. Those that write build the snapshot under that
 * same lock, so the answer shows the state just stored; the readings answer with the value itself.
 * A failure at one step returns its text at once and skips the steps after it.
 */
#include "campaign/operations/message_operations.h"

#include <array>
#include <string_view>
#include <utility>

#include "campaign/message/merge_functions.h"
#include "campaign/message/send_dates.h"
#include "campaign/sending/message_preview.h"
#include "campaign/store/document_data.h"
#include "campaign/store/linked_settings.h"
#include "campaign/store/merge_document.h"
#include "campaign/operations/snapshot.h"
#include "i18n/i18n.h"
#include "model/list_source_records.h"
#include "model/message_records.h"
#include "model/operation_results.h"
#include "model/parse_args.h"

namespace plumet {
namespace {

// The caller must still hold the lock, since the snapshot is read straight from the open document.
std::expected<json::Value, std::string> snapshot_answer(OpenDocument& document) {
    auto info = build_doc_info(document);
    if (!info) return std::unexpected(info.error());
    return doc_info_to_json(*info);
}

// Reads the value as the setting's record and stores that record's own JSON form.
template <class R>
std::expected<void, std::string> store_as(Store& store, std::string_view key, const json::Value& value) {
    // Parsing comes first, so a value that does not fit the record is refused before the store is
    // touched.
    auto record = parse_args<R>(value);
    if (!record) return std::unexpected(record.error());
    return set_setting(store, key, json::to_value(*record));
}

// The key parameter is there only to fit SettingWriter; set_list_source is given the link alone.
std::expected<void, std::string> store_list_source(Store& store, std::string_view, const json::Value& value) {
    auto link = read_list_source(value);
    if (!link) return std::unexpected(invalid_args_message(link.error()));
    return set_list_source(store, *link);
}

using SettingWriter = std::expected<void, std::string> (*)(Store&, std::string_view, const json::Value&);

struct WritableSetting {
    std::string_view key;
    SettingWriter write;
};

// Each key is paired with the writer that knows its record. The array size must match the rows: a
// larger one would add a row with an empty key and a null writer, which an empty key would then
// select.
constexpr std::array<WritableSetting, 5> kWritableSettings = {{
    {"batches", store_as<Batches>},
    {"campaignName", store_as<std::string>},
    {"filters", store_as<Filters>},
    {"grid", store_as<GridSetting>},
    {"listSource", store_list_source},
}};

}  // namespace

std::expected<json::Value, std::string> message_set(const OperationContext& context, MessageArg args) {
    auto guard = lock_open_document(context.doc);
    if (!guard) return std::unexpected(guard.error());
    OpenDocument& document = *guard->document();
    if (auto saved = save_message(document.store, args.message); !saved) return std::unexpected(saved.error());
    return snapshot_answer(document);
}

std::expected<json::Value, std::string> message_preview(const OperationContext& context, PreviewArgs args) {
    auto guard = lock_open_document(context.doc);
    if (!guard) return std::unexpected(guard.error());
    auto preview = preview_message(guard->document()->store, args.index, send_moment_now());
    if (!preview) return std::unexpected(preview.error());
    // Two layers are opened here: the outer one held an error or a result, the inner one a message
    // or none. None is a normal answer, not a failure.
    if (!*preview) return json::Value(nullptr);
    return to_json(**preview);
}

std::expected<json::Value, std::string> setting_set(const OperationContext& context, Setting args) {
    // Stays null for a key outside the table. The refusal waits until the lock has been checked,
    // so with no usable document the caller gets the lock's error even for an unknown key.
    const WritableSetting* setting = nullptr;
    for (const WritableSetting& s : kWritableSettings)
        if (s.key == args.key) setting = &s;
    auto guard = lock_open_document(context.doc);
    if (!guard) return std::unexpected(guard.error());
    if (!setting)
        return std::unexpected(
            build_message("Ce réglage de la campagne ne peut pas être modifié ainsi : « {key} ».", {{"key", args.key}}));
    OpenDocument& document = *guard->document();
    if (auto written = setting->write(document.store, setting->key, args.value); !written)
        return std::unexpected(written.error());
    return snapshot_answer(document);
}

std::expected<json::Value, std::string> functions_get(const OperationContext& context) {
    auto guard = lock_open_document(context.doc);
    if (!guard) return std::unexpected(guard.error());
    // The wrapper works on the guarded store, so it must not outlive the guard; declared after it,
    // it is destroyed first.
    StoreMergeDocument document(guard->document()->store);
    auto functions = read_functions_setting(document);
    if (!functions) return std::unexpected(functions.error());
    return to_json(*functions);
}

std::expected<json::Value, std::string> functions_set(const OperationContext& context, FunctionsSetArgs args) {
    auto guard = lock_open_document(context.doc);
    if (!guard) return std::unexpected(guard.error());
    OpenDocument& open = *guard->document();
    StoreMergeDocument document(open.store);
    // This call does the storing as well as the checking: no other write happens before the
    // snapshot is built.
    if (auto stored = validate_functions(document, std::move(args.functions)); !stored)
        return std::unexpected(stored.error());
    return snapshot_answer(open);
}

std::expected<json::Value, std::string> functions_count(const OperationContext& context, FunctionsCountArgs args) {
    auto guard = lock_open_document(context.doc);
    if (!guard) return std::unexpected(guard.error());
    StoreMergeDocument document(guard->document()->store);
    auto columns = document.columns();
    if (!columns) return std::unexpected(columns.error());
    auto ids = document.matching_recipients(*columns, args.rules, args.any, std::nullopt);
    if (!ids) return std::unexpected(ids.error());
    return json::Value(ids->size());
}

}  // namespace plumet
