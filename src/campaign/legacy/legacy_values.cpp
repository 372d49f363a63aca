/*
 * Turns one decoded database cell into the forms the conversion needs: display text, an integer,
 * or a sortable date and time. The functions that take a cell pointer treat a null pointer as a
 * missing cell. Both date forms pass through day_count_instant, so they agree on range and
 * rounding; the display form stops at minutes, the other at seconds. legacy_cell_text builds on
 * format_legacy_value, so a value that formats to nothing counts as no value.
 */
#include "campaign/legacy/legacy_values.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "common/text.h"
#include "common/utc_time.h"

namespace plumet {
namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;
// At this bound the milliseconds come to about 2.6 x 10^14, well inside both the 64-bit range and
// the integers a double holds exactly.
constexpr double kMaxDayCount = 3'000'000;

struct LegacyInstant {
    CivilDate date;
    std::int64_t ms_of_day;  // 0 .. kMsPerDay - 1
};

// The day count read linearly from 1899-12-30 00:00 (a negative count goes back with its fraction), to the
// millisecond, rounded half away from zero.
std::optional<LegacyInstant> day_count_instant(double d) {
    // The finite test and the bound come before llround, whose result is unspecified for a NaN or
    // a value out of range.
    if (!std::isfinite(d) || std::fabs(d) > kMaxDayCount) return std::nullopt;
    const std::int64_t offset = std::llround(d * static_cast<double>(kMsPerDay));
    const std::int64_t total = days_from_civil(1899, 12, 30) * kMsPerDay + offset;
    std::int64_t days = total / kMsPerDay;
    std::int64_t rest = total % kMsPerDay;
    // Division truncates toward zero, so a total before day 0 leaves a negative remainder. A total
    // of -21,600,000 first gives day 0 and -21,600,000, then day -1 and 64,800,000, which is 18:00
    // the day before.
    if (rest < 0) {
        rest += kMsPerDay;
        --days;
    }
    return LegacyInstant{civil_from_days(days), rest};
}

std::string two_digits(std::int64_t v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d", static_cast<int>(v));
    return buf;
}

std::string year_text(std::int64_t year) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%04lld", static_cast<long long>(year));
    return buf;
}

std::string display_date(double d) {
    const auto instant = day_count_instant(d);
    if (!instant) return {};
    std::string out = two_digits(instant->date.day) + "/" + two_digits(instant->date.month) + "/" +
                      year_text(instant->date.year);
    // Only exact midnight drops the time: 30 seconds past it still shows 00:00. Seconds are cut,
    // not rounded, so 23:59:59 shows 23:59.
    if (instant->ms_of_day == 0) return out;
    const std::int64_t minutes = instant->ms_of_day / 60'000;
    return out + " " + two_digits(minutes / 60) + ":" + two_digits(minutes % 60);
}

std::int64_t truncated(double x) {
    if (std::isnan(x)) return 0;
    // 2^63 is one more than the largest 64-bit integer, so it is clamped with >=; -2^63 itself
    // fits, hence the strict test below. Casting a double outside the range would be undefined.
    constexpr double kTop = 9'223'372'036'854'775'808.0;  // 2^63
    if (x >= kTop) return std::numeric_limits<std::int64_t>::max();
    if (x < -kTop) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(x);
}

}  // namespace

std::string format_legacy_number(double x) {
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
    // The shortest digits that read back as x (scientific form "d.ddde±X"), written out without exponent.
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    if (ec != std::errc()) return {};
    const std::string_view sci(buf, static_cast<std::size_t>(end - buf));
    const std::size_t e = sci.find('e');
    std::string_view mantissa = sci.substr(0, e);
    std::string out;
    if (mantissa.starts_with('-')) {
        out = "-";
        mantissa.remove_prefix(1);
    }
    std::string digits;
    for (char c : mantissa)
        if (c != '.') digits += c;
    int exponent = 0;
    // from_chars accepts a minus sign but not a plus, so the "+" of "e+03" is skipped first.
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exponent);
    // The decimal point goes after digit number exponent + 1.
    const int point = exponent + 1;
    // 0.05 is "5e-02": point is -1, giving "0,", one zero, then "5". 1500 is "1.5e+03": digits
    // "15" and point 4, so two zeros are added. 1234.5 has digits "12345" and point 4, giving
    // "1234,5".
    if (point <= 0) {
        out += "0," + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
        out += digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
    } else {
        out += digits.substr(0, static_cast<std::size_t>(point)) + "," + digits.substr(static_cast<std::size_t>(point));
    }
    return out;
}

std::string format_legacy_value(const LegacyValue& value) {
    switch (value.kind) {
        case LegacyKind::null:
        case LegacyKind::binary:
            return {};
        case LegacyKind::yes_no:
            return value.integer != 0 ? "VRAI" : "FAUX";
        case LegacyKind::byte:
        case LegacyKind::integer:
        case LegacyKind::long_integer:
        case LegacyKind::large_number:
            return std::to_string(value.integer);
        case LegacyKind::single:
        case LegacyKind::double_number:
            return format_legacy_number(value.number);
        case LegacyKind::date_time:
            return display_date(value.number);
        case LegacyKind::text:
        case LegacyKind::currency:
        case LegacyKind::decimal:
        case LegacyKind::replication_id:
            return value.text;
    }
    return {};
}

std::optional<std::int64_t> parse_legacy_integer(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        i = 1;
    }
    if (i == text.size()) return std::nullopt;
    // Accumulated as a negative number, which reaches the lowest value without overflow.
    std::int64_t v = 0;
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        // Checks that v * 10 - digit stays in range before computing it. With v at
        // -922337203685477580 a digit 8 lands exactly on the lowest value, while a 9 is refused.
        if (v < (kMin + digit) / 10) return std::nullopt;
        v = v * 10 - digit;
    }
    if (!negative) {
        // The lowest value has no positive counterpart, so 9223372036854775808 without a minus
        // gives none instead of overflowing.
        if (v == kMin) return std::nullopt;
        return -v;
    }
    return v;
}

std::optional<std::int64_t> legacy_cell_integer(const LegacyValue* value) {
    if (!value) return std::nullopt;
    switch (value->kind) {
        case LegacyKind::yes_no:
            // Yes is -1 here, as Access counts True, though LegacyValue holds it as 1.
            return value->integer != 0 ? -1 : 0;
        case LegacyKind::byte:
        case LegacyKind::integer:
        case LegacyKind::long_integer:
        case LegacyKind::large_number:
            return value->integer;
        case LegacyKind::single:
        case LegacyKind::double_number:
            return truncated(value->number);
        case LegacyKind::text:
            return parse_legacy_integer(trim_white_space(value->text));
        default:
            return std::nullopt;
    }
}

std::optional<std::string> legacy_cell_text(const LegacyValue* value) {
    if (!value) return std::nullopt;
    std::string text = format_legacy_value(*value);
    const std::string_view trimmed = trim_white_space(text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::optional<std::string> legacy_date_text(const LegacyValue* value) {
    if (!value) return std::nullopt;
    if (value->kind != LegacyKind::date_time) return legacy_cell_text(value);
    const auto instant = day_count_instant(value->number);
    if (!instant) return std::nullopt;
    const std::int64_t seconds = instant->ms_of_day / 1000;
    return year_text(instant->date.year) + "-" + two_digits(instant->date.month) + "-" +
           two_digits(instant->date.day) + "T" + two_digits(seconds / 3600) + ":" + two_digits(seconds / 60 % 60) +
           ":" + two_digits(seconds % 60);
}

}  // namespace plumet
