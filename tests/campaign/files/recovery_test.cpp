/*
 * Exercises the listing, recovery and discarding of working copies left behind by a program that
 * ended without closing them. A copy is a pair of files with one stem, a campaign database and a
 * JSON side file, and an flock on the side file marks it as in use. The tests build such pairs in
 * a work folder, hold or break them in various ways, sometimes from a forked child, then check
 * both the answer and what remains on disk. Recovery turns an orphan back into a held document,
 * which ends with close_document; discarding removes the pair.
 */
#include "campaign/files/recovery.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "campaign/files/documents.h"
#include "campaign/files/files.h"
#include "model/recents.h"
#include "support/campaign_files.h"

namespace plumet {
namespace {

namespace fs = std::filesystem;
using test_support::TempFolder;

// The same refusal is expected from recovery and from discarding, so callers can show it as it is
// in both cases.
const std::string kInUse = "Cette copie de récupération est encore utilisée par une campagne ouverte.";

class RecoveryTest : public ::testing::Test {
protected:
    // The user name is fixed because it ends up in the lock file text that a later test compares
    // exactly.
    void SetUp() override {
        ::setenv("USERNAME", "moi", 1);
        fs::create_directories(work_);
    }
    // A copy left by a crash: a campaign database and its side file, unlocked.
    void orphan(const std::string& id, int rows, const std::string& side) {
        // Both names are built from the id, which is how the two halves of a copy find each other.
        test_support::make_campaign(work_ / (id + ".db"), rows);
        test_support::write_file(work_ / (id + ".json"), side);
    }
    // Sorted because a directory is read in no particular order.
    std::vector<std::string> listed_ids() const {
        std::vector<std::string> ids;
        for (const auto& c : list_orphan_working_copies(work_)) ids.push_back(c.id);
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    TempFolder dir_{"plumet_recovery"};
    fs::path work_ = dir_ / "work";
};

TEST_F(RecoveryTest, OnlyCopiesThatNoRunningProgramHoldsAreListed) {
    // Process 1 is alive on a running system, yet this copy must be listed: the pid in the side
    // file does not decide whether a copy is held.
    orphan("duntitled", 3, R"({"source":null,"pid":1})");
    // The key order differs and "extra" is unknown; neither may make the side file unreadable.
    orphan("dtitled", 1, R"({"pid":77,"source":"/home/u/Soldes été.plumet","extra":true})");
    // From here to notes.txt each item lacks something: the database, the side file, valid JSON, a
    // real campaign database, or an id before the extension. One bad item must not hide the two
    // good ones.
    test_support::write_file(work_ / "dnodb.json", R"({"source":null,"pid":1})");
    test_support::make_campaign(work_ / "dnoside.db", 1);
    orphan("dbadjson", 1, "{source");
    test_support::write_file(work_ / "dnotcampaign.db", "pas une base");
    test_support::write_file(work_ / "dnotcampaign.json", R"({"source":null,"pid":1})");
    test_support::write_file(work_ / ".json", R"({"source":null,"pid":1})");
    test_support::write_file(work_ / "notes.txt", "");
    test_support::make_campaign(dir_ / "Ouverte.plumet", 2);
    // A document held by this very process; its copy sits in the same folder and must stay out of
    // the list.
    auto open = open_document(work_, dir_ / "Ouverte.plumet");
    ASSERT_TRUE(open.has_value());

    auto copies = list_orphan_working_copies(work_);
    std::sort(copies.begin(), copies.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(copies[0].id, "dtitled");
    EXPECT_EQ(copies[0].file_name, "Soldes été.plumet");
    EXPECT_EQ(copies[0].source, "/home/u/Soldes été.plumet");
    EXPECT_EQ(copies[0].rows, 1);
    EXPECT_EQ(copies[1].id, "duntitled");
    // Without a source there is no name to show, so a default one stands in.
    EXPECT_EQ(copies[1].file_name, "Sans titre.plumet");
    EXPECT_FALSE(copies[1].source);
    EXPECT_EQ(copies[1].rows, 3);
    ASSERT_TRUE(copies[1].modified_at);
    EXPECT_TRUE(test_support::is_utc_seconds_text(*copies[1].modified_at)) << *copies[1].modified_at;
    // Replaced by a fixed time so that the whole JSON text can be compared.
    copies[1].modified_at = "2024-05-03T14:07:09Z";
    EXPECT_EQ(json::to_compact_text(json::to_ordered(copies[1])),
              R"({"id":"duntitled","fileName":"Sans titre.plumet","source":null,"modifiedAt":"2024-05-03T14:07:09Z","rows":3})");

    auto bad = recover_working_copy(work_, "dbadjson");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), "Copie de récupération illisible.");
    close_document(std::move(*open));
}

TEST_F(RecoveryTest, ACopyHeldByAnotherLivingProcessIsNeitherListedRecoveredNorDiscarded) {
    orphan("dheld", 2, R"({"source":null,"pid":1})");
    // The first pipe tells the parent that the lock is taken, the second tells the child that it
    // may end. Without them the checks could run before the lock exists or after it is gone.
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {  // another instance of the program holding the copy
        // Opened after the fork, so the lock belongs to the child's own open file and not to one
        // shared with the parent. The child leaves through _exit, which skips the exit handlers
        // and buffered output inherited from the test program.
        const int fd = ::open((work_ / "dheld.json").c_str(), O_RDWR);
        if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) ::_exit(1);
        char c = 'r';
        if (::write(ready[1], &c, 1) != 1) ::_exit(2);
        (void)::read(release[0], &c, 1);
        ::_exit(0);
    }
    char c = 0;
    // Blocks until the child holds the lock; only the arrival of the byte matters, not its value.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_TRUE(listed_ids().empty());
    auto recovered = recover_working_copy(work_, "dheld");
    ASSERT_FALSE(recovered.has_value());
    EXPECT_EQ(recovered.error(), kInUse);
    auto discarded = discard_working_copy(work_, "dheld");
    ASSERT_FALSE(discarded.has_value());
    EXPECT_EQ(discarded.error(), kInUse);
    EXPECT_TRUE(fs::exists(work_ / "dheld.db"));

    ASSERT_EQ(::write(release[1], &c, 1), 1);
    int status = 0;
    // Waiting for the end of the child ensures that the kernel has closed its descriptor, and so
    // dropped the lock, before the copy is listed again.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
    EXPECT_EQ(listed_ids(), std::vector<std::string>{"dheld"}) << "the process ended: the copy is an orphan";
    // The same call that was refused above now succeeds and removes both files.
    ASSERT_TRUE(discard_working_copy(work_, "dheld").has_value());
    EXPECT_TRUE(test_support::entries(work_).empty());
}

TEST_F(RecoveryTest, OurOwnOpenDocumentIsNeitherRecoveredNorDiscarded) {
    auto made = new_document(work_);
    ASSERT_TRUE(made.has_value());
    // The id is the database name without its extension, as in the listing.
    const std::string id = made->work_path.stem().string();
    EXPECT_TRUE(listed_ids().empty());
    // An flock belongs to an open file, not to a process, so a second open within the same program
    // meets the lock as well.
    auto recovered = recover_working_copy(work_, id);
    ASSERT_FALSE(recovered.has_value());
    EXPECT_EQ(recovered.error(), kInUse);
    ASSERT_FALSE(discard_working_copy(work_, id).has_value());
    EXPECT_TRUE(fs::exists(made->work_path));
    close_document(std::move(*made));
}

TEST_F(RecoveryTest, ARecoveredCopyReopensInPlaceAsUnsaved) {
    const fs::path source = dir_ / "Soldes.plumet";
    // The saved campaign has one recipient and the copy has four, so the count below shows which
    // of the two was opened.
    test_support::make_campaign(source, 1);
    orphan("dcrash", 4, R"({"source":")" + source.string() + R"(","pid":1})");
    auto doc = recover_working_copy(work_, "dcrash");
    ASSERT_TRUE(doc.has_value()) << doc.error();
    EXPECT_EQ(doc->work_path, work_ / "dcrash.db") << "no new copy";
    EXPECT_EQ(doc->path, source);
    EXPECT_EQ(doc->lock_path, dir_ / ".~lock.Soldes.plumet#");
    // The lock file beside the campaign names the user and the process now holding it.
    EXPECT_EQ(test_support::read_file(*doc->lock_path), "moi (" + std::to_string(::getpid()) + ", )");
    EXPECT_FALSE(doc->warning);
    EXPECT_TRUE(doc->restored);
    EXPECT_EQ(test_support::scalar(doc->store.conn, "SELECT COUNT(*) FROM recipients"), 4);
    auto info = json::from_text<WorkInfo>(test_support::read_file(work_ / "dcrash.json"));
    ASSERT_TRUE(info.has_value());
    // The side file is rewritten with our pid in place of 1, while the source stays the same.
    EXPECT_EQ(*info, (WorkInfo{source.string(), static_cast<std::uint32_t>(::getpid())}));
    EXPECT_TRUE(listed_ids().empty()) << "held again";

    // Saving ends the restored state, since the recovered content is now in the campaign file;
    // closing then leaves nothing in the work folder.
    ASSERT_TRUE(save_document(*doc, std::nullopt).has_value());
    EXPECT_FALSE(doc->restored);
    close_document(std::move(*doc));
    EXPECT_TRUE(test_support::entries(work_).empty());
}

TEST_F(RecoveryTest, ACopyWhoseCampaignWasDeletedKeepsItsPathWithoutALockFile) {
    // Never created. The path is still kept in the document, but no lock file may appear for a
    // campaign that is not there.
    const fs::path gone = dir_ / "Disparue.plumet";
    orphan("dgone", 1, R"({"source":")" + gone.string() + R"(","pid":1})");
    auto doc = recover_working_copy(work_, "dgone");
    ASSERT_TRUE(doc.has_value()) << doc.error();
    EXPECT_EQ(doc->path, gone);
    EXPECT_FALSE(doc->lock_path);
    EXPECT_TRUE(doc->restored);
    EXPECT_FALSE(fs::exists(dir_ / ".~lock.Disparue.plumet#"));
    close_document(std::move(*doc));
}

TEST_F(RecoveryTest, AFailedRecoveryLeavesTheCopyAsItWas) {
    const std::string side = R"({"source":null,"pid":1})";
    // The side file is valid, so recovery gets past it and fails on the database, hence a
    // different message from the one for an unreadable side file.
    test_support::write_file(work_ / "dbroken.db", "pas une base");
    test_support::write_file(work_ / "dbroken.json", side);
    auto doc = recover_working_copy(work_, "dbroken");
    ASSERT_FALSE(doc.has_value());
    EXPECT_EQ(doc.error(), "Ce fichier n'est pas un fichier de campagne Plumet.");
    EXPECT_EQ(test_support::read_file(work_ / "dbroken.json"), side);
    EXPECT_EQ(test_support::read_file(work_ / "dbroken.db"), "pas une base");
    // A fresh open has its own lock, so this attempt would fail if the failed recovery still held
    // the side file.
    const int probe = ::open((work_ / "dbroken.json").c_str(), O_RDWR);
    EXPECT_EQ(::flock(probe, LOCK_EX | LOCK_NB), 0) << "unlocked again";
    ::close(probe);
}

// A program killed while it writes a copy through the rollback journal (a large insertion) leaves the journal
// beside it: the copy is still listed, with the rows it had before and its modification time, and reopens
// with them, whole.
TEST_F(RecoveryTest, ACopyLeftWithARollbackJournalIsListedAsBefore) {
    orphan("dbig", 3, R"({"source":null,"pid":1})");
    const fs::path db = work_ / "dbig.db";
    const fs::path journal = work_ / "dbig.db-journal";
    const auto size_before = fs::file_size(db);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Pages of the file are written in place before the commit (a cache too small for the change).
        auto conn = sql::Connection::open(db.string(), sql::Connection::kReadWrite);
        // A cache of 8 pages cannot hold 20000 new rows, so SQLite has to write changed pages into
        // the database before any commit, after saving the originals in the journal. SIGKILL
        // cannot be caught, so no rollback or cleanup runs in the child.
        if (!conn || !conn->exec("PRAGMA journal_mode = DELETE; PRAGMA synchronous = FULL; PRAGMA cache_size = 8; "
                                 "BEGIN; DELETE FROM recipients; INSERT INTO recipients (token, phone, msisdn, country, "
                                 "number_ok, created_at, updated_at) SELECT 'd' || n, '06', '336', 'FR', 1, 't', 't' "
                                 "FROM (WITH RECURSIVE k(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM k WHERE n < "
                                 "20000) SELECT n FROM k)"))
            ::_exit(2);
        ::kill(::getpid(), SIGKILL);
        ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Tells the intended kill apart from an exit with status 2, which means that the SQL failed
    // and the scene was never set.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended with " << WEXITSTATUS(status);
    ASSERT_TRUE(fs::exists(journal));
    // Without this growth the database would still hold its old content and the test would prove
    // nothing about playing the journal back.
    ASSERT_GT(fs::file_size(db), size_before) << "pages were written in place";
    // Taken after the crash and before the listing. Playing the journal back writes to the
    // database, so the time has to be put back for the listing to leave it unchanged.
    const auto modified = fs::last_write_time(db);

    const auto copies = list_orphan_working_copies(work_);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].rows, 3);
    EXPECT_FALSE(fs::exists(journal)) << "played back";
    EXPECT_EQ(fs::last_write_time(db), modified);

    auto doc = recover_working_copy(work_, "dbig");
    ASSERT_TRUE(doc.has_value()) << doc.error();
    EXPECT_EQ(test_support::scalar(doc->store.conn, "SELECT COUNT(*) FROM recipients"), 3);
    EXPECT_EQ(test_support::scalar_text(doc->store.conn, "PRAGMA integrity_check"), "ok");
    // The crashed child had switched the copy to a rollback journal; once recovered it is back in
    // write-ahead mode.
    EXPECT_EQ(test_support::scalar_text(doc->store.conn, "PRAGMA journal_mode"), "wal");
    close_document(std::move(*doc));
}

// A link or a hard link planted under a copy's database or side file leads elsewhere (a saved campaign, another
// program's file): such a copy is neither listed nor recovered, and the file it led to keeps its bytes; discarding
// it removes the names only.
TEST_F(RecoveryTest, ACopyReachedThroughALinkIsNeitherListedNorRecovered) {
    const std::string side = R"({"source":null,"pid":1})";
    const fs::path other_db = dir_ / "Autre.plumet";
    const fs::path other_side = dir_ / "autre.json";
    struct Case {
        const char* why;
        bool database;  // the link stands for the database, otherwise for the side file
        bool hard;
    };
    const std::vector<Case> cases = {
        {"database link", true, false},
        {"database hard link", true, true},
        {"side file link", false, false},
        {"side file hard link", false, true},
    };
    for (const Case& c : cases) {
        // Every case starts from an empty work folder and a new campaign, so a change made in one
        // cannot show up in the next.
        for (const std::string& e : test_support::entries(work_)) fs::remove(work_ / e);
        fs::remove(other_db);
        test_support::make_campaign(other_db, 2);
        test_support::write_file(other_side, side);
        const fs::path linked = c.database ? other_db : other_side;
        const fs::path name = work_ / (c.database ? "dlink.db" : "dlink.json");
        // The half that is not linked is genuine, so only the link can explain the refusal.
        if (c.database) test_support::write_file(work_ / "dlink.json", side);
        else test_support::make_campaign(work_ / "dlink.db", 3);
        // A hard link looks like an ordinary file, unlike a symbolic one, so a check for symbolic
        // links alone would let two of the four cases through.
        if (c.hard) fs::create_hard_link(linked, name);
        else fs::create_symlink(linked, name);
        const std::string db_before = test_support::read_file(other_db);

        EXPECT_TRUE(listed_ids().empty()) << c.why;
        auto doc = recover_working_copy(work_, "dlink");
        EXPECT_FALSE(doc.has_value()) << c.why;
        if (doc) close_document(std::move(*doc));
        else EXPECT_EQ(doc.error(), "Copie de récupération illisible.") << c.why;
        // Compared inside EXPECT_TRUE so that a failure does not print two whole databases.
        EXPECT_TRUE(test_support::read_file(other_db) == db_before) << c.why << ": the other campaign changed";
        EXPECT_EQ(test_support::read_file(other_side), side) << c.why;

        // Discarding still works on a copy that cannot be recovered; otherwise it could not be
        // cleared away. Removing a name leaves the file it led to in place.
        EXPECT_TRUE(discard_working_copy(work_, "dlink").has_value()) << c.why;
        EXPECT_TRUE(test_support::entries(work_).empty()) << c.why;
        EXPECT_TRUE(test_support::read_file(other_db) == db_before) << c.why << ": the other campaign changed";
        EXPECT_EQ(test_support::read_file(other_side), side) << c.why;
    }
}

TEST_F(RecoveryTest, DiscardingByIdOnly) {
    orphan("dold", 1, R"({"source":null,"pid":1})");
    struct Case {
        std::string id;
        std::string outcome;
    };
    // Run in order on one folder: "dold" succeeds once, then is missing. "../work/dold" would lead
    // to the real copy if joined to the folder, yet it is refused as an unknown id, whereas
    // "dmissing" is well formed and simply has no files.
    const std::vector<Case> cases = {
        {"x/../y", "Copie de récupération inconnue."},
        {"../work/dold", "Copie de récupération inconnue."},
        {"dmissing", "Copie de récupération introuvable."},
        {"dold", "ok"},
        {"dold", "Copie de récupération introuvable."},
    };
    for (const auto& c : cases) {
        auto r = discard_working_copy(work_, c.id);
        EXPECT_EQ(r ? "ok" : r.error(), c.outcome) << c.id;
    }
    EXPECT_TRUE(test_support::entries(work_).empty());
    // A work folder that does not exist gives an empty list rather than an error.
    EXPECT_TRUE(list_orphan_working_copies(dir_ / "absent").empty());
}

}  // namespace
}  // namespace plumet
