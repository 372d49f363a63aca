// The argument records of the message, document-setting, message-check, preview and assistant operations:
// message_set, setting_set (and the value it reads for the setting "grid"), sms_analyze, phone_check,
// message_preview and api_ai. Reading checks only the JSON kinds: allowed keys and actions are the
// operations' business. Some carry a one-letter name in the reader's error texts ("struct A").
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "model/json/record.h"
#include "model/message_records.h"

namespace plumet {

struct MessageArg {
    Message message;
    bool operator==(const MessageArg&) const = default;
};

// A document setting: any JSON value, null included, stored as it came.
struct Setting {
    std::string key;
    json::Value value;
    bool operator==(const Setting&) const = default;
};

// Read only by setting_set, for the key "grid": kept beside Setting, whose value it is.
// The value of the document setting "grid": the sort of the grid (none: unsorted). A missing direction is
// ascending, as the campaign reads it when it opens.
struct GridSetting {
    std::optional<std::string> sort_by;
    bool sort_asc = true;
    bool operator==(const GridSetting&) const = default;
};

// A position in the current view.
struct PreviewArgs {
    std::size_t index = 0;
    bool operator==(const PreviewArgs&) const = default;
};

struct SmsAnalyzeArgs {
    std::string text;
    std::string encoding;  // "gsm" or "unicode" forces it; any other text lets the analysis choose
    bool operator==(const SmsAnalyzeArgs&) const = default;
};

struct PhoneCheckArgs {
    std::string phone;
    bool operator==(const PhoneCheckArgs&) const = default;
};

// Read by api_ai, a web-API call that writes or rewrites the message: kept with the message records.
// `action` is "tone", "translate" or "message"; the operation checks it and the description.
struct AiArgs {
    std::string action;
    std::string description;
    std::string text;
    std::string tone;
    std::string lng;
    bool emojis = false;
    bool operator==(const AiArgs&) const = default;
};

template <>
inline constexpr auto json::json_form<MessageArg> =
    json::record<MessageArg>("MessageArg", json::field("message", &MessageArg::message));

template <>
inline constexpr auto json::json_form<Setting> = json::record<Setting>(
    "Setting",
    json::field("key", &Setting::key),
    json::field("value", &Setting::value));

template <>
inline constexpr auto json::json_form<GridSetting> = json::record<GridSetting>(
    "GridSetting",
    json::field("sortBy", &GridSetting::sort_by),
    json::field("sortAsc", &GridSetting::sort_asc).defaulted());

template <>
inline constexpr auto json::json_form<PreviewArgs> =
    json::record<PreviewArgs>("A", json::field("index", &PreviewArgs::index).usize());

template <>
inline constexpr auto json::json_form<SmsAnalyzeArgs> = json::record<SmsAnalyzeArgs>(
    "A",
    json::field("text", &SmsAnalyzeArgs::text),
    json::field("encoding", &SmsAnalyzeArgs::encoding));

template <>
inline constexpr auto json::json_form<PhoneCheckArgs> =
    json::record<PhoneCheckArgs>("A", json::field("phone", &PhoneCheckArgs::phone));

template <>
inline constexpr auto json::json_form<AiArgs> = json::record<AiArgs>(
    "A",
    json::field("action", &AiArgs::action),
    json::field("description", &AiArgs::description).defaulted(),
    json::field("text", &AiArgs::text).defaulted(),
    json::field("tone", &AiArgs::tone).defaulted(),
    json::field("lng", &AiArgs::lng).defaulted(),
    json::field("emojis", &AiArgs::emojis).defaulted());

}  // namespace plumet
