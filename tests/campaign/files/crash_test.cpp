// A program killed at random points while it edits and saves a campaign: the campaign file stays whole and
// opens, and the working copy left behind is offered for recovery with the last committed edit.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "campaign/files/documents.h"
#include "campaign/files/files.h"
#include "campaign/files/recovery.h"
#include "support/campaign_files.h"

namespace plumet {
namespace {

namespace fs = std::filesystem;
using test_support::TempFolder;

constexpr int kRounds = 20;
constexpr int kBaseRows = 1000;
// What the child reports through its pipe after each step.
constexpr std::int64_t kOpened = 0;              // the document is open
constexpr std::int64_t kSaveStarted = 1'000'000;  // + the last committed edit
constexpr std::int64_t kSaveDone = 2'000'000;     // + the edit saved

void report(int fd, std::int64_t value) {
    if (::write(fd, &value, sizeof value) != sizeof value) ::_exit(4);
}

// The child: opens the campaign, then commits edits one by one ("edit n" and one more recipient), saving every
// third edit, until it is killed.
[[noreturn]] void edit_until_killed(const fs::path& work, const fs::path& campaign, int out) {
    auto doc = open_document(work, campaign);
    if (!doc) ::_exit(2);
    report(out, kOpened);
    for (std::int64_t n = 1; n < 100'000; ++n) {
        {
            auto tx = sql::Transaction::begin(doc->store.conn);
            if (!tx) ::_exit(5);
            auto text = doc->store.conn.prepare("UPDATE message SET text = ?1 WHERE id = 1");
            if (!text || !text->bind(1, "edit " + std::to_string(n)).run()) ::_exit(6);
            test_support::add_recipients(doc->store.conn, 1);
            *text = {};
            if (!tx->commit()) ::_exit(7);
        }
        report(out, n);
        if (n % 3 == 0) {
            report(out, kSaveStarted + n);
            if (!save_document(*doc, std::nullopt)) ::_exit(8);
            report(out, kSaveDone + n);
        }
    }
    ::_exit(3);
}

std::int64_t edit_number(const std::string& message) {
    if (message.rfind("edit ", 0) != 0) return -1;
    return std::stoll(message.substr(5));
}

class CrashTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        base_ = new TempFolder("plumet_crash_base");
        test_support::make_campaign(*base_ / "Soldes.plumet", kBaseRows, "edit 0");
    }
    static void TearDownTestSuite() { delete base_; }
    static TempFolder* base_;
};
TempFolder* CrashTest::base_ = nullptr;

TEST_F(CrashTest, KilledDuringEditsAndSavesLosesNothingCommitted) {
    std::mt19937 rng(20261215);
    int killed_in_save = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TempFolder dir("plumet_crash");
        const fs::path campaign = dir / "Soldes.plumet";
        const fs::path work = dir / "work";
        fs::copy_file(*base_ / "Soldes.plumet", campaign);

        int pipe_fds[2];
        ASSERT_EQ(::pipe(pipe_fds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipe_fds[0]);
            edit_until_killed(work, campaign, pipe_fds[1]);
        }
        ::close(pipe_fds[1]);

        // Odd rounds are killed at a random point after the start of a save, even rounds anywhere in the edits.
        std::int64_t committed = -1, saved = 0, save_started = -1;
        auto take = [&](std::int64_t v) {
            if (v >= kSaveDone) saved = v - kSaveDone;
            else if (v >= kSaveStarted) save_started = v - kSaveStarted;
            else committed = v;
        };
        const bool in_save = round % 2 == 1;
        std::int64_t v = 0;
        while (::read(pipe_fds[0], &v, sizeof v) == sizeof v) {
            take(v);
            if (in_save ? save_started >= 0 : v == kOpened) break;
        }
        ASSERT_GE(committed, 0) << "the child did not open the campaign";
        const auto delay = std::uniform_int_distribution<int>(0, in_save ? 4000 : 30000)(rng);
        std::this_thread::sleep_for(std::chrono::microseconds(delay));
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself with " << WEXITSTATUS(status);
        while (::read(pipe_fds[0], &v, sizeof v) == sizeof v) take(v);
        ::close(pipe_fds[0]);
        if (save_started > saved) ++killed_in_save;

        // The campaign file is whole: one of its saved states, the last reported save or a later one.
        {
            auto file = open_read_only(campaign);
            ASSERT_TRUE(file.has_value());
            EXPECT_EQ(test_support::scalar_text(*file, "PRAGMA integrity_check"), "ok");
        }
        const fs::path other_work = dir / "other_work";
        auto reopened = open_document(other_work, campaign);
        ASSERT_TRUE(reopened.has_value()) << reopened.error();
        const std::int64_t on_disk = edit_number(test_support::scalar_text(reopened->store.conn, "SELECT text FROM message"));
        EXPECT_GE(on_disk, saved);
        EXPECT_LE(on_disk, committed + 1);
        EXPECT_EQ(on_disk % 3, 0) << "only saved states reach the file";
        EXPECT_EQ(test_support::scalar(reopened->store.conn, "SELECT COUNT(*) FROM recipients"), kBaseRows + on_disk);
        close_document_keep_lock(std::move(*reopened));
        EXPECT_EQ(test_support::entries(dir.path()),
                  (std::set<std::string>{"Soldes.plumet", ".~lock.Soldes.plumet#", "work", "other_work"}))
            << "what a killed save left is gone once the campaign is opened again";

        // The working copy is offered, with the last committed edit (or the one whose report the kill cut off).
        const auto copies = list_orphan_working_copies(work);
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(copies[0].source, campaign.string());
        auto recovered = recover_working_copy(work, copies[0].id);
        ASSERT_TRUE(recovered.has_value()) << recovered.error();
        const std::int64_t last = edit_number(test_support::scalar_text(recovered->store.conn, "SELECT text FROM message"));
        EXPECT_GE(last, committed);
        EXPECT_LE(last, committed + 1);
        EXPECT_EQ(copies[0].rows, kBaseRows + last);
        EXPECT_TRUE(recovered->restored);
        close_document(std::move(*recovered));
    }
    std::printf("%d of %d kills landed inside a save\n", killed_in_save, kRounds);
}

}  // namespace
}  // namespace plumet
