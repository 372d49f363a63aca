/*
 * Assembles the application's fixed settings and can run that work on a thread of its own.
 * built_in_config is the common source: generated_context joins it with the permissions and the
 * asset table, and built_in_updater_host takes the updater's part of it. build_on_config_thread
 * runs the builder it is given and returns either the context or a failure, which
 * describe_context_failure turns into a French sentence.
 */
#include "app/app_config.h"

#include <pthread.h>

#include <cstring>
#include <exception>

#include "common/build_settings.h"
#include "i18n/i18n.h"
#include "common/version.h"

namespace plumet {

AppConfig built_in_config() {
    AppConfig c;
    c.identifier = std::string(kAppIdentifier);
    c.product_name = kProductName;
    c.version = kVersion;
    c.package_name = "plumet-desktop";
    c.authors = "Corvane";
    c.description = "Plumet";
    // AppContext::main_window() reads windows.front(), so the list must never be empty.
    c.windows.push_back(WindowConfig{});
    c.csp = std::string(kContentSecurityPolicy);
    json::Value updater = json::Value::object();
    updater["endpoints"] = json::Value::array(
        {"https://" + std::string(build_settings::kUpdateHost) + "/desktop/plumet/latest.json"});
    updater["pubkey"] = std::string(build_settings::kUpdatePubkey);
    updater["requireSignedVersion"] = true;
    updater["windows"] = json::Value{{"installMode", "passive"}};
    c.plugins = json::Value::object();
    c.plugins["updater"] = std::move(updater);
    return c;
}

AppContext generated_context() {
    // The page loads its scripts from the assets and the shell runs no inline script in it: no hash.
    std::map<std::string, std::vector<CspHash>, std::less<>> pages;
    pages.emplace("/index.html", std::vector<CspHash>{});
    return AppContext{built_in_config(), Permissions::built_in(),
                      AssetTable(resource_asset_lookup(std::string(kAssetResourcePrefix)), {}, std::move(pages))};
}

namespace {

// Lives on the stack of build_on_config_thread and is shared without a lock: the thread writes it,
// and the caller reads it only after the join.
struct ThreadJob {
    const std::function<AppContext()>* build;
    std::optional<AppContext> result;
    std::string error;
};

void* run_job(void* p) {
    auto* job = static_cast<ThreadJob*>(p);
    // An exception leaving a thread's start function would end the process, so it becomes text
    // here and result stays empty.
    try {
        job->result.emplace((*job->build)());
    } catch (const std::exception& e) {
        job->error = e.what();
    } catch (...) {
        job->error = "?";
    }
    return nullptr;
}

}  // namespace

std::expected<AppContext, ContextFailure> build_on_config_thread(const std::function<AppContext()>& build) {
    ThreadJob job{&build, std::nullopt, {}};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int rc = pthread_attr_setstacksize(&attr, kConfigThreadStack);
    pthread_t thread{};
    if (rc == 0) rc = pthread_create(&thread, &attr, run_job, &job);
    pthread_attr_destroy(&attr);
    // pthread functions return their error code instead of setting errno, hence strerror(rc). No
    // thread exists on this path, so there is nothing to join.
    if (rc != 0) return std::unexpected(ContextFailure{true, std::strerror(rc)});
    pthread_join(thread, nullptr);
    if (!job.result) return std::unexpected(ContextFailure{false, job.error});
    return std::move(*job.result);
}

std::string describe_context_failure(const ContextFailure& failure) {
    if (failure.thread_not_started)
        return build_message("Impossible de démarrer le fil de 8 Mio qui construit la configuration : {e}",
                             {{"e", failure.detail}});
    return build_message("La configuration de l'application a échoué pendant sa création : {e}",
                         {{"e", failure.detail}});
}

UpdaterHost built_in_updater_host() {
    const AppConfig config = built_in_config();
    UpdaterHost host;
    host.plugins = config.plugins;
    host.version = config.version;
    return host;
}

}  // namespace plumet
