// The send selection: which recipients of the open campaign the next sending addresses under the send
// filters, in ascending id, and for every other recipient the one reason it is left out. Each recipient left
// out counts under the first reason that applies, in this order: its number cannot be read; an earlier
// recipient with a readable number has the same number (unless duplicates are allowed), whatever happens to
// that earlier one; it is on a STOP or NPAI list; the web API filtered it in a real sending and never accepted
// it since; it counts as sent (marked by hand, or accepted by a real or legacy sending that was not cancelled
// and is newer than the reset of its mark); the highlight filter; the rules; the limit.
//
// Nothing is worked out again from the whole list: the connection keeps, for every recipient, its state, its
// send reason and whether an earlier row has its number, and the count of recipients of each reason
// (campaign/store/state_table.h). The counts of the first five reasons come from those counts; one query then
// walks the kept rows in id order and, for those of no such reason, asks the program in turn about the
// highlight, then the rules (their condition worked out on the row by the query) and the limit, and reads the
// stored cells of the rows kept alone. Runs on the operation's worker under the document lock; a store
// failure is the whole result (no partial selection).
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
