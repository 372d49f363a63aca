/*
 * Exercises the recent-files list, the campaign summary and the launch-argument filter against
 * real files in a temporary folder. The list tests change the JSON file through add, forget and
 * clear, then read it back from disk, so what is checked is the stored text and not a cached copy.
 * The summary test writes sendings straight into a campaign database with times relative to the
 * current clock, closes it, then compares the counts and dates. The launch test lays out files, a
 * folder and a link, and checks which names come through as full paths.
 */
#include "campaign/files/recents.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "support/campaign_files.h"

namespace plumet {
namespace {

namespace fs = std::filesystem;
using test_support::TempFolder;

class RecentsTest : public ::testing::Test {
protected:
    // Rereads the file at each call, so a result taken before a change goes stale and has to be
    // fetched again.
    std::vector<std::string> paths() const {
        std::vector<std::string> out;
        for (const Recent& r : read_recents(file_)) out.push_back(r.path);
        return out;
    }
    TempFolder dir_{"plumet_recents"};
    // Declared after dir_ because its initializer uses it: members are built in declaration order.
    // Nothing in the fixture creates "config", so the first add_recent has to.
    fs::path file_ = dir_ / "config" / "recents.json";
};

TEST_F(RecentsTest, TheListKeepsTenFilesMostRecentFirstWithoutRepeats) {
    // All eleven share one timestamp, so the expected order can come only from the order of the
    // calls, not from sorting by date.
    for (int i = 1; i <= 11; ++i) add_recent(file_, "/c/" + std::to_string(i) + ".plumet", "2026-01-01T00:00:00Z");
    auto list = paths();
    ASSERT_EQ(list.size(), 10u) << "the eleventh drops the oldest";
    EXPECT_EQ(list.front(), "/c/11.plumet");
    EXPECT_EQ(list.back(), "/c/2.plumet");

    // The doubled slash names the same file as "/c/5.plumet", so the entry moves instead of being
    // added and the size stays 10. The list now runs 5, 11, 10, 9, which is why index 1 is 10 once
    // 11 is forgotten.
    add_recent(file_, "/c//5.plumet", "2026-02-02T00:00:00Z");
    list = paths();
    ASSERT_EQ(list.size(), 10u);
    EXPECT_EQ(list[0], "/c//5.plumet") << "moved to the front under the path given";
    EXPECT_EQ(std::count(list.begin(), list.end(), "/c/5.plumet"), 0);

    forget_recent(file_, "/c/11.plumet");
    EXPECT_EQ(paths().size(), 9u);
    EXPECT_EQ(paths()[1], "/c/10.plumet");
    clear_recents(file_);
    // Clearing leaves an empty JSON array on disk rather than removing the file.
    EXPECT_EQ(test_support::read_file(file_), "[]");
    EXPECT_EQ(test_support::entries(file_.parent_path()), std::set<std::string>{"recents.json"}) << "no temporary file";
}

TEST_F(RecentsTest, TheFileIsWrittenIndentedThroughARename) {
    add_recent(file_, "/a.plumet", "2026-01-01T00:00:00Z");
    const std::string first = test_support::read_file(file_);
    EXPECT_EQ(first, "[\n  {\n    \"path\": \"/a.plumet\",\n    \"openedAt\": \"2026-01-01T00:00:00Z\"\n  }\n]");
    // A second name on the old file keeps the old text: the new list went to a new file renamed over it.
    fs::create_hard_link(file_, dir_ / "old");
    add_recent(file_, "/b.plumet", "2026-01-02T00:00:00Z");
    EXPECT_EQ(test_support::read_file(dir_ / "old"), first);
    EXPECT_EQ(paths(), (std::vector<std::string>{"/b.plumet", "/a.plumet"}));
}

TEST_F(RecentsTest, ABrokenFileReadsAsEmptyAndIsReplacedAtTheNextChange) {
    fs::create_directories(file_.parent_path());
    // Four ways to be unreadable: an object instead of an array, an entry without openedAt,
    // truncated text, and a repeated key. Each must give an empty list, not an error and not a
    // half-filled entry.
    for (const char* text : {R"({"foo": 1})", R"([{"path":"/a"}])", "[", R"([{"path":"/a","path":"/b","openedAt":"x"}])"}) {
        test_support::write_file(file_, text);
        EXPECT_TRUE(read_recents(file_).empty()) << text;
        EXPECT_TRUE(load_recents(file_).empty()) << text;
    }
    add_recent(file_, "/a.plumet", "2026-01-01T00:00:00Z");
    EXPECT_EQ(paths(), std::vector<std::string>{"/a.plumet"});
    // In this form an entry is an array whose values go by position, the path first and the
    // opening time second.
    test_support::write_file(file_, R"([["/x/y.plumet","2026-03-03T00:00:00Z"]])");
    EXPECT_EQ(paths(), std::vector<std::string>{"/x/y.plumet"}) << "the array form reads too";
}

TEST_F(RecentsTest, ListedEntriesTellWhetherTheFileIsStillThere) {
    test_support::write_file(dir_ / "Là.plumet", "x");
    add_recent(file_, (dir_ / "Disparue.plumet").string(), "2026-01-01T00:00:00Z");
    // Added last, so it comes first in the list; the entry whose file was never created follows it
    // at index 1.
    add_recent(file_, (dir_ / "Là.plumet").string(), "2026-01-02T00:00:00Z");
    const auto items = load_recents(file_);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0], (RecentItem{(dir_ / "Là.plumet").string(), "Là.plumet", dir_.path().string(),
                                    "2026-01-02T00:00:00Z", true}));
    EXPECT_FALSE(items[1].exists);
    // Compares the whole text, so key names and their order are fixed too, not only the values.
    EXPECT_EQ(json::to_compact_text(json::to_ordered(RecentItem{"/a.plumet", "a.plumet", "/", "t", false})),
              R"({"path":"/a.plumet","fileName":"a.plumet","folder":"/","openedAt":"t","exists":false})");
}

// Formats a time as UTC text with second precision: 0 gives "1970-01-01T00:00:00Z". That is 20
// characters for a four-digit year, well within the buffer.
std::string utc_text(std::time_t t) {
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char out[32];
    std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return out;
}

TEST_F(RecentsTest, ASummaryCountsFuturePlannedSendingsAndTheLastPastOne) {
    const fs::path p = dir_ / "Soldes.plumet";
    test_support::make_campaign(p, 4, "Bonjour {prenom}");
    // Read once so that all the rows share one reference. The nearest future time is 60 seconds
    // ahead, which leaves room for the test to run before it becomes past.
    const std::time_t now = std::time(nullptr);
    const std::string tomorrow = utc_text(now + 86400), yesterday = utc_text(now - 86400);
    const std::string next_week = utc_text(now + 7 * 86400), last_week = utc_text(now - 7 * 86400);
    {
        // The inner block closes the statement and then the connection before the summary opens
        // the same file.
        auto c = sql::Connection::open(p.string(), sql::Connection::kReadWrite);
        ASSERT_TRUE(c.has_value());
        auto add = c->prepare(
            "INSERT INTO sendings (kind, campaign_name, status, requested_at, scheduled_for, nb_requested) "
            "VALUES (?1, 'C', ?2, ?3, ?4, 1)");
        ASSERT_TRUE(add.has_value());
        struct Row {
            const char* kind;
            const char* status;
            std::string requested;
            std::optional<std::string> scheduled;
        };
        // The rows without a note must change nothing. The error row (an hour ago) and the test
        // row (a minute ago) are both more recent than yesterday, so counting either would change
        // last_sent; the cancelled row lies in the future and would raise upcoming to 3. The last
        // row has no readable time at all.
        const std::vector<Row> rows = {
            {"real", "scheduled", last_week, tomorrow},       // upcoming
            {"legacy", "scheduled", last_week, next_week},    // upcoming, later
            {"real", "sent", yesterday, std::nullopt},        // the last past sending
            {"real", "sent", last_week, "pas une date"},      // past, by its request time
            {"real", "error", utc_text(now - 3600), std::nullopt},
            {"real", "cancelled", last_week, utc_text(now + 3600)},
            {"test", "sent", utc_text(now - 60), std::nullopt},
            {"real", "pending", last_week, utc_text(now + 60)},  // a future time without "scheduled": ignored
            {"real", "sent", "illisible", std::nullopt},
        };
        for (const Row& r : rows) ASSERT_TRUE(add->bind_all(r.kind, r.status, r.requested, r.scheduled).run().has_value());
    }
    auto summary = summarize_campaign_file(p);
    ASSERT_TRUE(summary.has_value());
    EXPECT_EQ(summary->path, p.string());
    EXPECT_EQ(summary->recipients, 4);
    EXPECT_TRUE(summary->has_message);
    EXPECT_EQ(summary->upcoming, 2);
    // The earlier of the two upcoming times wins. The first 19 characters drop the "Z", so
    // "2026-01-01T00:00:00Z" is expected as "2026-01-01T00:00:00+00:00".
    EXPECT_EQ(summary->next_scheduled, tomorrow.substr(0, 19) + "+00:00");
    EXPECT_EQ(summary->last_sent, yesterday.substr(0, 19) + "+00:00");
    ASSERT_TRUE(summary->modified_at);
    EXPECT_TRUE(test_support::is_utc_seconds_text(*summary->modified_at));

    const fs::path blank = dir_ / "Vide.plumet";
    // A message made only of spaces counts as no message.
    test_support::make_campaign(blank, 0, "   ");
    summary = summarize_campaign_file(blank);
    ASSERT_TRUE(summary.has_value());
    EXPECT_EQ(summary->recipients, 0);
    EXPECT_FALSE(summary->has_message);
    EXPECT_FALSE(summary->next_scheduled);
    EXPECT_FALSE(summary->last_sent);
    EXPECT_EQ(summary->upcoming, 0);
    // Absent dates are written as null, not left out of the object.
    EXPECT_EQ(json::to_compact_text(json::to_ordered(RecentSummary{"/v", 0, false, std::nullopt, 0, std::nullopt, "m"})),
              R"({"path":"/v","recipients":0,"hasMessage":false,"nextScheduled":null,"upcoming":0,"lastSent":null,"modifiedAt":"m"})");

    test_support::write_file(dir_ / "notes.plumet", "pas une campagne");
    EXPECT_FALSE(summarize_campaign_file(dir_ / "notes.plumet"));
    EXPECT_FALSE(summarize_campaign_file(dir_ / "absente.plumet"));
    EXPECT_FALSE(fs::exists(dir_ / "absente.plumet")) << "a summary creates nothing";
}

TEST_F(RecentsTest, LaunchArgumentsNamingCampaignFilesPass) {
    const fs::path here = dir_.path();
    for (const char* name : {"Campagne.PLUMET", "ancienne.Sms", "notes.txt", ".plumet"}) test_support::write_file(here / name, "");
    // A folder with the right extension, to show that the name alone is not enough.
    fs::create_directories(here / "x.plumet");
    fs::create_symlink(here / "Campagne.PLUMET", here / "lien.plumet");
    struct Case {
        std::string argument;
        std::optional<std::string> kept;
    };
    // Extensions match whatever their case, relative names are resolved against the given folder,
    // and an absolute path is returned as it is. The link keeps its own name instead of its
    // target's. "y.sms" does not exist, and ".plumet" is a bare name: std::filesystem sees no
    // extension in it.
    const std::vector<Case> cases = {
        {"Campagne.PLUMET", (here / "Campagne.PLUMET").string()},
        {"ancienne.Sms", (here / "ancienne.Sms").string()},
        {(here / "ancienne.Sms").string(), (here / "ancienne.Sms").string()},
        {"lien.plumet", (here / "lien.plumet").string()},
        {"notes.txt", std::nullopt},
        {"x.plumet", std::nullopt},
        {"y.sms", std::nullopt},
        {".plumet", std::nullopt},
        {"sans_extension", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(filter_launch_path(here, c.argument), c.kept) << c.argument;
}

}  // namespace
}  // namespace plumet
