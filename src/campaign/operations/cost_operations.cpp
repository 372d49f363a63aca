/*
 * Prices the current sending in two ways. One reads the account's rates and applies them locally
 * to the selected recipients; the other builds the message bodies, posts them and folds the
 * answers into one quote. Both choose recipients through the stored send filters, so they cover
 * the same rows while the document stays unchanged. Each step returns its error at once, and the
 * result is put together only after the last step succeeded.
 */
#include "campaign/operations/cost_operations.h"

#include <cmath>
#include <utility>

#include "campaign/operations/operation_helpers.h"
#include "campaign/sending/cost_estimate.h"
#include "campaign/sending/message_checks.h"
#include "campaign/sending/send_selection.h"
#include "campaign/store/document_data.h"
#include "common/text.h"
#include "i18n/i18n.h"
#include "model/operation_results.h"
#include "webapi/webapi.h"
#include "webapi/webapi_workers.h"

namespace plumet {
namespace {

// A member of an object answer unchanged; null when the answer is no object or has no such member.
json::Value member_or_null(const json::Value& answer, const char* key) {
    if (!answer.is_object()) return nullptr;
    auto it = answer.find(key);
    return it == answer.end() ? json::Value(nullptr) : *it;
}

// Under the document lock: the recipients the send filters retain, measured and priced.
std::expected<CostEstimate, std::string> estimate_retained(const DocState& doc, const std::vector<Rate>& rates) {
    // The guard lives until the return, so the filters, the selection and the pricing all see one
    // state of the store.
    auto held = lock_open_document(doc);
    if (!held) return std::unexpected(std::move(held.error()));
    Store& store = held->document()->store;
    auto filters = load_filters(store);
    if (!filters) return std::unexpected(std::move(filters.error()));
    auto selection = select_send_rows(store, *filters);
    if (!selection) return std::unexpected(std::move(selection.error()));
    return estimate_cost(store, selection->rows, rates);
}

}  // namespace

// One "/user" answer serves twice, for the rates and for the credit fields. The request ends
// before estimate_retained takes the document lock.
OpResult cost_estimate(const OperationContext& context) {
    auto access = api_config(context);
    if (!access) return std::unexpected(OpError(std::move(access.error())));
    ApiResult user = api_request(*access, "/user");
    if (!user) return std::unexpected(std::move(user.error()));
    const std::vector<Rate> rates = parse_rates(*user);
    auto estimate = estimate_retained(context.doc, rates);
    if (!estimate) return std::unexpected(OpError(std::move(estimate.error())));
    return as_op_result(result_to_json(json::Value{{"estimate", json::to_value(*estimate)},
                                                   {"credits", member_or_null(*user, "Credits")},
                                                   {"creditsValidBefore", member_or_null(*user, "CreditsValidBefore")}}));
}

std::expected<std::vector<json::Value>, std::string> prepare_cost_request(const DocState& doc,
                                                                          std::optional<std::string_view> send_time) {
    auto held = lock_open_document(doc);
    if (!held) return std::unexpected(std::move(held.error()));
    Store& store = held->document()->store;
    auto problems = check_message(store);
    if (!problems) return std::unexpected(std::move(problems.error()));
    // Message problems are reported before recipients are selected, so a faulty message hides an
    // empty selection until it is corrected.
    if (!problems->empty()) return std::unexpected(join(*problems, " "));
    auto filters = load_filters(store);
    if (!filters) return std::unexpected(std::move(filters.error()));
    auto selection = select_send_rows(store, *filters);
    if (!selection) return std::unexpected(std::move(selection.error()));
    if (selection->rows.empty()) return std::unexpected(build_message("Aucun destinataire retenu avec les filtres actuels."));
    // The bodies own their data as JSON values and leave the lock with the return; posting needs
    // nothing more from the store.
    return build_message_cost_bodies(store, selection->rows, send_time);
}

OpResult api_cost(const OperationContext& context, ScheduledAtArgs args) {
    // This string must outlive the next call, which receives only a view of it.
    const std::optional<std::string> send_time = non_empty_text(args.scheduled_at);
    // Bodies come first, so a message problem or an empty selection ends the call before anything
    // is posted.
    auto bodies = prepare_cost_request(context.doc, send_time);
    if (!bodies) return std::unexpected(OpError(std::move(bodies.error())));
    auto access = api_config(context);
    if (!access) return std::unexpected(OpError(std::move(access.error())));
    auto answers = post_costs_parallel(*access, *bodies);
    if (!answers) return std::unexpected(std::move(answers.error()));
    return as_op_result(result_to_json(cost_quote_answer(*answers)));
}

// Amounts of 1.5 and "2.25" plus an answer without the field give 3.75, so a missing price lowers
// the total without raising an error.
double sum_total_cost(const std::vector<json::Value>& answers) {
    double total = 0;
    for (const json::Value& answer : answers) {
        if (!answer.is_object()) continue;
        auto it = answer.find("TotalCost");
        if (it == answer.end()) continue;
        if (auto amount = value_as_number(*it)) total += *amount;
    }
    return total;
}

json::Value read_credits(const json::Value& answer) { return member_or_null(answer, "Credits"); }

json::Value cost_quote_answer(const std::vector<json::Value>& answers) {
    const double total = sum_total_cost(answers);
    // The front of an empty vector must not be read; no answers means null credits.
    json::Value credits = answers.empty() ? json::Value(nullptr) : read_credits(answers.front());
    std::optional<bool> short_of_credits;
    // Unset means the balance does not read as a number, which differs from false;
    // has_insufficient_credits then falls back on the answers' own flags.
    if (auto balance = value_as_number(credits)) short_of_credits = !credits_cover(*balance, total);
    short_of_credits = has_insufficient_credits(short_of_credits, answers);

    json::Value out = json::Value::object();
    // JSON has no infinity or NaN, so such a total becomes null.
    out["totalCost"] = std::isfinite(total) ? json::Value(total) : json::Value(nullptr);
    out["ok"] = sum_array_lengths(answers, "OK");
    out["filtered"] = sum_array_lengths(answers, "Filtered");
    out["invalid"] = sum_array_lengths(answers, "Invalid");
    out["insufficientCredits"] = short_of_credits ? json::Value(*short_of_credits) : json::Value(nullptr);
    // Moved only here, because the balance was read from it above.
    out["credits"] = std::move(credits);
    return out;
}

}  // namespace plumet
