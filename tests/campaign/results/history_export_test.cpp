// The account's history read from the loopback web-API fake (periods of 30 days, status pages by cursor, the
// reading sending by sending after a failed period reading, sendings missing from the history, the session
// expiring), turned into sheet rows (texts of values, dates in the account's zone in both languages, origins,
// replies by token and by number, the order of the sendings), and written to XLSX and CSV files read back.
#include "campaign/results/history_export.h"

#include <gtest/gtest.h>

#include <date/date.h>
#include <date/tz.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "auth/session_store.h"
#include "common/utc_time.h"
#include "fakes/web_api_history.h"
#include "formats/csv.h"
#include "formats/workbook.h"
#include "support/campaign_files.h"
#include "support/web_api_fixture.h"

namespace plumet {
namespace {

using fakes::ApiReply;
using fakes::ApiRequest;
using Rows = std::vector<SheetRow>;

// Fixed so that the periods can be written out in the tests: 65 days back from here is
// 2026-01-04T12:00:00Z.
constexpr std::time_t kNow = 1773144000;  // 2026-03-10T12:00:00Z

json::Value parsed(const char* text) { return json::Value::parse(text); }

// The language and the account's zone are settings outside the test object, so TearDown puts back
// French and no zone for the tests that run next.
class HistoryTexts : public ::testing::Test {
protected:
    void SetUp() override {
        set_interface_language(Language::French);
        set_account_timezone("Europe/Paris");
    }
    void TearDown() override {
        set_interface_language(Language::French);
        set_account_timezone(std::nullopt);
    }
};

TEST_F(HistoryTexts, ValuesDatesAndDateKeys) {
    // Numbers keep their own writing and texts lose their outer white space, the line feed
    // included. Null, booleans, arrays and objects give an empty text.
    const std::vector<std::pair<const char*, std::string>> values = {
        {"123", "123"}, {"-5", "-5"}, {"\"  123 \\n\"", "123"}, {"1.5", "1.5"}, {"null", ""}, {"true", ""},
        {"[1]", ""},    {"{}", ""},
    };
    for (const auto& [value, text] : values) EXPECT_EQ(history_value_text(parsed(value)), text) << value;
    EXPECT_EQ(history_value_text(parsed(R"({"SendingId":123})"), "SendingId"),
              history_value_text(parsed(R"({"SendingId":" 123"})"), "SendingId"))
        << "a number and a text name the same sending";
    EXPECT_EQ(history_value_text(parsed(R"({"a":1})"), "SendingId"), "");
    // The name is looked up as a key of an object; an array that contains it as a value gives an
    // empty text.
    EXPECT_EQ(history_value_text(parsed(R"(["SendingId"])"), "SendingId"), "");

    struct Date {
        const char* text;
        std::string french;
        std::string english;
    };
    // The offset is applied first, then the account's zone: 13:05 at -05:30 is 18:35 UTC, so 19:35
    // in Paris in winter. In the July case 13:05:59.750 at +02:00 is already Paris time, and it
    // stays 13:05, cut and not rounded up to 13:06.
    const std::vector<Date> dates = {
        {"2026-03-01T13:05:00Z", "01/03/2026 14:05", "03/01/2026 14:05"},
        {"2026-07-01 13:05:59.750+02:00", "01/07/2026 13:05", "07/01/2026 13:05"},  // summer time, seconds dropped
        {"2026-03-01T13:05:00-05:30", "01/03/2026 19:35", "03/01/2026 19:35"},
        {"2026-03-01 13:05:00", "2026-03-01 13:05:00", "2026-03-01 13:05:00"},  // no offset: as received
        {"demain", "demain", "demain"},
        {"", "", ""},
    };
    for (const Date& d : dates) {
        EXPECT_EQ(format_history_date(json::Value(d.text)), d.french) << d.text;
        set_interface_language(Language::English);
        EXPECT_EQ(format_history_date(json::Value(d.text)), d.english) << d.text;
        set_interface_language(Language::French);
    }
    // A null zone passed by the caller means UTC, although the account's zone is Paris at this
    // point; leaving the argument out, as above, uses the account's zone.
    EXPECT_EQ(format_history_date("2026-03-01T13:05:00Z", nullptr), "01/03/2026 13:05") << "no zone: UTC";
    set_account_timezone(std::nullopt);
    EXPECT_NE(history_zone(), nullptr) << "the computer's zone without an account zone";

    // The key of a date that does not read is the lowest value of the type, which is what puts
    // such sendings ahead of the dated ones in the sheet.
    const std::int64_t unread = std::numeric_limits<std::int64_t>::min();
    // The first four records carry ScheduledDate, but it is used only when SentOn is null or
    // absent. An empty SentOn gives the unread key instead of giving way. 1772366700 is
    // 2026-03-01T12:05:00Z, which the first record writes as 13:05 at +01:00. A date without an
    // offset has no key, just as it is shown as received.
    const std::vector<std::pair<const char*, std::int64_t>> keys = {
        {R"({"SentOn":"2026-03-01T13:05:00+01:00","ScheduledDate":"2027-01-01T00:00:00Z"})", 1772366700},
        {R"({"SentOn":null,"ScheduledDate":"2026-03-01T12:05:00Z"})", 1772366700},
        {R"({"ScheduledDate":"2026-03-01T12:05:00Z"})", 1772366700},
        {R"({"SentOn":"","ScheduledDate":"2026-03-01T12:05:00Z"})", unread},  // SentOn is there: it decides
        {R"({"SentOn":1772366700})", unread},
        {R"({"SentOn":"2026-03-01 12:05:00"})", unread},
        {R"({})", unread},
    };
    for (const auto& [record, key] : keys) EXPECT_EQ(sending_date_key(history_sending_of(parsed(record))), key) << record;
}

// Dates in zones of whole, half and three-quarter hours, with and without summer time (the instants around each
// change among them), and without a zone, at the ends of the years the reading takes and written with offsets:
// in both languages, what the calendar library prints for the local time, seconds dropped.
TEST_F(HistoryTexts, DatesAsTheCalendarLibraryPrintsThem) {
    // The null entry stands for the reading without a zone, which must print UTC.
    std::vector<const date::time_zone*> zones = {nullptr};
    for (const char* name : {"Europe/Paris", "America/St_Johns", "Asia/Kathmandu", "Pacific/Chatham",
                             "Australia/Lord_Howe", "America/Noronha", "Pacific/Kiritimati", "UTC"})
        zones.push_back(date::locate_zone(name));
    std::vector<date::sys_seconds> instants;
    // From the last day of 2024 to the end of 2026. The step of 100003 seconds is 27 h 46 min 43
    // s, so the time of day and the seconds shift from one instant to the next instead of falling
    // on the same hour.
    for (std::int64_t s = 1735689600 - 86400; s < 1798761600; s += 100003)
        instants.push_back(date::sys_seconds{std::chrono::seconds{s}});
    for (const date::time_zone* zone : zones) {
        if (!zone) continue;
        for (date::sys_seconds at = instants.front(); at < instants.back();) {
            const date::sys_info info = zone->get_info(at);
            if (info.end >= instants.back()) break;
            for (int d : {-61, -1, 0, 1, 59}) instants.push_back(info.end + std::chrono::seconds{d});
            at = info.end;
        }
    }
    // The first and last second of 1 January of year 1, the last and first second of 31 December
    // 9999, then the Unix epoch and the second before it. In zones away from UTC the local date
    // can fall in year 0 or in year 10000, and the text must still agree with the library's.
    for (std::int64_t s : {std::int64_t{-62135596800}, std::int64_t{-62135596800 + 86399}, std::int64_t{253402300799},
                           std::int64_t{253402300799 - 86399}, std::int64_t{0}, std::int64_t{-1}})
        instants.push_back(date::sys_seconds{std::chrono::seconds{s}});

    for (const Language language : {Language::French, Language::English}) {
        set_interface_language(language);
        const std::string pattern = language == Language::French ? "%d/%m/%Y %H:%M" : "%m/%d/%Y %H:%M";
        for (const date::time_zone* zone : zones)
            for (const date::sys_seconds at : instants) {
                // The reference value: the library converts to local time and prints it, and since
                // the pattern has no seconds, they are cut as the tested function must cut them.
                const auto printed = [&](date::sys_seconds t) {
                    return zone ? date::format(pattern.c_str(), zone->to_local(t)) : date::format(pattern.c_str(), t);
                };
                const std::string utc = date::format("%Y-%m-%dT%H:%M:%SZ", at);
                ASSERT_EQ(format_history_date(utc, zone), printed(at)) << utc << " " << (zone ? zone->name() : "");
                // The same instant written at 3 h 30 behind UTC with a fraction of a second:
                // 12:00:00Z becomes 08:30:00.25-03:30. Both writings must give the same text.
                const std::string offset = date::format("%Y-%m-%dT%H:%M:%S.25-03:30", at - std::chrono::minutes{210});
                // 28 is the length with a four-digit year: 19 characters for date and time, 3 for
                // the fraction, 6 for the offset. An instant whose shifted year prints otherwise
                // is left out.
                if (offset.starts_with('-') || offset.size() != 28) continue;
                ASSERT_EQ(format_history_date(offset, zone), printed(at)) << offset << " " << (zone ? zone->name() : "");
            }
    }
}

TEST_F(HistoryTexts, SpansAndPeriods) {
    // The days asked are brought into the range 1 to 700 before the cut, so 0 and -5 read one day
    // and 1000 reads 700. Periods are full 30 days from the start and the remainder goes last: 365
    // is 12 times 30 plus 5, so 13 periods; 700 is 23 times 30 plus 10, so 24.
    const std::vector<std::tuple<std::int64_t, std::int64_t, std::size_t, std::int64_t>> cases = {
        // days asked, days read, periods, length of the last period in days
        {0, 1, 1, 1}, {-5, 1, 1, 1}, {1, 1, 1, 1}, {30, 30, 1, 30}, {31, 31, 2, 1},
        {365, 365, 13, 5}, {700, 700, 24, 10}, {1000, 700, 24, 10},
    };
    for (const auto& [days, read, count, last] : cases) {
        const HistorySpan span = history_span(days, kNow);
        EXPECT_EQ(span, (HistorySpan{kNow - read * 86400, kNow})) << days;
        const std::vector<HistorySpan> periods = history_periods(span);
        ASSERT_EQ(periods.size(), count) << days;
        EXPECT_EQ(periods.front().start, span.start);
        EXPECT_EQ(periods.back().end, span.end);
        EXPECT_EQ(periods.back().end - periods.back().start, last * 86400) << days;
        // Each period starts on the second where the one before ended, so no instant of the span
        // is left between two of them.
        for (std::size_t i = 1; i < periods.size(); ++i) EXPECT_EQ(periods[i].start, periods[i - 1].end);
    }
    // The limits of a span as the web API takes them, in UTC with a Z, whatever the account's
    // zone: Paris is set here and does not shift them.
    EXPECT_EQ(history_period(1, kNow), std::make_pair(std::string("2026-03-09T12:00:00Z"), std::string("2026-03-10T12:00:00Z")));
}

TEST_F(HistoryTexts, OneSendingsRows) {
    // Taken while the interface is in French and kept for the whole test; the English rows further
    // down are made with a second set taken after the language changes.
    const HistorySheetTexts texts = history_sheet_texts();
    const HistorySending sending =
        history_sending_of(parsed(R"({"SendingId":7,"SentOn":"2026-03-01T13:05:00Z","Campaign":" Soldes ",
            "Source":"app","Sender":"Pizza75","SampleMessage":"Promo -20 %"})"));
    // The four cells that each row of the sending repeats: the date in Paris time, the campaign
    // trimmed, the source app translated, the sender as it is.
    const std::vector<std::string> lead = {"01/03/2026 14:05", "Soldes", "Appli web", "Pizza75"};
    auto row = [&](std::vector<std::string> tail) {
        SheetRow r = lead;
        r.insert(r.end(), tail.begin(), tail.end());
        return r;
    };

    // A null list says the statuses could not be read; an empty list says they were read and there
    // were none. Either way the sending keeps one row, with SampleMessage in the message cell, and
    // only the status text tells the two apart.
    EXPECT_EQ(parse_history_sending(texts, sending, nullptr, {}),
              Rows{row({"", "Promo -20 %", "détail illisible", "", ""})});
    const std::vector<HistoryStatus> none;
    EXPECT_EQ(parse_history_sending(texts, sending, &none, {}), Rows{row({"", "Promo -20 %", "aucun détail", "", ""})});

    // Four ways to name a recipient: two statuses sharing the token ta, one with no token and a
    // number in national writing, and one with a token whose recipient is not a number. The second
    // has no StatusDescFr, so the French sheet shows its StatusDesc.
    std::vector<HistoryStatus> statuses;
    for (const char* s : {
             R"({"Token":"ta","Recipient":"+33612345678","Message":"Promo A","StatusDescFr":"Remis","StatusDesc":"Delivered","StatusUpdatedOn":"2026-03-01T13:06:00Z"})",
             R"({"Token":"ta","Recipient":"+33612345678","Message":"Promo A bis","StatusDesc":"Delivered"})",
             R"({"Recipient":"06 99 88 77 66","Message":"Promo B","StatusDescFr":"En attente"})",
             R"({"Token":"tc","Recipient":"standard","Message":"Promo C"})",
         })
        statuses.push_back(history_status_of(parsed(s)));
    // The third reply has no token and finds its row by number: 0699887766 and 06 99 88 77 66 both
    // read as +33 6 99 88 77 66. The fourth comes from that same number but has the token zz,
    // which no status has, and the number does not make up for it.
    std::vector<HistoryReply> replies;
    for (const char* r : {
             R"({"Token":"ta","From":"+33612345678","Message":"Oui","ReceivedOn":"2026-03-01T14:00:00Z"})",
             R"({"Token":"ta","From":"+33612345678","Message":"Deux","ReceivedOn":"2026-03-01 15:00"})",
             R"({"From":"0699887766","Message":"Stop","ReceivedOn":"2026-03-02T08:00:00Z"})",
             R"({"Token":"zz","From":"+33699887766","Message":"Perdue"})",
             R"({"From":"inconnu","Message":"Sans numéro","ReceivedOn":"2026-03-02T09:00:00Z"})",
             R"({"Message":"Sans expéditeur","ReceivedOn":"2026-03-02T09:30:00Z"})",
         })
        replies.push_back(history_reply_of(parsed(r)));
    // The two replies of token ta share one cell, a line each, in the order received. The second
    // has a date without an offset, so its date is written as it came.
    EXPECT_EQ(parse_history_sending(texts, sending, &statuses, replies),
              (Rows{row({"+33 6 12 34 56 78", "Promo A", "Remis", "01/03/2026 14:06",
                         "01/03/2026 15:00 : Oui\n2026-03-01 15:00 : Deux"}),
                    row({"+33 6 12 34 56 78", "Promo A bis", "Delivered", "", ""}),  // the token's list went once
                    row({"+33 6 99 88 77 66", "Promo B", "En attente", "", "02/03/2026 09:00 : Stop"}),
                    row({"standard", "Promo C", "", "",
                         "02/03/2026 10:00 : Sans numéro\n02/03/2026 10:30 : Sans expéditeur"})}))
        << "a reply of another token is not written; those without token or readable number go to the first "
           "message whose token has no reply and whose number does not read";

    set_interface_language(Language::English);
    const HistorySheetTexts english = history_sheet_texts();
    EXPECT_EQ(parse_history_sending(english, sending, &statuses, {})[0][6], "Delivered");
    // The choice of status text gives way in this direction too: with no StatusDesc, the English
    // sheet shows the French one.
    EXPECT_EQ(parse_history_sending(english, sending, &statuses, {})[2][6], "En attente");
    EXPECT_EQ(parse_history_sending(english, sending, nullptr, {})[0],
              (SheetRow{"03/01/2026 14:05", "Soldes", "Web app", "Pizza75", "", "Promo -20 %", "details unreadable", "", ""}));
    EXPECT_EQ(history_headers(), (std::vector<std::string>{"Sent on", "Campaign", "Source", "Sender", "Number",
                                                           "Message sent", "Status", "Status updated on", "Replies"}));
    set_interface_language(Language::French);
    EXPECT_EQ(history_headers(),
              (std::vector<std::string>{"Date d'envoi", "Campagne", "Origine", "Expéditeur", "Numéro", "Message envoyé",
                                        "Statut", "Statut mis à jour le", "Réponses"}));

    struct Lead {
        const char* source;
        const char* sender;
        std::string origin;
        std::string shown_sender;
    };
    // The source is compared without regard to case or outer spaces, so APP and "  app " give the
    // same origin, and an empty source leaves the cell empty. An empty or blank sender is shown as
    // the short code.
    const std::vector<Lead> leads = {
        {"APP", "X", "Appli web", "X"},     {"Api", "X", "API", "X"}, {"software", "X", "Logiciel", "X"},
        {"Mobile", "X", "Mobile", "X"},     {"", "", "", "numéro court"}, {"  app ", "  ", "Appli web", "numéro court"},
    };
    for (const Lead& l : leads) {
        json::Value record = {{"Source", l.source}, {"Sender", l.sender}};
        const SheetRow first = parse_history_sending(texts, history_sending_of(record), &none, {})[0];
        EXPECT_EQ(first[2], l.origin) << l.source;
        EXPECT_EQ(first[3], l.shown_sender) << l.sender;
    }
}

// Five sendings come from the history and two more from the statuses alone. The list mixes
// readable, unreadable, scheduled and equal dates, so each rule of the order decides at least one
// place.
TEST_F(HistoryTexts, SendingsAreOrderedByDateThenHistoryOrderThenIdentifier) {
    HistoryReading reading;
    for (const char* s : {
             R"({"SendingId":"H1","Campaign":"Trois","SentOn":"2026-03-03T10:00:00Z"})",
             R"({"SendingId":"H2","Campaign":"Sans date","SentOn":"bientôt"})",
             R"({"SendingId":"H3","Campaign":"Un","SentOn":null,"ScheduledDate":"2026-03-01T10:00:00Z"})",
             R"({"SendingId":"H4","Campaign":"Deux bis","SentOn":"2026-03-02T10:00:00Z"})",
             R"({"SendingId":"H5","Campaign":"Illisible","SentOn":"2026-03-02T10:00:00Z"})",
         })
        reading.sendings.push_back(history_sending_of(parsed(s)));
    // Records are gathered under their SendingId, in order. The second status of Z1 has a date in
    // 2099, which would send Z1 to the end if it were used; the first one decides.
    group_records_by_sending(reading.statuses, parsed(R"([
        {"SendingId":"Z1","SentOn":"2026-03-02T10:00:00Z","Sender":"Garage","Recipient":"+33611111111"},
        {"SendingId":"A7","SentOn":"2026-03-02T10:00:00Z","Recipient":"+33622222222"},
        {"SendingId":"H1","Recipient":"+33633333333"},
        {"SendingId":"Z1","SentOn":"2099-01-01T00:00:00Z","Recipient":"+33644444444"}])"));
    group_records_by_sending(reading.statuses, parsed(R"({"SendingId":"E1"})"));  // not an array: nothing
    reading.statuses["E2"];                                                        // an empty list adds no sending
    reading.failed.insert("H5");

    // The reading is moved into the sheet and must not be used after this call.
    const HistorySheet sheet = history_sheet(std::move(reading), history_sheet_texts());
    std::vector<std::string> order;
    // Campaign, sender and number are enough to recognise a row: the sendings known by their
    // statuses only have no campaign, and the history's sendings without a status have no number.
    for (const SheetRow& row : sheet.rows) order.push_back(row[1] + "|" + row[3] + "|" + row[4]);
    EXPECT_EQ(order, (std::vector<std::string>{
                         "Sans date|numéro court|",            // a date that does not read comes first
                         "Un|numéro court|",                   // ScheduledDate when SentOn is null
                         "Deux bis|numéro court|",             // equal dates: the history's order,
                         "Illisible|numéro court|",
                         "|numéro court|+33 6 22 22 22 22",    // then the statuses' sendings by identifier
                         "|Garage|+33 6 11 11 11 11",          // dates and sender of their first status
                         "|Garage|+33 6 44 44 44 44",
                         "Trois|numéro court|+33 6 33 33 33 33",
                     }));
    // H5 is in the failed set, so its row says the details are unreadable, where H4, of the same
    // date, would say there are none.
    EXPECT_EQ(sheet.rows[3][6], "détail illisible");
    EXPECT_EQ(sheet.rows[5][0], "02/03/2026 11:00");
    // Counts sendings, not rows: the five of the history plus A7 and Z1. Z1 takes two of the eight
    // rows, and E2 with its empty list is not counted.
    EXPECT_EQ(sheet.sendings, 7u);
    EXPECT_EQ(sheet.failed, (std::vector<std::string>{"Illisible (02/03/2026 11:00)"}));

    // Enough sendings of one date for a sort that is not stable to show it.
    HistoryReading many;
    std::vector<std::string> expected;
    for (int i = 0; i < 40; ++i) {
        // 7 and 40 share no factor, so the names are c0 to c39, each once, in the order c0, c7,
        // c14 and so on. A sort by name or by identifier would not give that order.
        const std::string campaign = "c" + std::to_string((i * 7) % 40);
        // The two date texts alternate but name the same instant, 10:00 UTC, so a comparison of
        // texts instead of instants would split the list in two.
        many.sendings.push_back(history_sending_of(json::Value{
            {"SendingId", "S" + std::to_string(i)}, {"Campaign", campaign},
            {"SentOn", i % 2 ? "2026-03-02T10:00:00Z" : "2026-03-02T11:00:00+01:00"}}));
        expected.push_back(campaign);
    }
    std::vector<std::string> kept;
    for (const SheetRow& row : history_sheet(std::move(many), history_sheet_texts()).rows) kept.push_back(row[1]);
    EXPECT_EQ(kept, expected);
}

// Reading from the fake; every test starts from the same account: three sendings in 65 days.
class HistoryReadingTest : public test_support::WebApiFixture {
protected:
    void SetUp() override {
        WebApiFixture::SetUp();
        set_account_timezone("Europe/Paris");
    }
    void TearDown() override {
        set_account_timezone(std::nullopt);
        WebApiFixture::TearDown();
    }

    // S1 (5 statuses on 10 January, two replies), S2 (one status on 8 March, its reply by number), S3 (no
    // status anywhere), and X9, a sending that only the statuses name (10 February).
    void seed() {
        history.add_sending({{"SendingId", "S1"}, {"SentOn", "2026-01-10T09:00:00Z"}, {"Campaign", "Printemps"},
                             {"Source", "app"}, {"Sender", "Pizza75"}});
        // The identifier is the number 2 here and in the reply, but the text "2" in the status.
        // The three meet in one row only if both writings give the same key.
        history.add_sending({{"SendingId", 2}, {"SentOn", "2026-03-08T10:00:00Z"}, {"Campaign", "Soldes"},
                             {"Source", "API"}, {"Sender", ""}, {"SampleMessage", "-20 %"}});
        // SentOn is null, so the sheet must take the date and the place of this sending from
        // ScheduledDate.
        history.add_sending({{"SendingId", "S3"}, {"SentOn", nullptr}, {"ScheduledDate", "2026-02-20T08:00:00Z"},
                             {"Campaign", "Relance"}, {"Source", "SOFTWARE"}});
        for (int i = 1; i <= 5; ++i)
            history.add_status({{"SendingId", "S1"}, {"Token", "t" + std::to_string(i)},
                                {"Recipient", "+3361000000" + std::to_string(i)}, {"Message", "Bonjour"},
                                {"StatusDescFr", "Remis"}, {"SentOn", "2026-01-10T09:00:00Z"}});
        history.add_status({{"SendingId", "2"}, {"Recipient", "0620000000"}, {"Message", "Soldes"},
                            {"StatusDescFr", "En attente"}, {"SentOn", "2026-03-08T10:00:00Z"}});
        // No sending of the history has this identifier. It is known to a reading by periods and
        // lost to one that goes through the history's list.
        history.add_status({{"SendingId", "X9"}, {"Recipient", "+33630000000"}, {"Message", "Vidange"},
                            {"Sender", "Garage"}, {"SentOn", "2026-02-10T10:00:00+01:00"}});
        history.add_reply({{"SendingId", "S1"}, {"Token", "t2"}, {"Message", "Oui"}, {"ReceivedOn", "2026-01-10T10:00:00Z"}});
        history.add_reply({{"SendingId", "S1"}, {"Token", "t2"}, {"Message", "Merci"}, {"ReceivedOn", "2026-01-11T10:00:00Z"}});
        // No token here, and the status writes the same number as 0620000000: the two are joined
        // once both are read as international numbers.
        history.add_reply({{"SendingId", 2}, {"From", "+33620000000"}, {"Message", "Stop"}, {"ReceivedOn", "2026-03-09T10:00:00Z"}});
    }

    // "GET /path?query" of every request since the first, the colons of the query decoded.
    std::vector<std::string> calls(std::size_t first = 0) const {
        // The first argument is a position in the fake's list, so a test can leave out the
        // requests it made earlier; calls(1) drops the /history request that opens a reading.
        std::vector<std::string> out;
        const std::vector<ApiRequest> seen = fake.requests();
        for (std::size_t i = first; i < seen.size(); ++i) {
            std::string target = seen[i].target;
            // Searches again from the start after each replacement, and ends because the colon put
            // in can't form another %3A.
            for (std::size_t p; (p = target.find("%3A")) != std::string::npos;) target.replace(p, 3, ":");
            out.push_back(seen[i].method + " " + target);
        }
        return out;
    }
    // The whole line must be equal, so the expected text includes the route, the identifier and
    // the error sentence as they are logged.
    static bool logged(const std::string& line) {
        const std::vector<std::string> lines = log_lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // Reads and builds the sheet in one step. It returns a value, where ASSERT can't be used, so a
    // failed reading is recorded and an empty sheet returned, which the caller's checks on rows
    // then refuse.
    HistorySheet sheet_of(std::int64_t days) {
        auto reading = read_account_history(access(), days, kNow);
        EXPECT_TRUE(reading) << (reading ? "" : reading.error().message());
        return reading ? history_sheet(std::move(*reading), history_sheet_texts()) : HistorySheet{};
    }

    // Answers through the fixture's fake. As a member of the derived class it is built after that
    // fake and destroyed before it.
    fakes::FakeHistory history{fake};
};

TEST_F(HistoryReadingTest, PeriodsPagesAndTheSendingsThePeriodsMissed) {
    seed();
    const HistorySheet sheet = sheet_of(65);
    // 65 days are cut into 30, 30 and 5, and the end of one period is the start of the next, to
    // the second.
    const std::string p1 = "start=2026-01-04T12:00:00Z&end=2026-02-03T12:00:00Z";
    const std::string p2 = "start=2026-02-03T12:00:00Z&end=2026-03-05T12:00:00Z";
    const std::string p3 = "start=2026-03-05T12:00:00Z&end=2026-03-10T12:00:00Z";
    // The history is asked once for the whole span, then each period gives its status pages
    // followed by its replies. The five statuses of S1 take three pages, the cursors p2 and p4
    // leading to the second and third. S3 got no status from any period, so it is asked for by
    // identifier at the end.
    EXPECT_EQ(calls(), (std::vector<std::string>{
                           "GET /history?start=2026-01-04T12:00:00Z&end=2026-03-10T12:00:00Z",
                           "GET /status?" + p1, "GET /status?" + p1 + "&after=p2", "GET /status?" + p1 + "&after=p4",
                           "GET /replies?" + p1,
                           "GET /status?" + p2, "GET /replies?" + p2,
                           "GET /status?" + p3, "GET /replies?" + p3,
                           "GET /status?sendingid=S3", "GET /replies?sendingid=S3",  // the only one no period gave
                       }));

    // Five rows for S1 and one each for X9, S3 and S2, in the order of their dates and not in that
    // of the requests.
    ASSERT_EQ(sheet.rows.size(), 8u);
    EXPECT_EQ(sheet.sendings, 4u);
    EXPECT_TRUE(sheet.failed.empty());
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ((std::vector<std::string>(sheet.rows[i].begin(), sheet.rows[i].begin() + 4)),
                  (std::vector<std::string>{"10/01/2026 10:00", "Printemps", "Appli web", "Pizza75"}));
        EXPECT_EQ(sheet.rows[i][4], "+33 6 10 00 00 0" + std::to_string(i + 1));
    }
    // Replies carrying token t2 go to the second recipient only, one line each in the same cell.
    EXPECT_EQ(sheet.rows[1][8], "10/01/2026 11:00 : Oui\n11/01/2026 11:00 : Merci");
    // What is known of X9 comes from its status: 10:00 at +01:00 is 10:00 in Paris, the sender is
    // there, and campaign and origin stay empty.
    EXPECT_EQ(sheet.rows[5], (SheetRow{"10/02/2026 10:00", "", "", "Garage", "+33 6 30 00 00 00", "Vidange", "", "", ""}));
    EXPECT_EQ(sheet.rows[6], (SheetRow{"20/02/2026 09:00", "Relance", "Logiciel", "numéro court", "", "", "aucun détail", "", ""}));
    EXPECT_EQ(sheet.rows[7], (SheetRow{"08/03/2026 11:00", "Soldes", "API", "numéro court", "+33 6 20 00 00 00", "Soldes",
                                       "En attente", "", "09/03/2026 11:00 : Stop"}));
}

TEST_F(HistoryReadingTest, StatusPagesStopAfterAThousandAndTheNextPeriodIsRead) {
    // Over plain HTTP on the loopback, which the client allows there: a thousand handshakes would only add time.
    fakes::WebApiFake plain(fakes::WebApiFake::Transport::Plain);
    fakes::FakeHistory paged(plain);
    paged.add_status({{"SendingId", "S1"}, {"Recipient", "+33610000001"}, {"SentOn", "2026-02-01T10:00:00Z"}});
    paged.add_status({{"SendingId", "S2"}, {"Recipient", "+33610000002"}, {"SentOn", "2026-03-10T10:00:00Z"}});
    paged.set_page_size(1);
    // The fake goes on handing out a cursor after each page, so the reading ends only if the
    // client counts its pages.
    paged.set_endless_pages(kHistoryMaxStatusPages);
    auto reading = read_account_history(ApiAccess{plain.base(), "tok"}, 31, kNow);
    ASSERT_TRUE(reading) << reading.error().message();
    const HistorySheet sheet = history_sheet(std::move(*reading), history_sheet_texts());

    std::vector<std::string> seen;
    // Built from the raw query and not through calls(), so the colons of the periods stay as %3A
    // in the texts expected below.
    for (const ApiRequest& r : plain.requests()) seen.push_back(r.path + "?" + r.query);
    const std::string p1 = "start=2026-02-07T12%3A00%3A00Z&end=2026-03-09T12%3A00%3A00Z";
    const std::string p2 = "start=2026-03-09T12%3A00%3A00Z&end=2026-03-10T12%3A00%3A00Z";
    // The history, 1000 status pages and the replies of the first period, then one status page and
    // the replies of the second. Reaching the limit is not an error: the first period's replies
    // are still asked for.
    ASSERT_EQ(seen.size(), 1u + 1000 + 1 + 1 + 1);
    EXPECT_EQ(seen[1], "/status?" + p1);
    EXPECT_EQ(seen[2], "/status?" + p1 + "&after=p1");
    EXPECT_EQ(seen[1000], "/status?" + p1 + "&after=p999") << "the thousandth page, whose cursor is not followed";
    EXPECT_EQ(seen[1001], "/replies?" + p1);
    EXPECT_EQ(seen[1002], "/status?" + p2);
    EXPECT_EQ(seen[1003], "/replies?" + p2);
    ASSERT_EQ(sheet.rows.size(), 1u) << "S1 lies before the span; S2, of the second period, is read";
    EXPECT_EQ(sheet.rows[0][4], "+33 6 10 00 00 02");
}

TEST_F(HistoryReadingTest, AFailedPeriodReadingFallsBackToSendingBySending) {
    seed();
    // Applies to the next /replies request only, so the later ones, by identifier, are answered
    // normally unless a line below says otherwise.
    history.fail_next("/replies", ApiReply{500, ""});  // after the first period's statuses: they are dropped too
    history.fail_next("/status?sendingid=S1", ApiReply{503, ""});
    history.fail_next("/replies?sendingid=2", ApiReply{500, ""});
    const HistorySheet sheet = sheet_of(65);

    const std::string p1 = "start=2026-01-04T12:00:00Z&end=2026-02-03T12:00:00Z";
    // After the failure the second and third periods are not tried. Each sending of the history is
    // read by identifier, in the history's order, and the replies of S1 are asked for although its
    // statuses have just failed.
    EXPECT_EQ(calls(1), (std::vector<std::string>{
                            "GET /status?" + p1, "GET /status?" + p1 + "&after=p2", "GET /status?" + p1 + "&after=p4",
                            "GET /replies?" + p1,
                            "GET /status?sendingid=S1", "GET /replies?sendingid=S1",
                            "GET /status?sendingid=2", "GET /replies?sendingid=2",
                            "GET /status?sendingid=S3", "GET /replies?sendingid=S3",
                        }));
    EXPECT_TRUE(logged("Historique : détail par période indisponible (L'API a refusé la demande /replies (HTTP 500)), "
                       "lecture envoi par envoi"));
    EXPECT_TRUE(logged("Historique : /status de S1 illisible : L'API a refusé la demande /status (HTTP 503)"));
    EXPECT_TRUE(logged("Historique : /replies de 2 illisible : L'API a refusé la demande /replies (HTTP 500)"));

    EXPECT_EQ(sheet.sendings, 3u) << "X9 came from the periods only";
    // Only unreadable statuses put a sending in this list. The second sending lost its replies,
    // which is logged, and is not named here.
    EXPECT_EQ(sheet.failed, (std::vector<std::string>{"Printemps (10/01/2026 10:00)"}));
    ASSERT_EQ(sheet.rows.size(), 3u);
    EXPECT_EQ(sheet.rows[0], (SheetRow{"10/01/2026 10:00", "Printemps", "Appli web", "Pizza75", "", "", "détail illisible", "", ""}));
    // S3 was read and has no status, so it is not confused with S1 above it, whose statuses could
    // not be read.
    EXPECT_EQ(sheet.rows[1][6], "aucun détail");
    EXPECT_EQ(sheet.rows[2][4], "+33 6 20 00 00 00");
    EXPECT_EQ(sheet.rows[2][8], "") << "its replies could not be read";
}

// Each route is refused at a different stage: the list, the first period's statuses, its replies,
// then the two requests made for S3 alone. The first three show that a refused token does not lead
// to the reading by sending, as a 500 does.
TEST_F(HistoryReadingTest, AnExpiredSessionEndsTheReadingAtOnce) {
    seed();
    const std::vector<std::string> routes = {"/history", "/status", "/replies", "/status?sendingid=S3",
                                             "/replies?sendingid=S3"};
    for (const std::string& route : routes) {
        // The requests of earlier turns stay in the fake's list, so only those from this position
        // on belong to the current reading.
        const std::size_t before = fake.requests().size();
        history.fail_next(route, ApiReply{401, R"({"Reason":"INVALID_TOKEN"})"});
        auto reading = read_account_history(access(), 65, kNow);
        ASSERT_FALSE(reading) << route;
        EXPECT_TRUE(reading.error().is_auth_retry()) << route;
        const std::vector<std::string> seen = calls(before);
        // Skips "GET " and keeps as many characters as the route has, since the real target goes
        // on with the period's start and end.
        const std::string last = seen.back().substr(4, route.size());
        EXPECT_EQ(last, route) << "nothing is asked after the refusal";
    }
    const std::vector<std::string> lines = log_lines();
    EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("Historique"); }))
        << "a refused token is no soft failure";
}

TEST_F(HistoryReadingTest, TheHistoryItselfDecides) {
    // Without the list there is nothing to fall back to: the error is returned as it is and no
    // period is asked for, hence the single request.
    history.fail_next("/history", ApiReply{500, ""});
    auto failed = read_account_history(access(), 30, kNow);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "L'API a refusé la demande /history (HTTP 500)");
    EXPECT_EQ(fake.requests().size(), 1u);

    // This status lies within the 30 days, so the sheet has one sending whatever the history
    // answers: listed and joined to its status, or known by the status alone.
    history.add_status({{"SendingId", "S1"}, {"Recipient", "+33610000001"}, {"SentOn", "2026-03-01T10:00:00Z"}});
    const std::vector<std::pair<ApiReply, std::size_t>> answers = {
        {ApiReply{200, R"({"data":{"SendingId":"S1","Campaign":"Seul"}})"}, 1},  // one object: one sending
        {ApiReply{200, R"({"data":"S1"})"}, 0}, {ApiReply{200, R"({"rows":[]})"}, 0}, {ApiReply{200, "[]"}, 0},
        {ApiReply{204, ""}, 0},
    };
    for (const auto& [answer, listed] : answers) {
        // Despite its name, fail_next sets the next answer of the route whatever its code; most of
        // these are accepted answers of an unusual shape.
        history.fail_next("/history", answer);
        auto reading = read_account_history(access(), 30, kNow);
        ASSERT_TRUE(reading) << answer.body;
        EXPECT_EQ(reading->sendings.size(), listed) << answer.body;
        const HistorySheet sheet = history_sheet(std::move(*reading), history_sheet_texts());
        EXPECT_EQ(sheet.sendings, 1u) << answer.body << ": S1 is there, listed or named by its status";
        EXPECT_EQ(sheet.rows.size(), 1u) << answer.body;
    }
    // The reading still succeeds: an object in place of the array is taken as an empty page, not
    // as a failure that would start the reading by sending.
    history.fail_next("/status", ApiReply{200, R"({"SendingId":"S1"})"});
    auto odd = read_account_history(access(), 30, kNow);
    ASSERT_TRUE(odd);
    EXPECT_TRUE(odd->statuses.empty()) << "a status answer that is not an array adds nothing";
}

TEST_F(HistoryReadingTest, SevenHundredDaysAtMost) {
    // 700 days before the fixed now is 2024-04-09T12:00:00Z. OLD is one second after that limit
    // and OUT one second before it, so a span a second off on that side would change the rows.
    history.add_sending({{"SendingId", "OLD"}, {"SentOn", "2024-04-09T12:00:01Z"}, {"Campaign", "Premier jour"}});
    history.add_sending({{"SendingId", "NEW"}, {"SentOn", "2026-03-10T11:59:00Z"}, {"Campaign", "Dernier"}});
    history.add_status({{"SendingId", "OLD"}, {"Recipient", "+33610000001"}, {"SentOn", "2024-04-09T12:00:01Z"}});
    history.add_status({{"SendingId", "NEW"}, {"Recipient", "+33610000002"}, {"SentOn", "2026-03-10T11:59:00Z"}});
    history.add_status({{"SendingId", "OUT"}, {"Recipient", "+33610000003"}, {"SentOn", "2024-04-09T11:59:59Z"}});
    const HistorySheet sheet = sheet_of(1000);

    const std::vector<std::string> seen = calls();
    EXPECT_EQ(seen.front(), "GET /history?start=2024-04-09T12:00:00Z&end=2026-03-10T12:00:00Z");
    // 24 periods with one status page and one replies request each, plus the history, make the 49
    // requests counted below.
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](const std::string& c) { return c.starts_with("GET /status?start="); }), 24);
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](const std::string& c) { return c.starts_with("GET /replies?start="); }), 24);
    EXPECT_EQ(seen.size(), 49u) << "no sending read on its own";
    // The last period is the remainder, 700 less 23 times 30: the ten days from 28 February to 10
    // March.
    EXPECT_EQ(seen.back(), "GET /replies?start=2026-02-28T12:00:00Z&end=2026-03-10T12:00:00Z");
    ASSERT_EQ(sheet.rows.size(), 2u);
    EXPECT_EQ(sheet.rows[0][1], "Premier jour");
    EXPECT_EQ(sheet.rows[0][4], "+33 6 10 00 00 01");
    EXPECT_EQ(sheet.rows[1][1], "Dernier");
    EXPECT_EQ(sheet.rows[1][4], "+33 6 10 00 00 02");
}

// The cells of a workbook's first sheet, row by row.
std::vector<std::vector<std::string>> workbook_rows(const std::filesystem::path& path) {
    struct Collect : SheetSink {
        std::vector<std::vector<std::string>> rows;
        bool cell(std::uint32_t row, std::uint32_t column, std::string_view text) override {
            // Cells arrive with their position, and a blank one may not arrive at all. The grid
            // grows as needed, a skipped cell reads as an empty text, and a row is as long as its
            // last cell received.
            if (rows.size() <= row) rows.resize(row + 1);
            if (rows[row].size() <= column) rows[row].resize(column + 1);
            rows[row][column] = std::string(text);
            return true;
        }
    } sink;
    auto book = open_workbook(path, WorkbookFormat::xlsx);
    EXPECT_TRUE(book) << (book ? "" : book.error());
    // A workbook that does not open is recorded as a failure and gives no rows, instead of reading
    // through an error.
    if (book) {
        EXPECT_TRUE((*book)->read_sheet(0, sink));
    }
    return sink.rows;
}

TEST_F(HistoryReadingTest, TheExportWritesTheSheetAndReadsBack) {
    // Times of the last days, since the export ends now.
    const std::time_t now = std::time(nullptr);
    // Three days back lies well inside the five days asked for, so the seconds between this clock
    // reading and the export's own can't push the sending out of the span.
    const std::string sent = *utc_stamp(now - 3 * 86400);
    const std::string answered = *utc_stamp(now - 3 * 86400 + 600);
    history.add_sending({{"SendingId", "S1"}, {"SentOn", sent}, {"Campaign", "Soldes ; été"}, {"Source", "app"},
                         {"Sender", "Pizza75"}});
    // It has no status, so no period gives it and the export asks for it by identifier. That is
    // the request made to fail below, which leaves an unreadable sending in the file.
    history.add_sending({{"SendingId", "S2"}, {"SentOn", *utc_stamp(now - 86400)}, {"Campaign", "Relance"},
                         {"SampleMessage", "Dernier jour"}});
    history.add_status({{"SendingId", "S1"}, {"Token", "a"}, {"Recipient", "+33612345678"}, {"Message", "Promo \"été\""},
                        {"StatusDescFr", "Remis"}, {"SentOn", sent}});
    history.add_status({{"SendingId", "S1"}, {"Token", "b"}, {"Recipient", "+33699887766"}, {"Message", "Promo"},
                        {"SentOn", sent}});
    history.add_reply({{"SendingId", "S1"}, {"Token", "a"}, {"Message", "Oui"}, {"ReceivedOn", answered}});
    history.add_reply({{"SendingId", "S1"}, {"Token", "a"}, {"Message", "Non, merci"}, {"ReceivedOn", answered}});
    history.fail_next("/status?sendingid=S2", ApiReply{500, ""});
    const HistorySheetTexts texts = history_sheet_texts();
    // The dates depend on the day of the run, so the expected texts come from the same formatting
    // function, whose output is checked against fixed texts in the tests above.
    const std::string shown = format_history_date(sent, texts.zone);
    const std::string reply = format_history_date(answered, texts.zone);
    test_support::TempFolder folder("plumet_history_export");

    ExportSpec xlsx;
    xlsx.path = (folder / "historique.xlsx").string();
    xlsx.format = Format::Xlsx;
    auto written = export_account_history(access(), 5, xlsx);
    ASSERT_TRUE(written) << written.error().message();
    const std::string s2_day = format_history_date(*utc_stamp(now - 86400), texts.zone);
    // Two sendings in three rows: S1 has two recipients, and S2 has the single row that says its
    // details are unreadable.
    EXPECT_EQ(*written, (HistoryExportResult{xlsx.path, 2, 3, {"Relance (" + s2_day + ")"}}));
    EXPECT_EQ(workbook_rows(xlsx.path),
              (std::vector<std::vector<std::string>>{
                  {"Date d'envoi", "Campagne", "Origine", "Expéditeur", "Numéro", "Message envoyé", "Statut",
                   "Statut mis à jour le", "Réponses"},
                  {shown, "Soldes ; été", "Appli web", "Pizza75", "+33 6 12 34 56 78", "Promo \"été\"", "Remis", "",
                   reply + " : Oui\n" + reply + " : Non, merci"},
                  {shown, "Soldes ; été", "Appli web", "Pizza75", "+33 6 99 88 77 66", "Promo"},
                  {s2_day, "Relance", "", "numéro court", "", "Dernier jour", "détail illisible"},
              }))
        << "blank cells at the end of a row are not stored";

    // From here headers, origins, status texts and the order of day and month are English; the
    // French texts taken above serve only for their zone.
    set_interface_language(Language::English);
    ExportSpec csv;
    csv.path = (folder / "history.csv").string();
    csv.separator = ",";
    csv.encoding = Encoding::Utf8;
    // Set again, since the export to XLSX used up the first one.
    history.fail_next("/status?sendingid=S2", ApiReply{500, ""});
    written = export_account_history(access(), 5, csv);
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_EQ(written->rows, 3u);
    auto records = read_csv_records(test_support::read_file(csv.path), U',');
    ASSERT_TRUE(records) << records.error();
    // The header and three rows. Here the empty cells at the end of a row are written, so the last
    // record has all nine fields where the workbook's row stopped at seven.
    ASSERT_EQ(records->size(), 4u);
    EXPECT_EQ((*records)[0], (std::vector<std::string>{"Sent on", "Campaign", "Source", "Sender", "Number", "Message sent",
                                                       "Status", "Status updated on", "Replies"}));
    EXPECT_EQ((*records)[1][0], format_history_date(sent, texts.zone));
    EXPECT_EQ((*records)[3], (std::vector<std::string>{format_history_date(*utc_stamp(now - 86400), texts.zone), "Relance",
                                                       "", "short code", "", "Dernier jour", "details unreadable", "", ""}));

    ExportSpec nowhere = csv;
    // The folder absent does not exist and the export must not create it. The error is an ordinary
    // one with a sentence, not the signal to renew the session.
    nowhere.path = (folder / "absent" / "history.csv").string();
    auto refused = export_account_history(access(), 5, nowhere);
    ASSERT_FALSE(refused);
    EXPECT_FALSE(refused.error().is_auth_retry());
    EXPECT_FALSE(refused.error().message().empty());
    EXPECT_FALSE(std::filesystem::exists(nowhere.path));
}

TEST_F(HistoryReadingTest, RepliesTooLongForAnXlsxCellAreCutAndCounted) {
    const std::time_t now = std::time(nullptr);
    const std::string sent = *utc_stamp(now - 86400);
    history.add_sending({{"SendingId", "S1"}, {"SentOn", sent}, {"Campaign", "Soldes"}});
    history.add_status({{"SendingId", "S1"}, {"Token", "a"}, {"Recipient", "+33612345678"}, {"Message", "Promo"},
                        {"SentOn", sent}});
    // The replies cell puts the date and " : " in front of this text, so it exceeds the 32,767
    // characters an XLSX cell can hold.
    history.add_reply({{"SendingId", "S1"}, {"Token", "a"}, {"Message", std::string(40'000, 'r')}, {"ReceivedOn", sent}});
    test_support::TempFolder folder("plumet_history_export");

    ExportSpec xlsx;
    xlsx.path = (folder / "historique.xlsx").string();
    xlsx.format = Format::Xlsx;
    auto written = export_account_history(access(), 5, xlsx);
    ASSERT_TRUE(written) << written.error().message();
    // The cut is reported in the result and does not make the export fail.
    EXPECT_EQ(written->cut_cells, 1u);
    const auto rows = workbook_rows(xlsx.path);
    ASSERT_EQ(rows.size(), 2u);
    ASSERT_EQ(rows[1].size(), 9u);
    const std::string& replies = rows[1][8];
    // The cell holds ASCII only, so its size in bytes is its number of characters. It is filled to
    // the limit, and the final letters show that no mark is added where the text was cut.
    EXPECT_EQ(replies.size(), 32'767u);
    EXPECT_TRUE(replies.ends_with("rrrr"));

    // The same history in CSV, which has no such limit: nothing is cut, and the count is 0 again
    // rather than carried over from the first export.
    ExportSpec csv = xlsx;
    csv.path = (folder / "historique.csv").string();
    csv.format = Format::Csv;
    written = export_account_history(access(), 5, csv);
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_EQ(written->cut_cells, 0u);
}

}  // namespace
}  // namespace plumet
