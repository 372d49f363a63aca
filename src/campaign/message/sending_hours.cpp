/*
 * Turns a moment into local time in a zone and answers text only when the weekday or hour there
 * lies outside the sending hours.
 */
#include "campaign/message/sending_hours.h"

#include <date/tz.h>

#include <cstdio>

#include "i18n/i18n.h"

namespace plumet {

std::optional<std::string> format_next_allowed_time(std::chrono::sys_seconds moment, std::string_view time_zone) {
    const date::time_zone* zone = nullptr;
    try {
        zone = date::locate_zone(std::string(time_zone));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const auto local = zone->to_local(moment);
    const auto day = date::floor<date::days>(local);
    const date::hh_mm_ss<std::chrono::seconds> time{local - day};
    const unsigned weekday = date::weekday{day}.c_encoding();  // 0 is Sunday
    const auto hours = time.hours().count();
    // The test uses the whole hour, so 20:59:59 still passes and 21:00:00 does not; Sunday fails
    // at every hour.
    if (weekday != 0 && hours >= 8 && hours <= 20) return std::nullopt;
    char hm[8];
    std::snprintf(hm, sizeof hm, "%02d:%02d", static_cast<int>(hours), static_cast<int>(time.minutes().count()));
    if (weekday != 0) return std::string(hm);
    return build_message("dimanche {time}", {{"time", hm}});
}

}  // namespace plumet
