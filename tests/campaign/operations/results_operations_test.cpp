// The results refresh through the operation runner against the loopback web-API fake (the sendings read and
// those skipped, a replies failure only logged, a sending whose statuses are refused, the session expiring, the
// campaign switched while the web API answers, the saved state kept), and the readings of the stored results.
#include "campaign/operations/results_operations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "campaign/files/documents.h"
#include "campaign/store/store.h"
#include "campaign/store/undo.h"
#include "support/campaign_files.h"
#include "support/document_web_api_fixture.h"

namespace plumet {
namespace {

using fakes::ApiReply;
using fakes::ApiRequest;

// Runs whole operations through call() on a campaign that seed() fills with three past sendings
// and mark_clean() then declares saved. While an operation runs, the fake web API passes each
// request to answer(), which looks in special_ before it builds the usual reply. The tests then
// compare the operation's answer with the requests the fake recorded, the log lines and the rows
// in the database. The seed must come before mark_clean(), otherwise the campaign would start with
// unsaved changes and the checks on "dirty" would mean nothing.
class ResultsOperations : public test_support::DocumentWebApiFixture {
protected:
    // The campaign, saved.
    void SetUp() override {
        // The base class goes first, since seed() and mark_clean() work on the document it has
        // opened.
        DocumentWebApiFixture::SetUp();
        seed();
        mark_clean();
        fake.set_responder([this](const ApiRequest& r) { return answer(r); });
    }

    // /status answers every accepted token of the sending delivered but the first, pending; /replies one reply of
    // the sending's first token. A test replaces the answer of one call, named by its path and query.
    ApiReply answer(const ApiRequest& r) {
        // The key is the exact path and query, such as "/status?sendingid=a1". A match replaces
        // the whole reply, HTTP status included.
        if (auto it = special_.find(r.path + "?" + r.query); it != special_.end()) return it->second;
        // "sendingid=a1" gives "a1".
        const std::string id = r.query.substr(r.query.find('=') + 1);
        // The cancelled a2 has an answer too, so a refresh that read it by mistake would get
        // through and show up in calls() and in the counts.
        const std::vector<std::string> tokens = id == "a1" ? std::vector<std::string>{"t1", "t2", "t3"}
                                                : id == "a2" ? std::vector<std::string>{"t5"}
                                                             : std::vector<std::string>{"t6"};
        json::Value list = json::Value::array();
        if (r.path == "/status") {
            // The only token of a3 is also its first, so t6 is pending and group 3 has nothing
            // delivered.
            for (const std::string& t : tokens)
                list.push_back({{"Token", t}, {"StatusState", t == tokens.front() ? "pending" : "delivered"}});
        } else if (r.path == "/replies") {
            list.push_back({{"Token", tokens.front()}, {"From", "+336"}, {"Message", "Oui " + id}, {"ReceivedOn", "2026-03-04 10:00"}});
        }
        return ApiReply{200, list.dump()};
    }

    // Recipients 1 to 6 (t1 to t6). Sending 1 (a1, group 1) accepted t1 to t3 and refused t4; sending 2 (a2,
    // cancelled, group 2) accepted t5; sending 3 (a3, its own group 3) accepted t6.
    void seed() {
        set_recipients(6);
        // The totals agree with the recipient rows inserted below: sending 1 asked for 4, had 3
        // accepted and cost 3 x 0.05 = 0.15.
        exec("INSERT INTO sendings (id, group_id, kind, campaign_name, api_sending_id, status, requested_at, "
             "nb_requested, nb_ok, total_cost) VALUES (1, 1, 'real', 'Printemps', 'a1', 'sent', '2026-03-01T10:00:00Z', "
             "4, 3, 0.15), (2, 2, 'real', 'Été', 'a2', 'cancelled', '2026-03-02T10:00:00Z', 1, 1, 0.05), "
             "(3, 3, 'real', 'Automne', 'a3', 'sent', '2026-03-03T10:00:00Z', 1, 1, 0.05)");
        exec("INSERT INTO sending_recipients (sending_id, token, phone, result) VALUES (1, 't1', '+33610000001', 'ok'), "
             "(1, 't2', '+33610000002', 'ok'), (1, 't3', '+33610000003', 'ok'), (1, 't4', '+33610000004', 'invalid'), "
             "(2, 't5', '+33610000005', 'ok'), (3, 't6', '+33610000006', 'ok')");
    }
    // As a save leaves it: the unlabelled changes of the seed out of the undo log first.
    void mark_clean() {
        // One guard covers both steps, so that no other change can slip in between the recorded
        // step and the saved mark.
        auto guard = context_.doc.lock();
        ASSERT_TRUE(record_undo_step(guard.document()->store).has_value());
        mark_saved(guard.document()->store);
    }
    // The requests add up over the whole test, in the order the fake received them, so a second
    // refresh is counted on top of the first.
    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        for (const ApiRequest& r : fake.requests()) out.push_back(r.method + " " + r.path + "?" + r.query);
        return out;
    }
    // Compares whole lines, so the expected text must be complete; a test that knows only the
    // start of a line searches the log itself.
    static bool logged(const std::string& text) {
        const std::vector<std::string> lines = log_lines();
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    }

    // Read at each request, so a test may add or erase entries between two refreshes.
    std::map<std::string, ApiReply> special_;
};

// The steps build on each other: the second refresh counts what the first one stored, and the edit
// at the end is judged against the state saved before both.
TEST_F(ResultsOperations, EveryRealSendingButTheCancelledOneIsReadAndTheCampaignStaysClean) {
    auto refreshed = call("results_refresh");
    ASSERT_TRUE(refreshed) << refreshed.error().message();
    // One sending is finished before the next begins, its statuses before its replies.
    EXPECT_EQ(calls(), (std::vector<std::string>{"GET /status?sendingid=a1", "GET /replies?sendingid=a1",
                                                 "GET /status?sendingid=a3", "GET /replies?sendingid=a3"}));
    EXPECT_EQ((*refreshed)["batches"], 2);
    // Three tokens of a1 and one of a3.
    EXPECT_EQ((*refreshed)["statuses"], 4);
    EXPECT_EQ((*refreshed)["replies"], 2);
    EXPECT_EQ((*refreshed)["errors"], json::Value::array());
    EXPECT_EQ((*refreshed)["info"]["dirty"], false) << "results are not edits";
    EXPECT_EQ((*refreshed)["send"]["sendings"].size(), 3u);
    const json::Value& groups = (*refreshed)["groups"];
    // The groups come in the order 3, 2, 1, so index 2 is group 1.
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[2]["groupId"], 1);
    // Sent is 3 and not 4 because t4 was refused as invalid. Of the three accepted, t1 is pending
    // and t2 and t3 are delivered.
    EXPECT_EQ(groups[2]["counts"], json::Value::parse(R"({"sent":3,"delivered":2,"pending":1,"failed":0,
        "unknown":0,"replies":1,"repliers":1,"cost":0.15})"));
    EXPECT_EQ(groups[1]["counts"]["delivered"], 0) << "the cancelled sending was not read";
    EXPECT_EQ(groups[0]["statusesAt"], groups[2]["statusesAt"]) << "one refresh time for all";
    EXPECT_TRUE(std::regex_match(groups[0]["statusesAt"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
        << groups[0]["statusesAt"];
    EXPECT_TRUE(logged("Résultats : 2 lot(s) lus, 4 statut(s), 2 réponse(s) nouvelles"));

    auto read = call("results_groups");
    ASSERT_TRUE(read);
    // groups still refers into the first answer, which therefore has to stay alive and unchanged
    // up to here.
    EXPECT_EQ(*read, groups);
    auto replies = call("results_replies", {{"group", 3}});
    ASSERT_TRUE(replies);
    // rowId is the recipient's row, 6 for t6, and not the number of the reply.
    EXPECT_EQ(*replies, json::Value::parse(R"([{"rowId":6,"fromNumber":"+336","message":"Oui a3",
        "receivedAt":"2026-03-04 10:00","firstValue":"N6"}])"));

    auto again = call("results_refresh", {{"group", 1}});
    ASSERT_TRUE(again) << again.error().message();
    // Four requests from the full refresh and two more for a1.
    EXPECT_EQ(calls().size(), 6u) << "one group: its sending only";
    EXPECT_EQ((*again)["batches"], 1);
    EXPECT_EQ((*again)["statuses"], 3) << "statuses are counted again";
    // The fake sends the same reply of t1 again, and it is recognised as already stored.
    EXPECT_EQ((*again)["replies"], 0) << "no reply twice";

    // The saved state is the one before the refresh: an edit made after it and undone leaves the campaign clean.
    ASSERT_TRUE(call("row_update", {{"id", 1}, {"field", {{"kind", "column"}, {"id", 1}}}, {"value", "changé"}}));
    // This refresh sits between the edit and its undo on purpose. If it marked the campaign as
    // saved, dirty would be false here, and the undo would then lead away from the saved state
    // instead of back to it.
    auto dirty = call("results_refresh", {{"group", 3}});
    ASSERT_TRUE(dirty);
    EXPECT_EQ((*dirty)["info"]["dirty"], true) << "unsaved edits stay unsaved";
    auto undone = call("undo");
    ASSERT_TRUE(undone) << undone.error().message();
    EXPECT_EQ((*undone)["info"]["dirty"], false);
}

// An unknown group is not an error: the refresh succeeds with zero counts. Missing access is one,
// and has its own message.
TEST_F(ResultsOperations, WithoutSendingToReadNothingIsAsked) {
    auto none = call("results_refresh", {{"group", 42}});
    ASSERT_TRUE(none) << none.error().message();
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ((*none)["batches"], 0);
    EXPECT_EQ((*none)["replies"], 0);
    EXPECT_EQ((*none)["groups"].size(), 3u) << "the current groups";

    context_.api.reset();
    auto no_access = call("results_refresh");
    ASSERT_FALSE(no_access);
    EXPECT_EQ(no_access.error().message(), "Accès à l'API non configuré.");
}

TEST_F(ResultsOperations, AFailedRepliesCallIsOnlyLogged) {
    // The status is 200 but the body breaks off, and the text has neither its closing brace nor
    // its bracket, so it could not be parsed even if all of it arrived.
    special_["/replies?sendingid=a1"] = ApiReply{200, R"([{"Token":"t1")", {}, {}, ApiReply::Mode::CutInBody};
    auto refreshed = call("results_refresh");
    ASSERT_TRUE(refreshed) << refreshed.error().message();
    EXPECT_EQ((*refreshed)["statuses"], 4) << "the first sending's statuses are stored all the same";
    // The one reply is that of t6.
    EXPECT_EQ((*refreshed)["replies"], 1) << "the second sending is read";
    EXPECT_EQ(number("SELECT COUNT(*) FROM replies WHERE sending_id = 1"), 0);
    const std::vector<std::string> lines = log_lines();
    // Only the start is compared, because the rest is the reason given by the failure.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.starts_with("Réponses du lot a1 illisibles : "); }));
}

TEST_F(ResultsOperations, ASendingWhoseStatusesAreRefusedIsSkippedAndReported) {
    special_["/status?sendingid=a1"] = ApiReply{500, "{}"};
    auto refreshed = call("results_refresh");
    ASSERT_TRUE(refreshed) << refreshed.error().message();
    // The same refusal text ends up in the answer's errors, in the log and, when nothing could be
    // read, as the error of the operation.
    const std::string refusal = "L'API a refusé la demande /status (HTTP 500)";
    EXPECT_EQ((*refreshed)["errors"], json::Value::array({"Résultats du lot a1 non lus : " + refusal}));
    // Once the statuses of a1 are refused, its replies are not asked for, and the refresh goes on
    // with a3.
    EXPECT_EQ(calls(), (std::vector<std::string>{"GET /status?sendingid=a1", "GET /status?sendingid=a3",
                                                 "GET /replies?sendingid=a3"}));
    EXPECT_EQ((*refreshed)["statuses"], 1) << "the later sending is read";
    // Only a3 gets a refresh time; a1 keeps none, as it was not read.
    EXPECT_EQ(number("SELECT COUNT(*) FROM sendings WHERE statuses_at IS NOT NULL"), 1);
    EXPECT_TRUE(logged("Statuts du lot a1 illisibles : " + refusal));
    EXPECT_TRUE(logged("Résultats : 1 lot(s) lus, 1 statut(s), 1 réponse(s) nouvelles"));

    // The entry for a1 is still in place, so both sendings are now refused. One success is enough
    // for an answer with errors; with none the operation itself fails.
    special_["/status?sendingid=a3"] = ApiReply{500, "{}"};
    auto all_refused = call("results_refresh");
    ASSERT_FALSE(all_refused) << "nothing could be read at all";
    EXPECT_EQ(all_refused.error().message(), refusal);
}

TEST_F(ResultsOperations, AnExpiredSessionEndsTheRefreshWithTheRetrySignal) {
    // Unlike the HTTP 500 above, which skips one sending, an expired session stops the whole
    // refresh.
    special_["/status?sendingid=a3"] = ApiReply{401, R"({"Reason":"INVALID_TOKEN"})"};
    auto expired = call("results_refresh");
    EXPECT_EQ(test_support::outcome_text(expired), "RETRY");
    // a1 was read and stored before a3 met the expired session, and its three statuses are not
    // rolled back.
    EXPECT_EQ(number("SELECT COUNT(*) FROM statuses WHERE sending_id = 1"), 3) << "what was stored stays stored";

    // The order of the sendings matters here: a3 would answer again, but the replies of a1 expire
    // first, so a3 is never reached and has no statuses.
    special_.erase("/status?sendingid=a3");
    special_["/replies?sendingid=a1"] = ApiReply{401, R"({"Reason":"INVALID_TOKEN"})"};
    EXPECT_EQ(test_support::outcome_text(call("results_refresh")), "RETRY") << "on the replies too";
    EXPECT_EQ(number("SELECT COUNT(*) FROM statuses WHERE sending_id = 3"), 0);
}

TEST_F(ResultsOperations, ACampaignSwitchedWhileTheWebApiAnswersGetsNothing) {
    ApiReply held{200, R"([{"Token":"t1","StatusState":"delivered"}])"};
    // Runs while the refresh waits for the statuses of a1. It takes the document lock itself, so
    // it can finish only because the refresh does not keep that lock during a web call.
    held.hold = [this] {
        close_open_document();
        auto doc = new_document(work_);
        ASSERT_TRUE(doc) << doc.error();
        context_.doc.lock().document() = std::move(*doc);
        seed();  // the same sendings, so that only the campaign's identity tells them apart
    };
    special_["/status?sendingid=a1"] = held;
    auto refreshed = call("results_refresh");
    ASSERT_FALSE(refreshed);
    EXPECT_EQ(refreshed.error().message(), "La campagne a été fermée pendant la lecture des résultats.");
    // The two requests are those of a1, statuses and replies; a3 is not reached.
    EXPECT_EQ(calls().size(), 2u) << "no other sending is asked for";
    EXPECT_EQ(number("SELECT COUNT(*) FROM sendings"), 3);
    // Token t1 exists in the new campaign as well, so a check on tokens alone would have stored
    // its status here.
    EXPECT_EQ(number("SELECT COUNT(*) FROM statuses"), 0);
    EXPECT_EQ(number("SELECT COUNT(*) FROM replies"), 0);
}

TEST_F(ResultsOperations, ACampaignClosedWhileTheWebApiAnswersEndsTheRefresh) {
    ApiReply held{200, "[]"};
    // Nothing is opened in its place, so the error is the general one for no open campaign, not
    // the one for a switched campaign.
    held.hold = [this] { close_open_document(); };
    special_["/status?sendingid=a1"] = held;
    auto refreshed = call("results_refresh");
    ASSERT_FALSE(refreshed);
    EXPECT_EQ(refreshed.error().message(), "Aucune campagne ouverte.");
}

TEST_F(ResultsOperations, DetailsPagesAreBoundedBeforeTheyReachTheDatabase) {
    set_recipients(1200);
    // Recipients 7 to 1200 join t6 in sending 3: 1194 + 1 = 1195 rows, starting at row 6.
    exec("INSERT INTO sending_recipients (sending_id, token, phone, result) SELECT 3, token, phone, 'ok' FROM "
         "recipients WHERE id > 6");
    struct Case {
        json::Value args;
        std::size_t rows;
        std::int64_t first;
    };
    // A limit of 0 is raised to 1 and one of 5000 cut to 1000; an offset of -3 counts as 0. From
    // offset 1100 there remain 1195 - 1100 = 95 rows, the first being 6 + 1100 = 1106.
    const Case cases[] = {
        {{{"group", 3}, {"offset", 0}, {"limit", 0}}, 1, 6},
        {{{"group", 3}, {"offset", 0}, {"limit", 5000}}, 1000, 6},
        {{{"group", 3}, {"offset", -3}, {"limit", 2}}, 2, 6},
        {{{"group", 3}, {"offset", 1100}, {"limit", 1000}}, 95, 1106},
    };
    for (const Case& c : cases) {
        auto page = call("results_details", c.args);
        ASSERT_TRUE(page) << page.error().message();
        // The total covers the whole group, whatever the page.
        EXPECT_EQ((*page)["total"], 1195) << c.args.dump();
        ASSERT_EQ((*page)["rows"].size(), c.rows) << c.args.dump();
        EXPECT_EQ((*page)["rows"][0]["rowId"], c.first) << c.args.dump();
    }
    // Offset and limit have no default: leaving them out is refused.
    auto refused = call("results_details", {{"group", 3}});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message().starts_with("Paramètres invalides : ")) << refused.error().message();
}

TEST_F(ResultsOperations, ExportRowsAnswersWhatItWrote) {
    const std::string path = (work_ / "liste.csv").string();
    // The ids are given backwards to show that their order does not carry over to the file. The
    // sent flag adds the last column, "Envoyé".
    auto exported = call("export_rows", {{"target", {{"kind", "ids"}, {"ids", {6, 5, 1}}}},
                                         {"spec", {{"path", path}, {"encoding", "utf8"}, {"sent", true}}}});
    ASSERT_TRUE(exported) << exported.error().message();
    EXPECT_EQ(*exported, json::Value({{"cutCells", 0}, {"path", path}, {"replacedChars", 0}, {"rows", 3}}));
    // The ids in the grid's order; sending 2 was cancelled: its recipient was not sent to.
    EXPECT_EQ(test_support::read_file(path), "Téléphone;Nom;Prénom;Envoyé\r\n+33610000001;N1;;Oui\r\n"
                                             "+33610000005;N5;;Non\r\n+33610000006;N6;;Oui\r\n");
    auto info = call("doc_info");
    ASSERT_TRUE(info) << info.error().message();
    EXPECT_EQ((*info)["dirty"], false) << "an export changes nothing in the campaign";

    // This spec lacks the path that the other calls give.
    auto refused = call("export_rows", {{"target", {{"kind", "all"}}}, {"spec", {{"format", "csv"}}}});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message().starts_with("Paramètres invalides : ")) << refused.error().message();
    close_open_document();
    auto closed = call("export_rows", {{"target", {{"kind", "all"}}}, {"spec", {{"path", path}}}});
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().message(), "Aucune campagne ouverte.");
}

}  // namespace
}  // namespace plumet
