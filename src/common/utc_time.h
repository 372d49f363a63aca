// Time stamps in UTC to the second, as the campaign files, the recent list and the web API write them.
#pragma once

#include <ctime>
#include <optional>
#include <string>

namespace plumet {

// "2026-12-14T21:40:00Z" (strftime's "%Y-%m-%dT%H:%M:%SZ" of the UTC calendar time); none for a time the
// calendar cannot hold.
std::optional<std::string> utc_stamp(std::time_t seconds);

}  // namespace plumet
