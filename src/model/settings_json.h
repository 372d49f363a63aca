// JSON forms of the settings records.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "model/json/record.h"
#include "model/settings.h"

namespace plumet {

template <>
inline constexpr auto json::json_form<Anonymize> = json::record_with_defaults<Anonymize>(
    "Anonymize",
    json::field("enabled", &Anonymize::enabled),
    json::field("months", &Anonymize::months),
    json::field("ask", &Anonymize::ask));

template <>
inline constexpr auto json::json_form<Proxy> = json::record_with_defaults<Proxy>(
    "Proxy",
    json::field("mode", &Proxy::mode),
    json::field("kind", &Proxy::kind),
    json::field("host", &Proxy::host),
    json::field("port", &Proxy::port),
    json::field("auth", &Proxy::auth),
    json::field("username", &Proxy::username));

template <>
inline constexpr auto json::json_form<AppOptions> = json::record_with_defaults<AppOptions>(
    "AppOptions",
    json::field("startup", &AppOptions::startup),
    json::field("campaignsFolder", &AppOptions::campaigns_folder),
    json::field("autoSaveOnSend", &AppOptions::auto_save_on_send),
    json::field("anonymize", &AppOptions::anonymize),
    json::field("diagnosticLog", &AppOptions::diagnostic_log),
    json::field("proxy", &AppOptions::proxy),
    json::field("checkUpdates", &AppOptions::check_updates),
    json::field("defaultSenders", &AppOptions::default_senders));

template <>
inline constexpr auto json::json_form<OptionsSetArgs> = json::record<OptionsSetArgs>(
    "O",
    json::field("options", &OptionsSetArgs::options),
    json::field("proxyPassword", &OptionsSetArgs::proxy_password));

template <>
inline constexpr auto json::json_form<DefaultSenderArgs> = json::record<DefaultSenderArgs>(
    "D",
    json::field("account", &DefaultSenderArgs::account),
    json::field("sender", &DefaultSenderArgs::sender));

// The smallest and largest anonymisation delays, in months.
inline constexpr std::uint32_t kMinAnonymizeMonths = 1;
inline constexpr std::uint32_t kMaxAnonymizeMonths = 120;

// Reads the text of options.json. Beyond the record's own reading, the anonymisation delay is brought within
// 1 to 120 months: a hand-edited 0 would otherwise make every sent campaign due for erasure.
std::expected<AppOptions, std::string> read_options_file_text(std::string_view text);

// The text written to options.json: indented, keys in declaration order.
std::string write_options_file_text(const AppOptions& options);

}  // namespace plumet
