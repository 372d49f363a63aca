/*
 * Turns the old log into sendings, one per lot, then brings the recipients' sent status in line
 * with the old file. While the lots are written, the token of each accepted row goes into a single
 * set that both later steps read: the catch-all sending takes recipients marked sent whose token
 * is absent from it, and the clearing step takes recipients whose token is present although their
 * old state does not say sent. So the lots come first and the final count last. Recipients, ids
 * and tokens are matched by position alone.
 */
#include "campaign/legacy/legacy_history.h"

#include <algorithm>
#include <optional>
#include <unordered_set>
#include <utility>

#include "campaign/sending/sending_records.h"
#include "campaign/store/finder.h"
#include "campaign/store/marks.h"
#include "i18n/i18n.h"

namespace plumet {
namespace {

// What an old status code becomes in a sending row.
void set_result(std::int64_t status, SendingResultRow& row) {
    if (status == 0) {
        row.result = "ok";
    } else if (status == 2) {
        row.result = "filtered";
        row.entry.reason = "Blacklist";
    } else if (status == 4) {
        row.result = "filtered";
        row.entry.reason = "Bouncelist";
    } else {
        // Codes other than 0, 2 and 4 end here without a reason, including the 1 that read_log
        // puts in when the status is missing.
        row.result = "invalid";
    }
}

std::expected<void, std::string> write_sending(Store& store, NewSending sending, std::int64_t nb_ok,
                                               const std::vector<SendingResultRow>& rows) {
    // The rows can only be attached to an existing sending, so its id is obtained first; if the
    // insertion fails, no row is written.
    auto id = insert_sending(store, sending);
    if (!id) return std::unexpected(id.error());
    return mark_sending_sent(store, *id, nb_ok, rows);
}

NewSending legacy_sending(std::string name, std::string requested_at, std::int64_t requested) {
    NewSending sending;
    sending.kind = "legacy";
    sending.campaign_name = std::move(name);
    sending.requested_at = std::move(requested_at);
    sending.nb_requested = requested;
    return sending;
}

}  // namespace

std::string legacy_lot_date(const std::string& requested_at) {
    if (requested_at.size() < 10) return requested_at;
    // A byte of the form 10xxxxxx continues a UTF-8 character, so when the eleventh byte is one,
    // cutting after the tenth would split that character.
    if (requested_at.size() > 10 && (static_cast<unsigned char>(requested_at[10]) & 0xC0) == 0x80)
        return requested_at;
    return requested_at.substr(0, 10);
}

std::expected<void, std::string> write_legacy_history(
    Store& store, const LegacyCampaign& campaign, const std::vector<std::int64_t>& ids,
    const std::vector<std::string>& tokens, const std::unordered_map<std::int64_t, std::string_view>& tokens_by_number,
    LegacyReport& report) {
    std::vector<const LegacyLog*> logs;
    for (const LegacyLog& log : campaign.logs)
        if (!log.test_mode) logs.push_back(&log);
    // The lots in the order of their first row, each with its rows in table order.
    std::vector<std::pair<std::string, std::vector<const LegacyLog*>>> lots;
    {
        std::unordered_map<std::string, std::size_t> position;
        for (const LegacyLog* log : logs) {
            // The size of `lots` is the index a new lot is about to take; a known lot keeps its
            // earlier index. Lots B, A, B give B at 0 with two rows and A at 1.
            auto [at, added] = position.try_emplace(log->lot, lots.size());
            if (added) lots.emplace_back(log->lot, std::vector<const LegacyLog*>{});
            lots[at->second].second.push_back(log);
        }
    }

    std::unordered_set<std::string> ok_tokens;
    for (const auto& [lot, lot_logs] : lots) {
        std::string requested_at;
        std::optional<std::string> planned;
        std::vector<SendingResultRow> rows;
        std::int64_t delivered = 0;
        for (const LegacyLog* log : lot_logs) {
            // The latest send date stands for the whole lot. Dates are compared as text, and the
            // result stays empty when no row has one.
            if (log->sent_at && *log->sent_at > requested_at) requested_at = *log->sent_at;
            if (!planned && log->planned_at) planned = log->planned_at;
            SendingResultRow row;
            // A row without a recipient number, or with one missing from the map, is still kept,
            // under a random token.
            const auto known = log->recipient_id ? tokens_by_number.find(*log->recipient_id) : tokens_by_number.end();
            row.entry.token = known != tokens_by_number.end() ? std::string(known->second) : random_token();
            row.entry.phone = log->to;
            set_result(log->status, row);
            if (log->status == 0) {
                // This counts accepted rows, not people: two accepted rows for one recipient add 2
                // here but leave one token in the set.
                ++delivered;
                ok_tokens.insert(row.entry.token);
            }
            rows.push_back(std::move(row));
        }
        NewSending sending = legacy_sending(build_message("Envoi du {when}", {{"when", legacy_lot_date(requested_at)}}),
                                            requested_at, static_cast<std::int64_t>(rows.size()));
        sending.scheduled_for = planned;
        json::Value snapshot = json::Value::object();
        snapshot["legacy"]["lot"] = lot;
        sending.snapshot = std::move(snapshot);
        if (auto written = write_sending(store, std::move(sending), delivered, rows); !written) return written;
        ++report.sendings;
    }

    // The shorter length bounds the loop, so neither list is indexed past its end.
    const std::size_t paired = std::min(campaign.recipients.size(), tokens.size());
    std::vector<SendingResultRow> catch_all;
    for (std::size_t i = 0; i < paired; ++i) {
        const LegacyRecipient& recipient = campaign.recipients[i];
        // Only state 1 leads to a catch-all row. A recipient with an accepted log row is left out,
        // as that row already records the sending.
        if (recipient.sent_state != 1 || ok_tokens.contains(tokens[i])) continue;
        SendingResultRow row;
        row.result = "ok";
        row.entry.token = tokens[i];
        row.entry.phone = recipient.phone;
        catch_all.push_back(std::move(row));
    }
    if (!catch_all.empty()) {
        const auto count = static_cast<std::int64_t>(catch_all.size());
        // These recipients have no known send date, so the request time is empty; all rows are
        // "ok", hence the same count for requested and delivered.
        auto written = write_sending(store, legacy_sending(build_message("Envois de l'ancienne version"), "", count),
                                     count, catch_all);
        if (!written) return written;
        ++report.sendings;
    }

    // The recipients the old file does not mark as sent lose what counts them as sent. Rows just inserted have
    // no manual mark and no reset point, and the sendings written above are the only ones that may hold their
    // (new) tokens: of them, only those that received an "ok" row count as sent, and only those need clearing.
    TargetIds unsent;
    const std::size_t marked = std::min({campaign.recipients.size(), ids.size(), tokens.size()});
    for (std::size_t i = 0; i < marked; ++i) {
        // States 1 to 4 keep their accepted rows as sent. With such a row, state 3 stays sent
        // while state 0 is cleared.
        const std::int64_t state = campaign.recipients[i].sent_state;
        if ((state < 1 || state > 4) && ok_tokens.contains(tokens[i])) unsent.ids.push_back(ids[i]);
    }
    if (!unsent.ids.empty())
        if (auto cleared = set_recipients_sent(store, Target{std::move(unsent)}, false); !cleared)
            return std::unexpected(cleared.error());

    // Counted after the clearing, so the report gives the final state of the store.
    auto sent = count_recipients_where(store);
    if (!sent) return std::unexpected(sent.error());
    report.already_sent = *sent;
    return {};
}

}  // namespace plumet
