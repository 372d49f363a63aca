// The block-list operations through the runner against the loopback web API: synchronisation with its
// progress poll and its guard against a second run, pages, edits from text, files and picked entries, the
// mass removal, the export, the marks on a campaign of 100,000 recipients, and the synchronisation before a
// sending.
#include "campaign/operations/blocklist_operations.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "campaign/blocklists/lists_db.h"
#include "campaign/operations/progress.h"
#include "campaign/operations/runner.h"
#include "fakes/web_api_lists.h"
#include "support/campaign_files.h"
#include "support/environment.h"
#include "support/work_folder_fixture.h"
#include "system/log.h"
#include "webapi/webapi.h"

namespace plumet {
namespace {

namespace fs = std::filesystem;
using fakes::ApiReply;

// Made once per process: the first call creates a temporary folder, which mkdtemp names by
// rewriting the template in place, and registers the options and log paths. The path returned is
// the registered one.
const fs::path& log_file() {
    static const fs::path file = [] {
        std::string tmpl = (fs::temp_directory_path() / "plumet-lists-ops.XXXXXX").string();
        const fs::path dir = ::mkdtemp(tmpl.data());
        remember_paths(dir / "options.json", dir / "plumet.log");
        return remembered_paths()->log_file;
    }();
    return file;
}

// Each test works on a work folder from the base class and a web API served locally. The
// operations are called by name, as the page does, and the results are checked in the answers, in
// the fake's lists and in the campaign's database.
class BlocklistOperationsTest : public test_support::WorkFolderTest {
protected:
    // Beyond the base set-up, this puts process-wide state back to a known point, since progress,
    // the block-list cache and the log would otherwise carry over from the previous test. The
    // direct proxy mode keeps requests on the loopback, and the client is given the fake's
    // certificate authority so that it accepts the connection.
    void SetUp() override {
        WorkFolderTest::SetUp();
        AppOptions options;
        options.proxy.mode = "direct";
        options.diagnostic_log = true;
        replace_options(options);
        // The log file is shared by the tests of the process; removing it lets a test count its
        // own lines.
        fs::remove(log_file());
        set_api_client_settings(ApiClientSettings{std::chrono::seconds(120), {fake_.ca_pem()}});
        context_.api = ApiAccess{fake_.base(), "tok"};
        clear_lists_progress();
        store_blocklist_cache(std::nullopt);
    }
    // The cache is dropped before the base class takes down the folder it was filled from.
    void TearDown() override {
        store_blocklist_cache(std::nullopt);
        WorkFolderTest::TearDown();
    }
    // Completes the arguments of an operation with the account that the tests share. The value is
    // taken by copy, so the caller's object stays as it was.
    json::Value account(json::Value more = json::Value::object()) {
        more["account"] = "acc-1";
        return more;
    }
    fs::path db() const { return root_ / "lists" / "acc-1.db"; }
    // Cuts the first 20 characters of each line so that the tests compare the rest; a line of 20
    // characters or fewer is kept whole.
    std::vector<std::string> log_lines() {
        std::ifstream in(log_file());
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(line.size() > 20 ? line.substr(20) : line);
        return out;
    }
    // The condition is pasted into the SQL as it stands, so it must be a complete expression with
    // its own quotes.
    std::int64_t recipients_where(const std::string& condition) {
        return with_document([&](OpenDocument& doc) {
            return test_support::scalar(doc.store.conn, "SELECT COUNT(*) FROM recipients WHERE " + condition);
        });
    }
    // Null means that no operation holds the progress slot. The tests check it after successes and
    // failures alike, as a slot left taken would show a run that has ended.
    bool progress_is_null() { return answer("lists_progress", nullptr).is_null(); }

    fakes::WebApiFake fake_;
    // Built on the fake server, so it must be declared after it: members are constructed in the
    // order of their declaration.
    fakes::FakeBlocklists lists_{fake_};
};

TEST_F(BlocklistOperationsTest, SyncThenReadTheLists) {
    lists_.fill("blacklist", 50'000, 1, 10'000'000);
    lists_.fill("bouncelist", 50'000, 1, 20'000'000);
    // Before a first synchronisation both lists are still reported, empty and with a null date,
    // which tells "not downloaded" from "downloaded and empty".
    const json::Value before = answer("lists_status", account());
    EXPECT_EQ(before, json::Value::parse(R"([{"kind":"blacklist","count":0,"syncedAt":null,"error":null},
                                             {"kind":"bouncelist","count":0,"syncedAt":null,"error":null}])"));

    const json::Value synced = answer("lists_sync", account());
    // Ends the test with the answer printed, since the lines below index into it.
    ASSERT_TRUE(synced.is_object()) << synced;
    EXPECT_EQ(synced["done"], true);
    EXPECT_EQ(synced["status"][0]["count"], 50'000);
    EXPECT_EQ(synced["status"][1]["count"], 50'000);
    EXPECT_TRUE(synced["status"][0]["syncedAt"].get<std::string>().ends_with("Z"));
    EXPECT_TRUE(progress_is_null());

    // The last page of the STOP list: the oldest entries.
    const json::Value page = answer("lists_page", account({{"kind", "blacklist"}, {"offset", 49'900}, {"limit", 200}}));
    // From offset 49,900, only 100 of the 50,000 entries are left, so a limit of 200 gives a short
    // page. The last of them is the first number filled in, as the newest entries come first.
    EXPECT_EQ(page["total"], 50'000);
    ASSERT_EQ(page["entries"].size(), 100u);
    EXPECT_EQ(page["entries"][99], json::Value::parse(R"({"msisdn":"33610000000","display":"+33 6 10 00 00 00",
        "country":"FR","addedAt":"2024-01-01T09:00:00Z","source":"sms"})"));
    // The search accepts the national form with spaces and finds the number stored as 33620000007.
    EXPECT_EQ(answer("lists_numbers", account({{"kind", "bouncelist"}, {"search", "06 20 00 00 07"}})),
              json::Value::parse(R"(["33620000007"])"));
    EXPECT_EQ(error_of("lists_page", account({{"kind", "blacklist"}, {"limit", 10}})),
              "Paramètres invalides : missing field `offset`");
}

TEST_F(BlocklistOperationsTest, RefusalsOfTheSync) {
    // An account of blanks counts as none.
    EXPECT_EQ(error_of("lists_sync", {{"account", "  "}}), "Compte inconnu : connectez-vous pour consulter les listes.");
    context_.api.reset();
    EXPECT_EQ(error_of("lists_sync", account()), "Accès à l'API non configuré.");
    context_.api = ApiAccess{fake_.base(), "tok"};
    // Makes the fake refuse every token. The error must be marked as one that calls for a new
    // session, so that the caller can renew it and try again.
    fake_.set_token_rule([](const std::string&) { return false; });
    OpResult refused = call("lists_sync", account());
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().is_auth_retry());
    EXPECT_TRUE(progress_is_null());
    fake_.set_token_rule(nullptr);
    lists_.fail_next("GET", "blacklist", ApiReply{502, "{}"});
    EXPECT_EQ(error_of("lists_sync", account()),
              "Synchronisation des désabonnés (STOP) impossible : L'API a refusé la demande /blacklist (HTTP 502)");
    EXPECT_TRUE(progress_is_null());
    // The status keeps the bare reason, without the sentence about the synchronisation that the
    // caller receives.
    EXPECT_EQ(answer("lists_status", account())[0]["error"], "L'API a refusé la demande /blacklist (HTTP 502)");
}

// A refusal whose words echo the request's token is kept as the list's last failure, which the page shows: the
// token is hidden there as in the log.
TEST_F(BlocklistOperationsTest, AFailureThatEchoesTheTokenIsKeptWithoutIt) {
    const std::string token = "eyJ-lists-token-7731";
    context_.api = ApiAccess{fake_.base(), token};
    lists_.fail_next("GET", "blacklist",
                     ApiReply{400, json::Value{{"Message", "jeton refusé : Authorization: Bearer " + token}}.dump()});
    EXPECT_FALSE(call("lists_sync", account()).has_value());
    const std::string kept = answer("lists_status", account())[0]["error"].get<std::string>();
    EXPECT_EQ(kept.find(token), std::string::npos) << kept;
    // The words around the token must survive: hiding the whole message would also pass the check
    // above but would lose the reason.
    EXPECT_NE(kept.find("Authorization: Bearer ***"), std::string::npos) << kept;
    for (const std::string& line : log_lines()) EXPECT_EQ(line.find(token), std::string::npos) << line;
}

TEST_F(BlocklistOperationsTest, ProgressWhileASyncRunsAndASecondSyncAnswersAtOnce) {
    lists_.fill("blacklist", 3'000, 1, 10'000'000);
    // The delay of three seconds holds the second download open, long enough for the poll to see
    // it and for another synchronisation to be asked for meanwhile.
    fake_.set_reply("GET", "/bouncelist", ApiReply{200, "[]", {}, std::chrono::milliseconds(3000)});
    json::Value first;
    // The thread writes its answer into first, which may be read only after the join. The checks
    // before the join do not end the test: leaving the function with the thread still joinable
    // would terminate the program.
    std::thread running([&] { first = answer("lists_sync", account()); });
    // Poll as the page does until the download of the NPAI list shows.
    json::Value seen;
    // Bounds the wait, so that a progress that does not show fails the comparison below and does
    // not hang the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        seen = answer("lists_progress", nullptr);
        if (seen.is_object() && seen["kind"] == "bouncelist") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(seen, json::Value::parse(R"({"op":"sync","kind":"bouncelist","phase":"download","done":0,"total":0})"));
    // Asked for while the first run still waits for its download. It must not queue behind it: it
    // answers done = false with what is already stored, here the 3,000 entries of the STOP list.
    const json::Value second = answer("lists_sync", account());
    EXPECT_EQ(answer("lists_progress", nullptr)["op"], "sync") << "the second call leaves the slot to the first";
    running.join();
    EXPECT_EQ(second["done"], false);
    EXPECT_EQ(second["status"][0]["count"], 3'000) << "the status as stored by the first run";
    EXPECT_EQ(first["done"], true);
    EXPECT_TRUE(progress_is_null());
}

TEST_F(BlocklistOperationsTest, AddFromTextAndFile) {
    // The refusal gives the number of unreadable entries, with the noun in the plural here and in
    // the singular below.
    EXPECT_EQ(error_of("lists_add", account({{"kind", "blacklist"}, {"text", "abc\n123\n45 67"}})),
              "Aucun numéro valide (2 illisibles).");
    EXPECT_EQ(error_of("lists_add", account({{"kind", "blacklist"}, {"text", "123"}})),
              "Aucun numéro valide (1 illisible).");
    EXPECT_EQ(error_of("lists_add", account({{"kind", "blacklist"}, {"text", "  "}})), "Aucun numéro à traiter.");
    std::string many;
    // Gives 1,234 entries from "120" to "121233", too short to be phone numbers, so that the count
    // in the sentence needs its thousands separator, a narrow no-break space.
    for (int i = 0; i < 1'234; ++i) many += "12" + std::to_string(i) + "\n";
    EXPECT_EQ(error_of("lists_add", account({{"kind", "blacklist"}, {"text", many}})),
              "Aucun numéro valide (1\u202F234 illisibles).");
    // The refusals above come before any request: the fake has received no addition.
    EXPECT_TRUE(lists_.edits("POST", "blacklist").empty());

    // One unreadable entry does not block the others: the two valid numbers are sent and "123" is
    // handed back. An addition makes no backup, unlike a removal.
    const json::Value added =
        answer("lists_add", account({{"kind", "blacklist"}, {"text", "06 12 34 56 78\n123\n06 98 76 54 32"}}));
    ASSERT_TRUE(added.is_object()) << added;
    EXPECT_EQ(added["count"], 2);
    EXPECT_EQ(added["backup"], nullptr);
    EXPECT_EQ(added["rejected"], json::Value::parse(R"(["123"])"));
    EXPECT_EQ(added["status"][0]["count"], 2);
    EXPECT_TRUE(progress_is_null());

    // A file is decoded as the import decodes its files (byte-order mark, else detection) before its numbers
    // are read.
    const auto utf16le = [](std::string_view text) {
        // A zero byte after each character is UTF-16 little-endian for ASCII text, which is why
        // the texts passed to it have no accents.
        std::string out;
        for (char c : text) out += std::string{c, '\0'};
        return out;
    };
    const struct {
        std::string bytes;
        std::string number;
        const char* why;
    } files[] = {
        {"\xFF\xFE" + utf16le("07 81 22 33 44;note"), "33781223344", "UTF-16 with its mark"},
        {utf16le("07 81 22 33 45\r\nnote"), "33781223345", "UTF-16 without a mark"},
        {"Soci\xE9t\xE9 g\xE9n\xE9rale;07 81 22 33 46\r\nAm\xE9lie;\xA0", "33781223346", "windows-1252"},
        {"\xEF\xBB\xBFnuméro;07 81 22 33 47", "33781223347", "UTF-8 with its mark"},
    };
    const fs::path file = root_ / "numeros.txt";
    for (const auto& f : files) {
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete when the operation reads it.
        std::ofstream(file, std::ios::binary) << f.bytes;
        const json::Value from_file = answer("lists_add", account({{"kind", "bouncelist"}, {"file", file.string()}}));
        ASSERT_TRUE(from_file.is_object()) << f.why << ": " << from_file;
        EXPECT_EQ(from_file["count"], 1) << f.why;
        // The last request holds exactly one number, in international form: the words around it in
        // the file were not sent as entries.
        EXPECT_EQ(lists_.edits("POST", "bouncelist").back(), (std::vector<std::string>{f.number})) << f.why;
    }
    // Bytes that are no text: the decoder's sentence, and nothing sent.
    const std::size_t sent = lists_.edits("POST", "bouncelist").size();
    // The length is given because the bytes contain a zero, where a plain literal would end: 10
    // digits and 4 control bytes make 14.
    std::ofstream(file, std::ios::binary) << std::string("0781223348\0\x01\x02\x03", 14);
    EXPECT_EQ(error_of("lists_add", account({{"kind", "bouncelist"}, {"file", file.string()}})),
              "Le jeu de caractères du fichier n'a pas pu être reconnu : choisissez son encodage.");
    EXPECT_EQ(lists_.edits("POST", "bouncelist").size(), sent);
    EXPECT_EQ(error_of("lists_add", account({{"kind", "bouncelist"}, {"file", (root_ / "absent.txt").string()}})),
              "Lecture de « " + (root_ / "absent.txt").string() + " » impossible : No such file or directory");
    context_.api.reset();
    // The number is valid, so that the missing access is what the refusal is about.
    EXPECT_EQ(error_of("lists_add", account({{"kind", "bouncelist"}, {"text", "0612345678"}})),
              "Accès à l'API non configuré.");
    EXPECT_TRUE(progress_is_null());
}

TEST_F(BlocklistOperationsTest, RemovePickedEntriesWithTheMassRule) {
    lists_.fill("blacklist", 50, 1, 10'000'000);
    ASSERT_EQ(answer("lists_sync", account())["done"], true);
    json::Value picked = json::Value::array();
    // The entries carry a leading space and a plus, so the removal has to bring them to the stored
    // form before it can find them.
    for (int i = 0; i < 11; ++i) picked.push_back(" +336" + std::to_string(10'000'000 + i));
    // Eleven entries are enough to call for a confirmation; the marks test below removes two
    // without one. The confirmation is the number of entries, which the next call passes as 11.
    EXPECT_EQ(error_of("lists_remove", account({{"kind", "blacklist"}, {"entries", picked}})),
              "Retrait massif : tapez le nombre d'entrées pour le confirmer.");
    EXPECT_TRUE(progress_is_null());
    const json::Value removed =
        answer("lists_remove", account({{"kind", "blacklist"}, {"entries", picked}, {"confirm", 11}}));
    EXPECT_EQ(removed["count"], 11);
    EXPECT_EQ(removed["rejected"], json::Value::array());
    ASSERT_TRUE(removed["backup"].is_string()) << removed;
    const fs::path backup = removed["backup"].get<std::string>();
    EXPECT_EQ(backup.parent_path(), root_ / "lists" / "Sauvegardes");
    // Twelve line ends: one line above the 11 removed entries. The backup thus holds what was
    // taken off, not the whole list.
    EXPECT_EQ(std::count(std::istreambuf_iterator<char>(std::ifstream(backup).rdbuf()), {}, '\n'), 12);
    // 50 − 11 = 39 in the local copy, and the line below expects the same on the server: a removal
    // changes both.
    EXPECT_EQ(removed["status"][0]["count"], 39);
    EXPECT_EQ(lists_.entries("blacklist").size(), 39u);
}

TEST_F(BlocklistOperationsTest, Export) {
    lists_.fill("bouncelist", 1'500, 1, 20'000'000);
    ASSERT_EQ(answer("lists_sync", account())["done"], true);
    const fs::path target = root_ / "npai.csv";
    const json::Value exported = answer("lists_export", account({{"kind", "bouncelist"}, {"path", target.string()}}));
    EXPECT_EQ(exported, (json::Value{{"rows", 1'500}, {"path", target.string()}}));
    // One line more than the 1,500 rows reported, since the count leaves out the heading line.
    EXPECT_EQ(std::count(std::istreambuf_iterator<char>(std::ifstream(target).rdbuf()), {}, '\n'), 1'501);
    EXPECT_TRUE(progress_is_null());
    // The folder "no" does not exist, so the file cannot be opened. The error must still free the
    // progress slot.
    EXPECT_TRUE(error_of("lists_export", account({{"kind", "bouncelist"}, {"path", (root_ / "no" / "x.csv").string()}}))
                    .starts_with("Écriture de « "));
    EXPECT_TRUE(progress_is_null());
}

TEST_F(BlocklistOperationsTest, MarksOnACampaignOf100000Recipients) {
    // Recipients 0610000000 ... 0610099999; the lists hold every 10th of them as STOP, every 25th as NPAI
    // (every 50th on both), and numbers outside the campaign.
    std::vector<std::pair<std::string, std::string>> rows;
    for (int i = 0; i < 100'000; ++i) rows.emplace_back("06" + std::to_string(10'000'000 + i), "n");
    add_rows(rows);
    for (int i = 0; i < 100'000; i += 10) lists_.add("blacklist", {i + 1, "+336" + std::to_string(10'000'000 + i), "", ""});
    for (int i = 0; i < 100'000; i += 25) lists_.add("bouncelist", {i + 1, "+336" + std::to_string(10'000'000 + i), "", ""});
    // These STOP numbers start at 33630000000, past the campaign's last one. They must not add to
    // the counts, and one of them serves for the edited row further down.
    lists_.fill("blacklist", 5'000, 200'000, 30'000'000);

    EXPECT_EQ(answer("blocks_refresh", account())["changed"], 0) << "lists never downloaded: nothing judged";
    ASSERT_EQ(answer("lists_sync", account())["done"], true);
    const json::Value refreshed = answer("blocks_refresh", account());
    ASSERT_TRUE(refreshed.is_object()) << refreshed;
    // 10,000 STOP and 4,000 NPAI numbers, less the 2,000 on both lists, which are one row each:
    // 12,000 rows.
    EXPECT_EQ(refreshed["changed"], 10'000 + 4'000 - 2'000);
    EXPECT_EQ(refreshed["info"]["counts"]["blacklist"], 10'000);
    // STOP wins for a number on both lists, so 4,000 − 2,000 rows are left with the NPAI mark.
    EXPECT_EQ(refreshed["info"]["counts"]["bouncelist"], 2'000);
    EXPECT_EQ(recipients_where("block_reason = 'blacklist' AND block_seen_at IS NOT NULL"), 10'000);
    EXPECT_EQ(answer("blocks_refresh", account())["changed"], 0) << "nothing to change the second time";

    // The cache marks a row edited later.
    const std::int64_t id = with_document([](OpenDocument& doc) {
        // This row has no mark yet: its position, 1, is a multiple of neither 10 nor 25.
        return test_support::scalar(doc.store.conn, "SELECT id FROM recipients WHERE msisdn = '33610000001'");
    });
    // The new number is the fourth of the STOP block outside the campaign. No refresh follows, so
    // the mark must come with the edit itself.
    ASSERT_TRUE(call("row_update", {{"id", id}, {"field", {{"kind", "phone"}}}, {"value", "+33 6 30 00 00 03"}}));
    EXPECT_EQ(recipients_where("msisdn = '33630000003' AND block_reason = 'blacklist'"), 1);

    // Numbers taken off the STOP list lose their mark at the next refresh.
    const json::Value removed = answer(
        "lists_remove", account({{"kind", "blacklist"}, {"entries", {"33610000000", "33610000010"}}}));
    EXPECT_EQ(removed["count"], 2);
    // 33610000000 was on both lists and falls back to its NPAI mark; 33610000010 was on the STOP
    // list alone and ends with none.
    EXPECT_EQ(answer("blocks_refresh", account())["changed"], 2) << "one STOP number becomes NPAI, one unmarked";
    EXPECT_EQ(recipients_where("msisdn = '33610000000' AND block_reason = 'bouncelist'"), 1);
    EXPECT_EQ(recipients_where("msisdn = '33610000010' AND block_reason IS NULL"), 1);

    close_campaign();
    EXPECT_EQ(error_of("blocks_refresh", account()), "Aucune campagne ouverte.");
}

TEST_F(BlocklistOperationsTest, SyncBeforeSending) {
    add_rows({{"0612345678", "a"}, {"0698765432", "b"}, {"0611111111", "c"}});
    // Lists never downloaded and the web API failing: the sending may go on, nothing is marked.
    lists_.fail_next("GET", "blacklist", ApiReply{500, "{}"});
    ASSERT_TRUE(sync_lists_before_send(context_, "acc-1").has_value());
    EXPECT_EQ(recipients_where("block_reason IS NOT NULL"), 0);
    // The size is asserted because the next check reads the second line. The failure does not stop
    // the sending, so the log is where it can be seen.
    ASSERT_EQ(log_lines().size(), 2u);
    EXPECT_EQ(log_lines()[1],
              "Listes du compte non mises à jour avant l'envoi : Synchronisation des désabonnés (STOP) impossible : "
              "L'API a refusé la demande /blacklist (HTTP 500)");

    // Downloaded once; then the web API fails again: the rows are marked from the local copy.
    lists_.add("blacklist", {1, "+33612345678", "", ""});
    lists_.add("bouncelist", {1, "+33698765432", "", ""});
    ASSERT_TRUE(sync_lists_before_send(context_, "acc-1").has_value());
    EXPECT_EQ(recipients_where("block_reason IS NOT NULL"), 2);
    // The marks are wiped so that those found after the next failing call can come only from the
    // copy downloaded before.
    with_document([](OpenDocument& doc) { ASSERT_TRUE(doc.store.conn.exec("UPDATE recipients SET block_reason = NULL")); });
    lists_.fail_next("GET", "blacklist", ApiReply{500, "{}"});
    ASSERT_TRUE(sync_lists_before_send(context_, "acc-1").has_value());
    EXPECT_EQ(recipients_where("block_reason = 'blacklist' AND msisdn = '33612345678'"), 1);
    EXPECT_EQ(recipients_where("block_reason = 'bouncelist' AND msisdn = '33698765432'"), 1);
    EXPECT_TRUE(progress_is_null()) << "this synchronisation publishes nothing";

    // The refused token ends the sending so that the session is renewed.
    fake_.set_token_rule([](const std::string&) { return false; });
    // Here the sending must not go on, unlike after the HTTP 500 above: the refused token has to
    // reach the caller.
    auto refused = sync_lists_before_send(context_, "acc-1");
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().is_auth_retry());
    fake_.set_token_rule(nullptr);

    // The remaining refusals depend on the caller's state and not on the server: no account, no
    // access, no open campaign. Each is an error and not a warning in the log.
    EXPECT_EQ(sync_lists_before_send(context_, " ").error().message(),
              "Compte inconnu : connectez-vous pour consulter les listes.");
    context_.api.reset();
    EXPECT_EQ(sync_lists_before_send(context_, "acc-1").error().message(), "Accès à l'API non configuré.");
    context_.api = ApiAccess{fake_.base(), "tok"};
    close_campaign();
    EXPECT_EQ(sync_lists_before_send(context_, "acc-1").error().message(), "Aucune campagne ouverte.");
}

TEST(SendTimestamp, LocalTimeWithoutZone) {
    // The instant falls in winter, so Paris is one hour ahead of UTC. The text carries no zone, so
    // the same instant reads differently on two machines.
    for (const auto& [zone, expected] : {std::pair{"Europe/Paris", "03.02.2027 09h05.07"}, std::pair{"UTC", "03.02.2027 08h05.07"}}) {
        // The guard holds TZ for one turn of the loop. The C library reads the variable when tzset
        // is called, hence the call here and another after the loop, once the former value is
        // back.
        const test_support::EnvGuard tz("TZ", zone);
        ::tzset();
        EXPECT_EQ(format_send_timestamp(1'801'641'907), expected) << "08:05:07 UTC in " << zone;
    }
    ::tzset();
}

}  // namespace
}  // namespace plumet
