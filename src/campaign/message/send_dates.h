// The six send-date merge fields (date, date in words, time, day, month, year of the moment a message goes
// out), each with a French and an English name that a message may use whatever the interface language. Their
// values follow the French conventions in both languages and use the local wall-clock time of the moment.
// Pure functions apart from the reading of the workstation's time zone; callable from any thread; none fails.
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace plumet {

// A moment with the UTC offset in force then in some time zone (the workstation's, for a sending).
struct SendMoment {
    std::chrono::sys_seconds utc{};
    std::chrono::seconds offset{0};
    std::chrono::nanoseconds fraction{0};  // of the second after `utc`, kept for comparisons between instants
    bool operator==(const SendMoment&) const = default;
};

// The moment in the named IANA time zone; none for a zone the time-zone data does not know.
std::optional<SendMoment> send_moment_in_zone(std::chrono::sys_seconds utc, std::string_view zone);
// The moment in the workstation's time zone (UTC when that zone cannot be read).
SendMoment local_send_moment(std::chrono::sys_seconds utc);
// The present time in the workstation's time zone, with the fraction of its second.
SendMoment send_moment_now();

// The send moment of a planned send time (an RFC 3339 date-time with its offset, read with parse_rfc3339): that
// instant, to the second, in the workstation's time zone; the present time when there is no send time or it does
// not read.
SendMoment send_moment_of(std::optional<std::string_view> planned);

// The six texts of a moment, in field order: "01/03/2026", "1 mars 2026", "09:05", "1", "3", "2026".
struct SendDateValues {
    std::array<std::string, 6> texts;
    // The text of the send-date field whose folded name is key (French or English), or null.
    const std::string* find(std::string_view key) const;
};
SendDateValues send_date_values(const SendMoment& moment);

// Whether the folded name is the folded name of a send-date field, in French or in English.
bool is_send_date_name(std::string_view folded);

// The position (0 to 5) of the send-date field whose folded name is key, the French names tried first.
std::optional<std::size_t> send_date_field_of(std::string_view key);

}  // namespace plumet
