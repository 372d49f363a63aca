// The web-API access handed to one operation: the base address that the gateway checked (in its checked,
// normalised form: the only address the access token may be sent to) and the access token, none when
// nobody is signed in (demo mode).
#pragma once

#include <optional>
#include <string>

#include "common/build_settings.h"

namespace plumet {

struct ApiAccess {
    std::string base;
    std::optional<std::string> token;
    bool operator==(const ApiAccess&) const = default;
};

// The base address used when the page gives none.
inline const std::string_view& DEFAULT_API_URL = build_settings::kApiUrl;

}  // namespace plumet
