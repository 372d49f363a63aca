// The local copy of the account's lists brought up to date from the web API: for each list in turn (STOP
// first, then NPAI) only the entries above the highest id held when the last full reload is less than a day
// old, else the whole list.
//
// Guarantees:
// - A list is never left half replaced: its entries and its state are written in one transaction; a failure
//   leaves them as they were and records the failure's text in the list's state (the session-retry signal
//   excepted, which passes up unrecorded so that the gateway renews the session and runs the call again).
//   A failure on the STOP list leaves the NPAI list untouched in that run.
// - Two synchronisations of one database never run at once in the process: the later gives false at once.
// - A last full reload dated in the future (a clock put back) counts as stale: the list is reloaded whole.
// - Progress: per list, phase "download" (total 0), then "store" with the number of records, `done` rising
//   by steps of 1,000.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "campaign/blocklists/list_answer.h"
#include "campaign/blocklists/lists_progress.h"
#include "model/export_records.h"
#include "model/op_result.h"
#include "webapi/api_access.h"

namespace plumet {

// A download read: its records and the value of the answer header "x-plumet-details" (trimmed; none when
// missing, blank or not plain visible text).
struct FetchedList {
    ListAnswer answer;
    std::optional<std::string> details;
};

// GET /blacklist or /bouncelist with lastid (0 for a full reload) and details=1. An answer that is no JSON
// array gives no record.
std::expected<FetchedList, OpError> fetch_blocklist(const ApiAccess& access, Kind kind, std::int64_t last_id);

// Both lists synchronised: true; false when a synchronisation of this database was already running (nothing
// done); else the error ("Copie locale des listes : {e}" when the database cannot be opened, the list's
// "Synchronisation ... impossible : {e}" otherwise, or the session-retry signal).
std::expected<bool, OpError> sync_blocklist(const ApiAccess& access, const std::filesystem::path& db_path, bool force,
                                            ListsProgressHandle& progress);

}  // namespace plumet
