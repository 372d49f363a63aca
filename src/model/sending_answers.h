// What the cost, planning, preview and sending operations write back to the page: the cost estimate with
// its lines per destination, the batches of a planned sending, the recipients kept and left out before a
// sending, the sendings made from the document and the message as one recipient will receive it. Written
// only; none is written as null, and so is an amount that is not finite.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/grid_answers.h"
#include "model/json/record.h"

namespace plumet {

// ---------------------------------------------------------------------------------------------------------
// Cost estimate

// One rate that covers at least one recipient.
struct DestinationCost {
    std::string prefix;  // the rate's country code, such as "33"
    std::string country;
    std::int64_t recipients = 0;
    std::int64_t sms = 0;
    double cost = 0;  // parts times the rate's price, summed over the recipients; not rounded
    bool operator==(const DestinationCost&) const = default;
};

struct CostEstimate {
    std::int64_t recipients = 0;
    std::int64_t not_covered = 0;
    std::vector<std::string> not_covered_countries;  // distinct, ascending byte order
    std::int64_t sms = 0;                            // the lines' `sms`, summed
    double cost = 0;                                 // the lines' `cost`, summed and rounded to 3 decimals
    std::uint32_t min_parts = 0;
    std::uint32_t max_parts = 0;
    std::int64_t unicode = 0;
    std::int64_t too_long = 0;                 // messages of more than 8 parts
    std::vector<DestinationCost> by_destination;  // most recipients first, then by prefix
    bool operator==(const CostEstimate&) const = default;
};

// An amount rounded to three decimals, half away from zero (0.0625 gives 0.063).
double round_cost(double amount);

// Settles what the estimate derives from its lines and places: orders the lines (most recipients first, ties
// by ascending prefix) and the uncovered places (ascending, each once), and sets `sms` and the rounded
// `cost` from the lines.
void settle_totals(CostEstimate& estimate);

template <>
inline constexpr auto json::json_form<DestinationCost> = json::record<DestinationCost>(
    "DestinationCost",
    json::field("prefix", &DestinationCost::prefix),
    json::field("country", &DestinationCost::country),
    json::field("recipients", &DestinationCost::recipients),
    json::field("sms", &DestinationCost::sms),
    json::field("cost", &DestinationCost::cost));

template <>
inline constexpr auto json::json_form<CostEstimate> = json::record<CostEstimate>(
    "CostEstimate",
    json::field("recipients", &CostEstimate::recipients),
    json::field("notCovered", &CostEstimate::not_covered),
    json::field("notCoveredCountries", &CostEstimate::not_covered_countries),
    json::field("sms", &CostEstimate::sms),
    json::field("cost", &CostEstimate::cost),
    json::field("minParts", &CostEstimate::min_parts),
    json::field("maxParts", &CostEstimate::max_parts),
    json::field("unicode", &CostEstimate::unicode),
    json::field("tooLong", &CostEstimate::too_long),
    json::field("byDestination", &CostEstimate::by_destination));

// ---------------------------------------------------------------------------------------------------------
// Batch plan

// One batch of a planned sending; `at` is none for a batch that leaves at once.
struct BatchSlot {
    std::uint64_t count = 0;
    std::optional<std::string> at;
    bool operator==(const BatchSlot&) const = default;
};

template <>
inline constexpr auto json::json_form<BatchSlot> = json::record<BatchSlot>(
    "BatchSlot",
    json::field("count", &BatchSlot::count),
    json::field("at", &BatchSlot::at));

// ---------------------------------------------------------------------------------------------------------
// Selection before a sending

// Kept recipients per French metropolitan and overseas place. Written as an object of the places that have
// at least one recipient, in ascending order; other country codes are not counted.
class Territories {
public:
    static constexpr std::array<std::string_view, 12> codes = {"BL", "FR", "GF", "GP", "MF", "MQ",
                                                               "NC", "PF", "PM", "RE", "WF", "YT"};
    // Counts `n` more recipients of the country code; false (and nothing counted) for another code.
    bool add(std::string_view code, std::int64_t n = 1);
    std::int64_t count(std::string_view code) const;
    bool operator==(const Territories&) const = default;

private:
    std::array<std::int64_t, codes.size()> counts_{};
};

json::Value write_territories(const Territories& territories);

template <>
inline constexpr auto json::json_form<Territories> = json::written_as<Territories>("Territories", &write_territories);

// Every recipient counts once, in the first of the first nine that applies to it.
struct SelectionCounts {
    std::int64_t selected = 0;
    std::int64_t invalid = 0;
    std::int64_t duplicate = 0;
    std::int64_t blocked = 0;
    std::int64_t already_sent = 0;
    std::int64_t by_color = 0;
    std::int64_t by_rules = 0;
    std::int64_t by_limit = 0;
    std::int64_t filtered = 0;
    std::int64_t landlines = 0;  // kept French numbers that are not mobile numbers
    Territories territories;
    bool operator==(const SelectionCounts&) const = default;
};

template <>
inline constexpr auto json::json_form<SelectionCounts> = json::record<SelectionCounts>(
    "SelectionCounts",
    json::field("selected", &SelectionCounts::selected),
    json::field("invalid", &SelectionCounts::invalid),
    json::field("duplicate", &SelectionCounts::duplicate),
    json::field("blocked", &SelectionCounts::blocked),
    json::field("alreadySent", &SelectionCounts::already_sent),
    json::field("byColor", &SelectionCounts::by_color),
    json::field("byRules", &SelectionCounts::by_rules),
    json::field("byLimit", &SelectionCounts::by_limit),
    json::field("filtered", &SelectionCounts::filtered),
    json::field("landlines", &SelectionCounts::landlines),
    json::field("territories", &SelectionCounts::territories));

// ---------------------------------------------------------------------------------------------------------
// Sendings

// One sending made from the document, as the document stores it.
struct SendingRecord {
    std::int64_t id = 0;
    std::int64_t group_id = 0;  // the id of the group's first sending
    std::string kind;           // "test", "real" or "legacy"
    std::string campaign_name;
    std::optional<std::string> api_sending_id;
    std::string status;  // "pending", "sent", "scheduled", "empty", "error" or "cancelled"
    std::string requested_at;
    std::optional<std::string> scheduled_for;
    std::int64_t nb_requested = 0;
    std::optional<std::int64_t> nb_ok;
    std::optional<std::int64_t> nb_invalid;
    std::optional<std::int64_t> nb_filtered;
    std::optional<double> total_cost;
    std::optional<std::string> error;
    std::optional<std::int64_t> batch_index;
    std::optional<std::int64_t> batch_count;
    std::optional<std::string> statuses_at;
    bool operator==(const SendingRecord&) const = default;
};

template <>
inline constexpr auto json::json_form<SendingRecord> = json::record<SendingRecord>(
    "SendingRecord",
    json::field("id", &SendingRecord::id),
    json::field("groupId", &SendingRecord::group_id),
    json::field("kind", &SendingRecord::kind),
    json::field("campaignName", &SendingRecord::campaign_name),
    json::field("apiSendingId", &SendingRecord::api_sending_id),
    json::field("status", &SendingRecord::status),
    json::field("requestedAt", &SendingRecord::requested_at),
    json::field("scheduledFor", &SendingRecord::scheduled_for),
    json::field("nbRequested", &SendingRecord::nb_requested),
    json::field("nbOk", &SendingRecord::nb_ok),
    json::field("nbInvalid", &SendingRecord::nb_invalid),
    json::field("nbFiltered", &SendingRecord::nb_filtered),
    json::field("totalCost", &SendingRecord::total_cost),
    json::field("error", &SendingRecord::error),
    json::field("batchIndex", &SendingRecord::batch_index),
    json::field("batchCount", &SendingRecord::batch_count),
    json::field("statusesAt", &SendingRecord::statuses_at));

// ---------------------------------------------------------------------------------------------------------
// Message preview

// The message as one recipient of the current view will receive it.
struct MessagePreview {
    std::uint64_t index = 0;  // the position shown, from 0
    std::uint64_t total = 0;  // rows in the view
    std::int64_t row_id = 0;
    std::string phone;
    std::string msisdn;
    std::string country;
    RecipientState state = RecipientState::ok;
    std::string sender;
    std::string text;
    json::Value analysis;  // the length analysis of `text`, as the message analysis writes it
    std::vector<std::string> unknown;  // merge fields left unfilled, ascending, each once
    bool operator==(const MessagePreview&) const = default;
};

template <>
inline constexpr auto json::json_form<MessagePreview> = json::record<MessagePreview>(
    "MessagePreview",
    json::field("index", &MessagePreview::index),
    json::field("total", &MessagePreview::total),
    json::field("rowId", &MessagePreview::row_id),
    json::field("phone", &MessagePreview::phone),
    json::field("msisdn", &MessagePreview::msisdn),
    json::field("country", &MessagePreview::country),
    json::field("state", &MessagePreview::state),
    json::field("sender", &MessagePreview::sender),
    json::field("text", &MessagePreview::text),
    json::field("analysis", &MessagePreview::analysis),
    json::field("unknown", &MessagePreview::unknown));

}  // namespace plumet
