/*
 * Turns times into RFC 3339 text and back. The two stamp functions rely on the C library's
 * calendar, while parsing and formatting use the day-count arithmetic here and so depend on
 * neither the time zone nor the locale. Parsing moves one index through the text, each helper
 * advancing it past what it accepted, and the text must be used up at the end. Times stay in the
 * written offset, so formatting shows the same clock time that was parsed.
 */
#include "common/utc_time.h"

#include <cstdio>
#include <ctime>

namespace plumet {
namespace {

bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12, since it indexes the table directly; the parser checks the month before it
// checks the day.
unsigned days_in_month(std::int64_t y, unsigned m) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Reads exactly n digits at text[i].
std::optional<unsigned> digits(std::string_view text, std::size_t& i, std::size_t n) {
    if (i + n > text.size()) return std::nullopt;
    unsigned v = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const char c = text[i + k];
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    // The index moves only once all n digits have been accepted, so a failed read leaves it where
    // it was.
    i += n;
    return v;
}

bool expect(std::string_view text, std::size_t& i, char c) {
    if (i >= text.size() || text[i] != c) return false;
    ++i;
    return true;
}

}  // namespace

std::optional<std::string> utc_stamp(std::time_t seconds) {
    std::tm utc{};
    if (!::gmtime_r(&seconds, &utc)) return std::nullopt;
    char text[32];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    if (n == 0) return std::nullopt;
    return std::string(text, n);
}

std::optional<std::string> local_stamp(std::time_t seconds) {
    std::tm local{};
    if (!::localtime_r(&seconds, &local)) return std::nullopt;
    char text[32];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    if (n == 0) return std::nullopt;
    // Copied out first because the same buffer is used again for the offset.
    std::string out(text, n);
    // tm_gmtoff is in seconds east of UTC: -12600 gives -210 minutes, magnitude 210, and so
    // "-03:30".
    const long offset = local.tm_gmtoff / 60;
    if (offset == 0) return out + "Z";
    const long magnitude = offset < 0 ? -offset : offset;
    std::snprintf(text, sizeof text, "%c%02ld:%02ld", offset < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
    return out + text;
}

std::optional<Rfc3339Time> parse_rfc3339(std::string_view text) {
    std::size_t i = 0;
    auto year = digits(text, i, 4);
    if (!year || !expect(text, i, '-')) return std::nullopt;
    auto month = digits(text, i, 2);
    if (!month || *month < 1 || *month > 12 || !expect(text, i, '-')) return std::nullopt;
    auto day = digits(text, i, 2);
    // The year and month are known by now, so February 29 passes for 2024 and fails for 2023.
    if (!day || *day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;
    if (i >= text.size() || (text[i] != 'T' && text[i] != 't' && text[i] != ' ')) return std::nullopt;
    ++i;
    auto hour = digits(text, i, 2);
    if (!hour || *hour > 23 || !expect(text, i, ':')) return std::nullopt;
    auto minute = digits(text, i, 2);
    if (!minute || *minute > 59 || !expect(text, i, ':')) return std::nullopt;
    auto second = digits(text, i, 2);
    // A leap second written as 60 is refused.
    if (!second || *second > 59) return std::nullopt;
    Rfc3339Time t;
    if (i < text.size() && text[i] == '.') {
        ++i;
        std::size_t count = 0;
        // Digits after the ninth are read but dropped, so the value is cut rather than rounded and
        // nanos stays below 1,000,000,000.
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++count)
            if (count < 9) t.nanos = t.nanos * 10 + (text[i] - '0');
        if (count == 0) return std::nullopt;
        // Scales a short fraction up to nanoseconds: ".25" has count 2 and nanos 25, and seven
        // more factors of ten make 250,000,000.
        for (std::size_t k = count; k < 9; ++k) t.nanos *= 10;
    }
    if (i >= text.size()) return std::nullopt;
    if (text[i] == 'Z' || text[i] == 'z') {
        ++i;
    } else if (text[i] == '+' || text[i] == '-') {
        const int sign = text[i] == '-' ? -1 : 1;
        ++i;
        auto oh = digits(text, i, 2);
        if (!oh || *oh > 23 || !expect(text, i, ':')) return std::nullopt;
        auto om = digits(text, i, 2);
        if (!om || *om > 59) return std::nullopt;
        t.offset_minutes = sign * static_cast<std::int32_t>(*oh * 60 + *om);
    } else {
        return std::nullopt;
    }
    // Anything left after the offset, even a space, makes the whole text invalid.
    if (i != text.size()) return std::nullopt;
    t.local_seconds = days_from_civil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second;
    return t;
}

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day falls at the year's end. For 1970-01-01, y becomes 1969.
    y -= m <= 2;
    // Division truncates towards zero, so negative years are shifted first to round down; yoe is
    // then within 0 to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // With March as month 0, (153 * month + 2) / 5 is the number of days before that month: 0 for
    // March, 31 for April, 306 for January.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Each 400-year era has 146097 days. For 1970-01-01, era 4 and doe 135080 add up to 719468, so
    // the result is 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

CivilDate civil_from_days(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days before dividing by 365. Day 1460 is the leap day ending year 3: 1460
    // / 365 would give 4, while 1459 / 365 gives 3.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

std::string format_rfc3339(const Rfc3339Time& time) {
    // Rounds down for times before 1970, so that secs stays within 0 to 86399: -1 gives day -1 and
    // second 86399, which is 23:59:59.
    const std::int64_t days = time.local_seconds >= 0 ? time.local_seconds / 86400 : (time.local_seconds - 86399) / 86400;
    const std::int64_t secs = time.local_seconds - days * 86400;
    const CivilDate c = civil_from_days(days);
    char out[64];
    int n = std::snprintf(out, sizeof out, "%04lld-%02u-%02uT%02lld:%02lld:%02lld", static_cast<long long>(c.year), c.month, c.day,
                          static_cast<long long>(secs / 3600), static_cast<long long>(secs / 60 % 60),
                          static_cast<long long>(secs % 60));
    std::string text(out, static_cast<std::size_t>(n));
    if (time.nanos != 0) {
        if (time.nanos % 1'000'000 == 0) n = std::snprintf(out, sizeof out, ".%03d", time.nanos / 1'000'000);
        else if (time.nanos % 1000 == 0) n = std::snprintf(out, sizeof out, ".%06d", time.nanos / 1000);
        else n = std::snprintf(out, sizeof out, ".%09d", time.nanos);
        text.append(out, static_cast<std::size_t>(n));
    }
    const int off = time.offset_minutes < 0 ? -time.offset_minutes : time.offset_minutes;
    // The sign is taken from the total minutes, since the hours alone would lose it: -30 has to
    // give "-00:30".
    n = std::snprintf(out, sizeof out, "%c%02d:%02d", time.offset_minutes < 0 ? '-' : '+', off / 60, off % 60);
    text.append(out, static_cast<std::size_t>(n));
    return text;
}

}  // namespace plumet
