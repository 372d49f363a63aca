/*
 * Keeps remembered connection settings in a single secret-store entry, filed by account and then
 * by service. Reads parse the whole entry and pick one branch of it; a save repeats that read
 * under a process-wide lock, changes one service and writes the whole document back. The account
 * is looked up anew at each call, so a change of signed-in account changes which settings are
 * seen.
 */
#include "campaign/connectors/saved_connectors.h"

#include <mutex>

#include "auth/session_store.h"
#include "i18n/i18n.h"
#include "system/secrets.h"

namespace plumet {
namespace {

std::mutex& save_lock() {
    static std::mutex lock;
    return lock;
}

std::string account_key() { return stored_account_id().value_or(""); }

}  // namespace

json::Value load_connector_secrets() {
    const auto entry = SecretEntry::open(kConnectorsAccount);
    if (!entry) return json::Value::object();
    const auto text = entry->read();
    if (!text || !*text) return json::Value::object();
    auto value = json::parse_text(**text);
    if (!value || !value->is_object()) return json::Value::object();
    auto it = value->find("byAccount");
    if (it == value->end() || !it->is_object()) return json::Value::object();
    return std::move(*it);
}

json::Value get_saved_connector(std::string_view service) {
    const json::Value accounts = load_connector_secrets();
    auto account = accounts.find(account_key());
    // The null pointer becomes a JSON null, which is what callers receive for nothing saved.
    if (account == accounts.end() || !account->is_object()) return nullptr;
    auto saved = account->find(std::string(service));
    if (saved == account->end()) return nullptr;
    return *saved;
}

std::expected<void, std::string> save_connector_secrets(std::string_view service,
                                                        const std::optional<json::Value>& settings) {
    // Held from the read to the store: two saves for different services could otherwise start from
    // the same content, and the later write would drop the earlier one.
    std::lock_guard lock(save_lock());
    json::Value accounts = load_connector_secrets();
    const std::string key = account_key();
    json::Value services = json::Value::object();
    // An account value that is not an object is ignored here and replaced by the fresh `services`
    // object.
    if (auto it = accounts.find(key); it != accounts.end() && it->is_object()) services = *it;
    if (!settings) {
        // Leaves before the secret store is opened for writing, so forgetting an unknown service
        // cannot fail.
        if (!services.contains(std::string(service))) return {};
        services.erase(std::string(service));
    } else {
        services[std::string(service)] = *settings;
    }
    if (services.empty()) accounts.erase(key);
    else accounts[key] = std::move(services);

    auto entry = SecretEntry::open(kConnectorsAccount);
    if (!entry) return std::unexpected(build_message("Trousseau indisponible : {e}", {{"e", entry.error()}}));
    json::Value document = json::Value::object();
    document["byAccount"] = std::move(accounts);
    if (auto stored = entry->store(json::to_compact_text(document)); !stored)
        return std::unexpected(build_message("Écriture dans le trousseau impossible : {e}", {{"e", stored.error()}}));
    return {};
}

std::expected<void, std::string> save_or_forget_connector(std::string_view service, std::optional<bool> save,
                                                          const json::Value& settings) {
    // An absent flag differs from false: absent touches nothing, false goes on to erase.
    if (!save) return {};
    return save_connector_secrets(service, *save ? std::optional<json::Value>(settings) : std::nullopt);
}

}  // namespace plumet
