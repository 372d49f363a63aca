// Undo and redo of changes to the recipient list: temporary triggers log, for every row change, the statement
// that reverses it; an undoable operation is one labelled range of that log.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "campaign/store/store.h"

namespace plumet {

inline constexpr std::size_t kMaxUndoSteps = 100;

// (Re)creates the log and its triggers for the current columns of recipients; empties the history (the labels
// of operations under way stay: their changes are still to come). The triggers also log the reverse of a user
// column's row being added or removed.
std::expected<void, std::string> install_undo_triggers(Store& store);
// The triggers made again for the current columns of recipients, the log and the history kept: for a column
// added within an undoable step (the entries logged before do not name it).
std::expected<void, std::string> refresh_undo_triggers(Store& store);

std::expected<std::int64_t, std::string> current_undo_mark(Store& store);

std::expected<void, std::string> trim_undo_log(Store& store, const std::vector<UndoStep>& steps);

// Sets the label of the undoable operation that runs on the calling thread, replacing that operation's earlier
// one; the labels of operations running on other threads stay as they are.
void set_pending_undo_label(Store& store, std::string label);

// Closes the changes logged since the last step. They become one step under the calling thread's pending
// label, or, when the calling thread has none, under the latest label of another operation under way (the
// changes may be that operation's); with no label pending at all they are unlabelled and clear the whole
// history. Only the calling thread's own label is consumed: a snapshot taken by another call while an
// undoable operation is under way never takes that operation's label away, whatever the interleaving.
std::expected<void, std::string> record_undo_step(Store& store);

// Undoes (redo false) or redoes one step; its label, or none when there was nothing to replay.
std::expected<std::optional<std::string>, std::string> replay_undo_log(Store& store, bool redo);

// Runs `change` with the logging of row updates held (the update trigger's quiet table holds a row meanwhile):
// for bookkeeping updates of the recipients that are no edit of the user's (they never enter the undo history,
// and cost no log entry). Inside one transaction of its own (a savepoint of the caller's); the logging is back
// whatever happens (a failure rolls the row of the quiet table back with the rest).
std::expected<void, std::string> without_update_logging(Store& store,
                                                        const std::function<std::expected<void, std::string>()>& change);

// The definition of the insert trigger, for code that drops it around a bulk insertion.
extern const char* const kUndoInsertTrigger;

// The undo entry of a bulk insertion's run of consecutive new ids, first to last.
std::string inserted_range_entry(std::int64_t first, std::int64_t last);

}  // namespace plumet
