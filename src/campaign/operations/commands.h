// The operation dispatcher: the one table of doc_call operations. Each operation name of the vocabulary has one
// row that holds every fact about it: the record its arguments are read into and the handler it runs, whether it
// may run again after the web API refused the access token, whether it needs the web API, its undo label,
// whether it changes rows (the block lists are applied again), whether it is a progress poll, how the runner
// keeps the document's saved state around it and whether it stages an import. The gateway (doc_call) and the
// runner read the row; nothing else lists operation names.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "campaign/operations/operation_context.h"
#include "model/json/record.h"
#include "model/op_result.h"

namespace plumet {

// What an operation may do when the web API refused its token: run once more after a forced token renewal
// (it changed nothing remotely before the refusal), or not (it may have sent or changed something remotely
// already: it resumes or fails with its own message, never repeats its work).
enum class OnRefusedToken : unsigned char { Rerun, NoRerun };

// When a labelled operation is undoable: on every call, or only when its `apply` argument is the JSON true
// (otherwise the call only counts what it would do).
enum class UndoWhen : unsigned char { Always, WhenApplied };

// How the runner keeps the document's saved state around the operation.
enum class SavedState : unsigned char {
    Tracked,         // any change the call makes to the database marks the document unsaved
    OwnBookkeeping,  // the operation sets the saved state itself (undo, redo, saves): the runner adds nothing
    UnsavedAfter,    // a success always leaves the document unsaved
};

// Reads args into the operation's record ("Paramètres invalides : {e}" when it does not read, before anything is
// done) and runs the operation's handler.
using OperationArm = OpResult (*)(const OperationContext&, std::string_view cmd, json::Value&& args);
// Answers from a process-wide progress slot.
using ProgressPoll = OpResult (*)();

struct OperationRow {
    std::string_view name;
    OperationArm arm = nullptr;  // null: the name is known but its operation is not built yet
    OnRefusedToken on_refused_token = OnRefusedToken::Rerun;
    bool needs_api = false;  // the gateway checks the base address and obtains the access token first
    std::string_view undo_label{};  // French, translated when shown; empty: not undoable
    UndoWhen undo_when = UndoWhen::Always;
    bool row_changing = false;  // can add rows or change phone numbers: block reasons are refreshed after it
    ProgressPoll progress = nullptr;  // a progress poll: answered on the quick lane, before the document lock
    SavedState saved_state = SavedState::Tracked;
    bool stages_import = false;  // a success is remembered as the last import-staging call
};

// Every row, in table order.
std::span<const OperationRow> operation_table();

// The row of a name (exact bytes), null for a name outside the vocabulary.
const OperationRow* find_operation(std::string_view name);

// Whether the operation talks to the messaging web API.
bool command_needs_api(std::string_view name);

// Matches the name exactly, reads args into the operation's record ("Paramètres invalides : {e}" when it
// does not read, before anything is done), runs the operation and answers its JSON value or its error.
// A name without a built operation gives "Opération inconnue : {cmd}".
OpResult dispatch_operation(const OperationContext& context, std::string_view cmd, json::Value args);

// False for an operation that must not run again after a refused token, and for names without an operation.
bool operation_may_rerun(std::string_view cmd);

// The names whose operation is built, in table order.
std::vector<std::string_view> registered_operations();

}  // namespace plumet
