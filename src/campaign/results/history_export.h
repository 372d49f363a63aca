// The account's sending history written to a spreadsheet (api_history_export): the sendings of the last days
// from GET /history, then their statuses and replies, period by period for the whole account (statuses paged
// by the answer header "X-Next-After"), then sending by sending for what the periods did not give, or for every
// sending when the period reading failed; one sheet row per message sent, the sendings by sending date.
//
// What these functions guarantee:
// - they read and write nothing of the open campaign and take no lock; the web calls are made one after the
//   other on the calling thread;
// - the session-retry signal of the web-API client ends the reading at once and comes back unchanged, so that
//   the doc_call gateway can renew the session and run the export again;
// - only GET /history and the writing of the file can make the export fail: a failed period reading is logged
//   and the reading goes on sending by sending; a sending whose statuses cannot be read gets one row saying so
//   and an entry in `failed`; a failed replies read leaves that sending's replies out;
// - a malformed answer is not an error: an answer that is not an array adds nothing;
// - the sheet's order is fixed: sendings by date, those of equal dates in the history's order, and the sendings
//   that only the statuses name after them, by identifier.
#pragma once

#include <cstdint>
#include <ctime>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/export_records.h"
#include "model/grid_answers.h"
#include "model/json/record.h"
#include "model/op_result.h"
#include "webapi/api_access.h"

namespace date {
class time_zone;
}

namespace plumet {

inline constexpr std::int64_t kHistoryMinDays = 1;
inline constexpr std::int64_t kHistoryMaxDays = 700;
// The statuses and replies of the whole account are read 30 days at a time, at most 1,000 status pages a period.
inline constexpr std::int64_t kHistoryPeriodSeconds = 2'592'000;
inline constexpr int kHistoryMaxStatusPages = 1000;
inline constexpr std::string_view kHistoryCursorHeader = "X-Next-After";

// The time span of a history of `days` (brought within 1 to 700) that ends at `now`.
struct HistorySpan {
    std::time_t start = 0;
    std::time_t end = 0;
    bool operator==(const HistorySpan&) const = default;
};
HistorySpan history_span(std::int64_t days, std::time_t now);
// The span's bounds as UTC RFC 3339 texts with whole seconds ("2026-12-14T21:40:00Z").
std::pair<std::string, std::string> history_period(std::int64_t days, std::time_t now);
// Consecutive periods of 30 days from the start, the last one ending at the end.
std::vector<HistorySpan> history_periods(const HistorySpan& span);

// The text of a web-API value: a number's decimal text, a string without the white space at both ends, the
// empty text for anything else. The second form reads a key of an object (missing, or not an object: empty).
std::string history_value_text(const json::Value& value);
std::string history_value_text(const json::Value& record, const char* key);

// The zone in which the history shows its dates: the account's (set_account_timezone), else the computer's;
// null when neither can be had, the dates then shown in UTC.
const date::time_zone* history_zone();
// An RFC 3339 date-time with an offset, shown in the zone with the translated pattern "%d/%m/%Y %H:%M"; any
// other text unchanged.
std::string format_history_date(std::string_view text, const date::time_zone* zone);
// The text of the value, shown in history_zone().
std::string format_history_date(const json::Value& value);

// One sending of the sheet, from a GET /history record (or from the first status of a sending that the history
// does not list: its campaign, origin and sample message then empty).
struct HistorySending {
    std::string id;                      // "SendingId"
    std::optional<std::string> sent_on;  // "SentOn"; none when the key is missing or null
    std::string scheduled_date;          // "ScheduledDate"
    std::string campaign;
    std::string source;
    std::string sender;
    std::string sample_message;
    bool operator==(const HistorySending&) const = default;
};
HistorySending history_sending_of(const json::Value& record);

// The seconds since 1970 of "SentOn" (when present and not null, else of "ScheduledDate") read as RFC 3339;
// the smallest 64-bit integer when it does not read.
std::int64_t sending_date_key(const HistorySending& sending);

// What the sheet uses of a GET /status element.
struct HistoryStatus {
    std::string token;
    std::string recipient;
    std::string message;
    std::string status_fr;   // "StatusDescFr"
    std::string status_en;   // "StatusDesc"
    std::string updated_on;  // "StatusUpdatedOn"
    bool operator==(const HistoryStatus&) const = default;
};
HistoryStatus history_status_of(const json::Value& record);

// What the sheet uses of a GET /replies element.
struct HistoryReply {
    std::string token;
    std::string from;
    std::string message;
    std::string received_on;
    bool operator==(const HistoryReply&) const = default;
};
HistoryReply history_reply_of(const json::Value& record);

// One sending's statuses, in the order received, and the sending as its first status record describes it.
struct HistoryStatusList {
    HistorySending first;
    std::vector<HistoryStatus> records;
};
using StatusesBySending = std::map<std::string, HistoryStatusList>;
using RepliesBySending = std::map<std::string, std::vector<HistoryReply>>;

// Every element of the answer (when it is an array) appended to the list of its own "SendingId".
void group_records_by_sending(StatusesBySending& statuses, const json::Value& answer);
void group_records_by_sending(RepliesBySending& replies, const json::Value& answer);

std::set<std::string> collect_sending_ids(const std::vector<HistorySending>& sendings);

// What the web API gave: the history's sendings in its order, the statuses and replies by sending, and the
// sendings whose statuses could not be read.
struct HistoryReading {
    std::vector<HistorySending> sendings;
    StatusesBySending statuses;
    RepliesBySending replies;
    std::set<std::string> failed;
};

// GET path?sendingid=id: the answer; none after any failure but the session-retry signal (logged
// "Historique : <path> de <id> illisible : <sentence>"); the signal as the error.
std::expected<std::optional<json::Value>, OpError> fetch_history_detail(const ApiAccess& access, std::string_view id,
                                                                        std::string_view path);

// The reading of the last `days` before `now`. Fails with GET /history's failure or the session-retry signal.
std::expected<HistoryReading, OpError> read_account_history(const ApiAccess& access, std::int64_t days,
                                                            std::time_t now);

// The translated texts and the zone the rows are made with, taken once for a whole sheet.
struct HistorySheetTexts {
    const date::time_zone* zone = nullptr;
    std::string date_pattern;
    std::string short_code;
    std::string web_app;
    std::string software;
    std::string unreadable;
    std::string no_details;
    bool english = false;
};
// In the interface language and history_zone().
HistorySheetTexts history_sheet_texts();

using SheetRow = std::vector<std::string>;
// The replies of one sending by "t:" + token, else "n:" + the msisdn of "From", each "<date> : <message>".
using RepliesByKey = std::map<std::string, std::vector<std::string>>;

// One row of a message: the sending's four leading cells, its number, the message, its status, when that
// status changed and its replies, which are taken out of `replies` (matched by token, else by number).
SheetRow history_status_row(const HistorySheetTexts& texts, const HistoryStatus& status,
                            const std::vector<std::string>& lead, RepliesByKey& replies);
// The rows of one sending: one a status, one saying "aucun détail" without any, or one saying "détail illisible"
// when `statuses` is null (their reading failed).
std::vector<SheetRow> parse_history_sending(const HistorySheetTexts& texts, const HistorySending& sending,
                                            const std::vector<HistoryStatus>* statuses,
                                            const std::vector<HistoryReply>& replies);

// The nine headers, translated.
std::vector<std::string> history_headers();

struct HistorySheet {
    std::vector<SheetRow> rows;
    std::uint64_t sendings = 0;
    std::vector<std::string> failed;  // "<campaign> (<date sent>)" of each sending whose statuses are missing
};
// The sendings that only the statuses name added, all ordered, and their rows.
HistorySheet history_sheet(HistoryReading reading, const HistorySheetTexts& texts);

// The export: the reading of the last `days` before now, its sheet in the interface language, and the file
// written as `spec` says (formats/table_writer.h, whose sentence is the failure). `path` and `rows` are the
// writer's.
std::expected<HistoryExportResult, OpError> export_account_history(const ApiAccess& access, std::int64_t days,
                                                                   const ExportSpec& spec);

}  // namespace plumet
