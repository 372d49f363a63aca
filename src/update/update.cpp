/*
 * Connects the two update commands to the updater. Each command builds a fresh Updater from
 * UpdaterHost, so configuration and proxy are read anew each time. A successful check leaves its
 * outcome in UpdateState, and an install takes the release from there, so a check has to come
 * first. UpdateState's mutex is held just for the hand-over, not during network work or
 * installation. Failures come back as translated sentences, and successes as JSON values for the
 * page.
 */
#include "update/update.h"

#include "system/http.h"
#include "system/http_clients.h"
#include "i18n/i18n.h"
#include "common/text.h"

namespace plumet {

// An empty outcome is stored too, so a check that finds nothing newer clears a release kept by an
// earlier one.
void UpdateState::store(std::optional<UpdateRelease> outcome) {
    std::lock_guard guard(lock_);
    release_ = std::move(outcome);
}

std::optional<UpdateRelease> UpdateState::take() {
    std::lock_guard guard(lock_);
    // Moving from an optional leaves it engaged with a moved-from value. The reset below is what
    // makes a second take() return nothing.
    std::optional<UpdateRelease> out = std::move(release_);
    release_.reset();
    return out;
}

namespace {

// The two kinds of failure are worded differently: a not_in_place text is already a whole sentence
// and is passed on as it is, while an updater error is put behind a prefix that differs between
// check and install.
struct BuildFailure {
    bool not_in_place = false;  // else the updater's own failure
    std::string text;
};

std::expected<Updater, BuildFailure> make_updater(const UpdaterHost& host) {
    const json::Value* section = nullptr;
    if (host.plugins.is_object())
        if (auto it = host.plugins.find("updater"); it != host.plugins.end() && it->is_object()) section = &*it;
    // Tests the settings before the builder sees them, so that a build with a blank key or an
    // empty endpoint list gets the "not in place" sentence instead of a technical error.
    const auto usable = [&] {
        if (section == nullptr) return false;
        const auto pubkey = section->find("pubkey");
        const auto endpoints = section->find("endpoints");
        return pubkey != section->end() && pubkey->is_string() &&
               !trim_white_space(pubkey->get_ref<const std::string&>()).empty() && endpoints != section->end() &&
               endpoints->is_array() && !endpoints->empty();
    };
    if (!usable())
        return std::unexpected(BuildFailure{
            true, translate_owned("Les mises à jour automatiques ne sont pas encore en place pour cette version.")});
    UpdaterBuilder builder(*section, host.version);
    builder.timeout(kUpdaterTimeout).environment(host.env).installation(host.site, host.package_tool);
    if (auto proxy = build_updater_proxy_url()) builder.proxy(std::move(*proxy));
    for (const std::string& pem : host.extra_roots) builder.add_root_certificate(pem);
    auto updater = builder.build();
    if (!updater) return std::unexpected(BuildFailure{false, updater.error()});
    return std::move(*updater);
}

}  // namespace

std::expected<Updater, std::string> build_updater(const UpdaterHost& host) {
    auto updater = make_updater(host);
    if (!updater) {
        if (updater.error().not_in_place) return std::unexpected(updater.error().text);
        return std::unexpected(build_message("Recherche de mise à jour impossible : {e}", {{"e", updater.error().text}}));
    }
    return std::move(*updater);
}

std::expected<std::optional<UpdateRelease>, std::string> check_for_update(const UpdaterHost& host, UpdateState& state) {
    auto updater = build_updater(host);
    if (!updater) return std::unexpected(updater.error());
    // The network work runs without the lock; the lock is taken only to store the outcome.
    auto outcome = updater->check();
    if (!outcome) return std::unexpected(build_message("Recherche de mise à jour impossible : {e}", {{"e", outcome.error()}}));
    // Stores a copy, because the same outcome is also returned to the caller.
    state.store(*outcome);
    return outcome;
}

UpdateInfo make_update_info(const UpdateRelease& release) {
    UpdateInfo info{release.version, release.current_version, release.notes, release.date};
    if (info.notes && trim_white_space(*info.notes).empty()) info.notes.reset();
    return info;
}

json::Value serialize_update_info(const UpdateInfo& info) { return json::to_value(info); }

json::Value encode_update_result(const std::optional<UpdateInfo>& info) {
    return info ? serialize_update_info(*info) : json::Value(nullptr);
}

std::expected<json::Value, std::string> update_check(const UpdaterHost& host, UpdateState& state) {
    auto outcome = check_for_update(host, state);
    if (!outcome) return std::unexpected(outcome.error());
    // The outer layer of outcome is success or failure, the inner one whether a newer release
    // exists. No release becomes JSON null.
    return encode_update_result(*outcome ? std::optional<UpdateInfo>(make_update_info(**outcome)) : std::nullopt);
}

std::expected<json::Value, std::string> update_install(const UpdaterHost& host, UpdateState& state) {
    // Taken out whatever happens next: a failed attempt needs a new check.
    auto release = state.take();
    if (!release) return std::unexpected(translate_owned("Aucune mise à jour à installer : relancez la recherche."));
    const auto failed = [](const std::string& e) {
        return std::unexpected(build_message("Installation de la mise à jour impossible : {e}", {{"e", e}}));
    };
    auto updater = make_updater(host);
    if (!updater) return updater.error().not_in_place ? std::unexpected(updater.error().text) : failed(updater.error().text);
    auto installed = updater->download_and_install(*release);
    if (!installed) return failed(installed.error());
    // Reached once the installation has succeeded; the path is the program that
    // download_and_install reports.
    if (host.restart) host.restart(*installed);
    return nullptr;
}

}  // namespace plumet
