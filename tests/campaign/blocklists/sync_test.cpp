// Synchronisation against the loopback web API with lists of 50,000 entries: full and incremental downloads,
// the rules that force a full reload, progress, failures midway and the run that resumes after them, and two
// synchronisations of one database at once.
#include "campaign/blocklists/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "campaign/blocklists/lists_db.h"
#include "campaign/blocklists/reading.h"
#include "fakes/web_api_lists.h"
#include "support/campaign_files.h"
#include "support/lists_db_access.h"
#include "support/web_api_fixture.h"

namespace plumet {
namespace {

namespace fs = std::filesystem;
using fakes::ApiReply;
using test_support::scalar;

// The published states of a handle, in order ("end" when it stops publishing).
std::vector<std::string>& published() {
    // The states sit in a function-local static because record_progress is a free function with
    // nowhere else to keep them. The vector outlives each test, so SetUp has to empty it.
    static std::vector<std::string> states;
    return states;
}
// An empty optional is the handle's last word and is kept as "end", so a test can check that
// publishing really stops. A state without a kind is written "null", and an empty phase leaves two
// blanks in a row, as in "sync null  0/0".
void record_progress(const std::optional<ListsProgress>& p) {
    if (!p) {
        published().push_back("end");
        return;
    }
    published().push_back(p->op + " " + (p->kind ? std::string(kind_text(*p->kind)) : "null") + " " + p->phase + " " +
                          std::to_string(p->done) + "/" + std::to_string(p->total));
}

// Each test gets its own folder, database path and fake lists. The database file does not exist
// until a synchronisation, or a helper that opens it, makes it, so the tests of a first run need
// no clean-up.
class SyncTest : public test_support::WebApiFixture {
protected:
    // The base SetUp comes first, then the longer timeout and the fake's certificate replace the
    // client settings, which are set through a free function and not held by this fixture.
    void SetUp() override {
        WebApiFixture::SetUp();
        // Lists of 50,000 entries under the sanitisers on a loaded machine: no exchange may give up early.
        set_api_client_settings(ApiClientSettings{std::chrono::seconds(120), {fake.ca_pem()}});
        published().clear();
    }
    // Gives true when the run did its work, false when another run already holds this database,
    // and an error otherwise. Tests call value() on it, which throws on an error and so fails the
    // test. The handle is made anew for each call and has no callback, so nothing reaches
    // published().
    std::expected<bool, OpError> sync(bool force = false) {
        ListsProgressHandle progress("sync");
        return sync_blocklist(access(), db_, force, progress);
    }
    std::int64_t count(const std::string& sql) { return test_support::lists_scalar(db_, sql); }
    void exec(const std::string& sql) { test_support::lists_exec(db_, sql); }
    // Lists the requests since the start of the test, not since the last call. Tests that look at
    // a second run therefore skip the first two, one per list, with begin() + 2.
    std::vector<std::string> list_queries() {
        std::vector<std::string> out;
        for (const auto& r : fake.requests()) out.push_back(r.path + "?" + r.query);
        return out;
    }
    // COALESCE turns a null error into the text "NULL", so a cleared error can be told from an
    // empty one. A database that cannot be opened gives an empty string, which matches neither.
    std::string state_error(const std::string& kind) {
        auto conn = open_lists_db(db_);
        return conn ? test_support::scalar_text(*conn, "SELECT COALESCE(error, 'NULL') FROM state WHERE kind = '" +
                                                             kind + "'")
                    : "";
    }

    // The order of these members matters: db_ is built from folder_, so folder_ must be declared
    // first. lists_ needs only fake, which belongs to the base class and exists before any member
    // here.
    test_support::TempFolder folder_{"plumet_sync"};
    fs::path db_ = folder_ / "acc.db";
    fakes::FakeBlocklists lists_{fake};
};

TEST_F(SyncTest, FullThenIncremental) {
    // fill takes the number of entries, the first id and an offset added to 33600000000. Here ids
    // run from 1 to 50,000 and numbers from 33610000000 upwards. The second list starts at
    // 33620000000, so the two never share a number.
    lists_.fill("blacklist", 50'000, 1, 10'000'000);
    lists_.fill("bouncelist", 50'000, 1, 20'000'000);
    ASSERT_EQ(sync().value(), true);
    EXPECT_EQ(list_queries(), (std::vector<std::string>{"/blacklist?lastid=0&details=1", "/bouncelist?lastid=0&details=1"}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM entries WHERE kind = 'blacklist'"), 50'000);
    EXPECT_EQ(count("SELECT COUNT(*) FROM entries WHERE kind = 'bouncelist'"), 50'000);
    // Both rows must match. Equal full_at and synced_at are the mark of a full reload, and last_id
    // is the highest id received, from which the next incremental run asks.
    EXPECT_EQ(count("SELECT COUNT(*) FROM state WHERE last_id = 50000 AND full_at = synced_at AND details = 1 "
                    "AND error IS NULL"),
              2);
    // Fields as stored: number normalised, date in Unix seconds (Paris time read), source lower-case.
    EXPECT_EQ(count("SELECT COUNT(*) FROM entries WHERE kind = 'blacklist' AND msisdn = '33610000000' AND id = 1 "
                    "AND added_at = 1704099600 AND source = 'sms'"),
              1);

    // Ten minutes later: only what is new, added to what is held; full_at and details unchanged.
    exec("UPDATE state SET full_at = full_at - 600, synced_at = synced_at - 600");
    // Read after the shift of 600 seconds. Without that shift the second run could end within the
    // same second as the first, and an untouched full_at could not be told from a rewritten one.
    const std::int64_t full_at = count("SELECT full_at FROM state WHERE kind = 'blacklist'");
    lists_.add("blacklist", {50'001, "+33699999999", "", ""});
    ASSERT_EQ(sync().value(), true);
    const auto queries = list_queries();
    // Each list is asked from its own stored last_id, 50000 for both, even though only the STOP
    // list has something new to give.
    EXPECT_EQ(std::vector<std::string>(queries.begin() + 2, queries.end()),
              (std::vector<std::string>{"/blacklist?lastid=50000&details=1", "/bouncelist?lastid=50000&details=1"}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM entries WHERE kind = 'blacklist'"), 50'001);
    EXPECT_EQ(count("SELECT full_at FROM state WHERE kind = 'blacklist'"), full_at);
    EXPECT_EQ(count("SELECT last_id FROM state WHERE kind = 'blacklist'"), 50'001);
    // The NPAI list received nothing, yet its synced_at moves forward too: an empty incremental
    // answer still counts as a synchronisation.
    EXPECT_EQ(count("SELECT COUNT(*) FROM state WHERE synced_at > full_at AND details = 1"), 2);
}

// The schema objects of a database, as stored.
std::string schema_of(const fs::path& db) {
    auto conn = open_lists_db(db);
    // The error text stands in for the schema, so a failed opening shows its cause in the
    // comparison of the calling test.
    if (!conn) return conn.error();
    // SQLite keeps a null sql for the indexes it makes itself, and joining a null would make the
    // whole line null, hence the COALESCE. Sorting by name makes the result independent of the
    // order in which objects were created.
    auto stmt = conn->prepare("SELECT type || ' ' || name || ': ' || COALESCE(sql, '') FROM sqlite_master ORDER BY name");
    std::string out;
    while (stmt && stmt->step().value_or(false)) out += stmt->text(0) + "\n";
    return out;
}

// A full reload of a long list, and one of a short list beside a long one: each leaves the schema as a new
// database has it, exact counts that go on following the writes, the later of two entries of one number, the
// other list untouched, and the page order.
TEST_F(SyncTest, FullReloadsLeaveTheDatabaseAsMade) {
    // The reference comes from a second file that no synchronisation touches, so it shows what
    // opening alone creates.
    const std::string made = schema_of(folder_ / "new.db");
    lists_.fill("blacklist", 20'000, 1, 10'000'000);
    lists_.fill("bouncelist", 3, 1, 20'000'000);
    // Out of number order, and a number given twice: the later entry stays.
    lists_.add("blacklist", {20'001, "+33600000001", "2024-06-01 10:00:00", "manual"});
    // This number already came from fill with id 6, so id 20002 must take its place. The list then
    // holds 20,000 + 2 entries less one repeat, 20,001 numbers in all.
    lists_.add("blacklist", {20'002, "+33610000005", "2024-06-02 10:00:00", "detected"});
    ASSERT_TRUE(sync().value());
    // The web API's lists change; a forced run reloads both, the short NPAI list beside the long STOP list.
    lists_.add("bouncelist", {4, "+33620000010", "", ""});
    // These two numbers are unknown to the web API. Only a reload that replaces the whole list
    // removes them; one that merged the answer into the table would leave them behind.
    exec("INSERT INTO entries (kind, msisdn, id) VALUES ('blacklist', '33700000000', 3), ('bouncelist', '33700000001', 1)");
    ASSERT_TRUE(sync(true).value());

    EXPECT_EQ(schema_of(db_), made);
    EXPECT_EQ(count("SELECT COUNT(*) FROM entries WHERE kind = 'blacklist'"), 20'001);
    EXPECT_EQ(count("SELECT COUNT(*) FROM entries WHERE kind = 'bouncelist'"), 4);
    EXPECT_EQ(count("SELECT COUNT(*) FROM entries WHERE msisdn IN ('33700000000', '33700000001')"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM entries WHERE kind = 'blacklist' AND msisdn = '33610000005' AND id = 20002 "
                    "AND source = 'detected'"),
              1);
    // Compares the kept count with a real COUNT(*) for both lists. It is called twice because a
    // reload could leave the right figure and still lose whatever keeps it up to date on later
    // writes.
    const auto counts_follow = [&](const std::string& after) {
        for (const char* kind : {"blacklist", "bouncelist"})
            EXPECT_EQ(count(std::string("SELECT n FROM list_counts WHERE kind = '") + kind + "'"),
                      count(std::string("SELECT COUNT(*) FROM entries WHERE kind = '") + kind + "'"))
                << kind << " " << after;
    };
    counts_follow("after the reloads");
    // The addition brings the STOP list from 20,001 to 20,002 and the removal brings the NPAI list
    // from 4 to 3. Both are plain SQL writes, so the counts must follow without help from the
    // synchronisation code.
    exec("INSERT INTO entries (kind, msisdn) VALUES ('blacklist', '33711111111'); DELETE FROM entries WHERE kind = "
         "'bouncelist' AND msisdn = '33620000001'");
    counts_follow("after an addition and a removal");

    auto page = page_blocklist(db_, Kind::Blacklist, "", 0, 3);
    ASSERT_TRUE(page.has_value()) << page.error();
    // The number added by hand counts in the total, but it has neither id nor date and does not
    // come among the first three, which are the entries with ids 20002, 20001 and 20000.
    EXPECT_EQ(page->total, 20'002);
    ASSERT_EQ(page->entries.size(), 3u);
    EXPECT_EQ(page->entries[0].msisdn, "33610000005");
    EXPECT_EQ(page->entries[1].msisdn, "33600000001");
    EXPECT_EQ(page->entries[2].msisdn, "33610019999");
}

// A database of a newer schema is used as it is: a long full reload keeps its objects.
TEST_F(SyncTest, FullReloadOfANewerSchemaKeepsIt) {
    {
        // Opened directly and not through open_lists_db, which would create its own schema first.
        // The block ends the life of this connection before the database is used by the code under
        // test.
        auto conn = sql::Connection::open(db_.string(), sql::Connection::kReadWrite);
        ASSERT_TRUE(conn.has_value());
        ASSERT_TRUE(conn->exec("CREATE TABLE entries (kind TEXT NOT NULL, msisdn TEXT NOT NULL, id INTEGER, added_at "
                               "INTEGER, source TEXT, PRIMARY KEY (kind, msisdn)) WITHOUT ROWID; CREATE TABLE state "
                               "(kind TEXT PRIMARY KEY, last_id INTEGER, synced_at INTEGER, full_at INTEGER, error "
                               "TEXT, details INTEGER); CREATE TABLE list_counts (kind TEXT PRIMARY KEY, n INTEGER NOT "
                               "NULL) WITHOUT ROWID; CREATE INDEX entries_by_id ON entries (id); PRAGMA user_version = 3")
                        .has_value());
    }
    // Read through open_lists_db, so the reference is already what an opening leaves; a difference
    // found later can only come from the synchronisation.
    const std::string before = schema_of(db_);
    lists_.fill("blacklist", 5'000, 1, 10'000'000);
    ASSERT_TRUE(sync().value());
    EXPECT_EQ(schema_of(db_), before);
    EXPECT_EQ(count("SELECT COUNT(*) FROM entries WHERE kind = 'blacklist'"), 5'000);
}

TEST_F(SyncTest, WhenTheListIsReloadedWhole) {
    lists_.fill("blacklist", 10, 1, 10'000'000);
    ASSERT_TRUE(sync().value());
    // A number gone from the account disappears only with a full reload.
    exec("INSERT INTO entries (kind, msisdn, id) VALUES ('blacklist', '33700000000', 3)");
    // state_change is an UPDATE without a WHERE clause, since the loop adds the one for the STOP
    // list. An empty text leaves the state as the previous case left it, so the order of the cases
    // counts.
    struct Case {
        std::string state_change;
        bool force;
        bool full;
        const char* why;
    };
    // The two ages stand one second either side of a day of 86,400 seconds. The case dated in the
    // future sets full_at from the clock and does not shift it, because the incremental run before
    // it leaves full_at almost a day behind and adding an hour would not reach the future.
    const std::vector<Case> cases = {
        {"", false, false, "a recent full reload"},
        {"", true, true, "forced"},
        {"UPDATE state SET full_at = full_at - 86401", false, true, "a full reload a day and a second old"},
        {"UPDATE state SET full_at = full_at - 86399", false, false, "a full reload not yet a day old"},
        {"UPDATE state SET full_at = CAST(strftime('%s', 'now') AS INTEGER) + 3600", false, true,
         "a full reload dated in the future"},
        {"UPDATE state SET last_id = NULL", false, true, "no last id"},
        {"UPDATE state SET full_at = NULL", false, true, "no full reload"},
    };
    for (const Case& c : cases) {
        // The planted number is gone after a full reload and still there after an incremental run,
        // so OR REPLACE is needed to start every case alike.
        exec("INSERT OR REPLACE INTO entries (kind, msisdn, id) VALUES ('blacklist', '33700000000', 3)");
        if (!c.state_change.empty()) exec(c.state_change + " WHERE kind = 'blacklist'");
        ASSERT_TRUE(sync(c.force).value()) << c.why;
        // A run asks for the STOP list and then the NPAI list, so the last request but one is the
        // STOP list's.
        const std::string last = fake.requests()[fake.requests().size() - 2].query;
        EXPECT_EQ(last, c.full ? "lastid=0&details=1" : "lastid=10&details=1") << c.why;
        EXPECT_EQ(count("SELECT COUNT(*) FROM entries WHERE msisdn = '33700000000'"), c.full ? 0 : 1) << c.why;
        // Ten entries come from the web API; the planted number makes eleven when the run was only
        // incremental.
        EXPECT_EQ(count("SELECT COUNT(*) FROM entries WHERE kind = 'blacklist'"), c.full ? 10 : 11) << c.why;
    }
}

TEST_F(SyncTest, DetailsHeaderAppearingAfterAFullReloadWithoutIt) {
    lists_.fill("blacklist", 5, 1, 10'000'000);
    lists_.set_details(false);
    ASSERT_TRUE(sync().value());
    EXPECT_EQ(count("SELECT details FROM state WHERE kind = 'blacklist'"), 0);
    exec("INSERT INTO entries (kind, msisdn, id) VALUES ('blacklist', '33700000000', 2)");
    lists_.set_details(true);
    ASSERT_TRUE(sync().value());
    const auto queries = list_queries();
    // Each list is first asked incrementally. The answer now carries the header while the state
    // says details = 0, so the list is asked again from 0. The NPAI list is empty and its last_id
    // is 0, which makes its two requests look the same.
    EXPECT_EQ(std::vector<std::string>(queries.begin() + 2, queries.end()),
              (std::vector<std::string>{"/blacklist?lastid=5&details=1", "/blacklist?lastid=0&details=1",
                                        "/bouncelist?lastid=0&details=1", "/bouncelist?lastid=0&details=1"}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM entries WHERE msisdn = '33700000000'"), 0) << "the list was replaced";
    EXPECT_EQ(count("SELECT details FROM state WHERE kind = 'blacklist'"), 1);
}

// Valid JSON that is not an array is read as an empty list and is no error, unlike a body that is
// not JSON at all. What this does depends on the run: nothing is added in an incremental one,
// everything is removed in a full one.
TEST_F(SyncTest, AnswersThatAreNoList) {
    lists_.fill("blacklist", 3, 1, 10'000'000);
    ASSERT_TRUE(sync().value());
    // An old value lets the test see synced_at move even within the same second. full_at stays
    // recent, so the next run is still incremental.
    exec("UPDATE state SET synced_at = 1");
    // Incremental: nothing changes but the time of the synchronisation.
    lists_.fail_next("GET", "blacklist", ApiReply{200, R"({"unexpected":true})", {{"x-plumet-details", "1"}}});
    ASSERT_TRUE(sync().value());
    EXPECT_EQ(count("SELECT COUNT(*) FROM entries WHERE kind = 'blacklist'"), 3);
    EXPECT_EQ(count("SELECT last_id FROM state WHERE kind = 'blacklist'"), 3);
    EXPECT_GT(count("SELECT synced_at FROM state WHERE kind = 'blacklist'"), 1);
    // Full: the list is left empty.
    lists_.fail_next("GET", "blacklist", ApiReply{200, R"({"unexpected":true})"});
    ASSERT_TRUE(sync(true).value());
    EXPECT_EQ(count("SELECT COUNT(*) FROM entries WHERE kind = 'blacklist'"), 0);
    EXPECT_EQ(count("SELECT last_id FROM state WHERE kind = 'blacklist'"), 0);
}

TEST_F(SyncTest, ProgressOfOneRun) {
    lists_.fill("blacklist", 2'500, 1, 10'000'000);
    {
        // The inner block destroys the handle before the comparison, and that is what publishes
        // the final "end".
        ListsProgressHandle progress("sync", record_progress);
        ASSERT_TRUE(sync_blocklist(access(), db_, false, progress).value());
    }
    // Storing is reported at 0, after each 1,000 entries and at the end, so 2,500 entries give 0,
    // 1000, 2000 and 2500. An empty list gives a single 0/0.
    EXPECT_EQ(published(), (std::vector<std::string>{
                               "sync null  0/0",
                               "sync blacklist download 0/0",
                               "sync blacklist store 0/2500",
                               "sync blacklist store 1000/2500",
                               "sync blacklist store 2000/2500",
                               "sync blacklist store 2500/2500",
                               "sync bouncelist download 0/0",
                               "sync bouncelist store 0/0",
                               "end",
                           }));
}

TEST_F(SyncTest, FailureMidwayIsRecordedAndTheNextRunResumes) {
    lists_.fill("blacklist", 50'000, 1, 10'000'000);
    lists_.fill("bouncelist", 50'000, 1, 20'000'000);
    ASSERT_TRUE(sync().value());

    // The STOP list's answer breaks off in the middle: nothing of it is stored and the NPAI list is not asked.
    lists_.add("blacklist", {50'001, "+33699999999", "", ""});
    const std::string whole = R"([{"Id":50001,"PhoneNumber":"+33699999999"}])";
    // Blanks before a JSON array are legal, so this body would be accepted if it came whole. With
    // 200,000 of them ahead of the entry, it is the break alone that makes the run fail.
    lists_.fail_next("GET", "blacklist", ApiReply{200, std::string(200'000, ' ') + whole, {}, {}, ApiReply::Mode::CutInBody});
    // The value 5 is a marker on both rows: a failed run must leave it, along with last_id, so
    // that the next one resumes from 50000.
    exec("UPDATE state SET synced_at = 5");
    const std::size_t before = fake.requests().size();
    auto failed = sync();
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().message().starts_with("Synchronisation des désabonnés (STOP) impossible : "))
        << failed.error().message();
    EXPECT_EQ(fake.requests().size(), before + 1) << "the NPAI list is not attempted after the STOP list failed";
    EXPECT_EQ(count("SELECT COUNT(*) FROM entries WHERE kind = 'blacklist'"), 50'000);
    EXPECT_EQ(count("SELECT COUNT(*) FROM state WHERE synced_at = 5 AND last_id = 50000"), 2) << "state kept";
    // The state keeps the bare cause, while the message returned to the caller has the name of the
    // list in front. Removing that prefix by its length in bytes must give exactly what is stored.
    const std::string cause = failed.error().message().substr(std::string("Synchronisation des désabonnés (STOP) impossible : ").size());
    EXPECT_EQ(state_error("blacklist"), cause);
    EXPECT_EQ(state_error("bouncelist"), "NULL");

    // The NPAI list fails on a server error; the STOP list is then up to date.
    lists_.fail_next("GET", "bouncelist", ApiReply{500, R"({"Message":"panne"})"});
    // The broken answer served only one request, so the STOP list now resumes and receives entry
    // 50001 before the NPAI list fails.
    failed = sync();
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message(),
              "Synchronisation de la liste des numéros invalides (NPAI) impossible : L'API a refusé la demande "
              "/bouncelist (HTTP 500) : panne");
    EXPECT_EQ(state_error("blacklist"), "NULL") << "the success cleared the STOP list's error";
    EXPECT_EQ(count("SELECT COUNT(*) FROM entries WHERE kind = 'blacklist'"), 50'001);

    // The next run completes.
    ASSERT_TRUE(sync().value());
    EXPECT_EQ(state_error("bouncelist"), "NULL");
    EXPECT_EQ(count("SELECT COUNT(*) FROM entries"), 100'001);
}

TEST_F(SyncTest, FirstRunFailingLeavesTheListUnsynchronised) {
    lists_.fail_next("GET", "blacklist", ApiReply{200, "<html>portail</html>"});
    auto failed = sync();
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message(),
              "Synchronisation des désabonnés (STOP) impossible : Réponse inattendue de l'API Plumet (pas du JSON) : "
              "un proxy ou un portail réseau s'interpose peut-être.");
    // The failed list gets a row carrying its error but no synced_at, so it still counts as never
    // synchronised. The list that was not attempted gets no row at all.
    EXPECT_EQ(count("SELECT COUNT(*) FROM state WHERE kind = 'blacklist' AND synced_at IS NULL AND error IS NOT NULL"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM state WHERE kind = 'bouncelist'"), 0);
}

// A refused token is reported as an error to retry after authentication, not as a failure of the
// list: no row is written, where other failures leave their cause in the state.
TEST_F(SyncTest, RefusedTokenPassesUnrecorded) {
    fake.set_token_rule([](const std::string&) { return false; });
    auto failed = sync();
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().is_auth_retry());
    EXPECT_EQ(count("SELECT COUNT(*) FROM state"), 0);
}

TEST_F(SyncTest, TwoRunsOnOneDatabase) {
    lists_.fill("blacklist", 1, 1, 10'000'000);
    fake.set_reply("GET", "/blacklist", ApiReply{200, "[]", {}, std::chrono::milliseconds(400)});
    std::expected<bool, OpError> first = false;
    // The wait that follows is needed: once the first request has arrived, the first run is known
    // to hold the database, and the 400 ms delay keeps it there while the second one tries.
    std::thread slow([&] { first = sync(); });
    while (fake.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(sync().value(), false) << "the second run does nothing while the first runs";
    // first is written by the thread without a lock, so it may be read only after the join.
    slow.join();
    EXPECT_EQ(first.value(), true);
    // Two requests are the two lists of the first run, which shows that the second run gave up
    // before asking for anything.
    EXPECT_EQ(fake.requests().size(), 2u);
    // Another database of the same process is not held back, and the path is free again afterwards.
    ListsProgressHandle progress("sync");
    EXPECT_EQ(sync_blocklist(access(), folder_ / "other.db", false, progress).value(), true);
    fake.set_reply("GET", "/blacklist", ApiReply{200, "[]"});
    EXPECT_EQ(sync().value(), true);
}

}  // namespace
}  // namespace plumet
