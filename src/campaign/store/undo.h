// Undo and redo of changes to the recipient list: temporary triggers log, for every row change, the statement
// that reverses it; an undoable operation is one labelled range of that log.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "campaign/store/store.h"

namespace plumet {

inline constexpr std::size_t kMaxUndoSteps = 100;

// (Re)creates the log and its triggers for the current columns of recipients; empties the history. The
// triggers also log the reverse of a user column's row being added or removed.
std::expected<void, std::string> install_undo_triggers(Store& store);
// The triggers made again for the current columns of recipients, the log and the history kept: for a column
// added within an undoable step (the entries logged before do not name it).
std::expected<void, std::string> refresh_undo_triggers(Store& store);

std::expected<std::int64_t, std::string> current_undo_mark(Store& store);

std::expected<void, std::string> trim_undo_log(Store& store, const std::vector<UndoStep>& steps);

// Closes the changes made since the last step into a step labelled with the pending label; unlabelled changes
// clear the whole history.
std::expected<void, std::string> record_undo_step(Store& store);

// Undoes (redo false) or redoes one step; its label, or none when there was nothing to replay.
std::expected<std::optional<std::string>, std::string> replay_undo_log(Store& store, bool redo);

// The definition of the insert trigger, for code that drops it around a bulk insertion.
extern const char* const kUndoInsertTrigger;

}  // namespace plumet
