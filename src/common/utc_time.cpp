#include "common/utc_time.h"

namespace plumet {

std::optional<std::string> utc_stamp(std::time_t seconds) {
    std::tm utc{};
    if (!::gmtime_r(&seconds, &utc)) return std::nullopt;
    char text[32];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    if (n == 0) return std::nullopt;
    return std::string(text, n);
}

}  // namespace plumet
