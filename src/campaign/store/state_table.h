// The state of every recipient and the count of recipients per state, kept by the connection instead of being
// worked out again from the whole list on every reading.
//
// Two TEMP tables (nothing is written into the document): `temp.recipient_states` (id, state), one row per
// recipient, and `temp.state_counts` (state, n), one row per state met. The store opens without them: the
// first reading that needs them (a count, a view by state, a purge, a send selection) makes them through
// `ensure_state_table`, in one pass over the rows in id order, and TEMP triggers on the recipients, the
// sendings and their results keep them exact from then on, recomputing only the rows a change can move:
// - a recipient added, removed or changed in its number, validity, block reason, token or id: that row, and
//   the first later row of the same number before and after the change (the only row whose "duplicate" can
//   flip, since only the earliest row of a number is not a duplicate);
// - a result added, removed or changed: the row of its token;
// - a sending added, removed, or changed in its id, kind or whether it counts as cancelled or as failed: the
//   rows of its results.
// Every recomputation applies the rules of the shared state texts of rows.h, so the kept state of a row is
// what the whole-list state query would answer (duplicates grouped by number and validity). The tables follow
// the transactions of the connection: a rolled-back change leaves them as they were, and tables made inside a
// transaction that is rolled back are gone with it (the next reading makes them again).
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "campaign/store/store.h"

namespace plumet {

// `id` and `state` of every recipient: what the view joins on `s.id = r.id` where it needs the states.
extern const std::string_view kKeptStatesTable;
// `state` and `n`, the number of recipients in it (rows may hold 0).
extern const std::string_view kKeptCountsTable;

// The state of one row `r` by the rules of the shared state texts, written for one row at a time (each test
// an index lookup); the kept states are recomputed with it.
extern const std::string_view kRowStateSql;

// The one entry point of every reader of the kept tables: when they are not made yet (or were rolled back
// with the transaction that made them), creates them, fills them from the recipients in one pass and
// installs the triggers that keep them. Inside or outside a transaction; the filling is no change of the
// document (Store::kept_changes) and nothing is written into the main database.
std::expected<void, std::string> ensure_state_table(Store& store);
// Whether the kept tables exist on the connection (made, and not rolled back).
std::expected<bool, std::string> state_table_made(Store& store);

// For one insertion of many rows, inside its transaction: the keeping triggers are dropped, so that no row
// looks for the other rows of its number (the number index may be gone for the insertion's length), and the
// kept tables go stale until `refill_state_table` fills them again in one pass and puts the triggers back. A
// rolled-back transaction puts back the triggers and the tables as they were. Before the tables are made
// both do nothing: the first reading makes them from the rows as they are then.
std::expected<void, std::string> suspend_state_keeping(Store& store);
std::expected<void, std::string> refill_state_table(Store& store);

// For a change of about `rows` recipients inside the caller's transaction (a deletion, an undo or a redo of
// many rows, a replacement in many phones): suspends the keeping, as suspend_state_keeping, when filling the
// kept tables again in one pass costs less than recomputing each changed row and its neighbours of the same
// number, and says whether it did; the caller then calls refill_state_table before its commit. Small changes
// keep the triggers; before the tables are made there is nothing to keep and the answer is false.
std::expected<bool, std::string> suspend_state_keeping_for(Store& store, std::int64_t rows);

}  // namespace plumet
