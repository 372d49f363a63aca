// The argument records of the sending, preview, message analysis, row-editing, export, list-source,
// language, results, history and assistant operations. Many carry a one-letter name in the reader's error
// texts ("struct A", "struct S"), shared by several records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/export_records.h"
#include "model/json/record.h"
#include "model/message_records.h"
#include "model/view_records.h"

namespace plumet {

// A test sending goes to the document's test numbers only, a real one to the selected recipients. Only
// these two exact names read: any other text is refused rather than taken for a real, paid sending.
enum class SendMode { Test, Real };

struct SendArg {
    SendMode mode = SendMode::Test;
    std::optional<std::string> scheduled_at;  // RFC 3339; none or blank: at once
    std::optional<std::string> account;       // real sending: the account whose block lists are synchronised first
    bool operator==(const SendArg&) const = default;
};

struct NewDoc {
    std::optional<std::string> sender;
    bool operator==(const NewDoc&) const = default;
};

// A position in the current view.
struct PreviewArgs {
    std::size_t index = 0;
    bool operator==(const PreviewArgs&) const = default;
};

struct SetValueArgs {
    Target target;
    std::int64_t column = 0;
    std::string value;
    bool operator==(const SetValueArgs&) const = default;
};

struct SetSentArgs {
    Target target;
    bool sent = false;
    bool operator==(const SetSentArgs&) const = default;
};

// `apply` false only counts what would be replaced.
struct ReplaceArgs {
    Target target;
    Replace spec;
    bool apply = false;
    bool operator==(const ReplaceArgs&) const = default;
};

struct ColumnValuesArgs {
    std::int64_t column = 0;
    bool operator==(const ColumnValuesArgs&) const = default;
};

struct ExportRowsArgs {
    Target target;
    ExportSpec spec;
    bool operator==(const ExportRowsArgs&) const = default;
};

// `expected`: the numbers of added and of missing rows of the report the user saw.
struct SourceSyncArgs {
    bool apply = false;
    std::optional<bool> remove_missing;  // none: the choice stored with the list's link
    bool trust = false;                  // accept a link recorded on another workstation, or on none
    std::optional<std::pair<std::size_t, std::size_t>> expected;
    bool operator==(const SourceSyncArgs&) const = default;
};

struct LocaleArgs {
    std::string locale;
    bool operator==(const LocaleArgs&) const = default;
};

struct GroupArgs {
    std::int64_t group = 0;
    bool operator==(const GroupArgs&) const = default;
};

// Web-API identifiers, kept as JSON values until each is turned into its text.
struct SendingIdsArgs {
    std::vector<json::Value> sending_ids;
    bool operator==(const SendingIdsArgs&) const = default;
};

// `offset` and `limit` are taken as given; page_offset and page_limit (model/page_bounds.h) bound them
// before they reach SQL.
struct ResultsDetailsArgs {
    std::int64_t group = 0;
    std::optional<std::string> state;
    std::int64_t offset = 0;
    std::int64_t limit = 0;
    bool operator==(const ResultsDetailsArgs&) const = default;
};

struct RowIdsArgs {
    std::vector<std::int64_t> ids;
    bool operator==(const RowIdsArgs&) const = default;
};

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

struct SmsAnalyzeArgs {
    std::string text;
    std::string encoding;  // "gsm" or "unicode" forces it; any other text lets the analysis choose
    bool operator==(const SmsAnalyzeArgs&) const = default;
};

struct PhoneCheckArgs {
    std::string phone;
    bool operator==(const PhoneCheckArgs&) const = default;
};

struct ChecklistArgs {
    std::optional<std::string> scheduled_at;
    bool operator==(const ChecklistArgs&) const = default;
};

struct RecentsSummaryArgs {
    std::vector<std::string> paths;
    bool operator==(const RecentsSummaryArgs&) const = default;
};

struct ScheduledAtArgs {
    std::optional<std::string> scheduled_at;
    bool operator==(const ScheduledAtArgs&) const = default;
};

struct BatchesPlanArgs {
    Batches batches;
    std::size_t total = 0;
    std::optional<std::string> scheduled_at;
    bool operator==(const BatchesPlanArgs&) const = default;
};

struct HistoryArgs {
    std::int64_t days = 0;
    bool operator==(const HistoryArgs&) const = default;
};

struct HistoryExportArgs {
    std::int64_t days = 0;
    ExportSpec spec;
    bool operator==(const HistoryExportArgs&) const = default;
};

template <>
inline constexpr auto json::json_form<SendMode> =
    json::choice<SendMode>({{SendMode::Test, "test"}, {SendMode::Real, "real"}});

template <>
inline constexpr auto json::json_form<SendArg> = json::record<SendArg>(
    "SendArg",
    json::field("mode", &SendArg::mode),
    json::field("scheduledAt", &SendArg::scheduled_at),
    json::field("account", &SendArg::account).defaulted());

template <>
inline constexpr auto json::json_form<NewDoc> =
    json::record_with_defaults<NewDoc>("NewDoc", json::field("sender", &NewDoc::sender));

template <>
inline constexpr auto json::json_form<PreviewArgs> =
    json::record<PreviewArgs>("A", json::field("index", &PreviewArgs::index).usize());

template <>
inline constexpr auto json::json_form<SetValueArgs> = json::record<SetValueArgs>(
    "S",
    json::field("target", &SetValueArgs::target),
    json::field("column", &SetValueArgs::column),
    json::field("value", &SetValueArgs::value));

template <>
inline constexpr auto json::json_form<SetSentArgs> = json::record<SetSentArgs>(
    "S",
    json::field("target", &SetSentArgs::target),
    json::field("sent", &SetSentArgs::sent));

template <>
inline constexpr auto json::json_form<ReplaceArgs> = json::record<ReplaceArgs>(
    "R",
    json::field("target", &ReplaceArgs::target),
    json::field("spec", &ReplaceArgs::spec),
    json::field("apply", &ReplaceArgs::apply));

template <>
inline constexpr auto json::json_form<ColumnValuesArgs> =
    json::record<ColumnValuesArgs>("V", json::field("column", &ColumnValuesArgs::column));

template <>
inline constexpr auto json::json_form<ExportRowsArgs> = json::record<ExportRowsArgs>(
    "E",
    json::field("target", &ExportRowsArgs::target),
    json::field("spec", &ExportRowsArgs::spec));

template <>
inline constexpr auto json::json_form<SourceSyncArgs> = json::record<SourceSyncArgs>(
    "A",
    json::field("apply", &SourceSyncArgs::apply),
    json::field("removeMissing", &SourceSyncArgs::remove_missing),
    json::field("trust", &SourceSyncArgs::trust).defaulted(),
    json::field("expected", &SourceSyncArgs::expected).defaulted().usize());

template <>
inline constexpr auto json::json_form<LocaleArgs> =
    json::record<LocaleArgs>("A", json::field("locale", &LocaleArgs::locale));

template <>
inline constexpr auto json::json_form<GroupArgs> = json::record<GroupArgs>("A", json::field("group", &GroupArgs::group));

template <>
inline constexpr auto json::json_form<SendingIdsArgs> =
    json::record<SendingIdsArgs>("A", json::field("sendingIds", &SendingIdsArgs::sending_ids));

template <>
inline constexpr auto json::json_form<ResultsDetailsArgs> = json::record<ResultsDetailsArgs>(
    "A",
    json::field("group", &ResultsDetailsArgs::group),
    json::field("state", &ResultsDetailsArgs::state).defaulted(),
    json::field("offset", &ResultsDetailsArgs::offset),
    json::field("limit", &ResultsDetailsArgs::limit));

template <>
inline constexpr auto json::json_form<RowIdsArgs> = json::record<RowIdsArgs>("A", json::field("ids", &RowIdsArgs::ids));

template <>
inline constexpr auto json::json_form<AiArgs> = json::record<AiArgs>(
    "A",
    json::field("action", &AiArgs::action),
    json::field("description", &AiArgs::description).defaulted(),
    json::field("text", &AiArgs::text).defaulted(),
    json::field("tone", &AiArgs::tone).defaulted(),
    json::field("lng", &AiArgs::lng).defaulted(),
    json::field("emojis", &AiArgs::emojis).defaulted());

template <>
inline constexpr auto json::json_form<SmsAnalyzeArgs> = json::record<SmsAnalyzeArgs>(
    "A",
    json::field("text", &SmsAnalyzeArgs::text),
    json::field("encoding", &SmsAnalyzeArgs::encoding));

template <>
inline constexpr auto json::json_form<PhoneCheckArgs> =
    json::record<PhoneCheckArgs>("A", json::field("phone", &PhoneCheckArgs::phone));

template <>
inline constexpr auto json::json_form<ChecklistArgs> =
    json::record_with_defaults<ChecklistArgs>("A", json::field("scheduledAt", &ChecklistArgs::scheduled_at));

template <>
inline constexpr auto json::json_form<RecentsSummaryArgs> =
    json::record<RecentsSummaryArgs>("A", json::field("paths", &RecentsSummaryArgs::paths));

template <>
inline constexpr auto json::json_form<ScheduledAtArgs> =
    json::record_with_defaults<ScheduledAtArgs>("A", json::field("scheduledAt", &ScheduledAtArgs::scheduled_at));

template <>
inline constexpr auto json::json_form<BatchesPlanArgs> = json::record<BatchesPlanArgs>(
    "A",
    json::field("batches", &BatchesPlanArgs::batches),
    json::field("total", &BatchesPlanArgs::total).usize(),
    json::field("scheduledAt", &BatchesPlanArgs::scheduled_at));

template <>
inline constexpr auto json::json_form<HistoryArgs> = json::record<HistoryArgs>("A", json::field("days", &HistoryArgs::days));

template <>
inline constexpr auto json::json_form<HistoryExportArgs> = json::record<HistoryExportArgs>(
    "A",
    json::field("days", &HistoryExportArgs::days),
    json::field("spec", &HistoryExportArgs::spec));

}  // namespace plumet
