#include "app/doc_call.h"

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <future>
#include <utility>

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

// The work folder and the recent-documents file, and the variables they were found from.
struct CallFolders {
    std::optional<std::string> data_home, config_home, home;
    std::filesystem::path work_dir, recents_file;
};

std::optional<std::string_view> variable(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string_view(v);
}

// The folders of the call, found again only when a variable they come from changed since this worker's last
// call (most calls find them the same).
std::expected<const CallFolders*, std::string> call_folders() {
    thread_local std::optional<CallFolders> last;
    const auto data_home = variable("XDG_DATA_HOME"), config_home = variable("XDG_CONFIG_HOME"),
               home = variable("HOME");
    if (last && last->data_home == data_home && last->config_home == config_home && last->home == home) return &*last;
    last.reset();
    const EnvironmentReader env_reader = process_environment();
    auto data_dir = data_folder(env_reader);
    if (!data_dir) return std::unexpected(app_dir_error(data_dir.error()));
    auto config_dir = config_folder(env_reader);
    if (!config_dir) return std::unexpected(app_dir_error(config_dir.error()));
    auto text = [](std::optional<std::string_view> v) -> std::optional<std::string> {
        if (!v) return std::nullopt;
        return std::string(*v);
    };
    last = CallFolders{text(data_home), text(config_home), text(home), *data_dir / "work", *config_dir / "recents.json"};
    return &*last;
}

// The call on its worker: folders, access, the operation, and the one rerun after a refused token.
DocCallAnswer run_call(const DocCallEnv& env, std::string_view cmd, json::Value args,
                       const std::optional<std::string>& api_url) {
    auto folders = call_folders();
    if (!folders) return std::unexpected(folders.error());
    const OperationRow* row = find_operation(cmd);
    const bool needs_api = row && row->needs_api;

    bool retried = false;
    for (;;) {
        OperationContext context{(*folders)->work_dir, (*folders)->recents_file, std::nullopt, env.doc};
        if (needs_api) {
            auto access = prepare_access(env, api_url, retried);
            if (!access) return std::unexpected(access.error());
            context.api = std::move(*access);
        }
        // The rerun is the last one: it takes the arguments themselves.
        json::Value run_args = retried ? std::move(args) : args;
        OpResult outcome = env.runner ? env.runner(context, cmd, std::move(run_args))
                                      : run_doc_call(context, cmd, std::move(run_args));
        if (outcome) return std::move(*outcome);
        if (!outcome.error().is_auth_retry()) return std::unexpected(outcome.error().message());
        const bool may_rerun = env.may_rerun ? env.may_rerun(cmd) : operation_may_rerun(cmd);
        if (retried || !may_rerun) return std::unexpected(session_expired_message());
        retried = true;
    }
}

}  // namespace

void start_doc_call(DocCallEnv env, std::string cmd, json::Value args, std::optional<std::string> api_url,
                    DocCallDone done) {
    // The arguments are copied and read on the worker, both recursively: too deep a value stops here.
    if (auto nesting = json::check_nesting(args); !nesting)
        return done(std::unexpected(invalid_args_message(nesting.error())));
    const OperationRow* row = find_operation(cmd);
    BlockingPool& pool = env.pool ? *env.pool : blocking_pool();
    auto call = [env = std::move(env), cmd = std::move(cmd), args = std::move(args), api_url = std::move(api_url),
                 done = std::move(done)]() mutable {
        DocCallAnswer answer;
        try {
            answer = run_call(env, cmd, std::move(args), api_url);
        } catch (const std::exception& e) {
            answer = std::unexpected(build_message("Erreur interne : {e}", {{"e", e.what()}}));
        } catch (...) {
            answer = std::unexpected(build_message("Erreur interne : {e}", {{"e", "unknown failure"}}));
        }
        done(std::move(answer));
    };
    pool.post(std::move(call), row && row->progress ? BlockingPool::Lane::Quick : BlockingPool::Lane::Blocking);
}

DocCallAnswer doc_call(const DocCallEnv& env, std::string_view cmd, const json::Value& args,
                       const std::optional<std::string>& api_url) {
    // Checked before the copy below.
    if (auto nesting = json::check_nesting(args); !nesting) return std::unexpected(invalid_args_message(nesting.error()));
    std::promise<DocCallAnswer> promise;
    std::future<DocCallAnswer> answer = promise.get_future();
    start_doc_call(env, std::string(cmd), args, api_url,
                   [promise = std::move(promise)](DocCallAnswer a) mutable { promise.set_value(std::move(a)); });
    return answer.get();
}

}  // namespace plumet
