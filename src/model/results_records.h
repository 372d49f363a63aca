// What the results operations write back to the page: the send groups of the campaign with their delivery
// counts, one page of the per-number results of a group and the replies received. Written only; keys in byte
// order like every answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/json/record.h"

namespace plumet {

// The delivery counts of one send group.
struct ResultsSummary {
    std::int64_t sent = 0;  // numbers the web API accepted
    std::int64_t delivered = 0;
    std::int64_t pending = 0;
    std::int64_t failed = 0;
    std::int64_t unknown = 0;
    std::int64_t replies = 0;
    std::int64_t repliers = 0;  // distinct recipients among the replies
    double cost = 0;
    bool operator==(const ResultsSummary&) const = default;
};

// One send group: the real sendings that share the id of the group's first sending.
struct SendingGroup {
    std::int64_t group_id = 0;
    std::string campaign_name;
    std::string requested_at;
    std::optional<std::string> scheduled_for;
    std::int64_t batches = 0;
    std::optional<std::string> statuses_at;  // the oldest refresh among the group's sendings
    ResultsSummary counts;
    bool operator==(const SendingGroup&) const = default;
};

// One accepted number of a group with its last known delivery status.
struct ResultRow {
    std::optional<std::int64_t> row_id;  // none when no recipient carries the token any more
    std::string phone;
    std::optional<std::string> state;  // none while no status was stored
    std::optional<std::string> label;
    std::optional<std::string> sent_at;
    std::optional<std::string> updated_at;
    std::string first_value;  // the recipient's value in the list's first column
    bool operator==(const ResultRow&) const = default;
};

// One page of a group's results and the number of results that match.
struct ResultDetails {
    std::int64_t total = 0;
    std::vector<ResultRow> rows;
    bool operator==(const ResultDetails&) const = default;
};

struct ReplyRow {
    std::optional<std::int64_t> row_id;
    std::string from_number;
    std::string message;
    std::string received_at;
    std::string first_value;
    bool operator==(const ReplyRow&) const = default;
};

template <>
inline constexpr auto json::json_form<ResultsSummary> = json::record<ResultsSummary>(
    "ResultsSummary",
    json::field("sent", &ResultsSummary::sent),
    json::field("delivered", &ResultsSummary::delivered),
    json::field("pending", &ResultsSummary::pending),
    json::field("failed", &ResultsSummary::failed),
    json::field("unknown", &ResultsSummary::unknown),
    json::field("replies", &ResultsSummary::replies),
    json::field("repliers", &ResultsSummary::repliers),
    json::field("cost", &ResultsSummary::cost));

template <>
inline constexpr auto json::json_form<SendingGroup> = json::record<SendingGroup>(
    "SendingGroup",
    json::field("groupId", &SendingGroup::group_id),
    json::field("campaignName", &SendingGroup::campaign_name),
    json::field("requestedAt", &SendingGroup::requested_at),
    json::field("scheduledFor", &SendingGroup::scheduled_for),
    json::field("batches", &SendingGroup::batches),
    json::field("statusesAt", &SendingGroup::statuses_at),
    json::field("counts", &SendingGroup::counts));

template <>
inline constexpr auto json::json_form<ResultRow> = json::record<ResultRow>(
    "ResultRow",
    json::field("rowId", &ResultRow::row_id),
    json::field("phone", &ResultRow::phone),
    json::field("state", &ResultRow::state),
    json::field("label", &ResultRow::label),
    json::field("sentAt", &ResultRow::sent_at),
    json::field("updatedAt", &ResultRow::updated_at),
    json::field("firstValue", &ResultRow::first_value));

template <>
inline constexpr auto json::json_form<ResultDetails> = json::record<ResultDetails>(
    "ResultDetails",
    json::field("total", &ResultDetails::total),
    json::field("rows", &ResultDetails::rows));

template <>
inline constexpr auto json::json_form<ReplyRow> = json::record<ReplyRow>(
    "ReplyRow",
    json::field("rowId", &ReplyRow::row_id),
    json::field("fromNumber", &ReplyRow::from_number),
    json::field("message", &ReplyRow::message),
    json::field("receivedAt", &ReplyRow::received_at),
    json::field("firstValue", &ReplyRow::first_value));

}  // namespace plumet
