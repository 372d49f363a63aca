// Phone numbers as people type them, turned into the msisdn on which duplicates, block lists, sending results
// and rates are matched, checked against the international numbering plan, and printed for display.
// Callable from any thread; none of these functions fails or logs.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace plumet {

struct PhoneInfo {
    std::string msisdn;   // country calling code + national significant number, digits only; empty if unreadable
    std::string country;  // region code such as FR or GP; empty when the numbering plan gives none
    bool valid = false;   // length and prefix patterns of the region
    bool mobile = false;  // mobile, or fixed line or mobile
    bool operator==(const PhoneInfo&) const = default;
};

struct PrefixRewrite {
    std::string_view found;
    std::string_view written;
};

// French numbers written with the code 33: the trunk 0 after the code dropped (the first nine), and
// overseas numbers in national form moved to their own country codes. Tried once each, in this order.
inline constexpr std::array<PrefixRewrite, 22> PREFIX_REWRITES = {{
    {"3301", "331"}, {"3302", "332"}, {"3303", "333"}, {"3304", "334"}, {"3305", "335"},
    {"3306", "336"}, {"3307", "337"}, {"3308", "338"}, {"3309", "339"},
    {"33639", "262639"}, {"33692", "262692"}, {"33693", "262693"},
    {"33690", "590690"}, {"33694", "594694"}, {"33696", "596696"},
    {"33262", "262262"}, {"33263", "262263"}, {"33269", "262269"},
    {"33590", "590590"}, {"33594", "594594"}, {"33596", "596596"},
    {"33508", "508"},
}};

// The ASCII digits of the text, in order.
std::string keep_digits(std::string_view text);

// The digits brought to one form: 00 and the trunk 0 dropped, 33 for a national number, overseas codes.
std::string canonical_phone_digits(std::string_view text);

PhoneInfo normalize_phone(std::string_view text);
// normalize_phone with every number read by the numbering plan's parser: the answers are the same, slower.
PhoneInfo normalize_phone_by_reading(std::string_view text);

// normalize_phone(text).msisdn, without finding the number's region, validity and kind.
std::string phone_msisdn(std::string_view text);

// normalize_phone of each text; out[i] is for texts[i]. A long list is spread over worker processes on the
// machine's cores (the numbering plan serialises the threads of one process), a shorter one normalised on the
// calling thread.
std::vector<PhoneInfo> normalize_phones(std::span<const std::string> texts);
// The same over texts held elsewhere.
std::vector<PhoneInfo> normalize_phone_views(std::span<const std::string_view> texts);

// The number in a cell that may hold something else: nothing when it holds a letter or fewer than two digits;
// the msisdn of a valid number; otherwise its digits without leading zeros (nothing when they are all 0).
std::optional<std::string> parse_phone_lenient(std::string_view text);

// The international form of an msisdn ("+33 6 12 34 56 78"), or the text unchanged when it cannot be read.
std::string format_phone(std::string_view msisdn);
// format_phone with every number read and printed by the numbering plan: the answers are the same, slower.
std::string format_phone_by_reading(std::string_view msisdn);

// Nothing for a valid number, otherwise the translated sentence that says why it is refused.
std::optional<std::string> validate_phone(std::string_view text);

// A French territory: the phrase naming it after a count of recipients (French only) and its time zone.
struct Territory {
    std::string_view label;
    std::string_view time_zone;
};

// The territory of an upper-case region code (FR, GP, MQ, GF, BL, MF, PM, RE, YT, NC, PF, WF).
std::optional<Territory> territory_label(std::string_view region);

// normalize_phone("+" + msisdn).country, without finding the number's validity and kind: what a list shows
// beside a stored number.
std::string phone_country(std::string_view msisdn);

// A territory where the sending moment falls outside the sending hours.
struct OffHoursDestination {
    std::string label;
    std::int64_t recipients = 0;
    std::string local_time;
    bool operator==(const OffHoursDestination&) const = default;
};

// The territories among the recipients (region code -> count) where the moment is outside the sending hours,
// in ascending order of region code.
std::vector<OffHoursDestination> describe_destinations(const std::map<std::string, std::int64_t>& counts,
                                                       std::chrono::sys_seconds moment);

}  // namespace plumet
