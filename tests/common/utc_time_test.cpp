#include "common/utc_time.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace plumet {
namespace {

TEST(UtcStamp, SecondsAsUtcCalendarText) {
    struct Case {
        std::time_t seconds;
        std::string stamp;
    };
    const std::vector<Case> cases = {
        {0, "1970-01-01T00:00:00Z"},
        {-1, "1969-12-31T23:59:59Z"},
        {951782400, "2000-02-29T00:00:00Z"},
        {1797284400, "2026-12-14T21:40:00Z"},
        {2147483648, "2038-01-19T03:14:08Z"},
        {253402300800, "10000-01-01T00:00:00Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(utc_stamp(c.seconds), c.stamp) << c.seconds;
}

TEST(UtcStamp, NoneBeyondTheCalendar) {
    EXPECT_EQ(utc_stamp(std::numeric_limits<std::time_t>::max()), std::nullopt);
    EXPECT_EQ(utc_stamp(std::numeric_limits<std::time_t>::min()), std::nullopt);
}

}  // namespace
}  // namespace plumet
