/*
 * Turns an instant into the six texts that a message can merge in, and finds a text by its folded
 * field name. An instant is first paired with the UTC offset its time zone had then; the texts are
 * computed from that pair alone, without reading a zone again. Failures of the time-zone library
 * are caught here and become an empty result or UTC. The field order of the texts and of the name
 * table must stay the same, since a name's position selects its text.
 */
#include "campaign/message/send_dates.h"

#include <date/date.h>
#include <date/tz.h>

#include <cstdio>
#include <exception>

#include "common/text.h"
#include "common/utc_time.h"
#include "i18n/i18n.h"

namespace plumet {
namespace {

constexpr std::array<std::string_view, 12> kMonths = {
    "janvier", "février", "mars",      "avril",   "mai",      "juin",
    "juillet", "août",    "septembre", "octobre", "novembre", "décembre"};

// The folded French names, then the folded English names, in field order.
const std::array<std::string, 12>& folded_names() {
    // Built on the first call and kept, so later lookups fold nothing; the language initialises a
    // local static once even when threads race.
    static const std::array<std::string, 12> keys = [] {
        std::array<std::string, 12> out;
        std::size_t k = 0;
        for (Language language : {Language::French, Language::English})
            for (std::string_view name : send_date_field_names(language)) out[k++] = fold_accents(name);
        return out;
    }();
    return keys;
}

std::optional<SendMoment> moment_in(std::chrono::sys_seconds utc, const date::time_zone* zone) {
    try {
        // The offset is the one in force at utc itself, so summer and winter dates in one zone can
        // differ.
        const date::sys_info info = zone->get_info(utc);
        return SendMoment{utc, std::chrono::duration_cast<std::chrono::seconds>(info.offset)};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<SendMoment> send_moment_in_zone(std::chrono::sys_seconds utc, std::string_view zone) {
    const date::time_zone* found = nullptr;
    try {
        found = date::locate_zone(std::string(zone));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return moment_in(utc, found);
}

SendMoment local_send_moment(std::chrono::sys_seconds utc) {
    const date::time_zone* zone = nullptr;
    try {
        zone = date::current_zone();
    } catch (const std::exception&) {
        return SendMoment{utc, std::chrono::seconds{0}};
    }
    return moment_in(utc, zone).value_or(SendMoment{utc, std::chrono::seconds{0}});
}

SendMoment send_moment_now() {
    const auto present = std::chrono::system_clock::now();
    // Both parts come from one clock reading, and rounding down keeps the fraction from 0 to just
    // under a second.
    const auto second = std::chrono::floor<std::chrono::seconds>(present);
    SendMoment moment = local_send_moment(second);
    moment.fraction = std::chrono::duration_cast<std::chrono::nanoseconds>(present - second);
    return moment;
}

SendMoment send_moment_of(std::optional<std::string_view> planned) {
    // A planned time that does not parse falls through to the present; one that does leaves the
    // fraction at 0.
    if (planned)
        if (auto time = parse_rfc3339(*planned))
            return local_send_moment(std::chrono::sys_seconds{std::chrono::seconds{time->utc_seconds()}});
    return send_moment_now();
}

const std::string* SendDateValues::find(std::string_view key) const {
    // The pointer refers into this object's texts, so it must not outlive them.
    const auto field = send_date_field_of(key);
    return field ? &texts[*field] : nullptr;
}

SendDateValues send_date_values(const SendMoment& moment) {
    // Adding the offset makes the UTC calendar arithmetic below give wall-clock fields: 08:05 UTC
    // with an offset of 3600 s gives 09:05.
    const auto local = moment.utc + moment.offset;
    // Rounding down, not towards zero, keeps the time of day positive for instants before 1970.
    const auto day_start = date::floor<date::days>(local);
    const date::year_month_day ymd{day_start};
    const date::hh_mm_ss<std::chrono::seconds> time{local - day_start};
    const int year = static_cast<int>(ymd.year());
    const unsigned month = static_cast<unsigned>(ymd.month());
    const unsigned day = static_cast<unsigned>(ymd.day());

    char buffer[48];
    SendDateValues values;
    std::snprintf(buffer, sizeof buffer, "%02u/%02u/%04d", day, month, year);
    values.texts[0] = buffer;
    values.texts[1] = std::to_string(day) + " " + std::string(kMonths[month - 1]) + " " + std::to_string(year);
    std::snprintf(buffer, sizeof buffer, "%02d:%02d", static_cast<int>(time.hours().count()),
                  static_cast<int>(time.minutes().count()));
    values.texts[2] = buffer;
    values.texts[3] = std::to_string(day);
    values.texts[4] = std::to_string(month);
    values.texts[5] = std::to_string(year);
    return values;
}

std::optional<std::size_t> send_date_field_of(std::string_view key) {
    const auto& keys = folded_names();
    // Indexes 0 to 5 are French and 6 to 11 English, so index 8 gives field 2. The comparison is
    // exact: the key must already be folded.
    for (std::size_t k = 0; k < keys.size(); ++k)
        if (keys[k] == key) return k % 6;
    return std::nullopt;
}

bool is_send_date_name(std::string_view folded) { return send_date_field_of(folded).has_value(); }

}  // namespace plumet
