// The checklist and the step badges through the operation runner, against the loopback web-API fake: the
// account, its senders and the quote of the whole selection (bodies of 1,000 recipients) asked side by side,
// answering, failing, or not asked at all without a session; a credit too short for 100,000 recipients; the
// figures of the steps and the times of the sendings to come and gone.
#include "campaign/operations/checklist_operations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "campaign/store/document_data.h"
#include "common/utc_time.h"
#include "support/document_web_api_fixture.h"

namespace plumet {
namespace {

using fakes::ApiReply;
using fakes::ApiRequest;

// Each test sets up a message, recipients and scripted web-API replies, runs an operation through
// the fixture's call() and then checks both the answer and the requests that the fake recorded.
class ChecklistOperations : public test_support::DocumentWebApiFixture {
protected:
    // Suits calls that must succeed. A refusal is recorded as a test failure and gives back a null
    // value, so the tests that expect a refusal use call() directly.
    json::Value answer(std::string_view cmd, json::Value args = nullptr) {
        auto r = call(cmd, std::move(args));
        EXPECT_TRUE(r) << cmd << ": " << (r ? "" : r.error().message());
        return r ? *r : json::Value();
    }
    // The items of an answer by id (the first of each id), as "status: summary".
    static std::map<std::string, std::string> points(const json::Value& answer) {
        std::map<std::string, std::string> out;
        // emplace() keeps the value already stored, so a second item with the same id is dropped
        // here. A test that has to count items must walk the "items" array itself, as the error
        // and warning totals do.
        for (const json::Value& item : answer["items"])
            out.emplace(item["id"].get<std::string>(),
                        item["status"].get<std::string>() + ": " + item["summary"].get<std::string>());
        return out;
    }
    // Answers every quote with TotalCost = 0.045 per recipient of its body, after a while.
    void quote_per_recipient(std::chrono::milliseconds delay = std::chrono::milliseconds(100)) {
        // The delay is captured by value because the responder runs after this function has
        // returned.
        fake.set_responder([delay](const ApiRequest& r) {
            // This responder prices /cost and nothing else. The tests give /user and /senders
            // their own answers through set_reply().
            if (r.path != "/cost") return ApiReply{404, "{}"};
            // The recipients of the body, counted by their tokens without reading the whole body.
            std::size_t n = 0;
            // Counting the quoted key gives one per recipient, provided that the message text does
            // not hold the same quoted word. Searching again from at + 1 steps past the match just
            // found; from at, the loop would never end.
            for (std::size_t at = r.body.find("\"Token\""); at != std::string::npos; at = r.body.find("\"Token\"", at + 1)) ++n;
            // A body of 1,000 recipients is priced 45 and one of 500 is priced 22.5. The delay
            // keeps a quote open long enough for others to overlap it, which the concurrency check
            // needs.
            return ApiReply{200, json::Value{{"TotalCost", 0.045 * static_cast<double>(n)}}.dump(), {}, delay};
        });
    }
};

// The balance is text with a space between the thousands, and must still be read as the number
// 4000. The rate of 0.045 serves for the estimate made when no quote is available: 3 recipients
// give 0.135, shown as 0,14.
const std::string kAccount = R"({"Credits": "4 000", "Rates": [{"CountryCode": "33", "Country": "France",
    "Cost": 0.045}]})";

TEST_F(ChecklistOperations, TheAccountTheSendersAndTheWholeQuoteSideBySide) {
    store_message({"ATELIER", "Bonjour {{Nom}}", "auto", "commercial", false, true});
    set_recipients(2500);
    // The two reads last 200 ms and the quotes 100 ms, so requests started together are still open
    // at the same time. With immediate replies the peak could stay at one even if the code ran
    // them side by side.
    fake.set_reply("GET", "/user", ApiReply{200, kAccount, {}, std::chrono::milliseconds(200)});
    fake.set_reply("GET", "/senders", ApiReply{200, R"({"OK": ["atelier"]})", {}, std::chrono::milliseconds(200)});
    quote_per_recipient();

    const json::Value a = answer("checklist_run", json::Value{{"scheduledAt", "2026-12-24T09:00:00+01:00"}});
    EXPECT_EQ(a["online"], true);
    const auto p = points(a);
    EXPECT_EQ(p.at("sender"), "ok: « ATELIER » est validé.");
    // 2,500 × 0.045 = 112.5, well under the balance of 4,000, hence "ok". The wording "calculé par
    // l'API" tells a real quote from the "estimé" figure worked out from the account's rates.
    EXPECT_EQ(p.at("credits"), "ok: Coût calculé par l'API : 112,50 crédits ; solde : 4\u202F000 crédits.")
        << "the quote prices all 2,500 recipients";
    EXPECT_EQ(p.count("coverage"), 0u);
    // A successful quote is reported inside the credits point. A separate cost point shows up when
    // the account is known but the quote failed, as in the test of failing answers.
    EXPECT_EQ(p.count("cost"), 0u);

    std::vector<std::size_t> sizes;
    for (const ApiRequest& r : requests_to("/cost")) {
        const json::Value body = json::Value::parse(r.body);
        sizes.push_back(body["Recipients"].size());
        EXPECT_EQ(body["Options"]["CampaignName"], "Checklist");
        EXPECT_EQ(body["Options"]["ScheduledDateTime"], "2026-12-24T09:00:00+01:00");
    }
    // The quotes run side by side and may reach the fake in any order, so the sizes are sorted
    // before the comparison. 2,500 recipients split into two full bodies of 1,000 and a last one
    // of 500.
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (std::vector<std::size_t>{500, 1000, 1000}));
    EXPECT_EQ(requests_to("/user").size(), 1u);
    EXPECT_EQ(requests_to("/senders").size(), 1u);
    // Three is the smallest peak that proves the point: the two reads alone can reach two, so a
    // third open request has to be a quote.
    EXPECT_GE(fake.peak_concurrency(), 3) << "the account, the senders and the quotes went together";
    EXPECT_LE(fake.peak_concurrency(), 6) << "two reads and at most four quotes";

    std::int64_t errors = 0, warnings = 0;
    // Recounts the items by status, each comparison adding 0 or 1, so the totals in the answer are
    // checked against its own list and not against fixed numbers that a new checklist point would
    // break.
    for (const json::Value& item : a["items"]) {
        errors += item["status"] == "error";
        warnings += item["status"] == "warn";
    }
    EXPECT_EQ(a["errors"], errors);
    EXPECT_EQ(a["warnings"], warnings);
    // Twenty characters ending in Z is a UTC stamp to the second, such as 2026-03-01T12:00:00Z,
    // with no fraction and no numeric offset.
    EXPECT_EQ(a["at"].get<std::string>().size(), 20u);
    EXPECT_EQ(a["at"].get<std::string>().back(), 'Z');
}

TEST_F(ChecklistOperations, ACreditTooShortForAHundredThousandRecipients) {
    store_message({std::nullopt, "Bonjour", "auto", "notification", false, true});
    set_recipients(100'000);
    fake.set_reply("GET", "/user", ApiReply{200, kAccount});
    fake.set_reply("GET", "/senders", ApiReply{200, "{}"});
    // No delay here: 100 quotes of 100 ms, at most four at a time, would add about 2.5 seconds to
    // the test.
    quote_per_recipient(std::chrono::milliseconds(0));
    const auto p = points(answer("checklist_run"));
    // 100,000 × 0.045 = 4,500, more than the balance of 4,000, hence "error". A quote of 5,000
    // recipients would come to 225 and would wrongly pass, which is why the size of the selection
    // matters here.
    EXPECT_EQ(p.at("credits"), "error: Coût calculé par l'API : 4\u202F500 crédits ; solde : 4\u202F000 crédits.")
        << "the quote of 100 bodies, not of the first 5,000 recipients";
    EXPECT_EQ(requests_to("/cost").size(), 100u);
    EXPECT_EQ(p.at("batches").substr(0, 5), "info:");
}

TEST_F(ChecklistOperations, FailingAnswersBecomePointsThatCouldNotBeChecked) {
    store_message({"ATELIER", "Bonjour", "auto", "commercial", false, true});
    set_recipients(3);
    fake.set_reply("GET", "/user", ApiReply{500, "{}"});
    fake.set_reply("GET", "/senders", ApiReply{503, "{}"});
    fake.set_reply("POST", "/cost", ApiReply{502, "{}"});
    // The operation itself succeeds although its three requests fail. The account and sender
    // failures each become an "unknown" point that carries the path and the HTTP status.
    auto p = points(answer("checklist_run"));
    EXPECT_EQ(p.at("credits"), "unknown: Vérification impossible : L'API a refusé la demande /user (HTTP 500)");
    EXPECT_EQ(p.at("sender"), "unknown: Vérification impossible : L'API a refusé la demande /senders (HTTP 503)");
    EXPECT_EQ(p.count("cost"), 0u) << "without the account there is no credit to weigh the quote against";

    // Only the account is repaired; /cost still answers 502. The failed quote now gets its own
    // point, and the credits point falls back on the account's rate: 3 × 0.045 = 0.135, shown as
    // 0,14.
    fake.set_reply("GET", "/user", ApiReply{200, kAccount});
    p = points(answer("checklist_run"));
    EXPECT_EQ(p.at("cost"), "unknown: L'API a refusé la demande /cost (HTTP 502)");
    EXPECT_EQ(p.at("credits"), "ok: Coût estimé : 0,14 crédit ; solde : 4\u202F000 crédits.");

    // From here on the fake accepts no token but "renewed", so the session in use is refused.
    // Unlike an HTTP 500, this must fail the whole operation: turned into an "unknown" point, it
    // would hide from the caller that a retry is needed.
    fake.set_token_rule([](const std::string& token) { return token == "renewed"; });
    auto refused = call("checklist_run");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is_auth_retry()) << "the gateway renews the session and runs it again";
}

TEST_F(ChecklistOperations, WithoutASessionNothingIsAsked) {
    store_message({"ATELIER", "Bonjour", "auto", "commercial", false, true});
    set_recipients(3);
    // Both ways of having no session must give the same answer: no ApiAccess at all, and an
    // ApiAccess built from nullopt.
    for (const std::optional<ApiAccess>& api : {std::optional<ApiAccess>(), std::optional(access(std::nullopt))}) {
        context_.api = api;
        const json::Value a = answer("checklist_run");
        EXPECT_EQ(a["online"], false);
        const auto p = points(a);
        EXPECT_EQ(p.at("credits"), "unknown: Non vérifié (hors connexion).");
        EXPECT_EQ(p.at("sender"), "unknown: Non vérifié (hors connexion).");
        EXPECT_EQ(p.count("coverage") + p.count("cost"), 0u);
    }
    // Checked after the loop, so it covers both cases at once.
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(ChecklistOperations, AMessageThatCannotLeaveIsNotQuoted) {
    store_message({std::nullopt, "Bonjour {{Inconnu}}", "auto", "notification", false, true});
    set_recipients(3);
    fake.set_reply("GET", "/user", ApiReply{200, kAccount});
    // A blank scheduledAt is accepted, whereas the number 5 further down is refused as an invalid
    // argument. The unknown field {{Inconnu}} stops the quotes but not the reads of the account
    // and the senders, so the credits point still gets its estimate.
    const auto p = points(answer("checklist_run", json::Value{{"scheduledAt", " "}}));
    EXPECT_TRUE(requests_to("/cost").empty());
    EXPECT_EQ(requests_to("/user").size(), 1u);
    EXPECT_EQ(requests_to("/senders").size(), 1u);
    EXPECT_EQ(p.at("fields").substr(0, 6), "error:");
    EXPECT_TRUE(p.at("credits").starts_with("ok: Coût estimé : 0,14")) << p.at("credits");

    EXPECT_TRUE(call("checklist_run", json::Value{{"scheduledAt", 5}}).error().message().starts_with(
        "Paramètres invalides : "));
    close_open_document();
    EXPECT_EQ(call("checklist_run").error().message(), "Aucune campagne ouverte.");
    EXPECT_EQ(call("steps").error().message(), "Aucune campagne ouverte.");
}

TEST_F(ChecklistOperations, StepsGiveTheOfflineWarningsAndTheSendingTimes) {
    store_message({"ATELIER", "Bonjour {{Nom}}", "auto", "commercial", false, true});
    set_recipients(4);
    // Marks one of the four numbers as invalid, which makes the selection 3 out of a total of 4
    // and gives the checklist something to warn about.
    exec("UPDATE recipients SET number_ok = 0 WHERE id = 4");
    // One reading of the clock for every stamp: the expected times below are these very stamps.
    const auto now = std::chrono::system_clock::now();
    const auto at = [now](std::chrono::hours from_now) {
        return utc_stamp(std::chrono::system_clock::to_time_t(now + from_now)).value();
    };
    // Rows 3 and 4 are decoys. The cancelled sending is planned in 2 hours, sooner than row 2, and
    // the test sending left 2 hours ago, later than row 1; neither may become nextScheduled or
    // lastSent.
    exec("INSERT INTO sendings (id, kind, campaign_name, status, requested_at, scheduled_for, nb_requested) VALUES "
         "(1, 'real', 'n', 'sent', '" + at(std::chrono::hours(-24)) + "', NULL, 1), "
         "(2, 'real', 'n', 'scheduled', '" + at(std::chrono::hours(-1)) + "', '" + at(std::chrono::hours(24)) + "', 1), "
         "(3, 'real', 'n', 'cancelled', '" + at(std::chrono::hours(-1)) + "', '" + at(std::chrono::hours(2)) + "', 1), "
         "(4, 'test', 'n', 'sent', '" + at(std::chrono::hours(-2)) + "', NULL, 1)");

    const json::Value s = answer("steps");
    EXPECT_EQ(s["selected"], 3);
    EXPECT_EQ(s["total"], 4);
    EXPECT_EQ(s["upcoming"], 1);
    // The first 19 characters drop the final Z, and the answer writes the UTC offset as +00:00
    // instead: 2026-03-01T12:00:00Z becomes 2026-03-01T12:00:00+00:00.
    EXPECT_EQ(s["nextScheduled"], at(std::chrono::hours(24)).substr(0, 19) + "+00:00");
    EXPECT_EQ(s["lastSent"], at(std::chrono::hours(-24)).substr(0, 19) + "+00:00");

    // The steps were read while the session was still there. Without it the checklist gives its
    // offline points, and the badges must equal its warnings and errors, in the same order. at()
    // throws on a group missing from steps_of, so a new checklist group has to be added to that
    // map.
    context_.api.reset();
    const json::Value offline = answer("checklist_run");
    json::Value expected = json::Value::array();
    const std::map<std::string, std::string> steps_of = {
        {"Destinataires", "recipients"}, {"Message", "message"}, {"Envoi", "send"}};
    for (const json::Value& item : offline["items"])
        if (item["status"] == "warn" || item["status"] == "error")
            expected.push_back({{"step", steps_of.at(item["group"].get<std::string>())}, {"id", item["id"]},
                                {"status", item["status"]}, {"summary", item["summary"]}, {"fix", item["fix"]},
                                {"show", item["show"]}});
    EXPECT_EQ(s["points"], expected);
    // Guards the comparison above, which two empty lists would also satisfy.
    EXPECT_GE(expected.size(), 2u) << "the invalid number and the missing test at least";
    EXPECT_TRUE(fake.requests().empty()) << "steps never asks the web API";
}

TEST(SendingTimeline, UpcomingAndLastSendings) {
    using namespace std::chrono;
    // The extra half second lets the cases check that times are compared below the second.
    const system_clock::time_point now = system_clock::from_time_t(1772366400) + 500ms;  // 2026-03-01T12:00:00.5Z
    const auto real = [](std::string status, std::string requested, std::optional<std::string> planned) {
        SendingRecord r;
        r.kind = "real";
        r.status = std::move(status);
        r.requested_at = std::move(requested);
        r.scheduled_for = std::move(planned);
        return r;
    };
    struct Case {
        const char* why;
        std::vector<SendingRecord> sendings;  // newest first
        // In order: the next planned time, the number of sendings still to come, and the time of
        // the last one gone.
        SendingTimeline timeline;
    };
    SendingRecord test = real("sent", "2026-03-01T11:00:00Z", std::nullopt);
    test.kind = "test";
    // In the second planned case, 09:00:00.250+01:00 on 2 March comes before 5 March although it
    // is listed later. The sending planned for 11:00 has passed, so it counts as gone at its
    // planned time, not at the time it was requested. Texts ending in Z come back with +00:00,
    // while other offsets are kept. In the last case 09:00+01:00 and 08:00Z are the same instant,
    // and the later entry in the list, the oldest, provides the text.
    const std::vector<Case> cases = {
        {"nothing", {}, {}},
        {"a test never counts", {test}, {}},
        {"two planned, one passed that still says scheduled",
         {real("scheduled", "2026-03-01T10:00:00Z", "2026-03-05T09:00:00+01:00"),
          real("scheduled", "2026-03-01T10:00:00Z", "2026-03-02T09:00:00.250+01:00"),
          real("scheduled", "2026-02-01T10:00:00Z", "2026-03-01T11:00:00Z")},
         {"2026-03-02T09:00:00.250+01:00", 2, "2026-03-01T11:00:00+00:00"}},
        {"a time to the nanosecond after now is still to come",
         {real("scheduled", "2026-03-01T10:00:00Z", "2026-03-01T12:00:00.500000001Z")},
         {"2026-03-01T12:00:00.500000001+00:00", 1, std::nullopt}},
        {"cancelled and failed sendings left out, unreadable times skipped",
         {real("cancelled", "2026-03-01T10:00:00Z", "2026-03-03T10:00:00Z"),
          real("error", "2026-03-01T09:00:00Z", std::nullopt), real("sent", "hier", "demain"),
          real("sent", "2026-02-27T10:00:00+02:00", std::nullopt)},
         {std::nullopt, 0, "2026-02-27T10:00:00+02:00"}},
        {"of equal instants the oldest row gives the text",
         {real("sent", "2026-02-27T09:00:00+01:00", std::nullopt), real("sent", "2026-02-27T08:00:00Z", std::nullopt)},
         {std::nullopt, 0, "2026-02-27T08:00:00+00:00"}},
    };
    for (const Case& c : cases) EXPECT_EQ(sending_timeline(c.sendings, now), c.timeline) << c.why;
}

TEST(CombinedQuote, EveryChunkMustBePriced) {
    const auto combined = [](const std::string& answers) {
        const json::Value list = json::Value::parse(answers);
        return combined_quote(std::vector<json::Value>(list.begin(), list.end())).dump();
    };
    // 1.5 + 2 = 3.5; the other keys of the answers are not carried over.
    EXPECT_EQ(combined(R"([{"TotalCost": 1.5}, {"TotalCost": 2, "OK": []}])"), R"({"TotalCost":3.5})");
    EXPECT_EQ(combined(R"([{"TotalCost": 1.5}, {"OK": []}])"), "{}") << "a chunk without its price";
    // A price given as text is not converted: it counts as missing, and one missing price voids
    // the whole sum, since a partial total would look like a cheaper campaign.
    EXPECT_EQ(combined(R"([{"TotalCost": "1.5"}])"), "{}");
    // Each price is a valid double, but their sum exceeds the largest one, about 1.8e308, and
    // becomes infinite, which JSON cannot write.
    EXPECT_EQ(combined(R"([{"TotalCost": 1e308}, {"TotalCost": 1e308}])"), "{}");
    // No chunk at all means no price, not a price of zero.
    EXPECT_EQ(combined("[]"), "{}");
}

}  // namespace
}  // namespace plumet
