// Network diagnosis: for each address the page lists, whether it answers through the proxy settings shown on
// its screen, how long the answer took and, in one sentence, what went wrong; then whether the loopback port
// of the browser sign-in return is free.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "system/http.h"
#include "model/diagnose_records.h"
#include "model/settings.h"

namespace plumet {

inline constexpr std::chrono::milliseconds kDiagnoseTimeout = std::chrono::seconds(10);

// One row per target in the order of `targets` (the targets are probed side by side, one thread each), then
// the port row when a port is given. The stored proxy password goes only to the saved proxy: a proxy whose
// kind, host, port or user name differ from the saved ones gets an empty password.
std::vector<DiagnoseResult> run_network_diagnostics(const Proxy& proxy, const std::vector<DiagnoseTarget>& targets,
                                                    std::optional<std::uint16_t> callback_port,
                                                    std::chrono::milliseconds timeout = kDiagnoseTimeout);

// One GET of the target's url through the client (or the client's build error), as one row.
DiagnoseResult probe_endpoint(const std::expected<HttpClient, std::string>& client, const Proxy& proxy,
                              const DiagnoseTarget& target);

// Opens and closes at once a listening socket on 127.0.0.1:port.
DiagnoseResult check_callback_port(std::uint16_t port);

}  // namespace plumet
