/*
 * Refreshes the stored results of a campaign's sendings from the web API and answers the readings
 * and the export from the store. A refresh alternates between two states: network requests without
 * the document lock, then short writes under it, tied together by the campaign identity noted at
 * the start. Totals and skipped sendings gather in one RefreshTotals that the final answer
 * reports. The other operations take the lock once, call one store routine and convert its result
 * to JSON.
 */
#include "campaign/operations/results_operations.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "campaign/files/files.h"
#include "campaign/operations/operation_helpers.h"
#include "campaign/operations/send_operations.h"
#include "campaign/results/recipient_export.h"
#include "campaign/results/results_reading.h"
#include "campaign/results/results_storage.h"
#include "i18n/i18n.h"
#include "model/operation_results.h"
#include "model/page_bounds.h"
#include "system/log.h"
#include "webapi/webapi.h"

namespace plumet {
namespace {

std::string closed_during_refresh() {
    return build_message("La campagne a été fermée pendant la lecture des résultats.");
}

// What the refresh has done so far.
struct RefreshTotals {
    std::int64_t read = 0;  // sendings whose answers were stored
    std::uint64_t statuses = 0;
    std::uint64_t replies = 0;
    std::vector<std::string> errors;        // one sentence per sending skipped
    std::optional<std::string> first_failure;  // the web API's own text for the first one
};

// The two answers of one sending, asked without the lock: GET /status (its failure is the sending's), then
// GET /replies, whose failure other than the retry signal is only logged, the replies then read as null.
struct SendingAnswers {
    json::Value statuses;
    json::Value replies;
};

std::expected<SendingAnswers, OpError> fetch_sending_answers(const ApiAccess& access, const std::string& api_id) {
    const QueryPairs query = {{"sendingid", api_id}};
    ApiResult statuses = api_request(access, "/status", query);
    // A failure here, retry signal included, is returned as it is; results_refresh tells the two
    // cases apart.
    if (!statuses) return std::unexpected(std::move(statuses.error()));
    ApiResult replies = api_request(access, "/replies", query);
    // This test must precede the logging below, which would otherwise turn a refused token into
    // missing replies and let the refresh carry on.
    if (!replies && replies.error().is_auth_retry()) return std::unexpected(AUTH_RETRY);
    if (!replies) log_line("Réponses du lot " + api_id + " illisibles : " + replies.error().message());
    return SendingAnswers{std::move(*statuses), replies ? std::move(*replies) : json::Value(nullptr)};
}

// Under a fresh lock on the same campaign: the sending's answers stored.
std::expected<void, std::string> store_sending_answers(const OperationContext& context, std::string_view identity,
                                                       std::int64_t sending_id, const SendingAnswers& answers,
                                                       std::string_view refreshed_at, RefreshTotals& totals) {
    // The campaign may have been closed or replaced while the requests ran, so the sending id is
    // used only once the identity matches.
    auto held = lock_same_campaign(context.doc, identity, closed_during_refresh());
    if (!held) return std::unexpected(std::move(held.error()));
    Store& store = held->document()->store;
    auto statuses = store_statuses(store, sending_id, answers.statuses, refreshed_at);
    if (!statuses) return std::unexpected(std::move(statuses.error()));
    auto replies = store_replies(store, sending_id, answers.replies);
    if (!replies) return std::unexpected(std::move(replies.error()));
    // The totals move only after both writes succeeded, so `read` never counts a sending whose
    // replies failed to store.
    totals.statuses += *statuses;
    totals.replies += *replies;
    ++totals.read;
    return {};
}

// {info, send, groups} of the open campaign, under the lock.
std::expected<json::Value, std::string> refreshed_answer(const OperationContext& context) {
    auto held = lock_open_document(context.doc);
    if (!held) return std::unexpected(std::move(held.error()));
    OpenDocument& document = *held->document();
    // This gives the JSON object to which the groups are added; both parts are read under one lock
    // and so describe the same moment.
    auto answer = info_and_send_state(document);
    if (!answer) return answer;
    auto groups = summarize_send_groups(document.store);
    if (!groups) return std::unexpected(std::move(groups.error()));
    auto groups_json = to_json(*groups);
    if (!groups_json) return std::unexpected(std::move(groups_json.error()));
    (*answer)["groups"] = std::move(*groups_json);
    return answer;
}

}  // namespace

OpResult results_refresh(const OperationContext& context, GroupOpt args) {
    // Checked before the document is looked at: without API access the refresh fails whether or
    // not a campaign is open.
    auto access = api_config(context);
    if (!access) return std::unexpected(OpError(std::move(access.error())));

    std::string identity;
    std::vector<SendingToRefresh> sendings;
    {
        // The guard lives only in this block. The list and identity are copied out, since the loop
        // below makes its requests without the lock and store_sending_answers takes it again for
        // each sending.
        auto held = lock_open_document(context.doc);
        if (!held) return std::unexpected(OpError(std::move(held.error())));
        identity = work_path_text(*held->document());
        auto listed = list_sendings_to_refresh(held->document()->store, args.group);
        if (!listed) return std::unexpected(OpError(std::move(listed.error())));
        sendings = std::move(*listed);
    }
    // Taken once, so that the statuses stored by one refresh carry the same time however long the
    // requests last.
    const std::string refreshed_at = current_timestamp();

    RefreshTotals totals;
    for (const SendingToRefresh& sending : sendings) {
        auto answers = fetch_sending_answers(*access, sending.api_sending_id);
        // The retry signal has to be caught before the general failure, or it would be reported as
        // one more skipped sending. Sendings stored in earlier turns of the loop stay stored.
        if (!answers && answers.error().is_auth_retry()) return std::unexpected(AUTH_RETRY);
        if (!answers) {
            // One sending the web API will not give does not keep the others from being read.
            const std::string e = answers.error().message();
            log_line("Statuts du lot " + sending.api_sending_id + " illisibles : " + e);
            totals.errors.push_back(
                build_message("Résultats du lot {id} non lus : {e}", {{"id", sending.api_sending_id}, {"e", e}}));
            // Kept apart from `errors` because it is the bare text, without the sentence naming
            // the sending.
            if (!totals.first_failure) totals.first_failure = e;
            continue;
        }
        // Unlike a failed request, a failed store ends the whole refresh; a campaign closed or
        // changed in the meantime also ends it here.
        if (auto stored = store_sending_answers(context, identity, sending.sending_id, *answers, refreshed_at, totals);
            !stored)
            return std::unexpected(OpError(std::move(stored.error())));
    }
    // With three sendings that all fail, the first one's text becomes the error; with one read and
    // two failed, the answer lists two errors. An empty list leaves first_failure unset, so it
    // succeeds with zero counts.
    if (totals.read == 0 && totals.first_failure) return std::unexpected(OpError(std::move(*totals.first_failure)));
    log_line("Résultats : " + std::to_string(totals.read) + " lot(s) lus, " + std::to_string(totals.statuses) +
             " statut(s), " + std::to_string(totals.replies) + " réponse(s) nouvelles");

    // The counts are added to this object afterwards. "batches" is the number listed, skipped ones
    // included: five listed with two skipped gives 5 and two sentences in "errors".
    auto answer = refreshed_answer(context);
    if (!answer) return std::unexpected(OpError(std::move(answer.error())));
    (*answer)["batches"] = static_cast<std::int64_t>(sendings.size());
    (*answer)["statuses"] = totals.statuses;
    (*answer)["replies"] = totals.replies;
    (*answer)["errors"] = std::move(totals.errors);
    // The JSON value is moved out of its wrapper because the function returns another result type,
    // whose error is an OpError.
    return std::move(*answer);
}

OpResult results_groups(const OperationContext& context) {
    auto held = lock_open_document(context.doc);
    if (!held) return std::unexpected(OpError(std::move(held.error())));
    auto groups = summarize_send_groups(held->document()->store);
    if (!groups) return std::unexpected(OpError(std::move(groups.error())));
    return as_op_result(to_json(*groups));
}

OpResult results_details(const OperationContext& context, ResultsDetailsArgs args) {
    auto held = lock_open_document(context.doc);
    if (!held) return std::unexpected(OpError(std::move(held.error())));
    // The requested offset and limit are brought into bounds before they reach the store routine,
    // so it never sees the raw values of the call.
    auto details = list_result_details(held->document()->store, args.group, args.state, page_offset(args.offset),
                                       page_limit(args.limit));
    if (!details) return std::unexpected(OpError(std::move(details.error())));
    return as_op_result(to_json(*details));
}

OpResult results_replies(const OperationContext& context, GroupOpt args) {
    auto held = lock_open_document(context.doc);
    if (!held) return std::unexpected(OpError(std::move(held.error())));
    auto replies = list_replies(held->document()->store, args.group);
    if (!replies) return std::unexpected(OpError(std::move(replies.error())));
    return as_op_result(to_json(*replies));
}

OpResult export_rows(const OperationContext& context, ExportRowsArgs args) {
    auto held = lock_open_document(context.doc);
    if (!held) return std::unexpected(OpError(std::move(held.error())));
    // The guard is still held here, so rows cannot change between being read and being written
    // out.
    auto exported = export_recipients(held->document()->store, args.target, args.spec);
    if (!exported) return std::unexpected(OpError(std::move(exported.error())));
    return as_op_result(to_json(*exported));
}

}  // namespace plumet
