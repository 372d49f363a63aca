// The send-date fields: their six texts around day, month and year changes, the offset of a time zone at the
// moment, their French and English names, and the reading of a planned send time.
#include "campaign/message/send_dates.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "common/text.h"
#include "i18n/i18n.h"

namespace plumet {
namespace {

using namespace std::chrono_literals;

// The UTC instant of a calendar time.
std::chrono::sys_seconds utc(int y, unsigned m, unsigned d, int hh, int mm, int ss = 0) {
    // The constructors are spelled out because year, month and day do not convert implicitly from
    // numbers. sys_days turns the calendar date into a day count, and adding the seconds makes the
    // result a sys_seconds.
    const std::chrono::year_month_day day{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
    return std::chrono::sys_days{day} + std::chrono::hours{hh} + std::chrono::minutes{mm} + std::chrono::seconds{ss};
}

// The texts stand in a fixed order that the other tests index into: numeric date, date in words,
// time, day, month, year. The moment is a UTC instant plus an offset, and the date is taken after
// the offset is added.
TEST(SendDates, TextsOfTheLocalWallClock) {
    struct Case {
        SendMoment moment;
        std::array<std::string, 6> texts;
        const char* why;
    };
    // In the second row, 23:30 on 28 February plus one hour is 00:30 on 1 March, since 2026 has no
    // 29 February. In the leap year 2028, 20:00 plus 5 h 30 gives 01:30 on the 29th.
    const std::vector<Case> cases = {
        {{utc(2026, 3, 1, 9, 5, 59), 0s}, {"01/03/2026", "1 mars 2026", "09:05", "1", "3", "2026"},
         "seconds dropped, no leading zero in words"},
        {{utc(2026, 2, 28, 23, 30), 1h}, {"01/03/2026", "1 mars 2026", "00:30", "1", "3", "2026"},
         "the offset moves the date into the next month"},
        {{utc(2025, 12, 31, 23, 30), 1h}, {"01/01/2026", "1 janvier 2026", "00:30", "1", "1", "2026"},
         "and into the next year"},
        {{utc(2026, 1, 1, 2, 0), -5h}, {"31/12/2025", "31 décembre 2025", "21:00", "31", "12", "2025"},
         "a negative offset moves it back a year"},
        {{utc(2028, 2, 28, 20, 0), 5h + 30min}, {"29/02/2028", "29 février 2028", "01:30", "29", "2", "2028"},
         "a leap day, an offset with minutes"},
        {{utc(2026, 8, 15, 23, 59, 59), 0s}, {"15/08/2026", "15 août 2026", "23:59", "15", "8", "2026"},
         "the last second of a day"},
    };
    for (const Case& c : cases) EXPECT_EQ(send_date_values(c.moment).texts, c.texts) << c.why;
}

TEST(SendDates, OffsetOfTheTimeZoneAtTheMoment) {
    struct Case {
        std::chrono::sys_seconds at;
        std::string zone;
        std::chrono::seconds offset;
        std::string time;
    };
    // Paris changes its clocks at 01:00 UTC. In March local time jumps from 01:59 to 03:00; in
    // October it goes from 02:59 back to 02:00, so the same wall time occurs twice and only the
    // UTC instant tells which offset holds.
    const std::vector<Case> cases = {
        {utc(2026, 3, 29, 0, 59, 59), "Europe/Paris", 1h, "01:59"},  // the last second of winter time
        {utc(2026, 3, 29, 1, 0), "Europe/Paris", 2h, "03:00"},
        {utc(2026, 10, 25, 0, 59), "Europe/Paris", 2h, "02:59"},
        {utc(2026, 10, 25, 1, 0), "Europe/Paris", 1h, "02:00"},
        {utc(2026, 1, 1, 4, 0), "America/New_York", -5h, "23:00"},
        {utc(2026, 12, 31, 10, 0), "Pacific/Kiritimati", 14h, "00:00"},
        {utc(2026, 6, 1, 12, 0), "Asia/Kolkata", 5h + 30min, "17:30"},
        {utc(2026, 6, 1, 12, 0), "UTC", 0s, "12:00"},
    };
    for (const Case& c : cases) {
        const auto moment = send_moment_in_zone(c.at, c.zone);
        // An assertion that ends the test, since the next lines dereference the optional.
        ASSERT_TRUE(moment.has_value()) << c.zone;
        EXPECT_EQ(moment->offset, c.offset) << c.zone;
        EXPECT_EQ(send_date_values(*moment).texts[2], c.time) << c.zone;
    }
    // The loop compares times only. Here 10:00 UTC plus 14 hours is midnight, so the date must
    // move on to the next year too.
    EXPECT_EQ(send_date_values(*send_moment_in_zone(utc(2026, 12, 31, 10, 0), "Pacific/Kiritimati")).texts[0],
              "01/01/2027");
    // An unknown zone name gives an empty result, not an exception or a silent UTC.
    EXPECT_EQ(send_moment_in_zone(utc(2026, 1, 1, 0, 0), "Europe/Nowhere"), std::nullopt);
}

TEST(SendDates, FrenchAndEnglishNamesGiveTheFrenchTexts) {
    const SendDateValues values = send_date_values({utc(2026, 3, 1, 9, 5), 0s});
    for (Language language : {Language::French, Language::English}) {
        const auto names = send_date_field_names(language);
        // Names and texts share their index: names[k] in either language must lead to texts[k].
        for (std::size_t k = 0; k < names.size(); ++k) {
            const std::string key = fold_accents(names[k]);
            EXPECT_TRUE(is_send_date_name(key)) << names[k];
            ASSERT_NE(values.find(key), nullptr) << names[k];
            EXPECT_EQ(*values.find(key), values.texts[k]) << names[k];
        }
    }
    EXPECT_EQ(*values.find(fold_accents("Send date in words")), "1 mars 2026");
    // Case, and a space in place of the apostrophe, disappear in the folding, so the three
    // spellings reach one field.
    for (const char* name : {"date d'envoi", "DATE D'ENVOI", "Date d envoi"})
        EXPECT_EQ(*values.find(fold_accents(name)), "01/03/2026") << name;
    // Keys must match whole: part of a name or a trailing underscore finds nothing.
    for (const char* key : {"date", "envoi", "send", "date_d_envoi_"}) {
        EXPECT_FALSE(is_send_date_name(key)) << key;
        EXPECT_EQ(values.find(key), nullptr) << key;
    }
}

TEST(SendDates, PlannedSendTimeInTheWorkstationsZone) {
    struct Case {
        std::string planned;
        std::chrono::sys_seconds instant;
    };
    const std::vector<Case> cases = {
        {"2026-03-01T09:05:00+01:00", utc(2026, 3, 1, 8, 5)},
        {"2026-03-01T09:05:00.750Z", utc(2026, 3, 1, 9, 5)},
        {"2026-01-01T00:30:00-05:30", utc(2026, 1, 1, 6, 0)},
    };
    // Comparing whole moments checks the offset as well: it is the workstation's, not the one
    // written in the text, so the test does not depend on the machine's zone.
    for (const Case& c : cases)
        EXPECT_EQ(send_moment_of(c.planned), local_send_moment(c.instant)) << c.planned << ": the instant, to the second";
    // 2026 is not a leap year, so 29 February is well formed but no real date.
    for (std::optional<std::string_view> none :
         {std::optional<std::string_view>{}, std::optional<std::string_view>{"2026-02-29T10:00:00Z"}}) {
        // Rounded down because the moment holds whole seconds: at 10:00:00.9 an unrounded bound
        // would be later than a correct 10:00:00.
        const auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
        const SendMoment now = send_moment_of(none);
        EXPECT_GE(now.utc, before) << "no send time, or an unreadable one: the present time";
        EXPECT_LE(now.utc, before + 60s);
    }
}

}  // namespace
}  // namespace plumet
