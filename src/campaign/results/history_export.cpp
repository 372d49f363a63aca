/*
 * Reads the account's sendings, statuses and replies from the web API and lays them out as a table
 * file with one row per recipient status. read_account_history fills a HistoryReading: first the
 * list of sendings, then statuses and replies for the whole account period by period, then single
 * requests for sendings still without statuses. history_sheet consumes that reading, adds sendings
 * known only from their statuses, sorts by date and has parse_history_sending make the rows.
 * Headers and rows share a fixed order of nine columns. A session-retry error stops the reading at
 * once, while other failures of the detail requests only reduce what the rows show.
 */
#include "campaign/results/history_export.h"

#include <date/date.h>
#include <date/tz.h>

#include <algorithm>
#include <exception>
#include <limits>
#include <numeric>

#include "auth/session_store.h"
#include "campaign/message/phone_numbers.h"
#include "campaign/results/recipient_export.h"
#include "common/text.h"
#include "common/utc_time.h"
#include "formats/table_writer.h"
#include "i18n/i18n.h"
#include "system/log.h"
#include "webapi/webapi.h"

namespace plumet {
namespace {

// A time that utc_stamp cannot write becomes an empty text.
std::string stamp(std::time_t seconds) { return utc_stamp(seconds).value_or(std::string()); }

QueryPairs period_query(const HistorySpan& period) {
    return {{"start", stamp(period.start)}, {"end", stamp(period.end)}};
}

// The "Token" of a record, then its number: the key its replies are filed under. A reply with neither a token
// nor a readable number goes under "n:" alone, where a message to no readable number takes it.
std::string reply_key(std::string_view token, std::string_view msisdn) {
    // The prefixes keep the two kinds of key apart: a token "336" and a number "336" give "t:336"
    // and "n:336".
    if (!token.empty()) return "t:" + std::string(token);
    return "n:" + std::string(msisdn);
}

template <class Record, class Read>
std::vector<Record> records_of(const json::Value& answer, Read read) {
    std::vector<Record> out;
    // An answer that is no array gives an empty list, not an error.
    if (!answer.is_array()) return out;
    out.reserve(answer.size());
    for (const json::Value& element : answer) out.push_back(read(element));
    return out;
}

// Statuses and replies of the whole account, period after period, into the reading's maps.
std::expected<void, OpError> read_periods(const ApiAccess& access, const HistorySpan& span, HistoryReading& reading) {
    for (const HistorySpan& period : history_periods(span)) {
        QueryPairs query = period_query(period);
        // A period ends at the first page without a cursor header, and at kHistoryMaxStatusPages
        // pages at the latest.
        for (int call = 0; call < kHistoryMaxStatusPages; ++call) {
            auto page = api_get_paged(access, "/status", query, kHistoryCursorHeader);
            if (!page) return std::unexpected(std::move(page.error()));
            group_records_by_sending(reading.statuses, page->value);
            if (!page->header) break;
            // The first cursor adds an "after" pair behind "start" and "end"; later ones overwrite
            // it. This relies on "after" staying the last pair of the query: a pair added behind
            // it would be overwritten instead.
            if (call == 0) {
                query.emplace_back("after", std::move(*page->header));
            } else {
                query.back().second = std::move(*page->header);
            }
        }
        // The query is built anew because `query` may hold a status cursor by now.
        auto replies = api_request(access, "/replies", period_query(period));
        if (!replies) return std::unexpected(std::move(replies.error()));
        group_records_by_sending(reading.replies, *replies);
    }
    return {};
}

// The date-time in the zone (UTC when none) with the pattern; a text that is no RFC 3339 date-time with an
// offset unchanged.
// The offset of the zone at an instant, from the zone's period that held the instant before on this thread: the
// dates of one export fall in few of them, and finding the period is most of the work of a local time.
std::chrono::seconds zone_offset(const date::time_zone& zone, date::sys_seconds utc) {
    thread_local const date::time_zone* last_zone = nullptr;
    thread_local date::sys_info last;
    // The null zone at the start never matches, so the first call on a thread always looks the
    // period up. The end is exclusive: an instant equal to last.end belongs to the next period,
    // which may have another offset.
    if (last_zone != &zone || utc < last.begin || utc >= last.end) {
        last = zone.get_info(utc);
        // Recorded after the lookup, so that a lookup that throws leaves the old zone and its
        // period together.
        last_zone = &zone;
    }
    return last.offset;
}

// Needs a value below 100: 7 gives "07" and 42 gives "42".
void put_two_digits(std::string& out, unsigned v) {
    out.push_back(static_cast<char>('0' + v / 10));
    out.push_back(static_cast<char>('0' + v % 10));
}

// The local time with a pattern of %d, %m, %Y, %H, %M, %% and other signs, as the calendar library prints it
// (two digits, the year in four); nothing for another pattern or a year of more or fewer than four digits.
std::optional<std::string> format_plain_pattern(std::string_view pattern, date::local_seconds local) {
    // Rounding down, not toward zero, keeps the time of day within 0 to 86,399 seconds for dates
    // before 1970 too.
    const date::local_days day = date::floor<date::days>(local);
    const date::year_month_day ymd{day};
    const int year = static_cast<int>(ymd.year());
    // The year is written below as two pairs of digits, 2024 as 20 and 24, which is right only for
    // four digits.
    if (year < 1000 || year > 9999) return std::nullopt;
    const date::hh_mm_ss<std::chrono::seconds> time{local - day};
    std::string out;
    out.reserve(pattern.size() + 4);
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            out.push_back(pattern[i]);
            continue;
        }
        // Steps onto the letter after the sign; a pattern that ends in a lone '%' is left to the
        // calendar library.
        if (++i == pattern.size()) return std::nullopt;
        switch (pattern[i]) {
        case 'd': put_two_digits(out, static_cast<unsigned>(ymd.day())); break;
        case 'm': put_two_digits(out, static_cast<unsigned>(ymd.month())); break;
        case 'Y':
            put_two_digits(out, static_cast<unsigned>(year / 100));
            put_two_digits(out, static_cast<unsigned>(year % 100));
            break;
        case 'H': put_two_digits(out, static_cast<unsigned>(time.hours().count())); break;
        case 'M': put_two_digits(out, static_cast<unsigned>(time.minutes().count())); break;
        case '%': out.push_back('%'); break;
        // Whatever has been written so far is dropped, and the caller formats the whole pattern
        // with the library.
        default: return std::nullopt;
        }
    }
    return out;
}

std::string format_date(std::string_view text, const date::time_zone* zone, const std::string& pattern) {
    const std::optional<Rfc3339Time> time = parse_rfc3339(text);
    if (!time) return std::string(text);
    // Fractions of a second are dropped here.
    const date::sys_seconds utc{std::chrono::seconds{time->utc_seconds()}};
    // Both the zone lookup and the library's formatting can throw; the cell then shows the text as
    // it was received.
    try {
        // The offset is added to the UTC seconds: 10:00 UTC with an offset of 3,600 seconds
        // becomes 11:00 local time.
        const date::local_seconds local{utc.time_since_epoch() + (zone ? zone_offset(*zone, utc) : std::chrono::seconds{0})};
        if (auto plain = format_plain_pattern(pattern, local)) return std::move(*plain);
        if (!zone) return date::format(pattern.c_str(), utc);
        return date::format(pattern.c_str(), zone->to_local(utc));
    } catch (const std::exception&) {
        return std::string(text);
    }
}

// The view returned borrows from `texts` or `source` unless it is a literal, so both must outlive
// its use. An unknown origin is shown as received.
std::string_view origin_text(const HistorySheetTexts& texts, const std::string& source) {
    if (ascii_equal_ignoring_case(source, "APP")) return texts.web_app;
    if (ascii_equal_ignoring_case(source, "API")) return "API";
    if (ascii_equal_ignoring_case(source, "SOFTWARE")) return texts.software;
    return source;
}

std::string sending_date_text(const HistorySheetTexts& texts, const HistorySending& sending) {
    // A sent date that is present wins even when it cannot be read; the scheduled date serves only
    // when there is none. sending_date_key chooses in the same way, so the order of the rows
    // follows the date shown.
    return format_date(sending.sent_on ? *sending.sent_on : sending.scheduled_date, texts.zone, texts.date_pattern);
}

}  // namespace

HistorySpan history_span(std::int64_t days, std::time_t now) {
    // Clamping comes before the multiplication, so a huge number of days cannot overflow. 30 days,
    // if within the limits, give 2,592,000 seconds.
    const std::int64_t span = std::clamp(days, kHistoryMinDays, kHistoryMaxDays) * 86'400;
    return {now - static_cast<std::time_t>(span), now};
}

std::pair<std::string, std::string> history_period(std::int64_t days, std::time_t now) {
    const HistorySpan span = history_span(days, now);
    return {stamp(span.start), stamp(span.end)};
}

std::vector<HistorySpan> history_periods(const HistorySpan& span) {
    std::vector<HistorySpan> out;
    // Neighbouring periods share a bound, and the last one is cut at the end of the span: two and
    // a half period lengths give two full periods and a half one. An empty or reversed span gives
    // none.
    for (std::time_t from = span.start; from < span.end; from += kHistoryPeriodSeconds)
        out.push_back({from, std::min<std::time_t>(from + kHistoryPeriodSeconds, span.end)});
    return out;
}

std::string history_value_text(const json::Value& value) {
    if (value.is_string()) return std::string(trim_white_space(value.get_ref<const std::string&>()));
    // Unsigned values are tested first because is_number_integer is true for them as well, and the
    // largest do not fit a signed 64-bit number.
    if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
    if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
    // dump writes 1.5 as "1.5", where std::to_string would give "1.500000".
    if (value.is_number_float()) return value.dump();
    // Null, booleans, arrays and objects all become an empty text, which callers cannot tell from
    // a missing member.
    return {};
}

std::string history_value_text(const json::Value& record, const char* key) {
    if (!record.is_object()) return {};
    auto it = record.find(key);
    return it == record.end() ? std::string() : history_value_text(*it);
}

const date::time_zone* history_zone() {
    // The account's zone comes first, then the machine's. If the latter cannot be determined the
    // result is null, which format_date takes as UTC.
    if (const date::time_zone* zone = account_timezone()) return zone;
    try {
        return date::current_zone();
    } catch (const std::exception&) {
        return nullptr;
    }
}

std::string format_history_date(std::string_view text, const date::time_zone* zone) {
    return format_date(text, zone, std::string(translate("%d/%m/%Y %H:%M")));
}

std::string format_history_date(const json::Value& value) {
    return format_history_date(history_value_text(value), history_zone());
}

HistorySending history_sending_of(const json::Value& record) {
    HistorySending sending;
    sending.id = history_value_text(record, "SendingId");
    if (record.is_object()) {
        // A missing or null date leaves the optional empty instead of holding an empty text;
        // otherwise the fallback to the scheduled date would never apply.
        if (auto it = record.find("SentOn"); it != record.end() && !it->is_null()) sending.sent_on = history_value_text(*it);
    }
    sending.scheduled_date = history_value_text(record, "ScheduledDate");
    sending.campaign = history_value_text(record, "Campaign");
    sending.source = history_value_text(record, "Source");
    sending.sender = history_value_text(record, "Sender");
    sending.sample_message = history_value_text(record, "SampleMessage");
    return sending;
}

std::int64_t sending_date_key(const HistorySending& sending) {
    const auto time = parse_rfc3339(sending.sent_on ? *sending.sent_on : sending.scheduled_date);
    // An unreadable date gets the smallest key, so such sendings come first in the ascending
    // order.
    return time ? time->utc_seconds() : std::numeric_limits<std::int64_t>::min();
}

HistoryStatus history_status_of(const json::Value& record) {
    // The values are matched to the fields by position, so this list must follow the declaration
    // order of HistoryStatus.
    return HistoryStatus{history_value_text(record, "Token"),        history_value_text(record, "Recipient"),
                         history_value_text(record, "Message"),      history_value_text(record, "StatusDescFr"),
                         history_value_text(record, "StatusDesc"),   history_value_text(record, "StatusUpdatedOn")};
}

HistoryReply history_reply_of(const json::Value& record) {
    return HistoryReply{history_value_text(record, "Token"), history_value_text(record, "From"),
                        history_value_text(record, "Message"), history_value_text(record, "ReceivedOn")};
}

void group_records_by_sending(StatusesBySending& statuses, const json::Value& answer) {
    if (!answer.is_array()) return;
    for (const json::Value& element : answer) {
        // Called once per page, so an entry may exist already, and only its first record describes
        // the sending. Records without an identifier gather under the empty key.
        auto [it, created] = statuses.try_emplace(history_value_text(element, "SendingId"));
        if (created) {
            // What a sending missing from the history shows: its dates and sender, from this first record.
            const HistorySending described = history_sending_of(element);
            it->second.first.sent_on = described.sent_on;
            it->second.first.scheduled_date = described.scheduled_date;
            it->second.first.sender = described.sender;
        }
        it->second.records.push_back(history_status_of(element));
    }
}

void group_records_by_sending(RepliesBySending& replies, const json::Value& answer) {
    if (!answer.is_array()) return;
    for (const json::Value& element : answer)
        replies[history_value_text(element, "SendingId")].push_back(history_reply_of(element));
}

std::set<std::string> collect_sending_ids(const std::vector<HistorySending>& sendings) {
    std::set<std::string> ids;
    for (const HistorySending& sending : sendings) ids.insert(sending.id);
    return ids;
}

std::expected<std::optional<json::Value>, OpError> fetch_history_detail(const ApiAccess& access, std::string_view id,
                                                                        std::string_view path) {
    // There are three outcomes: an answer, an empty optional for a failure that concerns this
    // sending alone, and an error that ends the whole reading.
    ApiResult answer = api_request(access, path, {{"sendingid", std::string(id)}});
    if (answer) return std::optional<json::Value>(std::move(*answer));
    if (answer.error().is_auth_retry()) return std::unexpected(AUTH_RETRY);
    log_line("Historique : " + std::string(path) + " de " + std::string(id) + " illisible : " + answer.error().message());
    return std::optional<json::Value>();
}

std::expected<HistoryReading, OpError> read_account_history(const ApiAccess& access, std::int64_t days,
                                                            std::time_t now) {
    // Computed once, so that the list of sendings and the periods below cover the same span.
    const HistorySpan span = history_span(days, now);
    ApiResult history = api_request(access, "/history", period_query(span));
    if (!history) return std::unexpected(std::move(history.error()));

    HistoryReading reading;
    if (history->is_object()) {
        if (auto data = history->find("data"); data != history->end()) {
            // "data" may be a list or a single object, which counts as one sending; anything else
            // leaves the list empty.
            if (data->is_array()) {
                reading.sendings = records_of<HistorySending>(*data, history_sending_of);
            } else if (data->is_object()) {
                reading.sendings.push_back(history_sending_of(*data));
            }
        }
    }

    if (auto periods = read_periods(access, span, reading); !periods) {
        if (periods.error().is_auth_retry()) return std::unexpected(AUTH_RETRY);
        log_line("Historique : détail par période indisponible (" + periods.error().message() +
                 "), lecture envoi par envoi");
        // Entries read before the failure must go: the loop below skips a sending that has
        // statuses, so one read only in part would stay incomplete.
        reading.statuses.clear();
        reading.replies.clear();
    }

    for (const HistorySending& sending : reading.sendings) {
        // After a successful reading by period, only sendings without a single status get here;
        // after a failed one, those with an identifier do. An empty identifier cannot be asked
        // for.
        if (sending.id.empty() || reading.statuses.contains(sending.id)) continue;
        auto statuses = fetch_history_detail(access, sending.id, "/status");
        if (!statuses) return std::unexpected(std::move(statuses.error()));
        if (*statuses) {
            // Only the records are set. The entry's description is used for sendings missing from
            // the history, and this one is listed there. An answer without records still creates
            // the entry, which later shows as "no details" and not as unreadable.
            reading.statuses[sending.id].records = records_of<HistoryStatus>(**statuses, history_status_of);
        } else {
            reading.failed.insert(sending.id);
        }
        auto replies = fetch_history_detail(access, sending.id, "/replies");
        if (!replies) return std::unexpected(std::move(replies.error()));
        // When this request fails, replies already found by period stay in place.
        if (*replies) reading.replies[sending.id] = records_of<HistoryReply>(**replies, history_reply_of);
    }
    return reading;
}

HistorySheetTexts history_sheet_texts() {
    return HistorySheetTexts{history_zone(),
                             std::string(translate("%d/%m/%Y %H:%M")),
                             translate_owned("numéro court"),
                             translate_owned("Appli web"),
                             translate_owned("Logiciel"),
                             translate_owned("détail illisible"),
                             translate_owned("aucun détail"),
                             english_active()};
}

SheetRow history_status_row(const HistorySheetTexts& texts, const HistoryStatus& status,
                            const std::vector<std::string>& lead, RepliesByKey& replies) {
    const std::string msisdn = phone_msisdn(status.recipient);
    std::vector<std::string> taken;
    auto take = [&](const std::string& key) {
        auto it = replies.find(key);
        if (it == replies.end()) return false;
        taken = std::move(it->second);
        // Replies are handed out once: if two statuses have the same number and no token, the
        // first row shows all its replies and the second an empty cell.
        replies.erase(it);
        return true;
    };
    // The token is tried first. The number serves when there is no token or nothing is filed under
    // it, as with replies that came without one.
    if (status.token.empty() || !take(reply_key(status.token, {}))) take(reply_key({}, msisdn));

    // The description in the interface language is preferred; the other one fills the cell when it
    // is empty.
    const std::string& first = texts.english ? status.status_en : status.status_fr;
    const std::string& second = texts.english ? status.status_fr : status.status_en;

    SheetRow row(lead);
    // Four leading cells and the five added below, in the order of history_headers.
    row.reserve(9);
    // A recipient that is not recognised as a phone number is shown as received.
    row.push_back(msisdn.empty() ? status.recipient : format_phone(msisdn));
    row.push_back(status.message);
    row.push_back(first.empty() ? second : first);
    row.push_back(format_date(status.updated_on, texts.zone, texts.date_pattern));
    row.push_back(join(taken, "\n"));
    return row;
}

std::vector<SheetRow> parse_history_sending(const HistorySheetTexts& texts, const HistorySending& sending,
                                            const std::vector<HistoryStatus>* statuses,
                                            const std::vector<HistoryReply>& replies) {
    // These four cells are repeated on every row of the sending, so that a row stays complete when
    // the table is sorted or filtered.
    const std::vector<std::string> lead = {sending_date_text(texts, sending), sending.campaign,
                                           std::string(origin_text(texts, sending.source)),
                                           sending.sender.empty() ? texts.short_code : sending.sender};
    std::vector<SheetRow> rows;
    // A null pointer means that the statuses could not be read, an empty list that there are none.
    // Both give a single row with the sample message, and differ in the text of the status column.
    if (!statuses || statuses->empty()) {
        SheetRow row(lead);
        row.insert(row.end(), {std::string(), sending.sample_message, statuses ? texts.no_details : texts.unreadable,
                               std::string(), std::string()});
        rows.push_back(std::move(row));
        return rows;
    }
    RepliesByKey by_key;
    for (const HistoryReply& reply : replies) {
        // The number is worked out only without a token, because reply_key ignores it otherwise.
        const std::string msisdn = reply.token.empty() ? phone_msisdn(reply.from) : std::string();
        // Replies under one key keep the order of the answer; history_status_row joins them with
        // line breaks in one cell.
        by_key[reply_key(reply.token, msisdn)].push_back(format_date(reply.received_on, texts.zone, texts.date_pattern) +
                                                         " : " + reply.message);
    }
    rows.reserve(statuses->size());
    for (const HistoryStatus& status : *statuses) rows.push_back(history_status_row(texts, status, lead, by_key));
    return rows;
}

std::vector<std::string> history_headers() {
    // The order must match the leading cells of parse_history_sending followed by those of
    // history_status_row.
    return {translate_owned("Date d'envoi"),
            translate_owned("Campagne"),
            translate_in_context("historique", "Origine"),
            translate_owned("Expéditeur"),
            translate_owned("Numéro"),
            translate_owned("Message envoyé"),
            translate_owned("Statut"),
            translate_owned("Statut mis à jour le"),
            translate_owned("Réponses")};
}

HistorySheet history_sheet(HistoryReading reading, const HistorySheetTexts& texts) {
    std::vector<HistorySending> sendings = std::move(reading.sendings);
    // Taken before the loop appends to `sendings`, so it holds only what the history itself
    // listed.
    const std::set<std::string> listed = collect_sending_ids(sendings);
    // The statuses' own sendings come in identifier order (the map's), after those of the history.
    for (const auto& [id, list] : reading.statuses) {
        if (listed.contains(id) || list.records.empty()) continue;
        HistorySending sending = list.first;
        // The stored description has no identifier of its own, and the lookups by identifier below
        // need it.
        sending.id = id;
        sendings.push_back(std::move(sending));
    }

    // The dates are parsed once per sending here and not at every comparison of the sort.
    std::vector<std::int64_t> keys(sendings.size());
    std::transform(sendings.begin(), sendings.end(), keys.begin(), sending_date_key);
    std::vector<std::size_t> order(sendings.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Sorts indices, so the sendings stay in place. Keys 30, 10, 30 give the order 1, 0, 2: equal
    // dates keep their earlier order, with those of the history before those added from the
    // statuses.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });

    HistorySheet sheet;
    sheet.sendings = sendings.size();
    for (std::size_t index : order) {
        const HistorySending& sending = sendings[index];
        const bool failed = reading.failed.contains(sending.id);
        std::vector<HistoryStatus> statuses;
        if (failed) {
            sheet.failed.push_back(sending.campaign + " (" +
                                   format_date(sending.sent_on.value_or(""), texts.zone, texts.date_pattern) + ")");
        } else if (auto it = reading.statuses.find(sending.id); it != reading.statuses.end()) {
            statuses = std::move(it->second.records);
            // The records are moved out and the entry removed, so a second sending with the same
            // identifier does not repeat the rows but gets the single row without details.
            reading.statuses.erase(it);
        }
        std::vector<HistoryReply> replies;
        if (auto it = reading.replies.find(sending.id); it != reading.replies.end()) {
            replies = std::move(it->second);
            reading.replies.erase(it);
        }
        // The null pointer passes the failed reading on, since `statuses` is empty in that case
        // too.
        std::vector<SheetRow> rows = parse_history_sending(texts, sending, failed ? nullptr : &statuses, replies);
        std::move(rows.begin(), rows.end(), std::back_inserter(sheet.rows));
    }
    return sheet;
}

std::expected<HistoryExportResult, OpError> export_account_history(const ApiAccess& access, std::int64_t days,
                                                                   const ExportSpec& spec) {
    // Only an error returned here or by the writing of the file stops the export; sendings whose
    // statuses could not be read are named in the result's list instead.
    auto reading = read_account_history(access, days, std::time(nullptr));
    if (!reading) return std::unexpected(std::move(reading.error()));
    HistorySheet sheet = history_sheet(std::move(*reading), history_sheet_texts());
    auto written = write_table_file(table_file_spec(spec), history_headers(), sheet.rows);
    if (!written) return std::unexpected(OpError(std::move(written.error())));
    return HistoryExportResult{std::move(written->path), sheet.sendings, written->rows, std::move(sheet.failed),
                               written->cut_cells};
}

}  // namespace plumet
