// The pre-send checklist: the facts gathered from the open campaign (run_checklist), the points made of them
// and of the account's answers (build_checklist), and the warnings and errors of those points for the badges of
// the navigation steps (compute_steps, map_items_to_steps).
//
// run_checklist reads the store on the operation's worker under the document lock and changes nothing; the
// first failing read is the whole result (no partial checklist). build_checklist, compute_steps and
// map_items_to_steps read only their arguments and the interface language: they may run without the lock and
// never fail; a missing or malformed web-API answer becomes a point whose status is "unknown".
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "campaign/sending/cost_estimate.h"
#include "campaign/sending/send_selection.h"
#include "campaign/store/store.h"
#include "model/checklist_records.h"
#include "model/grid_answers.h"
#include "model/json/record.h"
#include "model/message_records.h"
#include "model/sending_answers.h"

namespace plumet {

// A column of the message's merge fields and the number of retained recipients whose cell is blank.
struct EmptyField {
    std::string label;
    std::int64_t count = 0;
    bool operator==(const EmptyField&) const = default;
};

// The list's source: its label and the date of its last synchronisation (else of the link).
struct ListLinkFacts {
    std::string label;
    std::string date;
    bool operator==(const ListLinkFacts&) const = default;
};

struct ChecklistContext {
    Filters filters;
    Message message;
    std::vector<std::string> unknown_fields;     // merge fields of the sender and text that name nothing
    std::vector<std::string> function_problems;  // one text per merge function that cannot serve
    std::vector<RecipientMeasure> destination_counts;  // the retained recipients' messages, for the estimate
    std::vector<EmptyField> empty_fields;
    std::optional<std::string> last_test_text;  // the text of the newest test sending
    std::optional<ListLinkFacts> list_link;
    Batches batches;
    RecipientCounts counts;     // the whole list
    SelectionCounts selection;  // what a sending would take now
};

// One answer of the web API: absent (not asked), failed (its error text) or present.
using ApiAnswer = std::optional<std::expected<json::Value, std::string>>;

struct ChecklistApiAnswers {
    ApiAnswer user;     // GET /user
    ApiAnswer senders;  // GET /senders
    ApiAnswer cost;     // POST /cost: an object whose "TotalCost" prices the whole selection
};

// What run_checklist does beside the facts.
struct ChecklistReading {
    // The retained recipients' messages are measured only when an account answer can price them.
    bool measure_destinations = true;
    // When set, receives the rows a sending would take now.
    std::vector<SendRow>* rows = nullptr;
};

std::expected<ChecklistContext, std::string> run_checklist(Store& store, const ChecklistReading& reading = {});

// The points, in their fixed order, for a sending at `scheduled_at` (an RFC 3339 date-time; now when none or
// when it does not read). `now` is the present moment of a sending without a planned time.
std::vector<ChecklistItem> build_checklist(const ChecklistContext& context, const ChecklistApiAnswers& answers,
                                           std::optional<std::string_view> scheduled_at,
                                           std::chrono::sys_seconds now);
std::vector<ChecklistItem> build_checklist(const ChecklistContext& context, const ChecklistApiAnswers& answers,
                                           std::optional<std::string_view> scheduled_at);

// The items of status "error" or "warn", in order, each under the step of its translated group.
std::vector<ChecklistStep> map_items_to_steps(const std::vector<ChecklistItem>& items);

// build_checklist without any web-API answer nor planned time, then map_items_to_steps.
std::vector<ChecklistStep> compute_steps(const ChecklistContext& context);
std::vector<ChecklistStep> compute_steps(const ChecklistContext& context, std::chrono::sys_seconds now);

}  // namespace plumet
