// Records of the network diagnosis: its arguments (the proxy settings shown on the page, the addresses to
// test, the sign-in return port) and its rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/json/record.h"
#include "model/settings.h"
#include "model/settings_json.h"

namespace plumet {

struct DiagnoseTarget {
    std::string name;
    std::string url;
    bool operator==(const DiagnoseTarget&) const = default;
};

struct DiagnoseArgs {
    Proxy proxy;
    std::vector<DiagnoseTarget> targets;
    std::optional<std::uint16_t> callback_port;
    bool operator==(const DiagnoseArgs&) const = default;
};

struct DiagnoseResult {
    std::string name;
    std::string url;
    bool ok = false;
    std::optional<std::int64_t> ms;  // none when no HTTP answer came, and for the port row
    std::string message;
    bool operator==(const DiagnoseResult&) const = default;
};

template <>
inline constexpr auto json::json_form<DiagnoseTarget> = json::record<DiagnoseTarget>(
    "Target",
    json::field("name", &DiagnoseTarget::name),
    json::field("url", &DiagnoseTarget::url));

template <>
inline constexpr auto json::json_form<DiagnoseArgs> = json::record<DiagnoseArgs>(
    "T",
    json::field("proxy", &DiagnoseArgs::proxy),
    json::field("targets", &DiagnoseArgs::targets),
    json::field("callbackPort", &DiagnoseArgs::callback_port));

template <>
inline constexpr auto json::json_form<DiagnoseResult> = json::record<DiagnoseResult>(
    "DiagnoseResult",
    json::field("name", &DiagnoseResult::name),
    json::field("url", &DiagnoseResult::url),
    json::field("ok", &DiagnoseResult::ok),
    json::field("ms", &DiagnoseResult::ms),
    json::field("message", &DiagnoseResult::message));

}  // namespace plumet
