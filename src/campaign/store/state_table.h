// What the connection keeps of every recipient, and the count of recipients per state, instead of working
// them out again from the whole list on every reading.
//
// Three TEMP tables (nothing is written into the document): `temp.recipient_states`, one row per recipient
// with its state and what the send selection asks of it (below); `temp.state_counts` (state, n), one row per
// state met; `temp.send_classes` (reason, dup, n), the number of recipients of each send reason, apart for
// those with an earlier row of their number. The store opens without them: the first reading that needs them
// (a count, a view by state, a purge, a send selection) makes them through `ensure_state_table`, in one pass
// over the rows in id order, and TEMP triggers on the recipients, the sendings and their results keep them
// exact from then on, recomputing only the rows a change can move:
// - a recipient added, removed or changed in its number, validity, block reason, token or id: that row, and
//   the first later row of the same number before and after the change (the only row whose "duplicate" can
//   flip, since only the earliest row of a number is not a duplicate);
// - a recipient's highlight or sent marks changed: that row's copy of them;
// - a result added, removed or changed: the row of its token;
// - a sending added, removed, or changed in its id, kind or whether it counts as cancelled or as failed: the
//   rows of its results.
// Every recomputation applies the rules of the shared state texts of rows.h, so the kept state of a row is
// what the whole-list state query would answer (duplicates grouped by number and validity). The tables follow
// the transactions of the connection: a rolled-back change leaves them as they were, and tables made inside a
// transaction that is rolled back are gone with it (the next reading makes them again).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "campaign/store/store.h"

namespace plumet {

// One row per recipient: `id` and `state` (what the view joins on `s.id = r.id` where it needs the states);
// `dup`, 1 when the row's number is readable and an earlier row has that number and validity mark (whatever
// its own state); `highlight`; `marked` (1 when marked as sent by hand) and `reset` (its `sent_reset`, 0 for
// none); `accepted`, the newest real or legacy sending, not cancelled, that accepted it (0 for none); and
// `reason`, its `SendReason`. The rows of the Usable reason have an index of their own, in id order, that
// holds all the send selection reads of them (a query on `reason = 0` walks it alone).
extern const std::string_view kKeptStatesTable;
// `state` and `n`, the number of recipients in it (rows may hold 0).
extern const std::string_view kKeptCountsTable;
// `reason`, `dup` and `n`, the number of recipients of that reason and `dup` (rows may hold 0; a reason that
// is none of SendReason's holds 0).
extern const std::string_view kKeptClassesTable;

// The first of these that holds for a recipient, in this order (its duplicates apart).
enum class SendReason : int {
    Usable = 0,    // none of the others
    Blocked = 1,   // a block reason
    Filtered = 2,  // the state "filtered"
    Sent = 3,      // marked as sent, or accepted by a sending newer than the reset of its mark
    Invalid = 4,   // the number cannot be read
};
inline constexpr std::size_t kSendReasons = 5;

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

// The kept states of the rows that one insertion of many rows appends after every row of the list, written
// as the rows are inserted instead of filled again from the whole list. Inside the insertion's transaction;
// `start` suspends the keeping (as suspend_state_keeping) and `finish` puts the triggers back. No appended
// row moves the kept state of an earlier one (the duplicates of a number are its later rows; results and
// marks are a row's own), so the rows before keep theirs, and a new row as the insertion writes it (no block
// reason, highlight or sent mark) is "invalid" when its number cannot be read, else "duplicate" when an
// earlier row has its number and validity mark, else "ok", never accepted, when no result bears its token.
// `finish` fills the tables again in one pass instead (refill_state_table) when a result bears the token of
// a new row or the rows were not handed in ascending ids after the existing ones. Before the tables are made
// all of it does nothing: the first reading makes them from the rows as they are then.
class AppendedStates {
public:
    // Before the first new row; `rows` is the number of rows to come.
    static std::expected<AppendedStates, std::string> start(Store& store, std::size_t rows);
    // Each new row right after its insertion, in insertion order: its id, msisdn and validity mark (held in
    // memory, a byte and an id a row).
    void add(std::int64_t id, std::string_view msisdn, std::int64_t number_ok);
    // After the last row: the new rows' kept states written in one statement, the counts brought up to date
    // and the keeping back.
    std::expected<void, std::string> finish();

    AppendedStates(AppendedStates&&) noexcept;
    AppendedStates& operator=(AppendedStates&&) = delete;
    ~AppendedStates();

private:
    struct Rows;
    explicit AppendedStates(Store& store);
    Store& store_;
    std::unique_ptr<Rows> rows_;  // none before the tables are made
};

// For a change of about `rows` recipients inside the caller's transaction (a deletion, an undo or a redo of
// many rows, a replacement in many phones): suspends the keeping, as suspend_state_keeping, when filling the
// kept tables again in one pass costs less than recomputing each changed row and its neighbours of the same
// number, and says whether it did; the caller then calls refill_state_table before its commit. Small changes
// keep the triggers; before the tables are made there is nothing to keep and the answer is false.
std::expected<bool, std::string> suspend_state_keeping_for(Store& store, std::int64_t rows);

// Whether a change of this column of the recipients moves what is kept of the row (the keeping's triggers on the
// recipients' updates follow these columns only): a change of the other columns costs the keeping nothing.
bool kept_states_follow(std::string_view column);

// A change of some recipients' marks (sent marks, highlight) that may also give them results of one sending
// `sending` (the bookkeeping between two requests of a sending), with what is kept of them brought up to date
// once, in a few statements over those rows alone, instead of row by row: while `change` runs, the triggers
// that follow marks and added results do nothing; then the rows of `ids` get their marks again, `sending` as
// their newest acceptance where it accepted them and counts, their state again where it filtered them or they
// were filtered, and the counts follow. `ids` must name every recipient whose marks the change moves or to
// which it gives a result of `sending`; anything else the change does (a sending's status, say) is kept by the
// triggers as always. In one transaction (a savepoint inside the caller's): a failure of the change or of the
// keeping rolls all of it back. Before the tables are made it only runs the change.
std::expected<void, std::string> keep_states_of(Store& store, std::int64_t sending, std::span<const std::int64_t> ids,
                                               const std::function<std::expected<void, std::string>()>& change);

}  // namespace plumet
