// The operation dispatcher: the one table where every doc_call operation name is registered, with the
// record its arguments are read into, the work it runs and whether it may run again after the web API
// refused the access token.
#pragma once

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

// Whether the operation talks to the messaging web API: the gateway then checks the base address and
// obtains the access token. Byte comparison.
bool command_needs_api(std::string_view name);

// Matches the name exactly, reads args into the operation's record ("Paramètres invalides : {e}" when it
// does not read, before anything is done), runs the operation and answers its JSON value or its error.
// An unknown name gives "Opération inconnue : {cmd}".
OpResult dispatch_operation(const OperationContext& context, std::string_view cmd, json::Value args);

// False for an operation that must not run again after a refused token, and for unknown names.
bool operation_may_rerun(std::string_view cmd);

// The names registered in the table, in table order.
std::vector<std::string_view> registered_operations();

}  // namespace plumet
