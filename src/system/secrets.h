// Named text secrets in the desktop's secret store (Secret Service over D-Bus), under the application's
// service name and an account name: the proxy password, the session, the connector credentials.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/version.h"

namespace plumet {

// The service name of every entry: the application identifier.
inline constexpr std::string_view kSecretServiceName = kAppIdentifier;

class SecretEntry {
public:
    // Connects to the secret store for the entry (kSecretServiceName, account). The error is the secret-store
    // client's text.
    static std::expected<SecretEntry, std::string> open(std::string_view account);

    // The stored text; none when there is no such secret. A secret that is not text is an error.
    std::expected<std::optional<std::string>, std::string> read() const;
    // Stores the text over any earlier one.
    std::expected<void, std::string> store(std::string_view secret) const;
    // Deletes the secret; answers whether there was one.
    std::expected<bool, std::string> remove() const;

    const std::string& account() const { return account_; }

private:
    struct Service;
    SecretEntry(std::shared_ptr<Service> service, std::string account)
        : service_(std::move(service)), account_(std::move(account)) {}
    std::shared_ptr<Service> service_;
    std::string account_;
};

}  // namespace plumet
