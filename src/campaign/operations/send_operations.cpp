/*
 * Reads and writes the sending page's part of the open document and answers with a fresh state. An
 * operation that stores something does so under the document lock, then builds its answer through
 * info_and_send_state under that same lock, so the answer shows the document as the change left
 * it. compute_send_state gathers the sending half of that answer and relies on the caller's lock.
 * The batch plan touches no document. The cancellation goes in three stages: ids read under a
 * first lock, web-API calls with no lock held, outcome recorded under a second lock.
 */
#include "campaign/operations/send_operations.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "campaign/operations/api_operations.h"
#include "campaign/operations/snapshot.h"
#include "campaign/sending/message_checks.h"
#include "campaign/sending/send_plan.h"
#include "campaign/sending/send_selection.h"
#include "campaign/sending/sending_records.h"
#include "campaign/store/document_data.h"
#include "common/text.h"
#include "i18n/i18n.h"
#include "model/operation_results.h"
#include "campaign/operations/operation_helpers.h"

namespace plumet {
namespace {

// The web-API ids of the group's batches still scheduled, newest first.
std::expected<std::vector<std::string>, std::string> load_group_sendings(const DocState& doc, std::int64_t group) {
    // The lock is held only inside this function, so the ids are copied out: scheduled_cancel uses
    // them later, while it talks to the web API.
    auto held = lock_open_document(doc);
    if (!held) return std::unexpected(std::move(held.error()));
    // COALESCE makes a sending without a group_id a group of its own: for ?1 = 7 the query takes
    // the rows whose group_id is 7, and also the row with id 7 if its group_id is null. Rows
    // without a web-API id are left out, since the cancellation works from that id.
    auto stmt = or_store_error(held->document()->store.conn.prepare(
        "SELECT api_sending_id FROM sendings WHERE COALESCE(group_id, id) = ?1 AND status = 'scheduled' "
        "AND api_sending_id IS NOT NULL AND api_sending_id <> '' ORDER BY id DESC"));
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    stmt->bind(1, group);
    std::vector<std::string> ids;
    while (true) {
        auto row = or_store_error(stmt->step());
        if (!row) return std::unexpected(std::move(row.error()));
        if (!*row) break;
        ids.push_back(stmt->text(0));
    }
    return ids;
}

std::size_t count_non_blank(const std::vector<std::string>& texts) {
    return static_cast<std::size_t>(std::count_if(texts.begin(), texts.end(), [](const std::string& t) {
        return !trim_white_space(t).empty();
    }));
}

}  // namespace

std::string too_many_test_numbers() {
    return build_message("{max} numéros de test au plus.", {{"max", std::to_string(kMaxTestNumbers)}});
}

// The parts are read one after the other and the first failure ends the computation with its
// message, so a partial state is never answered.
std::expected<json::Value, std::string> compute_send_state(Store& store) {
    auto filters = load_filters(store);
    if (!filters) return std::unexpected(std::move(filters.error()));
    auto selection = select_send_rows(store, *filters);
    if (!selection) return std::unexpected(std::move(selection.error()));
    // The answer needs only the counts, so the selected rows are dropped here rather than kept
    // through the reads that follow.
    selection->rows = {};
    auto blockers = check_message(store);
    if (!blockers) return std::unexpected(std::move(blockers.error()));
    auto test_numbers = load_test_numbers(store);
    if (!test_numbers) return std::unexpected(std::move(test_numbers.error()));
    auto sendings = list_sendings(store);
    if (!sendings) return std::unexpected(std::move(sendings.error()));
    auto batches = read_batches_setting(store);
    if (!batches) return std::unexpected(std::move(batches.error()));
    return result_to_json(json::Value{{"filters", json::to_value(*filters)},
                                      {"selection", json::to_value(selection->counts)},
                                      {"blockers", std::move(*blockers)},
                                      {"testNumbers", std::move(*test_numbers)},
                                      {"sendings", json::to_value(*sendings)},
                                      {"batches", json::to_value(*batches)},
                                      {"revision", next_revision()}});
}

// The info is built first and takes its revision before the send state takes its own, for example
// 41 then 42 when nothing else draws a number in between. build_doc_info also hands over the
// document's pending warning and clears it, so one answer should call this once.
std::expected<json::Value, std::string> info_and_send_state(OpenDocument& document) {
    auto info = build_doc_info(document);
    if (!info) return std::unexpected(std::move(info.error()));
    auto info_json = doc_info_to_json(*info);
    if (!info_json) return std::unexpected(std::move(info_json.error()));
    auto send = compute_send_state(document.store);
    if (!send) return std::unexpected(std::move(send.error()));
    return result_to_json(json::Value{{"info", std::move(*info_json)}, {"send", std::move(*send)}});
}

OpResult send_state(const OperationContext& context) {
    auto held = lock_open_document(context.doc);
    if (!held) return std::unexpected(OpError(std::move(held.error())));
    return as_op_result(compute_send_state(held->document()->store));
}

OpResult filters_set(const OperationContext& context, FiltersArg args) {
    auto held = lock_open_document(context.doc);
    if (!held) return std::unexpected(OpError(std::move(held.error())));
    OpenDocument& document = *held->document();
    // Stored before the answer is built, because compute_send_state loads the filters back from
    // the store to select the recipients.
    if (auto stored = set_setting(document.store, "filters", json::to_value(args.filters)); !stored)
        return std::unexpected(OpError(std::move(stored.error())));
    return as_op_result(info_and_send_state(document));
}

OpResult test_numbers_set(const OperationContext& context, PhonesArg args) {
    // Checked before the lock is taken. Blank entries do not count: ten filled numbers and two
    // blank ones pass, eleven filled ones are refused.
    if (count_non_blank(args.phones) > kMaxTestNumbers) return std::unexpected(OpError(too_many_test_numbers()));
    auto held = lock_open_document(context.doc);
    if (!held) return std::unexpected(OpError(std::move(held.error())));
    OpenDocument& document = *held->document();
    if (auto saved = save_test_numbers(document.store, args.phones); !saved)
        return std::unexpected(OpError(std::move(saved.error())));
    return as_op_result(info_and_send_state(document));
}

OpResult batches_plan(const OperationContext&, BatchesPlanArgs args) {
    // Kept in a named local because plan_schedule receives a view into this text; a temporary
    // would leave that view dangling.
    const std::optional<std::string> send_date = non_empty_text(args.scheduled_at);
    // A total of 0 is planned as 1, so plan_schedule never receives zero recipients from here.
    const std::uint64_t total = args.total == 0 ? 1 : args.total;
    auto plan = plan_schedule(args.batches, total, send_date ? std::optional<std::string_view>(*send_date) : std::nullopt,
                              send_moment_now());
    json::Value answer = json::Value::object();
    // When the plan fails, slots is an empty array and error holds the sentence; when it succeeds,
    // error is null. Both keys are present either way.
    answer["slots"] = plan ? json::to_value(*plan) : json::Value::array();
    answer["error"] = plan ? json::Value(nullptr) : json::Value(plan.error());
    answer["minInterval"] = kMinIntervalMinutes;
    return as_op_result(result_to_json(std::move(answer)));
}

OpResult scheduled_cancel(const OperationContext& context, GroupArgs args) {
    auto ids = load_group_sendings(context.doc, args.group);
    if (!ids) return std::unexpected(OpError(std::move(ids.error())));
    if (ids->empty()) return std::unexpected(OpError(build_message("Cet envoi n'a plus de lot planifié.")));
    auto access = api_config(context);
    if (!access) return std::unexpected(OpError(std::move(access.error())));

    ScheduledCancellation done =
        cancel_scheduled_sendings(*access, *ids, {"Lot {id} : déjà parti ou déjà annulé.", "Lot {id} : {e}"});
    if (done.retry) return std::unexpected(AUTH_RETRY);

    // Locked anew, as load_group_sendings gave up its own lock before the web-API calls.
    auto held = lock_open_document(context.doc);
    if (!held) return std::unexpected(OpError(std::move(held.error())));
    OpenDocument& document = *held->document();
    // Only the batches listed in done.cancelled are marked. The sentences about the others travel
    // in the answer's errors, beside the number cancelled.
    if (auto marked = mark_sendings_cancelled(document, done.cancelled); !marked)
        return std::unexpected(OpError(std::move(marked.error())));
    auto answer = info_and_send_state(document);
    if (!answer) return std::unexpected(OpError(std::move(answer.error())));
    (*answer)["cancelled"] = static_cast<std::int64_t>(done.cancelled.size());
    (*answer)["errors"] = std::move(done.errors);
    return std::move(*answer);
}

}  // namespace plumet
