// The sending through the operation runner against the loopback web-API fake: requests of 1,000 numbers and
// batches, the test sending, every refusal before anything leaves, a request refused, timed out or refused for
// its token in the middle of a sending, a scheduled sending and the cancellation of its batches, the save after
// the sending, the progress read while the sending runs, and the block lists brought up to date first (a
// download failing, a local copy that cannot be read).
#include "campaign/operations/send_campaign.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <latch>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/doc_call.h"
#include "auth/session_store.h"
#include "auth/token_refresh.h"
#include "campaign/files/documents.h"
#include "campaign/operations/progress.h"
#include "campaign/operations/runner.h"
#include "campaign/store/columns.h"
#include "campaign/store/document_data.h"
#include "fakes/web_api_lists.h"
#include "common/text.h"
#include "common/utc_time.h"
#include "support/campaign_files.h"
#include "support/environment.h"
#include "support/document_web_api_fixture.h"
#include "system/options.h"

namespace plumet {
namespace {

namespace fs = std::filesystem;
using fakes::ApiReply;
using fakes::ApiRequest;

// The token the process-wide provider hands out; a forced renewal gives the next one.
std::atomic<int> token_generation{0};

// Fixture for sendings run against the fake web API. The tests start operations with call() or
// doc_call(), then check three places: the bodies the fake received, the rows in the document's
// tables, and the operation's own answer. The fake asks answer() for each reply, and a test
// changes the reply of one request through answer_request(). Sent requests and log lines pile up
// during a test, so later steps compare with a count taken just before them.
class SendCampaign : public test_support::DocumentWebApiFixture {
protected:
    // The provider is installed once for the whole suite and reads the global counter on each
    // call: "tok0" at first, "tok1" after one forced renewal. SetUp puts the counter back to 0, so
    // a renewal forced in one test does not change the token the next one starts with.
    static void SetUpTestSuite() {
        install_token_provider([](bool force) -> std::optional<std::string> {
            if (force) ++token_generation;
            return "tok" + std::to_string(token_generation.load());
        });
    }
    // The account's lists go beside the work folder: one folder of the test's own holds both.
    SendCampaign() { work_ = fs::temp_directory_path() / ("plumet-send-" + random_token()) / "work"; }
    // The base SetUp runs first, then the options are copied and changed, so that saving after a
    // sending is off unless a test turns it on. The stored session is deleted because a real
    // sending with no account named reads the lists of the signed-in one. A session left behind
    // would add list requests to tests that do not expect them.
    void SetUp() override {
        DocumentWebApiFixture::SetUp();
        token_generation = 0;
        AppOptions options = *get_options();
        options.auto_save_on_send = false;
        replace_options(options);
        delete_stored_session();
        store_message({"ATELIER", "Bonjour {{Nom}}", "auto", "commercial", false, false});
        fake.set_responder([this](const ApiRequest& r) { return answer(r); });
    }
    // The parent folder is worked out before the base TearDown, so it does not depend on what that
    // leaves in work_. The removal comes last, once the base has finished with the document, and
    // takes an error code so that a folder that cannot be removed does not throw out of TearDown.
    void TearDown() override {
        replace_options(AppOptions{});
        const fs::path folder = work_.parent_path();
        DocumentWebApiFixture::TearDown();
        std::error_code ec;
        fs::remove_all(folder, ec);
    }

    // The fake's answer: /send accepts every recipient ("s1", "s2"… as sending ids, 0.05 a number) unless the
    // test set a reply for the request's rank among the /send requests (from 1).
    ApiReply answer(const ApiRequest& r) {
        // Requests to other paths get a default reply and do not advance the rank, so list
        // downloads or cancellations in between leave the /send ranks as the test counted them.
        if (r.path != "/send") return ApiReply{};
        int rank;
        std::function<ApiReply(const json::Value&, int)> special;
        {
            // The special reply is copied out under the lock and called after it is released. Some
            // replies wait on a latch or take the document's lock; run with mutex_ held, they
            // would block answer_request() and the token rule for as long as they last.
            std::lock_guard lock(mutex_);
            rank = ++sends_;
            if (auto it = special_.find(rank); it != special_.end()) special = it->second;
        }
        const json::Value body = json::Value::parse(r.body);
        if (special) return special(body, rank);
        return accept_all(body, rank);
    }
    // Builds an answer that puts all the recipients of the request in one list, "OK" unless
    // another name is given. Each entry repeats the Token it was sent with, which is what ties it
    // back to its recipient row. The cost follows the number of entries whatever the list: 1,000
    // entries give 50, 500 give 25.
    static ApiReply accept_all(const json::Value& body, int rank, const char* list = "OK") {
        json::Value entries = json::Value::array();
        for (const json::Value& recipient : body["Recipients"])
            entries.push_back({{"Token", recipient["Token"]}, {"MSISDN", recipient["PhoneNumber"]}});
        const double cost = 0.05 * static_cast<double>(entries.size());
        return ApiReply{200, json::Value{{"SendingId", "s" + std::to_string(rank)}, {list, entries}, {"TotalCost", cost}}.dump()};
    }
    // Sets the reply for one rank, replacing an earlier one for the same rank. Ranks run on from
    // one sending to the next within a test: after a sending of two requests, the next one starts
    // at rank 3. A test that wants rank 1 again sets sends_ to 0 and clears special_ under the
    // lock.
    void answer_request(int rank, std::function<ApiReply(const json::Value&, int)> reply) {
        std::lock_guard lock(mutex_);
        special_[rank] = std::move(reply);
    }

    // Runs a query under the document's lock and returns its first column as text, with "NULL" for
    // a null. A statement that cannot be prepared gives an empty list and a failing step ends the
    // list early, so an SQL mistake shows up as a mismatch with the expected rows.
    std::vector<std::string> texts(const std::string& sql) {
        auto guard = context_.doc.lock();
        auto stmt = guard.document()->store.conn.prepare(sql);
        std::vector<std::string> out;
        if (!stmt) return out;
        while (true) {
            auto row = stmt->step();
            if (!row || !*row) break;
            out.push_back(stmt->is_null(0) ? "NULL" : stmt->text(0));
        }
        return out;
    }
    // Writes the batch setting straight into the document's store, where the sending reads it. The
    // ASSERT leaves this helper alone and not the calling test, which goes on with its next line
    // after such a failure.
    void set_batches(const Batches& b) {
        auto guard = context_.doc.lock();
        ASSERT_TRUE(set_setting(guard.document()->store, "batches", json::to_value(b)).has_value());
    }
    // Calls the operation with the given mode. The extra arguments, such as "scheduledAt" or
    // "account", must come as a JSON object; a "mode" among them is overwritten.
    OpResult send(const std::string& mode, json::Value extra = json::Value::object()) {
        extra["mode"] = mode;
        return call("send_campaign", std::move(extra));
    }
    // The parsed bodies of the /send requests in the order the fake received them, since the start
    // of the test. Requests that were refused or left without an answer are among them, so the
    // size tells how often something was posted and not how often it was accepted.
    std::vector<json::Value> send_bodies() const {
        std::vector<json::Value> out;
        for (const ApiRequest& r : fake.requests())
            if (r.path == "/send") out.push_back(json::Value::parse(r.body));
        return out;
    }
    std::vector<std::string> paths() const {
        std::vector<std::string> out;
        for (const ApiRequest& r : fake.requests()) out.push_back(r.method + " " + r.path);
        return out;
    }
    // Counts the recipients on hold. A request's rows are held while it is out, and the hold comes
    // off once its answer is recorded or it is refused. It stays when no answer came, as the
    // numbers may have been reached. Zero after a normal sending is therefore right: the recorded
    // results are what count those rows as sent.
    std::int64_t marked() { return number("SELECT COUNT(*) FROM recipients WHERE sent_marked_at IS NOT NULL"); }

    // Guards the three members below, which the test body sets while the fake's reply and token
    // functions read and advance them.
    std::mutex mutex_;
    int sends_ = 0;
    // Number of token checks made by the fake. Used by the expired session test, whose rule lets
    // the first check through and refuses the later ones.
    int token_checks_ = 0;
    std::map<int, std::function<ApiReply(const json::Value&, int)>> special_;
};

// Number of recipients in each body, in posting order, to compare the way a sending was cut up.
std::vector<std::size_t> sizes(const std::vector<json::Value>& bodies) {
    std::vector<std::size_t> out;
    for (const json::Value& b : bodies) out.push_back(b["Recipients"].size());
    return out;
}

// 2,500 recipients make two full requests and one of 500. The test follows them through the posted
// bodies, the answer, the sendings table and the log, then sends again to show that nobody is left
// to send to.
TEST_F(SendCampaign, RealSendingGoesInRequestsOfAThousandAndIsRecordedAsItGoes) {
    set_recipients(2500);
    auto answer = send("real");
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(sizes(send_bodies()), (std::vector<std::size_t>{1000, 1000, 500}));
    const json::Value& result = (*answer)["result"];
    EXPECT_EQ(result["ok"], 2500);
    EXPECT_EQ(result["sendingIds"], json::Value::parse(R"(["s1","s2","s3"])"));
    // The total is added up from the answers as doubles, 50 + 50 + 25, hence the comparison with a
    // tolerance.
    EXPECT_NEAR(result["cost"].get<double>(), 125.0, 1e-9);
    // With no batch setting, the whole sending is one batch although it took three requests. The
    // batch_index and batch_count columns checked below number the requests, "1/3" to "3/3", and
    // not the batches of this field.
    EXPECT_EQ(result["batches"], 1);
    EXPECT_EQ(result["scheduled"], nullptr);
    EXPECT_EQ(result["error"], nullptr);
    EXPECT_EQ(result["test"], false);
    EXPECT_TRUE((*answer)["info"].contains("counts"));
    EXPECT_EQ((*answer)["send"]["selection"]["alreadySent"], 2500);
    EXPECT_EQ((*answer)["send"]["selection"]["selected"], 0);

    EXPECT_EQ(texts("SELECT batch_index || '/' || batch_count || ' ' || status || ' ' || kind || ' ' || nb_ok || ' ' || "
                    "api_sending_id FROM sendings ORDER BY id"),
              (std::vector<std::string>{"1/3 sent real 1000 s1", "2/3 sent real 1000 s2", "3/3 sent real 500 s3"}));
    // The three rows share one group and one request time: each distinct count is 1 and the sum is
    // 2. The next check ties the group to the id of its first row, the value by which
    // scheduled_cancel is later given a group.
    EXPECT_EQ(number("SELECT COUNT(DISTINCT group_id) + COUNT(DISTINCT requested_at) FROM sendings"), 2);
    EXPECT_EQ(number("SELECT COUNT(*) FROM sendings WHERE group_id = (SELECT MIN(id) FROM sendings)"), 3);
    EXPECT_EQ(number("SELECT COUNT(*) FROM sending_recipients WHERE result = 'ok'"), 2500);
    EXPECT_EQ(marked(), 0) << "the holds are taken off once the answers are recorded";
    const std::vector<std::string> lines = log_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "envoi réel : 3 lot(s), 2500 accepté(s), 0 filtré(s), 0 invalide(s), coût 125"),
              lines.end());
    // An untitled campaign is named "Sans titre - " followed by a part the test does not fix, so
    // the start alone is compared. rfind with position 0 looks at the start of the string and
    // nowhere else. The three requests must carry the very same name.
    const std::string name = send_bodies()[0]["Options"]["CampaignName"].get<std::string>();
    EXPECT_EQ(name.rfind("Sans titre - ", 0), 0u) << name;
    for (const json::Value& b : send_bodies()) EXPECT_EQ(b["Options"]["CampaignName"], name);

    // All 2,500 have a recorded result now, so the selection is empty and the operation is refused
    // before a request leaves. The body count stays at 3, and neither a progress nor a pending row
    // may remain from the refused attempt.
    auto again = send("real");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "Aucun destinataire à envoyer avec les filtres actuels.");
    EXPECT_EQ(send_bodies().size(), 3u);
    EXPECT_EQ(read_send_progress(), std::nullopt);
    EXPECT_EQ(number("SELECT COUNT(*) FROM sendings WHERE status = 'pending'"), 0);
}

// Batches are cut first and requests second: 3,000 recipients in batches of 1,500 give two
// batches, each posted as 1,000 + 500. A request never mixes two batches, which is why the sizes
// are not three times 1,000.
TEST_F(SendCampaign, BatchesAreCutIntoRequestsAndKeptInTheSnapshot) {
    set_recipients(3000);
    set_batches({true, 1500, 60});
    auto answer = send("real");
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(sizes(send_bodies()), (std::vector<std::size_t>{1000, 500, 1000, 500}));
    // The comparison with NULL gives 0 or 1 in SQLite, so each line reads: request number, status,
    // whether it has a planned time, batch size kept in the snapshot. The first batch's two
    // requests are "sent" and the second's two are "scheduled".
    const std::vector<std::string> rows =
        texts("SELECT batch_index || '/' || batch_count || ' ' || status || ' ' || (scheduled_for IS NOT NULL) || ' ' "
              "|| json_extract(snapshot, '$.batches.size') FROM sendings ORDER BY id");
    EXPECT_EQ(rows, (std::vector<std::string>{"1/4 sent 0 1500", "2/4 sent 0 1500", "3/4 scheduled 1 1500",
                                              "4/4 scheduled 1 1500"}));
    const std::vector<json::Value> bodies = send_bodies();
    EXPECT_FALSE(bodies[0]["Options"].contains("ScheduledDateTime"));
    // Both requests of the second batch carry the same time: the delay lies between batches, not
    // between the requests of one batch.
    EXPECT_EQ(bodies[2]["Options"]["ScheduledDateTime"], bodies[3]["Options"]["ScheduledDateTime"]);
    const json::Value& result = (*answer)["result"];
    EXPECT_EQ(result["batches"], 2);
    EXPECT_EQ(result["scheduled"], nullptr) << "the first request leaves at once";
    EXPECT_EQ(result["lastAt"], bodies[3]["Options"]["ScheduledDateTime"]);
}

// A test sending goes to the test numbers but fills the message with the first recipient's values,
// so both entries carry "N1". Each number still has a Token of its own. The time asked for is
// ignored, and the recipients' state does not change: all 500 are still selected afterwards.
TEST_F(SendCampaign, TestSendingGoesToTheTestNumbersWithTheFirstRecipientsValues) {
    set_recipients(500);
    ASSERT_TRUE(call("test_numbers_set", {{"phones", {"06 12 34 56 78", " +33 6 98 76 54 32 "}}}));
    auto answer = send("test", {{"scheduledAt", "2030-01-01T10:00:00Z"}});
    ASSERT_TRUE(answer) << answer.error().message();
    const std::vector<json::Value> bodies = send_bodies();
    ASSERT_EQ(bodies.size(), 1u);
    const json::Value& recipients = bodies[0]["Recipients"];
    ASSERT_EQ(recipients.size(), 2u);
    EXPECT_EQ(recipients[0]["MetaData"]["Nom"], "N1");
    EXPECT_EQ(recipients[1]["MetaData"]["Nom"], "N1");
    EXPECT_NE(recipients[0]["Token"], recipients[1]["Token"]);
    EXPECT_FALSE(bodies[0]["Options"].contains("ScheduledDateTime")) << "a test leaves at once";
    const std::string name = bodies[0]["Options"]["CampaignName"].get<std::string>();
    EXPECT_EQ(name.rfind("Test - Sans titre - ", 0), 0u) << name;
    EXPECT_EQ((*answer)["result"]["test"], true);
    EXPECT_EQ((*answer)["result"]["ok"], 2);
    EXPECT_EQ(texts("SELECT kind || ' ' || status FROM sendings"), (std::vector<std::string>{"test sent"}));
    EXPECT_EQ((*answer)["send"]["selection"]["selected"], 500) << "a test counts nobody as sent";
    EXPECT_EQ(marked(), 0);

    // With no recipient left, a test sending still goes out to both numbers. value() with an empty
    // default accepts a "Nom" that is empty as well as one that is absent.
    exec("DELETE FROM recipients");
    ASSERT_TRUE(send("test"));
    const json::Value meta = send_bodies().back()["Recipients"][0]["MetaData"];
    EXPECT_EQ(meta.value("Nom", std::string()), "") << "nobody retained: empty values";
    EXPECT_EQ(send_bodies().back()["Recipients"].size(), 2u);
}

// Each case starts from a state that could be sent, breaks one thing by SQL and expects the
// matching sentence. Writing into the tables directly lets a case hold values, such as the number
// "12", without going through the operation that sets test numbers.
TEST_F(SendCampaign, RefusalsSendNothing) {
    set_recipients(3);
    struct Case {
        const char* why;
        std::string mode;
        std::vector<std::string> setup;
        std::string error;
    };
    // One number over the limit of ten. The suffix runs from 10 to 20, two digits throughout, so
    // the eleven numbers are distinct and of equal length; a comma goes before each one but the
    // first.
    std::string eleven = "INSERT INTO test_numbers (phone) VALUES ";
    for (int i = 0; i < 11; ++i) eleven += std::string(i ? "," : "") + "('+3361000000" + std::to_string(10 + i) + "')";
    const std::vector<Case> cases = {
        {"no test number", "test", {}, "Ajoutez au moins un numéro de test."},
        {"eleven test numbers", "test", {eleven}, "10 numéros de test au plus."},
        {"one invalid among three", "test",
         {"INSERT INTO test_numbers (phone) VALUES ('0612345678'), ('12'), ('0698765432')"},
         "Le numéro de test « 12 » n'est pas valide."},
        {"nobody retained", "real", {"UPDATE recipients SET number_ok = 0, msisdn = ''"},
         "Aucun destinataire à envoyer avec les filtres actuels."},
        {"an empty message", "real", {"UPDATE message SET text = ''"},
         "Le message est vide."},
    };
    // Test numbers, recipients and message are put back before each case, otherwise the change
    // made by one case could be what gets the next one refused. Bodies and rows are not cleared,
    // so the two checks after the loop hold for all the cases together.
    for (const Case& c : cases) {
        exec("DELETE FROM test_numbers");
        set_recipients(3);
        store_message({"ATELIER", "Bonjour {{Nom}}", "auto", "commercial", false, false});
        for (const std::string& sql : c.setup) exec(sql);
        auto answer = send(c.mode);
        ASSERT_FALSE(answer) << c.why;
        EXPECT_EQ(answer.error().message(), c.error) << c.why;
    }
    EXPECT_TRUE(send_bodies().empty());
    EXPECT_EQ(number("SELECT COUNT(*) FROM sendings"), 0);

    // The last case left the message empty, yet the sentence expected here is the one about
    // access: the access to the web API is checked before the message.
    context_.api.reset();
    auto no_access = send("real");
    ASSERT_FALSE(no_access);
    EXPECT_EQ(no_access.error().message(), "Accès à l'API non configuré.");
}

// A refusal in the middle of a sending keeps what went before it and drops the rest, and the
// operation still succeeds with the error beside the result. A refusal of the first request leaves
// nothing to report, so the operation itself fails.
TEST_F(SendCampaign, ARefusedRequestEndsTheSendingAndItsRowsGo) {
    const auto refused = [](const json::Value&, int) {
        return ApiReply{400, R"({"Reason":"NOT_ENOUGH_CREDIT"})"};
    };
    struct Case {
        const char* why;
        bool first_accepted;  // else all filtered
        std::string error;
    };
    for (const Case& c : {Case{"all filtered before", false, "Crédit insuffisant pour cet envoi."},
                          Case{"accepted before", true,
                               "Envoi interrompu après 1\u202f000 destinataires acceptés : Crédit insuffisant pour cet envoi."}}) {
        exec("DELETE FROM sendings");
        set_recipients(2500);
        {
            // The rank restarts for each case, so that 1 and 2 name this case's requests and not
            // those that follow the previous case's.
            std::lock_guard lock(mutex_);
            sends_ = 0;
            special_.clear();
        }
        if (!c.first_accepted)
            answer_request(1, [](const json::Value& body, int rank) { return accept_all(body, rank, "Filtered"); });
        answer_request(2, refused);
        auto answer = send("real");
        ASSERT_TRUE(answer) << c.why << ": " << answer.error().message();
        const json::Value& result = (*answer)["result"];
        EXPECT_EQ(result["error"], c.error) << c.why;
        EXPECT_EQ(result["sendingIds"].size(), 1u);
        EXPECT_EQ(result[c.first_accepted ? "ok" : "filtered"], 1000);
        // Rows exist for requests that have not been answered yet, and they must go when the
        // sending stops: of the three, the answered one is left.
        EXPECT_EQ(number("SELECT COUNT(*) FROM sendings"), 1) << c.why << ": the refused and the unsent rows go";
        EXPECT_EQ(marked(), 0) << c.why;
    }

    exec("DELETE FROM sendings");
    set_recipients(10);
    {
        std::lock_guard lock(mutex_);
        sends_ = 0;
        special_.clear();
    }
    answer_request(1, refused);
    auto first = send("real");
    ASSERT_FALSE(first) << "nothing went through: the answer is the error";
    EXPECT_EQ(first.error().message(), "Crédit insuffisant pour cet envoi.");
    EXPECT_EQ(number("SELECT COUNT(*) FROM sendings"), 0);
    for (const std::string& line : log_lines())
        EXPECT_NE(line.rfind("envoi réel : 0 lot(s)", 0), 0u) << "a sending that went nowhere writes no end line";
    EXPECT_EQ(marked(), 0);
}

// A timeout is not a refusal: the fake received the request and may have taken it. Its recipients
// are therefore kept as sent, at the risk of missing some, rather than sent a second time. Compare
// with ARefusedRequestEndsTheSendingAndItsRowsGo, where the answer is certain and the holds come
// off.
TEST_F(SendCampaign, ARequestLeftWithoutAnswerKeepsItsRecipientsAsSent) {
    // The client gives up after 700 ms and the slow reply takes 2,500 ms, a gap wide enough for
    // the timeout to come first. The settings carry the fake's CA certificate along with the
    // delay, as the client needs it to accept the fake's connection.
    set_api_client_settings(ApiClientSettings{std::chrono::milliseconds(700), {fake.ca_pem()}});
    set_recipients(2500);
    answer_request(2, [](const json::Value&, int) { return ApiReply{200, "{}", {}, std::chrono::milliseconds(2500)}; });
    auto answer = send("real");
    ASSERT_TRUE(answer) << answer.error().message();
    const std::string error = (*answer)["result"]["error"].get<std::string>();
    const std::string start = "Envoi interrompu après 1\u202f000 destinataires acceptés : Le serveur n'a pas confirmé "
                              "l'envoi à 1\u202f000 destinataires (";
    // The parenthesis holds the cause as the network layer words it, so the test compares the text
    // before it and then looks for the part about the marked recipients.
    EXPECT_EQ(error.rfind(start, 0), 0u) << error;
    EXPECT_NE(error.find("ces destinataires sont marqués « envoyé »"), std::string::npos) << error;
    EXPECT_EQ(texts("SELECT batch_index || ' ' || status FROM sendings ORDER BY id"),
              (std::vector<std::string>{"1 sent", "2 error"}));
    EXPECT_EQ(marked(), 1000);
    // Together with the total of 1,000 above, this shows that the held rows are exactly those of
    // the second request: none from the first, whose answer was recorded, and none from the third,
    // which was never posted.
    EXPECT_EQ(number("SELECT COUNT(*) FROM recipients WHERE sent_marked_at IS NOT NULL AND id BETWEEN 1001 AND 2000"), 1000);

    // The next sending takes only the 500 never sent.
    auto next = send("real");
    ASSERT_TRUE(next) << next.error().message();
    const std::vector<json::Value> bodies = send_bodies();
    ASSERT_EQ(bodies.size(), 3u);
    EXPECT_EQ(bodies[2]["Recipients"].size(), 500u);
    // 2,500 less 1,000 accepted and 1,000 held leaves 500, starting at row 2001. The body is the
    // third one of the test because the first sending stopped after two.
    EXPECT_EQ(bodies[2]["Recipients"][0]["Token"], "t2001");

    // The same silence on a test sending marks nobody and keeps no row.
    exec("DELETE FROM sendings");
    exec("UPDATE recipients SET sent_marked_at = NULL");
    exec("INSERT INTO test_numbers (phone) VALUES ('0612345678')");
    // Rank 4: two requests from the first sending and one from the second came before.
    answer_request(4, [](const json::Value&, int) { return ApiReply{200, "{}", {}, std::chrono::milliseconds(2500)}; });
    auto test = send("test");
    ASSERT_FALSE(test);
    // The test sending must not use the sentence about recipients marked as sent, since it marks
    // nobody. rfind from position 0 gives npos when the message does not start with those words.
    EXPECT_EQ(test.error().message().rfind("Le serveur", 0), std::string::npos) << test.error().message();
    EXPECT_EQ(number("SELECT COUNT(*) FROM sendings"), 0);
    EXPECT_EQ(marked(), 0);
}

// The only request of a real sending left without an answer: its error alone, its recipients marked, and the
// campaign saved with the marks.
TEST_F(SendCampaign, AnUnansweredOnlyRequestIsSavedWithItsMarks) {
    AppOptions options = *get_options();
    options.auto_save_on_send = true;
    replace_options(options);
    set_api_client_settings(ApiClientSettings{std::chrono::milliseconds(700), {fake.ca_pem()}});
    set_recipients(4);
    const fs::path file = work_.parent_path() / "Relance.plumet";
    {
        // The campaign needs a file of its own before the sending, as that is where the automatic
        // save writes. The guard is released at the end of the block, before the operation asks
        // for the document.
        auto guard = context_.doc.lock();
        ASSERT_TRUE(save_document(*guard.document(), file).has_value());
    }
    answer_request(1, [](const json::Value&, int) { return ApiReply{200, "{}", {}, std::chrono::milliseconds(2500)}; });
    auto answer = send("real");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message().rfind("Le serveur n'a pas confirmé l'envoi à 4 destinataires (", 0), 0u)
        << answer.error().message();
    EXPECT_EQ(marked(), 4);
    // The file is opened through a separate read-only connection, so the count comes from what was
    // saved and not from the open document. Although the operation answered with an error, the
    // save must have taken place: without the marks in the file, reopening it would offer the four
    // recipients again.
    auto saved = sql::Connection::open(file.string(), sql::Connection::kReadOnly);
    ASSERT_TRUE(saved.has_value());
    auto stmt = saved->prepare("SELECT COUNT(*) FROM recipients WHERE sent_marked_at IS NOT NULL");
    ASSERT_TRUE(stmt && stmt->step().value_or(false));
    EXPECT_EQ(stmt->int64(0), 4) << "the marks reached the campaign file";
}

TEST_F(SendCampaign, AnExpiredSessionEndsTheSendingWithItsSentenceAndNothingIsPostedTwice) {
    set_recipients(2500);
    // The first request's token passes; every later one, renewed or not, is refused.
    fake.set_token_rule([this](const std::string&) {
        std::lock_guard lock(mutex_);
        return ++token_checks_ <= 1;
    });
    // Points the user's data folder inside the test's own folder, so that what is read or written
    // there stays apart from the real one and is removed by TearDown.
    test_support::EnvGuard data("XDG_DATA_HOME", (work_.parent_path() / "data").string());
    DocCallEnv env;
    env.doc = context_.doc;
    env.access_token = [](bool) -> std::expected<std::optional<std::string>, std::string> { return "tok0"; };
    // Goes through doc_call and not the fixture's call(), because the gateway could itself run an
    // operation again after a refused token. For a sending that would post accepted requests
    // twice, and the list of tokens below would show "t1" a second time.
    auto answer = doc_call(env, "send_campaign", {{"mode", "real"}}, fake.base());
    ASSERT_TRUE(answer.has_value()) << answer.error();
    const std::string error = (*answer)["result"]["error"].get<std::string>();
    EXPECT_EQ(error, "Envoi interrompu après 1\u202f000 destinataires acceptés : Votre session a expiré pendant "
                     "l'envoi : reconnectez-vous.");
    std::vector<std::string> tokens;
    for (const ApiRequest& r : fake.requests())
        if (r.path == "/send") tokens.push_back(json::Value::parse(r.body)["Recipients"][0]["Token"].get<std::string>());
    EXPECT_EQ(tokens, (std::vector<std::string>{"t1", "t1001", "t1001"}))
        << "the refused request tried once more with a renewed token, the accepted one never again";
    // A request refused for its token was surely not taken, so its hold comes off, unlike that of
    // a request left without an answer.
    EXPECT_EQ(marked(), 0);
    EXPECT_EQ(number("SELECT COUNT(*) FROM sendings"), 1);

    // Refused from the first request: the sentence alone, no row left, the gateway does not run it again.
    exec("DELETE FROM sendings");
    exec("DELETE FROM sending_recipients");
    const std::size_t before = send_bodies().size();
    auto first = doc_call(env, "send_campaign", {{"mode", "real"}}, fake.base());
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error(), "Votre session a expiré pendant l'envoi : reconnectez-vous.");
    EXPECT_EQ(send_bodies().size(), before + 2) << "one request, tried once more with a renewed token";
    EXPECT_EQ(number("SELECT COUNT(*) FROM sendings"), 0);
    EXPECT_EQ(marked(), 0);
}

// An answer without a sending id leaves its row "empty" and a null among the ids; a total cost that is no finite
// number is answered as null; a row the answer does not name is counted apart and free again.
TEST_F(SendCampaign, OddAnswersAreRecordedAsTheyCame) {
    // 1,500 recipients make requests of 1,000 and 500. The first answer has no sending id and
    // leaves out t7, so 999 + 500 = 1,499 are accepted and one is counted as not taken.
    set_recipients(1500);
    answer_request(1, [](const json::Value& body, int) {
        json::Value ok = json::Value::array();
        for (const json::Value& r : body["Recipients"])
            if (r["Token"] != "t7") ok.push_back({{"Token", r["Token"]}});
        return ApiReply{200, json::Value{{"OK", ok}, {"TotalCost", 1e308}}.dump()};
    });
    answer_request(2, [](const json::Value& body, int rank) {
        ApiReply reply = accept_all(body, rank);
        json::Value answer = json::Value::parse(reply.body);
        // Each cost of 1e308 is a finite double, but their sum, 2e308, is beyond the largest one
        // (about 1.8e308) and becomes infinite. JSON has no such number, hence the null expected
        // for the cost.
        answer["TotalCost"] = 1e308;
        reply.body = answer.dump();
        return reply;
    });
    auto answer = send("real");
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ((*answer)["result"]["sendingIds"], json::Value::parse(R"([null,"s2"])"));
    EXPECT_EQ((*answer)["result"]["cost"], nullptr);
    EXPECT_EQ((*answer)["result"]["ok"], 1499);
    EXPECT_EQ(texts("SELECT status FROM sendings ORDER BY id"), (std::vector<std::string>{"empty", "sent"}));
    EXPECT_EQ((*answer)["result"]["notTaken"], 1) << "t7, named in no list of the answer";
    EXPECT_EQ(marked(), 0) << "a row the answer does not name is free to be sent again";
}

// An answer that leaves out some rows of its request: they were not taken by the web API, so their hold comes
// off (no result is recorded for them), the answer counts them apart, and the next sending posts exactly them.
TEST_F(SendCampaign, RowsAnAnswerLeavesOutAreFreeToBeSentAgain) {
    const auto entry = [](const char* token) { return json::Value{{"Token", token}}; };
    struct Case {
        const char* name;
        json::Value answer;
        std::int64_t ok;
        std::int64_t not_taken;
        std::vector<std::string> resent;
    };
    // Each case sends three rows, t1 to t3. In the last one "ok" is 2 because it counts the
    // entries of the list as they came, while "not_taken" compares the rows with the tokens named:
    // t1 is the only one, so t2 and t3 are left out.
    const std::vector<Case> cases = {
        {"t3 left out", {{"SendingId", "s1"}, {"OK", {entry("t1"), entry("t2")}}, {"TotalCost", 0.1}}, 2, 1, {"t3"}},
        {"nobody named", {{"SendingId", "s1"}, {"TotalCost", 0}}, 0, 3, {"t1", "t2", "t3"}},
        {"a token named twice",
         {{"SendingId", "s1"}, {"OK", {entry("t1"), entry("t1")}}, {"Filtered", {entry("t1")}}, {"TotalCost", 0.1}},
         2, 2, {"t2", "t3"}},
    };
    for (const Case& c : cases) {
        exec("DELETE FROM sending_recipients");
        exec("DELETE FROM sendings");
        set_recipients(3);
        {
            // Restarting the rank makes the prepared answer meet this case's first sending. The
            // second sending gets rank 2, for which nothing is set, and so has all its recipients
            // accepted.
            std::lock_guard lock(mutex_);
            sends_ = 0;
            special_.clear();
        }
        const std::string body = c.answer.dump();
        answer_request(1, [body](const json::Value&, int) { return ApiReply{200, body}; });
        auto answer = send("real");
        ASSERT_TRUE(answer) << c.name << ": " << answer.error().message();
        const json::Value& result = (*answer)["result"];
        EXPECT_EQ(result["ok"], c.ok) << c.name;
        // value() with a null default turns a missing field into a failed comparison.
        EXPECT_EQ(result.value("notTaken", json::Value()), c.not_taken) << c.name;
        EXPECT_EQ(result["error"], nullptr) << c.name;
        EXPECT_EQ(marked(), 0) << c.name << ": no hold is left on the request's rows";
        EXPECT_EQ((*answer)["send"]["selection"]["selected"], static_cast<std::int64_t>(c.resent.size())) << c.name;
        // The tokens are joined with the quotes between them and the outer quotes come from the
        // surrounding text: for t2 and t3 the statement ends with IN ('t2', 't3').
        const std::string left_out = "SELECT COUNT(*) FROM sending_recipients WHERE token IN ('" +
                                     [&] {
                                         std::string joined;
                                         for (const std::string& t : c.resent) joined += (joined.empty() ? "" : "', '") + t;
                                         return joined;
                                     }() + "')";
        EXPECT_EQ(number(left_out), 0) << c.name << ": no result is recorded for a row left out";

        const std::size_t before = send_bodies().size();
        auto again = send("real");
        ASSERT_TRUE(again) << c.name << ": " << again.error().message();
        const std::vector<json::Value> bodies = send_bodies();
        ASSERT_EQ(bodies.size(), before + 1) << c.name;
        std::vector<std::string> tokens;
        for (const json::Value& r : bodies.back()["Recipients"]) tokens.push_back(r["Token"].get<std::string>());
        EXPECT_EQ(tokens, c.resent) << c.name << ": the second sending posts exactly the rows left out";
        EXPECT_EQ((*again)["result"].value("notTaken", json::Value()), 0) << c.name;
    }
}

// A sending of three requests whose first answer leaves one row out and whose second request may have reached the
// web API without an answer: the row left out is free again, the second request's rows keep their hold as sent,
// the third request's rows were never held; the next sending posts exactly the free rows.
TEST_F(SendCampaign, AFailureInTheMiddleKeepsItsHoldsAndFreesTheRest) {
    // Row by row: 999 accepted, t7 left out, 1001 to 2000 held without an answer, 2001 to 2500
    // never posted. The next sending must take t7 and the last 500, that is 501 recipients in row
    // order, with t7 first.
    set_api_client_settings(ApiClientSettings{std::chrono::milliseconds(700), {fake.ca_pem()}});
    set_recipients(2500);
    answer_request(1, [](const json::Value& body, int) {
        json::Value ok = json::Value::array();
        for (const json::Value& r : body["Recipients"])
            if (r["Token"] != "t7") ok.push_back({{"Token", r["Token"]}});
        return ApiReply{200, json::Value{{"SendingId", "s1"}, {"OK", ok}, {"TotalCost", 1}}.dump()};
    });
    answer_request(2, [](const json::Value&, int) { return ApiReply{200, "{}", {}, std::chrono::milliseconds(2500)}; });
    auto answer = send("real");
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ((*answer)["result"]["ok"], 999);
    EXPECT_EQ((*answer)["result"]["notTaken"], 1);
    EXPECT_EQ(marked(), 1000) << "the unanswered request's rows, and only them";
    EXPECT_EQ(number("SELECT COUNT(*) FROM recipients WHERE sent_marked_at IS NOT NULL AND id BETWEEN 1001 AND 2000"),
              1000);

    auto next = send("real");
    ASSERT_TRUE(next) << next.error().message();
    const std::vector<json::Value> bodies = send_bodies();
    ASSERT_EQ(bodies.size(), 3u);
    std::vector<std::string> tokens;
    for (const json::Value& r : bodies[2]["Recipients"]) tokens.push_back(r["Token"].get<std::string>());
    ASSERT_EQ(tokens.size(), 501u);
    EXPECT_EQ(tokens.front(), "t7");
    EXPECT_EQ(tokens[1], "t2001");
    EXPECT_EQ(tokens.back(), "t2500");
}

// The campaign replaced while the sending runs: nothing of the sending is written into the other one.
TEST_F(SendCampaign, ACampaignReplacedDuringTheSendingGetsNothingOfIt) {
    set_recipients(2500);
    // The document is swapped while the second request waits for its answer. The reply takes the
    // document's lock, so the sending must not keep that lock while a request is out, or both
    // would wait for each other. close_document is called directly because the operations refuse
    // to change campaign during a sending.
    answer_request(2, [this](const json::Value& body, int rank) {
        auto guard = context_.doc.lock();
        close_document(std::move(*guard.document()));
        auto other = new_document(work_);
        if (other) guard.document() = std::move(*other);
        return accept_all(body, rank);
    });
    auto answer = send("real");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message(),
              "La campagne a été fermée pendant l'envoi : son résultat n'a pas pu y être enregistré.");
    EXPECT_EQ(send_bodies().size(), 2u) << "no request leaves without its hold in the campaign it belongs to";
    EXPECT_EQ(number("SELECT COUNT(*) FROM sendings"), 0);
    EXPECT_EQ(read_send_progress(), std::nullopt);
    auto guard = context_.doc.lock();
    // The new campaign must not inherit the flag of a sending that belonged to the closed one.
    EXPECT_FALSE(guard.document()->sending);
}

// Three batches of 1,000 planned from one day ahead (86,400 seconds), so the first one is
// scheduled too, unlike in a sending that leaves at once. The group is then cancelled while the
// web API no longer knows one of its batches.
TEST_F(SendCampaign, AScheduledSendingIsCancelledBatchByBatch) {
    set_recipients(3000);
    set_batches({true, 1000, 60});
    const std::string at = utc_stamp(std::time(nullptr) + 86'400).value();
    auto answer = send("real", {{"scheduledAt", at}});
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ((*answer)["result"]["scheduled"], at);
    EXPECT_EQ(texts("SELECT status FROM sendings ORDER BY id"),
              (std::vector<std::string>{"scheduled", "scheduled", "scheduled"}));
    const std::int64_t group = number("SELECT MIN(id) FROM sendings");

    // Replaces answer() for the rest of the test: the cancellation of s2 is answered 404 and the
    // others succeed.
    fake.set_responder([](const ApiRequest& r) {
        if (r.method == "DELETE" && r.query == "sendingid=s2") return ApiReply{404, R"({"Reason":"NOT_FOUND"})"};
        return ApiReply{200, "{}"};
    });
    auto cancelled = call("scheduled_cancel", {{"group", group}});
    ASSERT_TRUE(cancelled) << cancelled.error().message();
    EXPECT_EQ((*cancelled)["cancelled"], 2);
    EXPECT_EQ((*cancelled)["errors"], json::Value::parse(R"(["Lot s2 : déjà parti ou déjà annulé."])"));
    std::vector<std::string> deleted;
    for (const ApiRequest& r : fake.requests())
        if (r.method == "DELETE") deleted.push_back(r.query);
    EXPECT_EQ(deleted, (std::vector<std::string>{"sendingid=s3", "sendingid=s2", "sendingid=s1"}));
    // The batches are cancelled from the last to the first, and the failure of s2 does not stop
    // the loop: s1 is still cancelled after it. The row of s2 keeps its status, since the 404 does
    // not tell whether the batch left or was cancelled elsewhere.
    EXPECT_EQ(texts("SELECT status FROM sendings ORDER BY id"),
              (std::vector<std::string>{"cancelled", "scheduled", "cancelled"}));
    EXPECT_TRUE((*cancelled)["send"].contains("sendings"));

    const std::size_t before = fake.requests().size();
    // An id that names no group is refused from the document's own rows, without a request to the
    // web API.
    auto none = call("scheduled_cancel", {{"group", group + 100}});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "Cet envoi n'a plus de lot planifié.");
    EXPECT_EQ(fake.requests().size(), before);
}

TEST_F(SendCampaign, AFailedSaveAfterTheSendingIsReportedBesideTheResult) {
    AppOptions options = *get_options();
    options.auto_save_on_send = true;
    replace_options(options);
    set_recipients(5);
    const fs::path folder = work_.parent_path() / "campagnes";
    fs::create_directories(folder);
    {
        auto guard = context_.doc.lock();
        ASSERT_TRUE(save_document(*guard.document(), folder / "Soirée.plumet").has_value());
    }
    // Removing the folder after the first save leaves the campaign with a path that can no longer
    // be written, which makes the automatic save fail. By then the messages are gone, so the
    // failure must come as "saveError" beside a normal result; an error in its place would invite
    // a second sending.
    fs::remove_all(folder);
    auto answer = send("real");
    ASSERT_TRUE(answer) << answer.error().message();
    const std::string warning = (*answer)["result"]["saveError"].get<std::string>();
    EXPECT_EQ(warning.rfind("L'envoi est fait, mais l'enregistrement automatique de la campagne a échoué (", 0), 0u)
        << warning;
    EXPECT_EQ((*answer)["result"]["ok"], 5);
    bool logged = false;
    for (const std::string& line : log_lines()) logged = logged || line.rfind("enregistrement après l'envoi : ", 0) == 0;
    EXPECT_TRUE(logged);
    // A saved campaign gives its file name without the extension to the sending, where an untitled
    // one gives "Sans titre".
    const std::string name = send_bodies()[0]["Options"]["CampaignName"].get<std::string>();
    EXPECT_EQ(name.rfind("Soirée - ", 0), 0u) << name;
}

// Two latches fix the moment of the reading: second_request opens once the first request is
// recorded and the second is out, and polled holds back the second answer until the checks have
// been made. The progress is thus read at a known point, without any waiting time to tune.
TEST_F(SendCampaign, ProgressIsReadWhileTheSendingRunsAndEveryOtherWorkerIsBusy) {
    set_recipients(2500);
    std::latch second_request(1);
    std::latch polled(1);
    answer_request(2, [&](const json::Value& body, int rank) {
        second_request.count_down();
        polled.wait();
        return accept_all(body, rank);
    });
    test_support::EnvGuard data("XDG_DATA_HOME", (work_.parent_path() / "data").string());
    BlockingPool pool(2, 2);
    DocCallEnv env;
    env.doc = context_.doc;
    env.pool = &pool;
    env.access_token = [](bool) -> std::expected<std::optional<std::string>, std::string> { return "tok0"; };
    auto sending = std::async(std::launch::async, [&] { return doc_call(env, "send_campaign", {{"mode", "real"}}, fake.base()); });
    second_request.wait();
    std::latch release(1);
    // Occupies the pool beside the sending. The progress must be answered without waiting for a
    // free worker: release opens only after that call returns, so a reading queued behind this job
    // would never end.
    auto busy = pool.submit([&] { release.wait(); });

    auto progress = doc_call(env, "send_progress", nullptr, fake.base());
    release.count_down();
    busy.get();
    // Asked for while the first sending is still held by polled, so it must be refused. The busy
    // job has ended by now, which leaves a worker for this call.
    auto second = doc_call(env, "send_campaign", {{"mode", "real"}}, fake.base());
    // Opened before the ASSERTs on purpose: a failing one returns from the test, and the future
    // given by std::async waits in its destructor for the sending to end. With the second answer
    // still held back, the test would hang instead of failing.
    polled.count_down();
    ASSERT_TRUE(progress.has_value()) << progress.error();
    // One request answered and one out: 1,000 done of 2,500. The request in flight is not counted
    // yet.
    EXPECT_EQ(*progress, json::Value::parse(
                             R"({"batch":1,"batches":1,"done":1000,"ok":1000,"phase":"send","scheduled":false,"test":false,"total":2500})"));
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), "Un envoi est en cours : attendez qu'il se termine avant de fermer ou de changer de campagne.");
    auto done = sending.get();
    ASSERT_TRUE(done.has_value()) << done.error();
    EXPECT_EQ((*done)["result"]["ok"], 2500);
    EXPECT_EQ(read_send_progress(), std::nullopt);
    EXPECT_EQ(send_bodies().size(), 3u);
}

TEST_F(SendCampaign, ARealSendingBringsTheBlockListsUpToDateFirst) {
    set_recipients(3);
    ASSERT_TRUE(send("real", {{"account", "compte-1"}}));
    std::vector<std::string> seen = paths();
    const auto send_at = std::find(seen.begin(), seen.end(), "POST /send");
    ASSERT_NE(send_at, seen.end());
    // The search stops at the first /send and returns that position when nothing is found, so a
    // list read after the sending would not pass.
    EXPECT_NE(std::find(seen.begin(), send_at, "GET /blacklist"), send_at) << "the lists are read before the sending";

    exec("DELETE FROM sendings");
    exec("INSERT INTO test_numbers (phone) VALUES ('0612345678')");
    const std::size_t before = fake.requests().size();
    ASSERT_TRUE(send("test", {{"account", "compte-1"}}));
    seen = paths();
    EXPECT_EQ(std::vector<std::string>(seen.begin() + static_cast<std::ptrdiff_t>(before), seen.end()),
              (std::vector<std::string>{"POST /send"}))
        << "a test sending never reads the lists";

    // An account given as an empty string is refused, while one not given at all falls back on the
    // stored session, as the next part shows.
    auto unknown = send("real", {{"account", ""}});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message(), "Compte inconnu : connectez-vous pour consulter les listes.");

    // Without an account named, the signed-in one's lists are read.
    StoredSession session;
    session.profile = UserProfile{};
    session.profile->technical_id = "compte-2";
    ASSERT_TRUE(write_stored_session(session).has_value());
    // Without the rows of the earlier sending its three recipients no longer count as sent, and
    // the real sending below has somebody to send to.
    exec("DELETE FROM sendings");
    const std::size_t from = fake.requests().size();
    ASSERT_TRUE(send("real"));
    seen = paths();
    EXPECT_NE(std::find(seen.begin() + static_cast<std::ptrdiff_t>(from), seen.end(), "GET /blacklist"), seen.end());
    delete_stored_session();
    EXPECT_TRUE(fs::exists(work_.parent_path() / "lists"));
}

// The downloaded STOP list holds the number of the second recipient, so t1 and t3 alone are
// posted. The fixed reply names nobody, which is enough here: the test looks at who was posted and
// at the count of blocked rows.
TEST_F(SendCampaign, ANumberTheStopListGainedIsLeftOut) {
    set_recipients(3);
    fakes::FakeBlocklists lists(fake);
    lists.fill("blacklist", 1, 1, 10000002);
    fake.set_reply("POST", "/send", ApiReply{200, R"({"SendingId":"s1","OK":[]})"});
    auto answer = send("real", {{"account", "compte-1"}});
    ASSERT_TRUE(answer) << answer.error().message();
    const std::vector<json::Value> bodies = send_bodies();
    ASSERT_EQ(bodies.size(), 1u);
    std::vector<std::string> tokens;
    for (const json::Value& r : bodies[0]["Recipients"]) tokens.push_back(r["Token"].get<std::string>());
    EXPECT_EQ(tokens, (std::vector<std::string>{"t1", "t3"}));
    EXPECT_EQ((*answer)["send"]["selection"]["blocked"], 1);
}

TEST_F(SendCampaign, ListsThatCannotBeDownloadedLeaveTheLocalCopyInForceAndAnUnreadableCopyStopsTheSending) {
    set_recipients(3);
    fakes::FakeBlocklists lists(fake);
    lists.fill("blacklist", 1, 1, 10000002);
    fake.set_reply("POST", "/send", ApiReply{200, R"({"SendingId":"s1","OK":[]})"});
    // A first sending with working lists creates the local copy that the failing downloads below
    // have to fall back on.
    ASSERT_TRUE(send("real", {{"account", "compte-1"}}));
    // Tokens of the last body posted. At least one /send must have been received, as back() on an
    // empty vector is undefined.
    const auto last_tokens = [this] {
        const std::vector<json::Value> bodies = send_bodies();
        std::vector<std::string> tokens;
        for (const json::Value& r : bodies.back()["Recipients"]) tokens.push_back(r["Token"].get<std::string>());
        return tokens;
    };
    ASSERT_EQ(last_tokens(), (std::vector<std::string>{"t1", "t3"}));

    // The download failing on the network is only logged: the local copy still leaves the STOP number out, and
    // the web API filters its lists' numbers out of every sending too.
    struct Case {
        const char* name;
        ApiReply reply;
    };
    // One download is answered with an error and the other breaks off inside its body. In both, t1
    // and t3 still go out and t2 stays out, so a list received in part changes nothing in the
    // local copy.
    const std::vector<Case> failures = {
        {"HTTP 500", ApiReply{500, "{}"}},
        {"connection cut", ApiReply{200, R"([{"Id":2,"PhoneNumber":"+33610000001"}])", {}, std::chrono::milliseconds(0),
                                   ApiReply::Mode::CutInBody}},
    };
    // Counts the log lines that report a failed update. The log keeps the lines of the earlier
    // cases, so each case expects one more than before it and not exactly one.
    const auto logged_failures = [this] {
        const std::vector<std::string> lines = log_lines();
        return std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
            return l.starts_with("Listes du compte non mises à jour avant l'envoi : Synchronisation des désabonnés "
                                 "(STOP) impossible : ");
        });
    };
    for (const Case& c : failures) {
        exec("DELETE FROM sendings");
        // The block reason is cleared along with the marks, so t2 can be left out only if the
        // sending applies the local copy again, and not because of a reason kept from the sending
        // before.
        exec("UPDATE recipients SET block_reason = NULL, sent_marked_at = NULL");
        lists.fail_next("GET", "blacklist", c.reply);
        const std::size_t sent_before = send_bodies().size();
        const auto logged_before = logged_failures();
        auto answer = send("real", {{"account", "compte-1"}});
        ASSERT_TRUE(answer) << c.name << ": " << answer.error().message();
        EXPECT_EQ(logged_failures(), logged_before + 1) << c.name;
        ASSERT_EQ(send_bodies().size(), sent_before + 1) << c.name;
        EXPECT_EQ(last_tokens(), (std::vector<std::string>{"t1", "t3"})) << c.name;
    }

    // A local copy that cannot be read stops the sending before anything is posted or recorded.
    exec("DELETE FROM sendings");
    exec("UPDATE recipients SET block_reason = NULL, sent_marked_at = NULL");
    // 4,096 bytes of "x" lack the header of an SQLite file, so this account's copy exists but
    // cannot be opened as a database. Unlike a failed download, it leaves no list to apply, and
    // the sending stops.
    test_support::write_file(work_.parent_path() / "lists" / "compte-9.db", std::string(4096, 'x'));
    const std::size_t posted = send_bodies().size();
    auto refused = send("real", {{"account", "compte-9"}});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message().starts_with("Copie locale des listes : ")) << refused.error().message();
    EXPECT_EQ(send_bodies().size(), posted);
    EXPECT_EQ(number("SELECT COUNT(*) FROM sendings"), 0);
    EXPECT_EQ(number("SELECT COUNT(*) FROM recipients WHERE block_reason IS NOT NULL OR sent_marked_at IS NOT NULL"), 0);
    EXPECT_EQ(read_send_progress(), std::nullopt);
}

// A campaign with as many columns as a document may hold, with long labels in quotes, accents and signs, goes
// through a save, a close and an open again, a search, a sort and a real sending; one column more is refused
// and changes nothing.
TEST_F(SendCampaign, ACampaignAtTheColumnLimitIsSavedOpenedAgainSearchedSortedAndSent) {
    set_recipients(3);
    std::string last_label;
    std::int64_t last_id = 0;
    {
        auto guard = context_.doc.lock();
        Store& store = guard.document()->store;
        auto columns = load_columns(store);
        ASSERT_TRUE(columns);
        // Starts after the columns the document already has and includes kMaxColumns, so the
        // document ends exactly at the limit and the addition tried later is the first one over
        // it.
        for (std::size_t k = columns->size() + 1; k <= kMaxColumns; ++k) {
            // The number keeps the labels distinct. The quotes, the semicolon and the SQL words
            // would break a statement into which a label was pasted as it is; the accents and the
            // four-byte UTF-8 character at the end test the text handling.
            const std::string label = "Champ n°" + std::to_string(k) + " « l'été » \"; DROP TABLE x; -- " +
                                      std::string(180, k % 2 ? 'e' : 'z') + " \xF0\x9F\x93\xB1";
            auto column = add_column(store, label);
            ASSERT_TRUE(column) << k << ": " << column.error();
            last_label = column->label;
            last_id = column->id;
        }
    }
    const std::string cell = cell_column_name(last_id);
    // The values run against the ids: row 1 gets "valeur 3 'à la fin'" and row 3 gets "valeur 1 'à
    // la fin'". A sort on this column can thus be told from the plain order of the rows.
    exec("UPDATE recipients SET " + cell + " = 'valeur ' || (4 - id) || ' ''à la fin'''");
    // The message names the column by its label without accents, and the sending must still find
    // it. The values are later looked up under the label as stored.
    store_message({"ATELIER", "Bonjour {{Nom}} {{" + fold_accents(last_label) + "}}", "auto", "commercial", false,
                   false});

    // Counts the columns of the table itself, beside the rows of "columns": a refused addition
    // must leave neither a row nor a table column behind.
    const auto table_width = [&] { return number("SELECT COUNT(*) FROM pragma_table_info('recipients')"); };
    const std::int64_t width = table_width();
    auto refused = call("column_add", {{"label", "Une de trop"}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "Une campagne ne peut pas avoir plus de " + std::to_string(kMaxColumns) + " colonnes.");
    EXPECT_EQ(number("SELECT COUNT(*) FROM columns"), static_cast<std::int64_t>(kMaxColumns));
    EXPECT_EQ(table_width(), width);

    const fs::path file = work_.parent_path() / "large.plumet";
    auto saved = call("doc_save_as", {{"path", file.string()}});
    ASSERT_TRUE(saved) << saved.error().message();
    ASSERT_TRUE(call("doc_close"));
    auto opened = call("doc_open", {{"path", file.string()}});
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(number("SELECT COUNT(*) FROM columns"), static_cast<std::int64_t>(kMaxColumns));

    // Sets the view and returns the ids it shows. EXPECT is used because the ASSERT macros contain
    // a bare return, which a lambda giving back a value cannot hold; a failing call gives an empty
    // list and so a mismatch.
    const auto view_of = [&](const std::string& search, bool ascending) {
        auto set = call("view_set", {{"spec", {{"search", search}, {"state", nullptr}, {"highlight", nullptr},
                                               {"sortBy", cell}, {"sortAsc", ascending}, {"finder", nullptr}}}});
        EXPECT_TRUE(set) << set.error().message();
        auto ids = call("view_ids", {{"offset", 0}, {"limit", 10}});
        EXPECT_TRUE(ids) << ids.error().message();
        return ids ? ids->get<std::vector<std::int64_t>>() : std::vector<std::int64_t>{};
    };
    // The search ignores case and accents: "VALEUR 2 'A LA" finds "valeur 2 'à la fin'", which
    // belongs to row 2 since 4 - 2 = 2. Sorted upwards, values 1, 2 and 3 give rows 3, 2 and 1.
    EXPECT_EQ(view_of("VALEUR 2 'A LA", true), (std::vector<std::int64_t>{2}));
    EXPECT_EQ(view_of("", true), (std::vector<std::int64_t>{3, 2, 1}));
    EXPECT_EQ(view_of("", false), (std::vector<std::int64_t>{1, 2, 3}));

    auto answer = send("real");
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ((*answer)["result"]["ok"], 3);
    const std::vector<json::Value> bodies = send_bodies();
    ASSERT_EQ(bodies.size(), 1u);
    // A set, because what matters is that each recipient's value arrived whole under the long
    // label, whatever the order. A missing label would add an empty string and fail the
    // comparison.
    std::set<std::string> values;
    for (const json::Value& r : bodies[0]["Recipients"]) values.insert(r["MetaData"].value(last_label, std::string()));
    EXPECT_EQ(values, (std::set<std::string>{"valeur 1 'à la fin'", "valeur 2 'à la fin'", "valeur 3 'à la fin'"}));
    EXPECT_EQ(number("SELECT COUNT(*) FROM sending_recipients WHERE result = 'ok'"), 3);
}

}  // namespace
}  // namespace plumet
