/*
 * Tests turning seconds since 1970 into UTC or local stamps, and reading and writing RFC 3339
 * times. Stamps are compared with fixed texts, and local ones are also parsed back to the same
 * second. Times that cannot be represented and texts that cannot be read give an empty optional.
 */
#include "common/utc_time.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "support/time_zone.h"

namespace plumet {
namespace {

TEST(UtcStamp, SecondsAsUtcCalendarText) {
    struct Case {
        std::time_t seconds;
        std::string stamp;
    };
    // The cases sit on edges: the second before 1970, the leap day of 2000 (a century year
    // divisible by 400), 2147483648, which no longer fits a signed 32-bit integer, and the first
    // year with five digits.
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
    // The largest 64-bit count lies some 292 billion years ahead, more than the int year of struct
    // tm can hold.
    EXPECT_EQ(utc_stamp(std::numeric_limits<std::time_t>::max()), std::nullopt);
    EXPECT_EQ(utc_stamp(std::numeric_limits<std::time_t>::min()), std::nullopt);
}

// Local time with the zone's offset at that moment, "Z" where the offset is zero.
TEST(LocalStamp, LocalTimeWithItsOffset) {
    struct Case {
        const char* zone;
        std::time_t seconds;
        std::string stamp;
    };
    // In these POSIX zone strings the number is what is added to local time to get UTC, so its
    // sign is the reverse of the stamp's: "CET-1" is +01:00, and "<-0330>3:30" turns 07:28 UTC
    // into 03:58.
    const std::vector<Case> cases = {
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1797492480, "2026-12-17T08:28:00+01:00"},  // 07:28 UTC in winter
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1783150080, "2026-07-04T09:28:00+02:00"},  // summer time
        {"<-0330>3:30", 1797492480, "2026-12-17T03:58:00-03:30"},
        {"UTC0", 1797492480, "2026-12-17T07:28:00Z"},
        {"<+0530>-5:30", 0, "1970-01-01T05:30:00+05:30"},
    };
    for (const auto& c : cases) {
        // local_stamp takes no zone argument, so the zone has to be set before the call.
        const test_support::LocalTimeZone zone(c.zone);
        EXPECT_EQ(local_stamp(c.seconds), c.stamp) << c.zone;
        // It reads back as the same moment.
        const auto read = parse_rfc3339(c.stamp);
        ASSERT_TRUE(read) << c.stamp;
        EXPECT_EQ(read->utc_seconds(), c.seconds) << c.stamp;
    }
    EXPECT_EQ(local_stamp(std::numeric_limits<std::time_t>::max()), std::nullopt);
}

TEST(Rfc3339Time, ReadAndWrittenBackWithItsOffset) {
    struct Case {
        std::string text;
        std::optional<std::string> written;
    };
    // The fraction is written with no digits or with 3, 6 or 9, the fewest of these that lose
    // nothing: .1234567 becomes .123456700 and .000 disappears. A zero offset is written +00:00,
    // whether it was read as Z or -00:00. A text without an offset is refused, since it names no
    // fixed moment.
    const std::vector<Case> cases = {
        {"2026-01-02T03:04:05Z", "2026-01-02T03:04:05+00:00"},
        {"2026-01-02t03:04:05.120+02:00", "2026-01-02T03:04:05.120+02:00"},
        {"2026-01-02 03:04:05.1234567-05:30", "2026-01-02T03:04:05.123456700-05:30"},
        {"2026-01-02T03:04:05.000001z", "2026-01-02T03:04:05.000001+00:00"},
        {"2026-01-02T03:04:05.000Z", "2026-01-02T03:04:05+00:00"},
        {"2024-02-29T23:59:59-00:00", "2024-02-29T23:59:59+00:00"},
        {"1969-12-31T23:59:59Z", "1969-12-31T23:59:59+00:00"},
        {"2026-02-29T00:00:00Z", std::nullopt},
        {"2026-01-02T03:04:05", std::nullopt},
        {"2026-01-02T24:00:00Z", std::nullopt},
        {"2026-01-02T03:04:05.Z", std::nullopt},
        {"2026-01-02T03:04:05+0200", std::nullopt},
        {"2026-01-02", std::nullopt},
        {"2026-01-02T03:04:05Z ", std::nullopt},
    };
    for (const auto& c : cases) {
        auto t = parse_rfc3339(c.text);
        EXPECT_EQ(t ? std::optional(format_rfc3339(*t)) : std::nullopt, c.written) << c.text;
    }
    // The first is 01:00 UTC, an hour before the second, though its clock time reads later.
    EXPECT_LT(parse_rfc3339("2026-01-02T03:00:00+02:00")->utc_seconds(), parse_rfc3339("2026-01-02T02:00:00Z")->utc_seconds());
}

}  // namespace
}  // namespace plumet
