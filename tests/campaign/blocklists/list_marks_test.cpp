// The lists read into the map that marks recipients: nothing before a first successful synchronisation, STOP
// over NPAI for a number on both.
#include "campaign/blocklists/list_marks.h"

#include <gtest/gtest.h>

#include "campaign/blocklists/lists_db.h"
#include "support/campaign_files.h"
#include "support/lists_db_access.h"

namespace plumet {
namespace {

namespace fs = std::filesystem;

// Checks load_blocklist_numbers, whose result has three levels: an error text, no map at all, or a
// map from number to flag. The fixture gives each test a folder of its own and a database path in
// it, where no file exists until exec or write_file makes one. Rows go in through SQL, so a test
// sets the entries and the synchronisation state independently.
class ListMarksTest : public ::testing::Test {
protected:
    void exec(const std::string& sql) { test_support::lists_exec(db_, sql); }
    test_support::TempFolder folder_{"plumet_marks"};
    fs::path db_ = folder_ / "acc.db";
};

TEST_F(ListMarksTest, NothingUntilAListWasDownloaded) {
    auto none = load_blocklist_numbers(db_);
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
    EXPECT_FALSE(fs::exists(db_)) << "the file is not created";

    exec("INSERT INTO entries (kind, msisdn) VALUES ('blacklist', '33612345678')");  // added by hand
    exec("INSERT INTO state (kind, error) VALUES ('blacklist', 'panne')");          // a failed first download
    EXPECT_FALSE(load_blocklist_numbers(db_).value().has_value());

    // One list with a synced_at is enough: the blacklist still has only its error row, yet the
    // result is now a map.
    exec("DELETE FROM entries; INSERT INTO state (kind, synced_at) VALUES ('bouncelist', 1)");
    auto empty = load_blocklist_numbers(db_);
    ASSERT_TRUE(empty.has_value() && empty->has_value());
    EXPECT_TRUE((*empty)->empty()) << "lists downloaded empty: an empty map, which clears every mark";
}

TEST_F(ListMarksTest, StopWinsOverNpai) {
    exec("INSERT INTO state (kind, synced_at) VALUES ('blacklist', 1)");
    // 33612345678 goes into the bouncelist first and must still come out false; the other two
    // numbers show the flag for each list alone.
    exec("INSERT INTO entries (kind, msisdn) VALUES ('bouncelist', '33612345678'), ('blacklist', '33612345678'), "
         "('bouncelist', '33698765432'), ('blacklist', '33611111111')");
    const BlocklistCache map = load_blocklist_numbers(db_).value().value();
    EXPECT_EQ(map, (BlocklistCache{{"33612345678", false}, {"33698765432", true}, {"33611111111", false}}))
        << "false: STOP, true: NPAI";
}

TEST_F(ListMarksTest, DatabaseFailure) {
    // These bytes are not an SQLite header, so the outer result carries an error, which stays
    // distinct from the empty inner value of lists never downloaded.
    test_support::write_file(db_, std::string(4096, 'x'));
    auto failed = load_blocklist_numbers(db_);
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().starts_with("Copie locale des listes : ")) << failed.error();
}

}  // namespace
}  // namespace plumet
