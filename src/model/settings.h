// The application's settings record, kept in options.json and held process-wide.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace plumet {

struct Anonymize {
    bool enabled = false;
    std::uint32_t months = 12;
    bool ask = true;
    bool operator==(const Anonymize&) const = default;
};

struct Proxy {
    std::string mode = "system";  // "system", "direct" or "manual"
    std::string kind = "http";    // "http" or "socks5", in manual mode
    std::string host;
    std::uint16_t port = 8080;
    bool auth = false;
    std::string username;
    bool operator==(const Proxy&) const = default;
};

struct AppOptions {
    std::string startup = "home";  // "home", "last" or "new"
    std::string campaigns_folder;
    bool auto_save_on_send = true;
    Anonymize anonymize;
    bool diagnostic_log = false;
    Proxy proxy;
    bool check_updates = true;
    std::map<std::string, std::string> default_senders;  // account -> sender, ordered by UTF-8 bytes
    bool operator==(const AppOptions&) const = default;
};

struct OptionsSetArgs {
    AppOptions options;
    std::optional<std::string> proxy_password;
};

struct DefaultSenderArgs {
    std::string account;
    std::optional<std::string> sender;
};

}  // namespace plumet
