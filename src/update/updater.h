// The self-updater: reads the update manifest from the configured endpoints, compares its version with the
// running one, downloads the package, checks its signature and installs it over the running bundle.
//
// The manifest is a JSON object: "version" (a semantic version, an optional leading "v"), "notes" (text),
// "pub_date" (RFC 3339 date-time), and either "platforms", a map from target to {"url", "signature"}, or "url"
// and "signature" at the top. The "platforms" key names the package for the kind of install that runs
// (installed_bundle.h): "linux-x86_64-appimage", then "linux-x86_64", for an AppImage (and for a copy that
// cannot install itself); "linux-x86_64-deb" for the installed Debian package. An endpoint answering 204 has no
// update. "signature" is the base64 text of the package's signature file (update_signature.h).
//
// Installation: an AppImage (named by the APPIMAGE environment variable) is replaced by the package, written
// beside it as a hidden file, forced to disk and renamed over it. The installed Debian package is updated by
// the package manager with the desktop's privilege prompt (package_install.h), from a private folder where
// the checked package is written. Any other copy cannot install itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "system/folders.h"
#include "system/http.h"
#include "model/json/input.h"
#include "update/installed_bundle.h"
#include "update/package_install.h"
#include "update/update_signature.h"
#include "common/url.h"

namespace plumet {

// What a check found: a release newer than the running version.
struct UpdateRelease {
    std::string version;
    std::string current_version;
    std::optional<std::string> notes;  // as the manifest has them
    std::optional<std::int64_t> date;  // publication, Unix seconds
    std::string download_url;
    std::string signature;
    bool operator==(const UpdateRelease&) const = default;
};

inline constexpr std::string_view kUpdateTargets[] = {"linux-x86_64-appimage", "linux-x86_64"};
inline constexpr std::string_view kDebUpdateTargets[] = {"linux-x86_64-deb"};

// The manifest's "platforms" keys read for a kind of install, in order.
std::span<const std::string_view> update_targets(InstallKind kind);

// Semantic versions: less than zero, zero or more than zero as a comes before, with or after b (build
// metadata is ignored). None when either is not a version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// An RFC 3339 date-time ("2026-01-02T03:04:05+01:00", "...Z", with or without fractions of a second) as Unix
// seconds; none when it is not one.
std::optional<std::int64_t> parse_publication_date(std::string_view text);

// The manifest's release when its version is newer than current_version, else none; the error is a
// translated sentence (the manifest cannot be read, or names no package for this system among targets).
std::expected<std::optional<UpdateRelease>, std::string> read_update_manifest(
    std::string_view body, std::string_view current_version,
    std::span<const std::string_view> targets = kUpdateTargets);

class Updater {
public:
    // Asks each endpoint in turn until one answers; the error is the last endpoint's failure.
    std::expected<std::optional<UpdateRelease>, std::string> check() const;
    // Downloads, verifies and installs the release; gives the path of the installed program.
    std::expected<std::filesystem::path, std::string> download_and_install(const UpdateRelease& release) const;

private:
    friend class UpdaterBuilder;
    Updater(std::vector<Url> endpoints, UpdatePublicKey key, bool require_signed_version, std::string current_version,
            HttpClient client, EnvironmentReader env, InstallSite site, std::vector<std::string> package_tool);
    std::expected<std::string, std::string> download_checked(const UpdateRelease& release) const;
    std::expected<std::filesystem::path, std::string> install_deb(const UpdateRelease& release) const;
    std::vector<Url> endpoints_;
    UpdatePublicKey key_;
    bool require_signed_version_ = false;
    std::string current_version_;
    HttpClient client_;
    EnvironmentReader env_;
    InstallSite site_;
    std::vector<std::string> package_tool_;
};

class UpdaterBuilder {
public:
    // settings: the "updater" section of the plug-in configuration.
    UpdaterBuilder(json::Value settings, std::string current_version);
    UpdaterBuilder& timeout(std::chrono::milliseconds whole_request);
    // Every request through this proxy (credentials taken from the address); otherwise the environment's.
    UpdaterBuilder& proxy(Url proxy);
    UpdaterBuilder& add_root_certificate(std::string pem);
    UpdaterBuilder& environment(EnvironmentReader env);
    // Where the running program lives, and the package tool that pkexec runs where PackageKit is absent.
    UpdaterBuilder& installation(InstallSite site, std::vector<std::string> package_tool);
    // The error is a translated sentence: an endpoint that is not an https address, an unreadable key.
    std::expected<Updater, std::string> build() const;

private:
    json::Value settings_;
    std::string current_version_;
    std::chrono::milliseconds timeout_{0};
    std::optional<Url> proxy_;
    std::vector<std::string> roots_;
    EnvironmentReader env_ = process_environment();
    InstallSite site_;
    std::vector<std::string> package_tool_ = kDefaultPackageTool;
};

// Whether the package is an AppImage: an ELF program carrying the AppImage mark "AI" and its type (1 or 2)
// at byte 8. Any other package (an archive, a deb or rpm) would leave a program that does not start.
bool is_appimage(std::string_view package);

// Writes the package beside target as a hidden file, forces it to disk with target's permissions and renames
// it over target; on failure the hidden file is removed and target is untouched.
std::expected<void, std::string> replace_program_file(const std::filesystem::path& target, std::string_view package);

}  // namespace plumet
