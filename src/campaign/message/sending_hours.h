// The authorised sending hours at a destination: Monday to Saturday, 08:00:00 to 20:59:59 local time.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace plumet {

// Nothing when the moment falls within the sending hours in the time zone; otherwise the local time there,
// "%H:%M", or "dimanche %H:%M" (translated) on a Sunday. An unknown time zone gives nothing.
std::optional<std::string> format_next_allowed_time(std::chrono::sys_seconds moment, std::string_view time_zone);

}  // namespace plumet
