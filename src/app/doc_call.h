// doc_call: the one command through which the page reaches every campaign operation. Before the operation
// it finds the work folder and the recent-documents file, and for the operations that talk to the web API
// checks the base address and obtains the access token; it runs the operation on a worker of the blocking
// pool; when the web API refused the token, it renews the token once (forced) and runs the operation once
// more, if the operation allows it. The whole call runs on that one worker (the quick lane for the progress
// polls) and hands its answer to a completion: no thread waits for it.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "system/blocking_pool.h"
#include "campaign/files/doc_state.h"
#include "campaign/operations/operation_context.h"
#include "model/json/record.h"
#include "model/op_result.h"

namespace plumet {

// The access token of the signed-in session: the current one, or a renewed one when `force` is set or the
// current one is close to its expiry; none when nobody is signed in; a finished sentence when a renewal
// was needed and failed. It takes the session lock itself, and only for this.
using AccessTokenSource = std::function<std::expected<std::optional<std::string>, std::string>(bool force)>;

using OperationRunner = std::function<OpResult(const OperationContext&, std::string_view cmd, json::Value args)>;

// What every call shares.
struct DocCallEnv {
    DocState doc;
    AccessTokenSource access_token;  // empty: nobody can be signed in, operations get no token
    OperationRunner runner;          // empty: run_doc_call
    std::function<bool(std::string_view cmd)> may_rerun;  // empty: the dispatcher table's declaration
    BlockingPool* pool = nullptr;    // null: the process-wide pool
};

using DocCallAnswer = std::expected<json::Value, std::string>;
// Called once with the answer, on the worker that ran the call.
using DocCallDone = std::move_only_function<void(DocCallAnswer)>;

// Starts one call and returns at once. `api_url` none means not given (DEFAULT_API_URL is used). The answer is
// the operation's JSON value unchanged, or one sentence for the page; a worker failure is "Erreur interne : {e}".
void start_doc_call(DocCallEnv env, std::string cmd, json::Value args, std::optional<std::string> api_url,
                    DocCallDone done);

// The same call, waiting for its answer: for callers that may block (tests, tools), never for the page's.
DocCallAnswer doc_call(const DocCallEnv& env, std::string_view cmd, const json::Value& args,
                       const std::optional<std::string>& api_url);

}  // namespace plumet
