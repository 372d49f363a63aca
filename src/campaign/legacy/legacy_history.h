// The sending history of an old campaign kept in the new document: one "legacy" sending a lot of the old log
// (test messages left out), one row a logged message, then one catch-all sending for the recipients the old
// file marks as sent without an accepted log row; then the recipients the old file does not mark as sent stop
// counting as sent. Every sending is written "pending" and marked "sent" with its rows right after; the rows of
// one sending are stored in one transaction.
//
// Runs on the converting worker, on a new document no other operation sees; the first store failure ends it
// with the store's text.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "campaign/legacy/legacy_model.h"
#include "campaign/store/store.h"
#include "model/legacy_records.h"

namespace plumet {

// `ids` and `tokens` are those of the inserted recipients, in the order of the campaign's recipients;
// `tokens_by_number` maps an old recipient number to its recipient's token (a view into `tokens`). Fills the
// report's `sendings` and `alreadySent`.
std::expected<void, std::string> write_legacy_history(
    Store& store, const LegacyCampaign& campaign, const std::vector<std::int64_t>& ids,
    const std::vector<std::string>& tokens, const std::unordered_map<std::int64_t, std::string_view>& tokens_by_number,
    LegacyReport& report);

// The date shown in a lot's name: the first ten bytes of its request time when they end on a character
// boundary, else the whole time ("2019-03-05T14:30:00" gives "2019-03-05").
std::string legacy_lot_date(const std::string& requested_at);

}  // namespace plumet
