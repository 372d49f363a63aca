/*
 * Keeps the session in one secret-store entry as JSON and mirrors its live part in AuthState.
 * Reading treats each failure as signed out, whereas writing reports failures. store_session ties
 * the two together: zone first, then the entry, then the in-memory fields. The time zone sits
 * apart in a process-wide pointer under its own lock.
 */
#include "auth/session_store.h"

#include <date/tz.h>

#include <shared_mutex>

#include "auth/token_endpoint.h"
#include "i18n/i18n.h"
#include "model/json/record.h"

namespace plumet {

namespace {

std::shared_mutex zone_lock;
const date::time_zone* zone = nullptr;

}  // namespace

std::expected<SecretEntry, std::string> open_session_entry() {
    auto entry = SecretEntry::open(kSessionAccount);
    if (!entry) return std::unexpected(build_message("Trousseau indisponible : {e}", {{"e", entry.error()}}));
    return std::move(*entry);
}

std::optional<StoredSession> load_stored_session() {
    const auto entry = SecretEntry::open(kSessionAccount);
    if (!entry) return std::nullopt;
    const auto text = entry->read();
    // Two levels: the read itself may fail, or succeed without finding a value.
    if (!text || !*text) return std::nullopt;
    auto session = json::from_text<StoredSession>(**text);
    if (!session) return std::nullopt;
    return std::move(*session);
}

std::expected<void, std::string> write_stored_session(const StoredSession& session) {
    const std::string text = json::to_compact_text(json::to_ordered(session));
    auto entry = open_session_entry();
    if (!entry) return std::unexpected(entry.error());
    if (auto stored = entry->store(text); !stored)
        return std::unexpected(build_message("Écriture dans le trousseau impossible : {e}", {{"e", stored.error()}}));
    return {};
}

void delete_stored_session() {
    if (const auto entry = SecretEntry::open(kSessionAccount)) (void)entry->remove();
}

std::optional<std::string> stored_account_id() {
    const auto session = load_stored_session();
    if (!session || !session->profile || session->profile->technical_id.empty()) return std::nullopt;
    return session->profile->technical_id;
}

std::optional<std::string> refresh_token_for(const StoredSession& session, const OAuthConfig& config) {
    if (!session.refresh_token || !session.issuer) return std::nullopt;
    // Both sides lose their trailing slashes first, so a setting that differs just by a final "/"
    // still matches.
    if (issuer_base(*session.issuer) != issuer_base(config.issuer_url)) return std::nullopt;
    return session.refresh_token;
}

std::expected<void, std::string> store_session(AuthState& state, const UserProfile& profile, const OAuthConfig& config,
                                               const TokenResponse& tokens) {
    set_account_timezone(profile.timezone);

    StoredSession session;
    session.issuer = std::string(issuer_base(config.issuer_url));
    session.profile = profile;
    // A token answer may omit the refresh token, meaning the earlier one stays in use. It is read
    // back from the entry before the overwrite below, which would otherwise lose it; one from
    // another issuer is dropped.
    if (tokens.refresh_token) {
        session.refresh_token = tokens.refresh_token;
    } else if (const auto stored = load_stored_session()) {
        session.refresh_token = refresh_token_for(*stored, config);
    }
    // The write comes before the lock, so a failure returns with the token, expiry and settings
    // untouched.
    if (auto written = write_stored_session(session); !written) return written;

    auto guard = state.lock_session();
    guard->access_token = tokens.access_token;
    guard->expires_at = expiry_after(tokens.expires_in);
    guard->config = config;
    return {};
}

void set_account_timezone(const std::optional<std::string>& name) {
    const date::time_zone* found = nullptr;
    if (name && !name->empty()) {
        // locate_zone throws on a name it does not know; that becomes a null zone.
        try {
            found = date::locate_zone(*name);
        } catch (const std::exception&) {
            found = nullptr;
        }
    }
    // The database lookup is finished by now, so readers wait for no more than a pointer
    // assignment.
    std::unique_lock guard(zone_lock);
    zone = found;
}

const date::time_zone* account_timezone() {
    std::shared_lock guard(zone_lock);
    return zone;
}

}  // namespace plumet
