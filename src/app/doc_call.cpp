#include "app/doc_call.h"

#include <exception>

#include "system/folders.h"
#include "campaign/operations/commands.h"
#include "campaign/operations/runner.h"
#include "system/http.h"
#include "i18n/i18n.h"
#include "model/parse_args.h"

namespace plumet {
namespace {

// The checked address and the token, or the sentence that ends the call.
std::expected<ApiAccess, std::string> prepare_access(const DocCallEnv& env, const std::optional<std::string>& api_url,
                                                     bool force) {
    const std::string_view raw = api_url ? std::string_view(*api_url) : std::string_view(DEFAULT_API_URL);
    auto checked = check_server_url(raw, "de l'API");
    if (!checked) return std::unexpected(checked.error());
    ApiAccess access{checked->str(), std::nullopt};
    if (env.access_token) {
        auto token = env.access_token(force);
        if (!token) return std::unexpected(token.error());
        access.token = std::move(*token);
    }
    return access;
}

// Runs one operation on the pool and waits for it; a worker that failed gives "Erreur interne : {e}".
OpResult run_on_pool(const DocCallEnv& env, const OperationRow* row, OperationContext context, std::string_view cmd,
                     json::Value args) {
    BlockingPool& pool = env.pool ? *env.pool : blocking_pool();
    const OperationRunner& runner = env.runner;
    auto future = pool.submit(
        [&runner, context = std::move(context), name = std::string(cmd), args = std::move(args)]() mutable {
            return runner ? runner(context, name, std::move(args)) : run_doc_call(context, name, std::move(args));
        },
        row && row->progress ? BlockingPool::Lane::Quick : BlockingPool::Lane::Blocking);
    try {
        return future.get();
    } catch (const std::exception& e) {
        return std::unexpected(OpError(build_message("Erreur interne : {e}", {{"e", e.what()}})));
    } catch (...) {
        return std::unexpected(OpError(build_message("Erreur interne : {e}", {{"e", "unknown failure"}})));
    }
}

}  // namespace

std::expected<json::Value, std::string> doc_call(const DocCallEnv& env, std::string_view cmd, const json::Value& args,
                                                 const std::optional<std::string>& api_url) {
    // The arguments are copied to the worker and read there, both recursively: too deep a value stops here.
    if (auto nesting = json::check_nesting(args); !nesting) return std::unexpected(invalid_args_message(nesting.error()));
    const EnvironmentReader env_reader = process_environment();
    auto data_dir = data_folder(env_reader);
    if (!data_dir) return std::unexpected(app_dir_error(data_dir.error()));
    auto config_dir = config_folder(env_reader);
    if (!config_dir) return std::unexpected(app_dir_error(config_dir.error()));
    const OperationRow* row = find_operation(cmd);
    const bool needs_api = row && row->needs_api;

    bool retried = false;
    for (;;) {
        OperationContext context{*data_dir / "work", *config_dir / "recents.json", std::nullopt, env.doc};
        if (needs_api) {
            auto access = prepare_access(env, api_url, retried);
            if (!access) return std::unexpected(access.error());
            context.api = std::move(*access);
        }
        OpResult outcome = run_on_pool(env, row, std::move(context), cmd, args);
        if (outcome) return std::move(*outcome);
        if (!outcome.error().is_auth_retry()) return std::unexpected(outcome.error().message());
        const bool may_rerun = env.may_rerun ? env.may_rerun(cmd) : operation_may_rerun(cmd);
        if (retried || !may_rerun) return std::unexpected(session_expired_message());
        retried = true;
    }
}

}  // namespace plumet
