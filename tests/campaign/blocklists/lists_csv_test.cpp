// The block-list CSV file and the export of a list: the exact bytes, and an export that fails while writing
// (file-size limit reached, as on a full disk) leaving the previous file whole.
#include "campaign/blocklists/lists_csv.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include "campaign/blocklists/lists_db.h"
#include "i18n/i18n.h"
#include "support/campaign_files.h"
#include "support/lists_db_access.h"

namespace plumet {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

// Checks the CSV export of a list by comparing whole files byte for byte and by making the writing
// fail. export_blocklist reads the database at db_, writes the target and returns the number of
// rows; the hidden part file beside the target must be gone afterwards, after a success as after a
// failure. The interface language is shared by the whole process and decides the header, the
// origin labels and the error texts, so it is set to French before and after each test.
class ListsCsvTest : public ::testing::Test {
protected:
    void SetUp() override { set_interface_language(Language::French); }
    void TearDown() override { set_interface_language(Language::French); }
    void exec(const std::string& sql) { test_support::lists_exec(db_, sql); }
    test_support::TempFolder folder_{"plumet_lists_csv"};
    fs::path db_ = folder_ / "acc.db";
};

TEST_F(ListsCsvTest, FileBytes) {
    // An added_at of 0 is a real date, while NULL gives an empty field; 1714550400 is 2024-05-01
    // 08:00:00 in UTC. The rows come out ordered by number as text: 33700000002 (id 5) precedes
    // 999123 (id 4), which would be first if compared as a value.
    exec("INSERT INTO entries (kind, msisdn, id, added_at, source) VALUES "
         "('blacklist', '33612345678', 1, 0, 'sms'), ('blacklist', '33698765432', 2, 1714550400, 'manual'), "
         "('blacklist', '33700000001', 3, NULL, NULL), ('blacklist', '999123', 4, NULL, 'a;b \"c\"'), "
         "('blacklist', '33700000002', 5, NULL, 'detected'), ('bouncelist', '33611111111', 6, NULL, NULL)");
    const fs::path target = folder_ / "stop.csv";
    ListsProgressHandle progress("export");
    ASSERT_EQ(export_blocklist(db_, Kind::Blacklist, target, progress).value(), 5u);
    // The UTF-8 byte order mark opens the file and each line ends in CRLF. The last origin holds
    // both the separator and quotes, so its field is quoted and the inner quotes are doubled.
    EXPECT_EQ(read_file(target),
              "\xEF\xBB\xBF"
              "Téléphone;Ajouté le;Origine\r\n"
              "+33 6 12 34 56 78;1970-01-01 00:00:00;Réponse à un SMS (STOP ou lien)\r\n"
              "+33 6 98 76 54 32;2024-05-01 08:00:00;Ajout manuel\r\n"
              "+33 7 00 00 00 01;;Ajout ancien (origine non enregistrée)\r\n"
              "+33 7 00 00 00 02;;Échecs d'envoi répétés\r\n"
              "+999123;;\"a;b \"\"c\"\"\"\r\n");
    EXPECT_EQ(progress.current().phase, "export");
    EXPECT_EQ(progress.current().total, 5u);
    EXPECT_FALSE(fs::exists(folder_ / ".stop.csv.part"));

    set_interface_language(Language::English);
    // This export goes over the target of the previous one and must replace it whole: no rest of
    // the longer French file may follow the single row.
    ASSERT_EQ(export_blocklist(db_, Kind::Bouncelist, target, progress).value(), 1u);
    EXPECT_EQ(read_file(target), "\xEF\xBB\xBFPhone;Added on;Origin\r\n+33 6 11 11 11 11;;Older entry (origin not recorded)\r\n");
}

// A link or a hard link planted under the hidden part file's name is never written through: the file it led to
// keeps its bytes and the export has a file of its own.
TEST_F(ListsCsvTest, NothingUnderThePartFileNameIsWrittenThrough) {
    exec("INSERT INTO entries (kind, msisdn, id, added_at, source) VALUES ('blacklist', '33612345678', 1, 0, 'sms')");
    const fs::path other = folder_ / "autre.txt";
    const fs::path target = folder_ / "stop.csv";
    const fs::path part = folder_ / ".stop.csv.part";
    for (const bool hard : {false, true}) {
        // The second pass starts from what the first one left, so both names are cleared.
        // fs::remove takes away a link itself, not the file it leads to, and does not fail when
        // the name is absent.
        fs::remove(target);
        fs::remove(part);
        write_file(other, "données de quelqu'un d'autre");
        if (hard) fs::create_hard_link(other, part);
        else fs::create_symlink(other, part);
        ListsProgressHandle progress("export");
        ASSERT_EQ(export_blocklist(db_, Kind::Blacklist, target, progress).value(), 1u) << hard;
        EXPECT_EQ(read_file(other), "données de quelqu'un d'autre") << hard;
        // A target that is a symbolic link, or that has a second hard link, would still share its
        // bytes with the other file, even if that file looked intact so far.
        EXPECT_FALSE(fs::is_symlink(target)) << hard;
        EXPECT_EQ(fs::hard_link_count(target), 1u) << hard;
        EXPECT_NE(read_file(target).find("+33 6 12 34 56 78"), std::string::npos) << hard;
        // symlink_status looks at the name itself; a plain exists would follow the link and miss
        // one whose file is gone.
        EXPECT_FALSE(fs::exists(fs::symlink_status(part))) << hard;
    }
}

TEST_F(ListsCsvTest, EmptyListHasTheHeaderOnly) {
    ListsProgressHandle progress("export");
    // No exec has run, so there is no database file before the call: this counts as an empty list,
    // a success with 0 rows.
    ASSERT_EQ(export_blocklist(db_, Kind::Bouncelist, folder_ / "npai.csv", progress).value(), 0u);
    EXPECT_EQ(read_file(folder_ / "npai.csv"), "\xEF\xBB\xBFTéléphone;Ajouté le;Origine\r\n");
}

TEST_F(ListsCsvTest, ProgressEveryThousandRows) {
    std::vector<BlocklistRow> rows(2'500, BlocklistRow{"33612345678", std::nullopt, std::nullopt});
    // The lambda has no capture and reaches the vector only because it is static; clear() drops
    // what an earlier run in the same process left.
    static std::vector<std::uint64_t> dones;
    dones.clear();
    ListsProgressHandle progress("export", [](const std::optional<ListsProgress>& p) {
        if (p) dones.push_back(p->done);
    });
    const fs::path file = folder_ / "rows.csv";
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(write_blocklist_csv(fd, rows, progress).has_value());
    ::close(fd);
    // A report comes at row 0 and then at each full thousand; the last 500 rows bring none, so the
    // final value is 2000 and not 2500.
    EXPECT_EQ(dones, (std::vector<std::uint64_t>{0, 1000, 2000}));
}

TEST_F(ListsCsvTest, FailedExportKeepsThePreviousFile) {
    std::string values;
    // Gives the distinct numbers 33610000000 to 33610002999, with a comma before each group but
    // the first.
    for (int i = 0; i < 3'000; ++i)
        values += std::string(i ? "," : "") + "('blacklist', '336" + std::to_string(10'000'000 + i) + "', NULL, NULL, NULL)";
    exec("INSERT INTO entries (kind, msisdn, id, added_at, source) VALUES " + values);
    // Moves the write-ahead log into the database and cuts it to zero length while files may still
    // grow, so that the limit set below meets the CSV file and not the log.
    exec("PRAGMA wal_checkpoint(TRUNCATE)");
    const fs::path target = folder_ / "stop.csv";
    write_file(target, "the previous export");

    // No file may grow past 64 KiB (room for the database's 32 KiB shared-memory file; the database is only
    // read) while the export takes about 180 KiB: the writing fails as on a full disk.
    struct rlimit old_limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // Passing the limit raises SIGXFSZ, which ends the process by default. Once it is ignored, the
    // write fails with EFBIG instead, the "File too large" of the expected text.
    const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old_limit;
    // Only the soft limit is lowered, since a process without privileges could not raise the hard
    // one again. The limit holds for the whole process, so it is restored before the result is
    // checked.
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    ListsProgressHandle progress("export");
    auto failed = export_blocklist(db_, Kind::Blacklist, target, progress);
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ::signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "Écriture de « " + target.string() + " » impossible : File too large");
    EXPECT_EQ(read_file(target), "the previous export");
    EXPECT_FALSE(fs::exists(folder_ / ".stop.csv.part"));

    // With the limit lifted, the cause is now the folder: the export does not create it, and the
    // text names the requested target rather than the part file.
    auto no_folder = export_blocklist(db_, Kind::Blacklist, folder_ / "missing" / "x.csv", progress);
    ASSERT_FALSE(no_folder.has_value());
    EXPECT_EQ(no_folder.error(),
              "Écriture de « " + (folder_ / "missing" / "x.csv").string() + " » impossible : No such file or directory");
}

}  // namespace
}  // namespace plumet
