// Time stamps in UTC to the second (campaign files, recent list, web API), local times with their offset, and
// the RFC 3339 times with an offset that planned sendings carry. Pure functions, callable from any thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace plumet {

// "2026-12-14T21:40:00Z" (strftime's "%Y-%m-%dT%H:%M:%SZ" of the UTC calendar time); none for a time the
// calendar cannot hold.
std::optional<std::string> utc_stamp(std::time_t seconds);

// The local time of the process's time zone, RFC 3339 to the second with the zone's offset at that moment
// ("2026-12-17T08:38:00+01:00"; "Z" where the offset is zero); none for a time the calendar cannot hold.
std::optional<std::string> local_stamp(std::time_t seconds);

// An RFC 3339 time ("T", "t" or a space between date and time, "Z" or an offset) as a point in time, with the
// offset it was written with.
struct Rfc3339Time {
    std::int64_t local_seconds = 0;  // since 1970-01-01T00:00:00 in the written offset
    std::int32_t nanos = 0;
    std::int32_t offset_minutes = 0;
    std::int64_t utc_seconds() const { return local_seconds - std::int64_t{offset_minutes} * 60; }
};
std::optional<Rfc3339Time> parse_rfc3339(std::string_view text);
// "YYYY-MM-DDThh:mm:ss[.fff|.ffffff|.fffffffff]+HH:MM" with the fewest fraction digits that keep the value.
std::string format_rfc3339(const Rfc3339Time& time);

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
struct CivilDate {
    std::int64_t year;
    unsigned month, day;
};
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d);
CivilDate civil_from_days(std::int64_t days);

}  // namespace plumet
