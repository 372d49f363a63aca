/*
 * Builds two JSON answers from the open campaign: the full checklist, and the lighter figures
 * shown on the navigation steps. In checklist_run, gather does the work that needs the document
 * lock and returns its findings, so the network calls run with the lock already released; their
 * results are then handed to build_checklist with the facts. steps takes its own lock, reads facts
 * and sendings together, unlocks, and lets sending_timeline separate past from future. Times are
 * compared as instants, because the stored texts may carry different offsets.
 */
#include "campaign/operations/checklist_operations.h"

#include <cmath>
#include <utility>

#include "campaign/checklist/checklist.h"
#include "campaign/operations/operation_helpers.h"
#include "campaign/sending/cost_estimate.h"
#include "campaign/sending/message_checks.h"
#include "campaign/sending/sending_records.h"
#include "common/utc_time.h"
#include "model/checklist_records.h"
#include "model/operation_results.h"
#include "webapi/webapi_workers.h"

namespace plumet {
namespace {

// A point in time to the nanosecond, as (UTC seconds, nanoseconds).
using Instant = std::pair<std::int64_t, std::int32_t>;

Instant instant_of(const Rfc3339Time& t) { return {t.utc_seconds(), t.nanos}; }

Instant instant_of(std::chrono::system_clock::time_point t) {
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch());
    // Floor, not truncation, keeps the nanoseconds between 0 and 999,999,999 even before 1970:
    // -0.25 s becomes (-1, 750000000), which still sorts correctly.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
    return {seconds.count(), static_cast<std::int32_t>((since - seconds).count())};
}

// What the checklist reads of one web-API call.
ApiAnswer answer_of(ApiResult result) {
    // Only the text of the error survives here, so refused_token has to look at the snapshot
    // before this runs.
    if (!result) return std::unexpected(result.error().message());
    return std::move(*result);
}

ApiAnswer quote_answer_of(std::optional<CostAnswers> quote) {
    if (!quote) return std::nullopt;
    if (!*quote) return std::unexpected(quote->error().message());
    return combined_quote(**quote);
}

bool refused_token(const AccountSnapshot& s) {
    // error() may only be called on a result that holds no value, hence the test in front of it;
    // the cost is optional as well, so its presence is tested first.
    return (!s.user && s.user.error().is_auth_retry()) || (!s.senders && s.senders.error().is_auth_retry()) ||
           (s.cost && !*s.cost && s.cost->error().is_auth_retry());
}

// Under the document lock: the facts, and with a session the quote bodies of the whole selection (none when
// nobody is retained or the message cannot leave as it is).
struct Gathered {
    ChecklistContext context;
    std::vector<json::Value> bodies;
};

// The lock lives in held, so it is released on every return, errors included, and the caller can
// go to the network without it.
std::expected<Gathered, std::string> gather(const DocState& doc, bool online,
                                            const std::optional<std::string>& send_time) {
    auto held = lock_open_document(doc);
    if (!held) return std::unexpected(std::move(held.error()));
    Store& store = held->document()->store;
    std::vector<SendRow> rows;
    auto context = run_checklist(store, ChecklistReading{online, online ? &rows : nullptr});
    if (!context) return std::unexpected(std::move(context.error()));
    Gathered out{std::move(*context), {}};
    if (!online || rows.empty()) return out;
    auto problems = check_message(store);
    if (!problems) return std::unexpected(std::move(problems.error()));
    // A message with problems is no failure here: the checklist is still built, just without a
    // quote.
    if (!problems->empty()) return out;
    auto bodies = build_message_cost_bodies(store, rows, send_time, kChecklistCampaignName);
    if (!bodies) return std::unexpected(std::move(bodies.error()));
    out.bodies = std::move(*bodies);
    return out;
}

std::int64_t count_status(const std::vector<ChecklistItem>& items, ChecklistStatus status) {
    std::int64_t n = 0;
    for (const ChecklistItem& item : items) n += item.status == status;
    return n;
}

}  // namespace

json::Value combined_quote(const std::vector<json::Value>& answers) {
    double total = 0;
    for (const json::Value& answer : answers) {
        // One unusable chunk voids the whole sum: 12.5 and 3.25 give 15.75, but 12.5 and a chunk
        // without a number give an empty object, since a partial total would pass for the price of
        // the whole selection.
        if (!answer.is_object()) return json::Value::object();
        auto it = answer.find("TotalCost");
        if (it == answer.end() || !it->is_number()) return json::Value::object();
        total += it->get<double>();
    }
    // Finite costs can still overflow when added, as 1e308 twice does, and JSON has no way to
    // write infinity.
    if (answers.empty() || !std::isfinite(total)) return json::Value::object();
    return json::Value{{"TotalCost", total}};
}

OpResult checklist_run(const OperationContext& context, ChecklistArgs args) {
    const std::optional<std::string> send_time = non_empty_text(args.scheduled_at);
    const bool online = context.api && context.api->token;
    auto gathered = gather(context.doc, online, send_time);
    if (!gathered) return std::unexpected(OpError(std::move(gathered.error())));

    ChecklistApiAnswers answers;
    if (online) {
        AccountSnapshot snapshot = fetch_account_snapshot(*context.api, gathered->bodies);
        if (refused_token(snapshot)) return std::unexpected(AUTH_RETRY);
        answers.user = answer_of(std::move(snapshot.user));
        answers.senders = answer_of(std::move(snapshot.senders));
        answers.cost = quote_answer_of(std::move(snapshot.cost));
    }
    const std::vector<ChecklistItem> items = build_checklist(gathered->context, answers, send_time);
    json::Value out = json::Value::object();
    out["items"] = json::to_value(items);
    out["errors"] = count_status(items, ChecklistStatus::error);
    out["warnings"] = count_status(items, ChecklistStatus::warn);
    out["at"] = current_timestamp();
    out["online"] = online;
    return as_op_result(result_to_json(std::move(out)));
}

SendingTimeline sending_timeline(const std::vector<SendingRecord>& sendings, std::chrono::system_clock::time_point now) {
    const Instant present = instant_of(now);
    SendingTimeline out;
    std::optional<Rfc3339Time> next, last;
    for (const SendingRecord& s : sendings) {
        if (s.kind != "real" || s.status == "cancelled" || s.status == "error") continue;
        // A planned time that cannot be parsed counts as none, and requested_at then stands in for
        // it below.
        const std::optional<Rfc3339Time> planned = s.scheduled_for ? parse_rfc3339(*s.scheduled_for) : std::nullopt;
        // With now at 10:00Z, a sending planned for 11:30+02:00 is at 09:30Z and already past,
        // while one planned for 10:30Z is upcoming. One planned for exactly now counts as past.
        if (s.status == "scheduled" && planned && instant_of(*planned) > present) {
            ++out.upcoming;
            if (!next || instant_of(*planned) < instant_of(*next)) next = planned;
        }
        // A sending counted as upcoming also reaches this point, but its instant is later than
        // present, so it cannot become last.
        const std::optional<Rfc3339Time> at = planned ? planned : parse_rfc3339(s.requested_at);
        // Among equal instants the row read last, the oldest, gives the text.
        if (at && instant_of(*at) <= present && (!last || instant_of(*at) >= instant_of(*last))) last = at;
    }
    if (next) out.next_scheduled = format_rfc3339(*next);
    if (last) out.last_sent = format_rfc3339(*last);
    return out;
}

OpResult steps(const OperationContext& context) {
    auto held = lock_open_document(context.doc);
    if (!held) return std::unexpected(OpError(std::move(held.error())));
    Store& store = held->document()->store;
    auto facts = run_checklist(store, ChecklistReading{false, nullptr});
    if (!facts) return std::unexpected(OpError(std::move(facts.error())));
    const auto now = std::chrono::system_clock::now();
    auto sendings = list_sendings(store);
    if (!sendings) return std::unexpected(OpError(std::move(sendings.error())));
    // Both reads happen under one lock so that they describe the same state of the document; store
    // must not be used after this.
    held->unlock();

    const SendingTimeline timeline = sending_timeline(*sendings, now);
    json::Value out = json::Value::object();
    out["selected"] = facts->selection.selected;
    out["total"] = facts->counts.total;
    out["points"] = json::to_value(compute_steps(*facts, std::chrono::floor<std::chrono::seconds>(now)));
    out["nextScheduled"] = timeline.next_scheduled ? json::Value(*timeline.next_scheduled) : json::Value(nullptr);
    out["upcoming"] = timeline.upcoming;
    out["lastSent"] = timeline.last_sent ? json::Value(*timeline.last_sent) : json::Value(nullptr);
    return as_op_result(result_to_json(std::move(out)));
}

}  // namespace plumet
