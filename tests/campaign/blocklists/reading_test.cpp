// Pages, numbers and status of the local lists.
#include "campaign/blocklists/reading.h"

#include <gtest/gtest.h>

#include "campaign/blocklists/lists_db.h"
#include "i18n/i18n.h"
#include "support/campaign_files.h"
#include "support/lists_db_access.h"

namespace plumet {
namespace {

namespace fs = std::filesystem;

// Checks what is read from the local lists: pages with a search, all numbers matching a search,
// the status of each list and the rows for an export. SetUp inserts the same six rows before each
// test, and the expected orders and counts derive from them, so changing one row affects several
// tests. The state table stays empty until the status test fills it. 33612345678 is on both lists,
// so a query that mixed the lists would show it.
class ReadingTest : public ::testing::Test {
protected:
    void SetUp() override {
        set_interface_language(Language::French);
        // STOP: three numbers from the web API (ids 30, 20, 10) and two added here; NPAI: one.
        exec("INSERT INTO entries (kind, msisdn, id, added_at, source) VALUES "
             "('blacklist', '33612345678', 20, 0, 'sms'), ('blacklist', '33698765432', 30, NULL, NULL), "
             "('blacklist', '33611111111', 10, 1714550400, 'import'), ('blacklist', '33799999999', NULL, NULL, "
             "'manual'), ('blacklist', '33622222222', NULL, NULL, 'manual'), ('bouncelist', '33612345678', 5, NULL, "
             "'detected')");
    }
    void exec(const std::string& sql) { test_support::lists_exec(db_, sql); }
    std::vector<std::string> numbers_of(const BlocklistPage& page) {
        std::vector<std::string> out;
        for (const auto& e : page.entries) out.push_back(e.msisdn);
        return out;
    }
    test_support::TempFolder folder_{"plumet_reading"};
    fs::path db_ = folder_ / "acc.db";
};

TEST_F(ReadingTest, PageOrderAndEntries) {
    auto page = page_blocklist(db_, Kind::Blacklist, "", 0, 100);
    ASSERT_TRUE(page.has_value()) << page.error();
    EXPECT_EQ(page->total, 5);
    EXPECT_EQ(numbers_of(*page), (std::vector<std::string>{"33698765432", "33612345678", "33611111111",
                                                           "33622222222", "33799999999"}))
        << "highest id first, then the entries added here by number";
    // This is the second entry of the page, with id 20; it was the first row inserted.
    const BlocklistEntry& first = page->entries[1];
    EXPECT_EQ(first.display, "+33 6 12 34 56 78");
    EXPECT_EQ(first.country, "FR");
    EXPECT_EQ(first.added_at, "1970-01-01T00:00:00Z");
    EXPECT_EQ(first.source, "sms");
    // A NULL date or origin stays without a value, unlike the stored 0 above, which is a real
    // date.
    EXPECT_EQ(page->entries[0].added_at, std::nullopt);
    EXPECT_EQ(page->entries[0].source, std::nullopt);
    EXPECT_EQ(page->entries[2].source, "import") << "an unknown origin is shown as stored";
}

TEST_F(ReadingTest, PageBoundsAndSearch) {
    struct Case {
        std::string search;
        std::int64_t offset, limit;
        std::int64_t total;
        std::vector<std::string> numbers;
        const char* why;
    };
    // The total counts all matches, not those on the page: offset 3 still reports 5 while two
    // entries are left. "06 12 34 56 78" is searched as 33612345678 and "0987" as 987, found in
    // 33698765432. "99 22" is joined into 9922, which no number holds, although 99 and 22 each
    // occur in one.
    const std::vector<Case> cases = {
        {"", 0, 0, 5, {"33698765432"}, "a limit of 0 gives one entry"},
        {"", -4, 2, 5, {"33698765432", "33612345678"}, "a negative offset counts as 0"},
        {"", 3, 5000, 5, {"33622222222", "33799999999"}, "the rest from the offset"},
        {"abc 12", 0, 10, 5, {"33698765432", "33612345678", "33611111111", "33622222222", "33799999999"},
         "letters: no filter"},
        {"1", 0, 10, 5, {"33698765432", "33612345678", "33611111111", "33622222222", "33799999999"},
         "one digit: no filter"},
        {"06 12 34 56 78", 0, 10, 1, {"33612345678"}, "a national number is searched in international form"},
        {"2222", 0, 10, 1, {"33622222222"}, "digits are searched anywhere in the number"},
        {"0987", 0, 10, 1, {"33698765432"}, "no number: its digits without leading zeros"},
        {"99 22", 0, 10, 0, {}, "no entry holds the digits"},
    };
    for (const Case& c : cases) {
        auto page = page_blocklist(db_, Kind::Blacklist, c.search, c.offset, c.limit);
        ASSERT_TRUE(page.has_value()) << page.error();
        EXPECT_EQ(page->total, c.total) << c.why;
        EXPECT_EQ(numbers_of(*page), c.numbers) << c.why;
    }

    // The same rule as for pages: "2" is a single digit and filters nothing, so 33611111111 is
    // listed without holding a 2, while "22" does filter.
    EXPECT_EQ(list_blocklist_numbers(db_, Kind::Blacklist, "2").value(),
              (std::vector<std::string>{"33698765432", "33612345678", "33611111111", "33622222222", "33799999999"}))
        << "page order, no limit";
    EXPECT_EQ(list_blocklist_numbers(db_, Kind::Blacklist, "22").value(), (std::vector<std::string>{"33622222222"}));
    EXPECT_EQ(list_blocklist_numbers(db_, Kind::Bouncelist, "").value(), (std::vector<std::string>{"33612345678"}));
}

TEST_F(ReadingTest, Status) {
    auto status = read_lists_status(db_);
    ASSERT_TRUE(status.has_value()) << status.error();
    // Both lists are reported, blacklist first, although neither has a row in the state table.
    EXPECT_EQ(*status, (std::vector<BlocklistStatus>{{Kind::Blacklist, 5, std::nullopt, std::nullopt},
                                                     {Kind::Bouncelist, 1, std::nullopt, std::nullopt}}))
        << "never synchronised: counts of numbers added here only";
    // The bouncelist has an error and no date, as after a failed first download. Date and error
    // come from the state rows while the counts still come out as 5 and 1; 1797266405 is
    // 2026-12-14 16:40:05 in UTC.
    exec("INSERT INTO state (kind, synced_at, error) VALUES ('blacklist', 1797266405, NULL), ('bouncelist', NULL, "
         "'panne')");
    EXPECT_EQ(read_lists_status(db_).value(),
              (std::vector<BlocklistStatus>{{Kind::Blacklist, 5, "2026-12-14T16:40:05Z", std::nullopt},
                                            {Kind::Bouncelist, 1, std::nullopt, "panne"}}));
}

TEST_F(ReadingTest, DatabaseFailure) {
    // The unreadable file has its own name because db_ already holds the database filled by SetUp.
    // The page, the status and the export rows must all fail with the same opening text.
    test_support::write_file(folder_ / "junk.db", std::string(4096, 'x'));
    for (auto r : {page_blocklist(folder_ / "junk.db", Kind::Blacklist, "", 0, 10).error(),
                   read_lists_status(folder_ / "junk.db").error(),
                   read_blocklist_entries(folder_ / "junk.db", Kind::Blacklist).error()})
        EXPECT_TRUE(r.starts_with("Copie locale des listes : ")) << r;
}

TEST_F(ReadingTest, EntriesForExportAreByNumber) {
    auto rows = read_blocklist_entries(db_, Kind::Blacklist);
    ASSERT_TRUE(rows.has_value());
    ASSERT_EQ(rows->size(), 5u);
    // The order is by number and ignores the ids: 33611111111 comes first with the lowest
    // blacklist id, and 33799999999 comes last with none. Dates stay in seconds and origins as
    // stored, unlike the entries of a page, whose dates are already text.
    EXPECT_EQ(rows->front(), (BlocklistRow{"33611111111", 1714550400, "import"}));
    EXPECT_EQ(rows->back(), (BlocklistRow{"33799999999", std::nullopt, "manual"}));
}

}  // namespace
}  // namespace plumet
