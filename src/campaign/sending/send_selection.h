// The send selection: which recipients of the open campaign the next sending addresses under the send
// filters, in ascending id, and for every other recipient the one reason it is left out. Each recipient left
// out counts under the first reason that applies, in this order: its number cannot be read; an earlier
// recipient with a readable number has the same number (unless duplicates are allowed), whatever happens to
// that earlier one; it is on a STOP or NPAI list; the web API filtered it in a real sending and never accepted
// it since; it counts as sent (marked by hand, or accepted by a real or legacy sending that was not cancelled
// and is newer than the reset of its mark); the highlight filter; the rules; the limit.
//
// One pass over the list gives both the rows and the counts: a single query in id order, walked beside the
// states that the connection keeps for every recipient (campaign/store/state_table.h), read in id order too;
// the rule ids are held in a set; the newest accepting sending of each recipient is read once beforehand by
// merging the results of every counting sending, each in token order, with one walk of the recipients' token
// index (no look-up per result); only a blocked or filtered row asks the number index whether an earlier
// readable row has its number. The rows are reserved once, for at most as many as the kept counts allow.
// Runs on the operation's worker under the document lock; a store failure is the whole result (no partial
// selection).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "campaign/store/store.h"
#include "model/message_records.h"
#include "model/sending_answers.h"

namespace plumet {

// One recipient of a sending.
struct SendRow {
    std::optional<std::int64_t> id;  // none for the rows a test sending makes from its numbers
    std::string token;
    std::string msisdn;
    std::string country;
    std::vector<std::string> values;  // one per column, in column order; "" for an empty cell
    bool operator==(const SendRow&) const = default;
};

struct SendSelection {
    std::vector<SendRow> rows;
    SelectionCounts counts;
};

std::expected<SendSelection, std::string> select_send_rows(Store& store, const Filters& filters);

}  // namespace plumet
