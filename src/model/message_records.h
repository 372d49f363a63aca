// What a campaign sends and how: the message, the splitting into batches, the send filters and the named
// merge functions. Every field has a default, in the object and in the array form alike.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "model/json/record.h"
#include "model/view_records.h"

namespace plumet {

// The campaign message. `encoding` and `strategy` are checked when the message is stored.
struct Message {
    std::optional<std::string> sender;
    std::string text;
    std::string encoding = "auto";        // "auto", "gsm" or "unicode"
    std::string strategy = "commercial";  // "commercial" or "notification"
    bool allow_reply = false;
    bool vocalization = true;  // landlines of mainland France receive a voice call
    bool operator==(const Message&) const = default;
};

// How a sending is split. Any 64-bit value reads; batches_for_use refuses the ones no sending can use.
struct Batches {
    bool enabled = false;
    std::int64_t size = 1000;
    std::int64_t interval_minutes = 60;
    bool operator==(const Batches&) const = default;
};

// The send filters: which recipients a sending keeps.
struct Filters {
    bool allow_duplicates = false;
    std::vector<std::int64_t> colors;
    bool color_none = false;
    std::vector<Rule> rules;
    bool any = false;
    std::optional<std::int64_t> limit;
    bool operator==(const Filters&) const = default;
};

// A named merge field whose value is chosen by conditions on the row.
struct MergeFunction {
    std::string name;
    std::vector<Rule> rules;
    bool any = false;
    std::string if_true;
    std::string if_false;
    // For a function converted from an old-format campaign: the condition text that did not become rules.
    std::optional<std::string> legacy_condition;
    bool operator==(const MergeFunction&) const = default;
};

template <>
inline constexpr auto json::json_form<Message> = json::record_with_defaults<Message>(
    "Message",
    json::field("sender", &Message::sender),
    json::field("text", &Message::text),
    json::field("encoding", &Message::encoding),
    json::field("strategy", &Message::strategy),
    json::field("allowReply", &Message::allow_reply),
    json::field("vocalization", &Message::vocalization));

template <>
inline constexpr auto json::json_form<Batches> = json::record_with_defaults<Batches>(
    "Batches",
    json::field("enabled", &Batches::enabled),
    json::field("size", &Batches::size),
    json::field("intervalMinutes", &Batches::interval_minutes));

template <>
inline constexpr auto json::json_form<Filters> = json::record_with_defaults<Filters>(
    "Filters",
    json::field("allowDuplicates", &Filters::allow_duplicates),
    json::field("colors", &Filters::colors),
    json::field("colorNone", &Filters::color_none),
    json::field("rules", &Filters::rules),
    json::field("any", &Filters::any),
    json::field("limit", &Filters::limit));

template <>
inline constexpr auto json::json_form<MergeFunction> = json::record_with_defaults<MergeFunction>(
    "MergeFunction",
    json::field("name", &MergeFunction::name),
    json::field("rules", &MergeFunction::rules),
    json::field("any", &MergeFunction::any),
    json::field("ifTrue", &MergeFunction::if_true),
    json::field("ifFalse", &MergeFunction::if_false),
    json::field("legacyCondition", &MergeFunction::legacy_condition).omitted_when_none());

// The batch settings as a sending may use them. Split batches need a size of at least 1 and an interval
// that is not negative: a size of 0 would plan no batch at all and a negative interval would send later
// batches before earlier ones. Settings that are switched off are taken as they are, their values unused.
std::expected<Batches, std::string> batches_for_use(const Batches& batches);

}  // namespace plumet
