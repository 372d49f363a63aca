// Numbers read from pasted text and files; additions and removals through the loopback web API in batches of
// 500 with the local mirror; the mass-removal rule and its backup copy.
#include "campaign/blocklists/list_edits.h"

#include <gtest/gtest.h>

#include "campaign/blocklists/lists_db.h"
#include "fakes/web_api_lists.h"
#include "support/campaign_files.h"
#include "support/lists_db_access.h"
#include "support/web_api_fixture.h"

namespace plumet {
namespace {

namespace fs = std::filesystem;
using fakes::ApiReply;
using test_support::scalar;

// Checks how pasted text becomes numbers, then how additions and removals reach the account and
// its local copy. The fixture keeps two sides: a fake web API that holds the lists, and a database
// file whose entries table mirrors them. hold fills both with the same numbers, an edit runs, and
// the tests compare the calls made, the rows left and the progress reported.
// edit_blocklist_via_api sends the batches; apply_blocklist_edit is called for removals, where a
// large one needs its count typed and a backup written before the web API is called.
TEST(ParseListNumbers, PiecesDatesAndDuplicates) {
    struct Case {
        std::string text;
        std::vector<std::string> numbers;
        std::vector<std::string> unreadable;
        const char* why;
    };
    // A piece ends up in one of three ways: a number, kept once in the order first seen;
    // unreadable, given back as written; or skipped without a trace, like dates, times and words.
    // Spaces do not split pieces, so "06 12" comes back whole as one unreadable piece.
    const std::vector<Case> cases = {
        {"06 12 34 56 78\n0612345678\n2024-05-01\n10:30\nbonjour", {"33612345678"}, {},
         "one number written twice; a date, a time and a word are skipped"},
        {"\"+33 6 98 76 54 32\";0612345678,\t0033612345678\r\n", {"33698765432", "33612345678"}, {},
         "quotes trimmed, every separator, duplicates after normalisation"},
        {"2024-1-5\n5.1.24\n05/01/2024\n12/34/5678\n2024-05-01T10:00", {}, {}, "shapes of dates, whatever the values"},
        {"2024-123-5", {}, {"2024-123-5"}, "not a date shape: read as a number, which it is not"},
        {"123\n06 12", {}, {"123", "06 12"}, "too short"},
        {"", {}, {}, "nothing"},
    };
    for (const Case& c : cases) {
        const ParsedNumbers parsed = parse_list_numbers(c.text);
        EXPECT_EQ(parsed.numbers, c.numbers) << c.why;
        EXPECT_EQ(parsed.unreadable, c.unreadable) << c.why;
    }
}

class ListEditsTest : public test_support::WebApiFixture {
protected:
    std::int64_t count(const std::string& sql) { return test_support::lists_scalar(db_, sql); }
    void exec(const std::string& sql) { test_support::lists_exec(db_, sql); }
    // The numbers 336 followed by 8 digits, from `first`.
    static std::vector<std::string> numbers(int n, int first = 10'000'000) {
        // Consecutive numbers: numbers(3, 30'000'000) gives 33630000000 to 33630000002. `first`
        // needs eight digits for the result to have the length of a mobile number, and two calls
        // overlap unless their ranges are apart.
        std::vector<std::string> out;
        for (int i = 0; i < n; ++i) out.push_back("336" + std::to_string(first + i));
        return out;
    }
    // The same numbers in the fake's list and in the local copy.
    void hold(const std::string& list, const std::vector<std::string>& held) {
        // The account side has the plus sign, the local side does not. Ids start at 1 in each
        // call, and local rows get the date 100 and the source sms, which tells them from rows an
        // edit writes. `held` must not be empty, since an INSERT without values is not valid SQL.
        std::string values;
        std::int64_t id = 1;
        for (const std::string& n : held) {
            lists_.add(list, {id, "+" + n, "", "sms"});
            values += std::string(values.empty() ? "" : ",") + "('" + list + "', '" + n + "', " + std::to_string(id++) +
                      ", 100, 'sms')";
        }
        exec("INSERT INTO entries (kind, msisdn, id, added_at, source) VALUES " + values);
    }
    fs::path backups() const { return lists_backup_dir(db_); }

    // The order of these members matters: db_ is built from folder_. The fake server that lists_
    // uses belongs to the base class and so exists before them.
    test_support::TempFolder folder_{"plumet_edits"};
    fs::path db_ = folder_ / "lists" / "acc.db";
    fakes::FakeBlocklists lists_{fake};
    // The base comes first, then the client settings take the fake's certificate. The database
    // folder has to exist before hold writes its rows.
    void SetUp() override {
        WebApiFixture::SetUp();
        set_api_client_settings(ApiClientSettings{std::chrono::seconds(120), {fake.ca_pem()}});
        fs::create_directories(db_.parent_path());
    }
};

TEST_F(ListEditsTest, AdditionInBatchesWithTheMirror) {
    // Static so that the callback can reach it without a capture. It keeps its content between
    // runs in one process, hence the clear.
    static std::vector<std::uint64_t> dones;
    dones.clear();
    ListsProgressHandle progress("add", [](const std::optional<ListsProgress>& p) {
        if (p && p->phase == "write") dones.push_back(p->done);
    });
    // Two full batches of 500 and one of 201.
    std::vector<std::string> added = numbers(1'201);
    hold("blacklist", {added[7]});  // already in: counted as applied
    auto applied = edit_blocklist_via_api(access(), db_, Kind::Blacklist, added, true, progress);
    ASSERT_TRUE(applied.has_value()) << applied.error().message();
    EXPECT_EQ(*applied, 1'201u);
    const auto calls = lists_.edits("POST", "blacklist");
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].size(), 500u);
    EXPECT_EQ(calls[1].size(), 500u);
    EXPECT_EQ(calls[2].size(), 201u);
    // One report before the first batch, then one after each, with the running total.
    EXPECT_EQ(dones, (std::vector<std::uint64_t>{0, 500, 1000, 1201}));
    // The 1,200 new rows have no id, and their date is far above the 100 that hold writes, so it
    // was set by the edit.
    EXPECT_EQ(count("SELECT COUNT(*) FROM entries WHERE kind = 'blacklist' AND source = 'manual' AND id IS NULL AND "
                    "added_at > 1700000000"),
              1'200);
    EXPECT_EQ(count("SELECT COUNT(*) FROM entries WHERE kind = 'blacklist' AND source = 'sms'"), 1)
        << "the number already there keeps its entry";
}

TEST_F(ListEditsTest, NumberAlreadyInButMissingLocally) {
    // In the account only; the local copy knows nothing of it.
    lists_.add("bouncelist", {1, "+33612345678", "", ""});
    ListsProgressHandle progress("add");
    EXPECT_EQ(edit_blocklist_via_api(access(), db_, Kind::Bouncelist, {"33612345678"}, true, progress).value(), 1u);
    // The number counts as applied and gets its row, but date and source stay null: when and how
    // it came into the account is not known here, so it is not marked manual.
    EXPECT_EQ(count("SELECT COUNT(*) FROM entries WHERE kind = 'bouncelist' AND added_at IS NULL AND source IS NULL"), 1);
}

TEST_F(ListEditsTest, RefusalsAndAnswerForms) {
    for (const std::string n : {"33612345678", "33698765432", "33611111111", "33622222222"}) lists_.refuse(n);
    ListsProgressHandle progress("add");
    auto refused = edit_blocklist_via_api(access(), db_, Kind::Blacklist,
                                          {"33612345678", "33698765432", "33611111111", "33622222222"}, true, progress);
    ASSERT_FALSE(refused.has_value());
    // Four numbers are refused and the sentence names the first three.
    EXPECT_EQ(refused.error().message(),
              "L'API a refusé : +33 6 12 34 56 78 : numéro invalide ; +33 6 98 76 54 32 : numéro invalide ; "
              "+33 6 11 11 11 11 : numéro invalide");
    // A refused number must not appear in the local copy, which would otherwise show an entry the
    // account does not have.
    EXPECT_EQ(count("SELECT COUNT(*) FROM entries"), 0);

    struct Case {
        std::string answer;
        std::string outcome;
        const char* why;
    };
    // Each outcome is the count applied or the error sentence. An OK list that is present but
    // empty means nothing was applied, so the refusals are reported if there are any; without an
    // OK list the batch of one counts as applied, even with an error beside it. A key that is no
    // phone number is left out of the sentence, and a reason that is no text becomes "refusé".
    const std::vector<Case> cases = {
        {R"({"ERRORS":{"+33612345678":"Number not found"}})", "1", "no OK list: the batch counts as applied"},
        {R"({"OK":[],"ERRORS":{"+33612345678":"Not found in list","x":42}})",
         "L'API a refusé : +33 6 12 34 56 78 : absent de la liste, ou ne peut pas être retiré ; refusé",
         "errors as an object, a reason that is no text"},
        {R"({"OK":[],"ERRORS":["Quota exceeded"]})", "L'API a refusé : Quota exceeded", "a reason without a number"},
        {R"({"OK":[{"PhoneNumber":"+33612345678"},"nope"],"ERRORS":["bad"]})", "1",
         "something applied: rejections are not reported"},
        {R"({"OK":[],"ERRORS":[]})", "0", "nothing applied, nothing refused"},
    };
    for (const Case& c : cases) {
        // The status stays 200, so the body alone decides. The number is in the local copy from
        // the first case on, and the later outcomes still follow the answer.
        fake.set_reply("POST", "/blacklist", ApiReply{200, c.answer});
        auto r = edit_blocklist_via_api(access(), db_, Kind::Blacklist, {"33612345678"}, true, progress);
        EXPECT_EQ(r ? std::to_string(*r) : r.error().message(), c.outcome) << c.why;
    }
}

TEST_F(ListEditsTest, FailureInABatchKeepsEarlierBatches) {
    // The first batch goes through and the second gets the 503. With 1,200 numbers a third batch
    // of 200 would follow, and it must not be sent.
    lists_.pass_next("POST", "bouncelist");
    lists_.fail_next("POST", "bouncelist", ApiReply{503, R"({"Message":"maintenance"})"});
    ListsProgressHandle progress("add");
    auto failed = edit_blocklist_via_api(access(), db_, Kind::Bouncelist, numbers(1'200), true, progress);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message(), "L'API a refusé la demande /bouncelist (HTTP 503) : maintenance");
    EXPECT_EQ(lists_.edits("POST", "bouncelist").size(), 2u) << "no batch after the failed one";
    EXPECT_EQ(lists_.entries("bouncelist").size(), 500u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM entries WHERE kind = 'bouncelist'"), 500) << "the first batch stays mirrored";
    // Progress stays at what was really applied and does not count the failed batch.
    EXPECT_EQ(progress.current().done, 500u);
}

TEST_F(ListEditsTest, SmallRemovalNeedsNoConfirmation) {
    const std::vector<std::string> held = numbers(50);
    hold("blacklist", held);
    ListsProgressHandle progress("remove");
    // Ten of fifty goes through with no count given; the next test shows that eleven of fifty does
    // not.
    auto removed = apply_blocklist_edit(access(), db_, Kind::Blacklist,
                                        std::vector<std::string>(held.begin(), held.begin() + 10), std::nullopt,
                                        backups(), progress);
    ASSERT_TRUE(removed.has_value()) << removed.error().message();
    EXPECT_EQ(removed->count, 10u);
    EXPECT_EQ(removed->backup, std::nullopt);
    // Without a backup not even the folder is created.
    EXPECT_FALSE(fs::exists(backups()));
    EXPECT_EQ(count("SELECT COUNT(*) FROM entries"), 40);
    EXPECT_EQ(lists_.entries("blacklist").size(), 40u);
}

TEST_F(ListEditsTest, MassRemovalNeedsItsCountThenWritesTheBackupFirst) {
    const std::vector<std::string> held = numbers(50);
    hold("blacklist", held);
    const std::vector<std::string> leaving(held.begin(), held.begin() + 11);
    ListsProgressHandle progress("remove");
    // A missing count and a wrong one, 10 for 11 numbers, are refused in the same way.
    for (std::optional<std::int64_t> wrong : {std::optional<std::int64_t>{}, std::optional<std::int64_t>{10}}) {
        auto refused = apply_blocklist_edit(access(), db_, Kind::Blacklist, leaving, wrong, backups(), progress);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().message(), "Retrait massif : tapez le nombre d'entrées pour le confirmer.");
    }
    // The refusal comes before any effect: no call to the web API and no backup.
    EXPECT_TRUE(lists_.edits("DELETE", "blacklist").empty());
    EXPECT_FALSE(fs::exists(backups()));

    auto removed = apply_blocklist_edit(access(), db_, Kind::Blacklist, leaving, 11, backups(), progress);
    ASSERT_TRUE(removed.has_value()) << removed.error().message();
    EXPECT_EQ(removed->count, 11u);
    ASSERT_TRUE(removed->backup.has_value());
    EXPECT_EQ(removed->backup->parent_path(), backups());
    const std::string name = removed->backup->filename().string();
    // 38 characters: 19 for "retrait-desabonnes-", 15 for the time stamp and 4 for ".csv".
    EXPECT_TRUE(name.starts_with("retrait-desabonnes-") && name.ends_with(".csv") && name.size() == 38) << name;
    // The copy holds phone numbers, so only its owner may read or write it. The mask leaves out
    // the file type bits.
    EXPECT_EQ(test_support::mode_of(*removed->backup) & 0777, 0600u);
    const std::string copy = test_support::read_file(*removed->backup);
    // The file opens with the UTF-8 byte order mark. The date 100 written by hold is shown as
    // 00:01:40 on 1 January 1970, so it is in UTC and not in Paris time.
    EXPECT_TRUE(copy.starts_with("\xEF\xBB\xBFTéléphone;Ajouté le;Origine\r\n+33 6 10 00 00 00;1970-01-01 00:01:40;"))
        << copy;
    // The heading and eleven numbers, each with its line end.
    EXPECT_EQ(std::count(copy.begin(), copy.end(), '\n'), 12);
    EXPECT_EQ(count("SELECT COUNT(*) FROM entries"), 39);

    // The whole of a small list is a mass removal too.
    hold("bouncelist", numbers(3, 30'000'000));
    // Three numbers are far below eleven, but they empty the list, so the count is still asked
    // for.
    auto whole = apply_blocklist_edit(access(), db_, Kind::Bouncelist, numbers(3, 30'000'000), std::nullopt,
                                      backups(), progress);
    ASSERT_FALSE(whole.has_value());
    whole = apply_blocklist_edit(access(), db_, Kind::Bouncelist, numbers(3, 30'000'000), 3, backups(), progress);
    ASSERT_TRUE(whole.has_value()) << whole.error().message();
    EXPECT_TRUE(whole->backup->filename().string().starts_with("retrait-npai-"));
}

TEST_F(ListEditsTest, BackupsOfOneSecondGetSuffixes) {
    // Three rounds of 12 take 36 of the 40, so no round empties the list and each asks to remove
    // numbers still held.
    hold("blacklist", numbers(40));
    ListsProgressHandle progress("remove");
    std::vector<std::string> names;
    for (int round = 0; round < 3; ++round) {
        const auto part = numbers(12, 10'000'000 + round * 12);
        auto removed = apply_blocklist_edit(access(), db_, Kind::Blacklist, part, 12, backups(), progress);
        ASSERT_TRUE(removed.has_value()) << removed.error().message();
        names.push_back(removed->backup->filename().string());
    }
    // Within one second the names share their stamp; across a second boundary the first name is free again.
    for (int i = 1; i < 3; ++i) {
        // The stamp starts after the 19 characters of the prefix and is 15 long.
        const std::string stamp = names[static_cast<std::size_t>(i)].substr(19, 15);
        const std::size_t earlier = std::count_if(names.begin(), names.begin() + i, [&](const std::string& n) {
            return n.substr(19, 15) == stamp;
        });
        // The first name of a second has no suffix, the next gets "-2" and the third "-3".
        const std::string expected = "retrait-desabonnes-" + stamp + (earlier ? "-" + std::to_string(earlier + 1) : "") + ".csv";
        EXPECT_EQ(names[static_cast<std::size_t>(i)], expected);
    }
    // Three files for three removals: no backup was written over another.
    EXPECT_EQ(test_support::entries(backups()).size(), 3u);
}

TEST_F(ListEditsTest, BackupFailureRemovesNothing) {
    hold("blacklist", numbers(20));
    // A plain file at this path makes it impossible to create the folder, so the backup has to
    // fail.
    test_support::write_file(backups(), "a file where the folder should be");
    ListsProgressHandle progress("remove");
    // The count is right, so the mass-removal rule lets it pass and the backup is what stops it.
    auto failed = apply_blocklist_edit(access(), db_, Kind::Blacklist, numbers(20), 20, backups(), progress);
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().message().starts_with("Copie de sécurité impossible, rien n'a été retiré : "))
        << failed.error().message();
    EXPECT_TRUE(lists_.edits("DELETE", "blacklist").empty()) << "the web API is not called";
    EXPECT_EQ(count("SELECT COUNT(*) FROM entries"), 20);
    // The phase stays where the edit stopped, which confirms that it never got to the writing.
    EXPECT_EQ(progress.current().phase, "backup");
}

TEST_F(ListEditsTest, RemovalOfNumbersAlreadyGone) {
    hold("blacklist", numbers(5));
    // The sixth local row, which the account does not hold. Removing one of six needs no count.
    exec("INSERT INTO entries (kind, msisdn) VALUES ('blacklist', '33699999999')");  // gone from the account
    ListsProgressHandle progress("remove");
    auto removed = apply_blocklist_edit(access(), db_, Kind::Blacklist, {"33699999999"}, std::nullopt, backups(), progress);
    ASSERT_TRUE(removed.has_value()) << removed.error().message();
    EXPECT_EQ(removed->count, 1u) << "not found counts as removed";
    // The local row goes even though the account had nothing to remove; otherwise the copy would
    // keep a number that no removal could clear.
    EXPECT_EQ(count("SELECT COUNT(*) FROM entries WHERE msisdn = '33699999999'"), 0);
}

}  // namespace
}  // namespace plumet
