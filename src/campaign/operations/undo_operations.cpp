/*
 * Answers undo, redo and the two anonymisation requests as JSON, holding the lock of the open
 * document from the first step to the finished answer. The operations that change the document end
 * in with_info, which builds the snapshot under the lock that the caller's guard still holds, so
 * the page gets the state after the change. anonymize_check gathers the settings, the last send
 * date and the counts, and leaves the decision to anonymization_due, which takes the current time
 * as an argument.
 */
#include "campaign/operations/undo_operations.h"

#include <string>
#include <utility>

#include "campaign/store/document_data.h"
#include "campaign/files/documents.h"
#include "campaign/store/marks.h"
#include "campaign/files/recents.h"
#include "campaign/store/rows.h"
#include "campaign/operations/snapshot.h"
#include "campaign/store/undo.h"
#include "common/utc_time.h"
#include "system/log.h"
#include "model/operation_results.h"
#include "system/options.h"

namespace plumet {
namespace {

using Nanos = std::chrono::sys_time<std::chrono::nanoseconds>;

// The 64-bit type keeps the product with the number of months out of int arithmetic; one month is
// 2,592,000 seconds.
constexpr std::int64_t kSecondsPerMonth = 30 * 24 * 3600;

// The snapshot under `info`, beside the operation's own key.
std::expected<json::Value, std::string> with_info(OpenDocument& document, const char* key, json::Value value) {
    auto info = build_doc_info(document);
    if (!info) return std::unexpected(info.error());
    auto written = doc_info_to_json(*info);
    if (!written) return written;
    json::Value answer = json::Value::object();
    answer["info"] = std::move(*written);
    answer[key] = std::move(value);
    return result_to_json(std::move(answer));
}

}  // namespace

std::optional<Nanos> read_last_sending_time(std::string_view text) {
    std::optional<Rfc3339Time> time = parse_rfc3339(text);
    // A text without an offset is tried a second time with "Z" added: 19 characters with 'T' at
    // index 10 is the shape "YYYY-MM-DDThh:mm:ss".
    if (!time && text.size() == 19 && text[10] == 'T') time = parse_rfc3339(std::string(text) + "Z");
    if (!time) return std::nullopt;
    return Nanos(std::chrono::seconds(time->utc_seconds()) + std::chrono::nanoseconds(time->nanos));
}

bool anonymization_due(const Anonymize& settings, bool view_has_rows, const std::optional<std::string>& last_sending,
                       Nanos now) {
    if (!settings.enabled || !view_has_rows || !last_sending) return false;
    const std::optional<Nanos> last = read_last_sending_time(*last_sending);
    if (!last) return false;
    const std::chrono::seconds delay(std::int64_t{settings.months} * kSecondsPerMonth);
    // The comparison is strict: with 3 months the delay is 7,776,000 seconds, and a gap of exactly
    // that is not yet due. A last sending later than `now` gives a negative gap, so it is not due
    // either.
    return now - *last > delay;
}

std::expected<json::Value, std::string> undo_redo(const DocState& doc, std::string_view name) {
    auto guard = lock_open_document(doc);
    if (!guard) return std::unexpected(guard.error());
    OpenDocument& document = *guard->document();
    // The outer result carries a failure, the inner optional is empty when no step was replayed;
    // that case still answers a full snapshot.
    auto label = replay_undo_log(document.store, name == "redo");
    if (!label) return std::unexpected(label.error());
    return with_info(document, "label", *label ? json::Value(**label) : json::Value(nullptr));
}

std::expected<json::Value, std::string> anonymize_check(const OperationContext& context) {
    auto guard = lock_open_document(context.doc);
    if (!guard) return std::unexpected(guard.error());
    Store& store = guard->document()->store;
    const Anonymize settings = get_options()->anonymize;
    auto last = last_send_date(store);
    if (!last) return std::unexpected(last.error());
    // An empty view makes this false whatever the dates say, while "rows" below comes from the
    // recipient counts and not from the view.
    const bool due = anonymization_due(settings, !store.view_ids.empty(), *last, std::chrono::system_clock::now());
    auto counts = count_recipients_by_state(store);
    if (!counts) return std::unexpected(counts.error());
    json::Value answer = json::Value::object();
    answer["due"] = due;
    answer["ask"] = settings.ask;
    answer["months"] = settings.months;
    answer["lastSendingAt"] = *last ? json::Value(**last) : json::Value(nullptr);
    answer["rows"] = counts->total;
    return result_to_json(std::move(answer));
}

std::expected<json::Value, std::string> anonymize_run(const OperationContext& context) {
    auto guard = lock_open_document(context.doc);
    if (!guard) return std::unexpected(guard.error());
    OpenDocument& document = *guard->document();
    auto removed = anonymize_document(document.store);
    if (!removed) return std::unexpected(removed.error());
    // The save follows the erasure, so the file receives the anonymised content; a document
    // without a path is changed in memory only.
    if (document.path)
        if (auto saved = save_document(document, std::nullopt); !saved) return std::unexpected(saved.error());
    log_line("anonymisation : " + std::to_string(*removed) + " destinataire(s) effacé(s)");
    return with_info(document, "removed", *removed);
}

}  // namespace plumet
