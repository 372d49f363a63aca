// The application commands update_check and update_install: the updater built from the application's
// configuration and the current proxy settings, the release kept between a check and an install, and the
// answers the page expects.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "system/folders.h"
#include "model/json/record.h"
#include "update/updater.h"

namespace plumet {

// The answer of a check that found a newer release.
struct UpdateInfo {
    std::string version;
    std::string current_version;
    std::optional<std::string> notes;  // none when blank
    std::optional<std::int64_t> date;  // Unix seconds
    bool operator==(const UpdateInfo&) const = default;
};

template <>
inline constexpr auto json::json_form<UpdateInfo> = json::record<UpdateInfo>(
    "UpdateInfo", json::field("version", &UpdateInfo::version),
    json::field("currentVersion", &UpdateInfo::current_version), json::field("notes", &UpdateInfo::notes),
    json::field("date", &UpdateInfo::date));

// The release found by the last successful check; a check replaces it, an install takes it out.
class UpdateState {
public:
    void store(std::optional<UpdateRelease> outcome);
    std::optional<UpdateRelease> take();

private:
    std::mutex lock_;
    std::optional<UpdateRelease> release_;
};

// What the update commands take from the application.
struct UpdaterHost {
    json::Value plugins;                   // the plug-in settings of the configuration: {"updater": {...}}
    std::string version;                   // the running version
    std::vector<std::string> extra_roots;  // PEM authorities trusted beside the system's store
    EnvironmentReader env = process_environment();
    // Where the running program lives (its package database under the system root), and the package tool that
    // pkexec runs where PackageKit is absent.
    InstallSite site;
    std::vector<std::string> package_tool = kDefaultPackageTool;
    // Starts the installed program in place of this one; not set, the new version starts with the next launch.
    std::function<void(const std::filesystem::path& program)> restart;
};

inline constexpr std::chrono::seconds kUpdaterTimeout{60};

// The updater from the "updater" settings: they must hold a non-blank "pubkey" text and a non-empty
// "endpoints" list. Uses the proxy of build_updater_proxy_url when there is one.
std::expected<Updater, std::string> build_updater(const UpdaterHost& host);

// Checks and stores the outcome of a successful check in state (a failure leaves state as it was).
std::expected<std::optional<UpdateRelease>, std::string> check_for_update(const UpdaterHost& host, UpdateState& state);

UpdateInfo make_update_info(const UpdateRelease& release);
json::Value serialize_update_info(const UpdateInfo& info);
// The UpdateInfo, or null without a release.
json::Value encode_update_result(const std::optional<UpdateInfo>& info);

std::expected<json::Value, std::string> update_check(const UpdaterHost& host, UpdateState& state);
// Takes the kept release, installs it and restarts; answers null when no restart is set.
std::expected<json::Value, std::string> update_install(const UpdaterHost& host, UpdateState& state);

}  // namespace plumet
