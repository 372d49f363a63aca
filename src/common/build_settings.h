// Build settings of this build: the account-service and web-API addresses, the update host and key, the help
// and support addresses, the short opt-out address and the outside services' base addresses, from a
// build-settings file (config/*.json; the page's build reads the same file). The values are defined in one generated source of their own, so that a variant
// of the program (the loopback sandbox) links its own values in place of the shipped ones: an executable that
// links a settings object of its own never pulls the shipped one out of its archive.
#pragma once

#include <string_view>

namespace plumet::build_settings {
extern const std::string_view kIssuerUrl;
extern const std::string_view kApiUrl;
extern const std::string_view kUpdateHost;
extern const std::string_view kUpdatePubkey;
extern const std::string_view kHelpSite;
extern const std::string_view kSupportSite;
extern const std::string_view kSupportEmail;
extern const std::string_view kSupportPhone;
// The short web address of the opt-out service, written after "STOP: " at the end of commercial messages.
extern const std::string_view kOptOutAddress;
// The base addresses (ending with "/") of the outside services that connectors read with fixed addresses.
extern const std::string_view kHelloAssoApiUrl;
extern const std::string_view kWeezeventApiUrl;
extern const std::string_view kAxonautApiUrl;
}  // namespace plumet::build_settings
