// The per-account database: where it lies, how an account becomes a file name, its schema and upgrades, and
// two connections creating it at once.
#include "campaign/blocklists/lists_db.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <thread>

#include "i18n/i18n.h"
#include "support/campaign_files.h"

namespace plumet {
namespace {

namespace fs = std::filesystem;
using test_support::scalar;
using test_support::TempFolder;

// Checks how an account's database gets its name, its place and its schema. account_file_name
// turns the account into a file name, account_lists_path puts that name in a lists folder which it
// creates, and open_lists_db creates the database or brings an existing one up to date. Many
// checks run SQL on the opened connection, so they fix table and column names as well as
// behaviour. French is set first because error texts are compared.
class ListsDbTest : public ::testing::Test {
protected:
    void SetUp() override { set_interface_language(Language::French); }
    fs::path db(const std::string& name = "a.db") { return folder_ / name; }
    TempFolder folder_{"plumet_lists_db"};
};

TEST_F(ListsDbTest, AccountFileNames) {
    struct Case {
        std::string account;
        std::string file;
        const char* why;
    };
    // A byte other than an ASCII letter, a digit or a hyphen becomes an underscore and its two
    // upper-case hexadecimal digits: a blank is 20 and a dot 2E, so "ab c.d" gives ab_20c_2Ed. An
    // é is two bytes in UTF-8, hence _C3_A9.
    const std::vector<Case> cases = {
        {"ab-12XY", "ab-12XY.db", "letters, digits and hyphens only: kept, case included"},
        {"ab c.d", "ab_20c_2Ed.db", "a blank and a dot written by their bytes"},
        {" a", "_20a.db", "blanks at the ends count"},
        {"é", "_C3_A9.db", "each byte of a character outside ASCII"},
        {"../../etc/passwd", "_2E_2E_2F_2E_2E_2Fetc_2Fpasswd.db", "no separator or dot survives"},
        {"a_b", "a_5Fb.db", "an underscore is escaped too"},
    };
    for (const Case& c : cases) EXPECT_EQ(account_file_name(c.account), c.file) << c.why;

    // Accounts that a plain replacement by "_" would send to one file stay apart.
    std::set<std::string> names;
    // "a.b" becomes a_2Eb, which is also an account in this list; that one becomes a_5F2Eb because
    // its own underscore is escaped, so the two stay apart. insert gives false in second for a
    // name already seen.
    for (const std::string account : {"a.b", "a_b", "a b", "a_2Eb", "a-b", "a_5Fb", "A.b"})
        EXPECT_TRUE(names.insert(account_file_name(account)).second) << account;
}

TEST_F(ListsDbTest, PathBesideTheWorkingFolder) {
    const fs::path work = folder_ / "data" / "work";
    auto path = account_lists_path(work, "acc-1");
    ASSERT_TRUE(path.has_value()) << path.error();
    // The folder is a sibling of the working folder: the parent of data/work is data, hence
    // data/lists. Neither data nor work existed before the call, which makes the missing levels.
    EXPECT_EQ(*path, folder_ / "data" / "lists" / "acc-1.db");
    EXPECT_TRUE(fs::is_directory(folder_ / "data" / "lists"));
    EXPECT_EQ(lists_backup_dir(*path), folder_ / "data" / "lists" / "Sauvegardes");
    EXPECT_FALSE(fs::exists(lists_backup_dir(*path))) << "the backup folder waits for a backup";

    // A working folder without parent holds the lists itself.
    EXPECT_EQ(account_lists_path("work", "x").value(), fs::path("work") / "lists" / "x.db");
    // The path was relative, so the folder was made in the current directory of the process,
    // outside folder_, and TempFolder does not cover it.
    fs::remove_all("work");
}

TEST_F(ListsDbTest, PathRefusals) {
    const fs::path work = folder_ / "data" / "work";
    // Blanks alone count as no account, whereas blanks at the ends of a real one are kept and
    // escaped.
    EXPECT_EQ(account_lists_path(work, " \t ").error(), "Compte inconnu : connectez-vous pour consulter les listes.");
    EXPECT_FALSE(fs::exists(folder_ / "data")) << "nothing is created for an unknown account";
    // 90 dots become 270 characters once escaped, more than the 255 bytes that common file systems
    // allow for a name.
    EXPECT_EQ(account_lists_path(work, std::string(90, '.')).error(), "Identifiant de compte trop long.");

    // A regular file stands where a parent folder is needed, so the lists folder cannot be
    // created.
    test_support::write_file(folder_ / "file", "x");
    auto blocked = account_lists_path(folder_ / "file" / "work", "acc");
    ASSERT_FALSE(blocked.has_value());
    EXPECT_TRUE(blocked.error().starts_with("Dossier des listes inaccessible : ")) << blocked.error();
}

TEST_F(ListsDbTest, NewFileIsPrivateWithEmptyTablesAtVersion2) {
    auto conn = open_lists_db(db());
    ASSERT_TRUE(conn.has_value()) << conn.error();
    EXPECT_EQ(scalar(*conn, "PRAGMA user_version"), 2);
    EXPECT_EQ(test_support::scalar_text(*conn, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(scalar(*conn, "SELECT COUNT(*) FROM entries"), 0);
    EXPECT_EQ(scalar(*conn, "SELECT COUNT(*) FROM state"), 0);
    // This write puts data in the -wal file whose mode is read below. The connection has to stay
    // open until then, because SQLite normally removes that file when the last connection closes.
    ASSERT_TRUE(conn->exec("INSERT INTO entries (kind, msisdn) VALUES ('blacklist', '33612345678')").has_value());
    EXPECT_EQ(test_support::mode_of(db()) & 0777, 0600u);
    EXPECT_EQ(test_support::mode_of(db().string() + "-wal") & 0777, 0600u);
}

TEST_F(ListsDbTest, OlderVersionIsEmptiedNewerKept) {
    // Builds a database without open_lists_db: two tables, one entry and the wanted version, but
    // no list_counts. The connection closes when the lambda returns, so the later opening starts
    // from the file alone. An ASSERT in here leaves the lambda only, not the test.
    const auto prepare = [&](const std::string& name, int version) {
        auto conn = sql::Connection::open(db(name).string(), sql::Connection::kReadWrite);
        ASSERT_TRUE(conn.has_value());
        ASSERT_TRUE(conn->exec("CREATE TABLE entries (kind TEXT, msisdn TEXT, id INTEGER, added_at INTEGER, source "
                               "TEXT, PRIMARY KEY (kind, msisdn)) WITHOUT ROWID; CREATE TABLE state (kind TEXT "
                               "PRIMARY KEY, last_id INTEGER, synced_at INTEGER, full_at INTEGER, error TEXT, "
                               "details INTEGER); INSERT INTO entries (kind, msisdn) VALUES ('blacklist', '331'); "
                               "PRAGMA user_version = " +
                               std::to_string(version))
                        .has_value());
    };
    prepare("v1.db", 1);
    prepare("v2.db", 2);
    prepare("v3.db", 3);
    // Version 1 loses its entry and rises to 2, version 2 keeps its entry, and version 3 keeps
    // both its entry and its number, so a newer database is never lowered.
    for (const auto& [name, rows, version] :
         {std::tuple{"v1.db", 0, 2}, std::tuple{"v2.db", 1, 2}, std::tuple{"v3.db", 1, 3}}) {
        auto conn = open_lists_db(db(name));
        ASSERT_TRUE(conn.has_value()) << name << ": " << conn.error();
        EXPECT_EQ(scalar(*conn, "SELECT COUNT(*) FROM entries"), rows) << name;
        EXPECT_EQ(scalar(*conn, "PRAGMA user_version"), version) << name;
    }
    // The database of this version made before the lists were counted gets its counts from its entries.
    auto v2 = open_lists_db(db("v2.db"));
    // The loop has already opened v2.db once, so this second opening must leave the count at 1
    // rather than add the entry again. A list without entries has a row too, holding 0.
    ASSERT_TRUE(v2.has_value()) << v2.error();
    EXPECT_EQ(scalar(*v2, "SELECT n FROM list_counts WHERE kind = 'blacklist'"), 1);
    EXPECT_EQ(scalar(*v2, "SELECT n FROM list_counts WHERE kind = 'bouncelist'"), 0);
}

// The kept counts against a count of the entries after each kind of write, a rolled-back one included.
TEST_F(ListsDbTest, ListCountsFollowEveryWrite) {
    auto conn = open_lists_db(db());
    ASSERT_TRUE(conn.has_value()) << conn.error();
    // Each write works on what the previous one left. Blacklist and bouncelist counts go 2 and 1,
    // then 3 and 1, 3 and 2, unchanged by the upsert, 2 and 3 once 332 changes list, unchanged by
    // the id update and the rollback, 1 and 2 without 331, and finally 0 and 0.
    const char* const writes[] = {
        "INSERT INTO entries (kind, msisdn) VALUES ('blacklist', '331'), ('blacklist', '332'), ('bouncelist', '331')",
        "INSERT OR REPLACE INTO entries (kind, msisdn, id) VALUES ('blacklist', '331', 7), ('blacklist', '333', 8)",
        "INSERT OR IGNORE INTO entries (kind, msisdn) VALUES ('blacklist', '332'), ('bouncelist', '334')",
        "INSERT INTO entries (kind, msisdn, id) VALUES ('blacklist', '333', 9) ON CONFLICT DO UPDATE SET id = 10",
        "UPDATE entries SET kind = 'bouncelist' WHERE kind = 'blacklist' AND msisdn = '332'",
        "UPDATE entries SET id = 11 WHERE msisdn = '331'",
        "BEGIN; DELETE FROM entries WHERE kind = 'blacklist'; ROLLBACK",
        "DELETE FROM entries WHERE msisdn = '331'",
        "DELETE FROM entries",
    };
    // Both lists are compared after each write, since one statement can touch both. The REPLACE
    // matters most for counts kept by triggers: SQLite fires no delete trigger for the replaced
    // row unless recursive_triggers is on.
    for (const char* sql : writes) {
        ASSERT_TRUE(conn->exec(sql).has_value()) << sql;
        for (const char* kind : {"blacklist", "bouncelist"})
            EXPECT_EQ(scalar(*conn, std::string("SELECT n FROM list_counts WHERE kind = '") + kind + "'"),
                      scalar(*conn, std::string("SELECT COUNT(*) FROM entries WHERE kind = '") + kind + "'"))
                << kind << " after " << sql;
    }
}

TEST_F(ListsDbTest, FailuresGiveTheDatabaseText) {
    test_support::write_file(db("junk.db"), std::string(4096, 'x'));
    auto junk = open_lists_db(db("junk.db"));
    ASSERT_FALSE(junk.has_value());
    EXPECT_TRUE(junk.error().starts_with("Copie locale des listes : ")) << junk.error();
    // The failed opening must leave the file as it was, neither emptied nor replaced by a new
    // database.
    EXPECT_EQ(test_support::read_file(db("junk.db")), std::string(4096, 'x'));

    // open_lists_db creates a missing file but not its folders; those come from
    // account_lists_path.
    auto missing = open_lists_db(folder_ / "no" / "such" / "a.db");
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().starts_with("Copie locale des listes : ")) << missing.error();
}

TEST_F(ListsDbTest, TwoConnectionsCreateTheSchemaOnce) {
    // Each round takes a fresh path, and there are ten because in a single one a thread may finish
    // before the other has begun.
    for (int round = 0; round < 10; ++round) {
        const fs::path path = db("race" + std::to_string(round) + ".db");
        // Each thread assigns its own variable and both are joined before any reading, so the
        // threads share only the database file. Both connections stay open, which lets a row
        // written through a be read through b.
        std::expected<sql::Connection, std::string> a, b;
        std::thread ta([&] { a = open_lists_db(path); });
        std::thread tb([&] { b = open_lists_db(path); });
        ta.join();
        tb.join();
        ASSERT_TRUE(a.has_value()) << a.error();
        ASSERT_TRUE(b.has_value()) << b.error();
        ASSERT_TRUE(a->exec("INSERT INTO entries (kind, msisdn) VALUES ('bouncelist', '1')").has_value());
        EXPECT_EQ(scalar(*b, "SELECT COUNT(*) FROM entries"), 1) << "both see one schema";
    }
}

}  // namespace
}  // namespace plumet
