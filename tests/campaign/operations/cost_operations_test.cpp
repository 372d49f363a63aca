// The cost operations through the operation runner against the loopback web-API fake: the local estimate
// priced with the rates of the account answer, the web API's quote posted in bodies of 1,000 recipients by at
// most four workers (each request held back a while so that they overlap), a body failing midway, the
// refusals that send nothing, and the quote answers totalled.
#include "campaign/operations/cost_operations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "campaign/store/document_data.h"
#include "support/document_web_api_fixture.h"

namespace plumet {
namespace {

using fakes::ApiReply;
using fakes::ApiRequest;

using CostOperations = test_support::DocumentWebApiFixture;

// The index, from 0, of the chunk a quote body holds (its first token is "t" and 1 + 1,000 × index).
std::size_t body_index(const json::Value& body) {
    // Token t1001 gives (1001 - 1) / 1000 = 1 and t1000 gives 999 / 1000 = 0, so the truncating
    // division maps a token to its chunk. The body needs at least one recipient, and its token
    // must be digits after the first character, or std::stoul throws.
    const std::string token = body["Recipients"][0]["Token"].get<std::string>();
    return (std::stoul(token.substr(1)) - 1) / 1000;
}

// Answers each quote with TotalCost = its recipients, all of them OK but the first, which is invalid, and
// the credits as a text.
ApiReply quote_of(const ApiRequest& request, std::chrono::milliseconds delay) {
    const json::Value body = json::Value::parse(request.body);
    // The count is unsigned and n - 1 is taken from it below, so a quoted body must hold at least
    // one recipient. A body of exactly one answers with an empty OK list and one invalid.
    const std::size_t n = body["Recipients"].size();
    json::Value answer = {{"TotalCost", n}, {"OK", json::Value(std::vector<int>(n - 1, 0))},
                          {"Invalid", json::Value::array({json::Value::object()})}, {"Credits", "4000.5"}};
    return ApiReply{200, answer.dump(), {}, delay};
}

// The 250 ms delay keeps the answers back long enough for the requests to overlap. Without it each
// quote could finish before the next starts, and the lower bound on the peak concurrency at the
// end would prove nothing.
TEST_F(CostOperations, QuoteBodiesOfAThousandAtMostFourInFlight) {
    store_message({"ATELIER", "Bonjour {{Nom}}", "auto", "commercial", false, false});
    fake.set_responder([](const ApiRequest& r) { return quote_of(r, std::chrono::milliseconds(250)); });
    struct Case {
        int recipients;
        json::Value args;
        std::vector<std::size_t> sizes;  // by body, in chunk order
        json::Value scheduled;           // ScheduledDateTime of the bodies, null for none
        std::string answer;
    };
    // Each body contributes one invalid recipient. For 4,500 recipients the five bodies give 4 ×
    // 999 + 499 = 4495 OK, 5 invalid and a total of 4500, which is above the 4000.5 credits, hence
    // insufficientCredits true; 1,000 and 1,001 stay below them. A scheduledAt made of blanks
    // counts as no schedule.
    const std::vector<Case> cases = {
        {1000, nullptr, {1000}, nullptr,
         R"({"credits":"4000.5","filtered":0,"insufficientCredits":false,"invalid":1,"ok":999,"totalCost":1000.0})"},
        {1001, json::Value{{"scheduledAt", "  "}}, {1000, 1}, nullptr,
         R"({"credits":"4000.5","filtered":0,"insufficientCredits":false,"invalid":2,"ok":999,"totalCost":1001.0})"},
        {4500, json::Value{{"scheduledAt", "2026-12-24T09:00:00+01:00"}}, {1000, 1000, 1000, 1000, 500},
         "2026-12-24T09:00:00+01:00",
         R"({"credits":"4000.5","filtered":0,"insufficientCredits":true,"invalid":5,"ok":4495,"totalCost":4500.0})"},
    };
    // The fake keeps its requests for the whole test, so this mark separates the bodies of one
    // case from those of the cases before it.
    std::size_t seen = 0;
    for (const Case& c : cases) {
        set_recipients(c.recipients);
        auto r = call("api_cost", c.args);
        ASSERT_TRUE(r) << c.recipients << ": " << r.error().message();
        // The whole answer is compared as text, which also pins the types: credits stay the quoted
        // text the API gave, while totalCost is a decimal number.
        EXPECT_EQ(r->dump(), c.answer) << c.recipients << " (credits read from their text)";

        const std::vector<ApiRequest> all = requests_to("/cost");
        const std::vector<ApiRequest> posted(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end());
        seen = all.size();
        std::vector<std::size_t> sizes(posted.size());
        // Concurrent workers may deliver the bodies in any order, so each one is placed by its
        // index rather than by its arrival; a second body with the same index is caught here.
        std::vector<bool> got(c.sizes.size(), false);
        for (const ApiRequest& p : posted) {
            EXPECT_EQ(p.method, "POST");
            const json::Value body = json::Value::parse(p.body);
            const std::size_t index = body_index(body);
            ASSERT_LT(index, c.sizes.size());
            EXPECT_FALSE(got[index]) << "body " << index << " posted twice";
            got[index] = true;
            sizes[index] = body["Recipients"].size();
            EXPECT_EQ(body["Options"]["CampaignName"], "Coût");
            // The null default makes a body without ScheduledDateTime compare equal to the null of
            // the unscheduled cases.
            EXPECT_EQ(body["Options"].value("ScheduledDateTime", json::Value(nullptr)), c.scheduled);
        }
        EXPECT_EQ(sizes, c.sizes) << c.recipients;
    }
    // The peak covers all three cases, but just the last one, with its five bodies, could go
    // beyond four at once.
    EXPECT_LE(fake.peak_concurrency(), 4) << "never more than four quotes in flight";
    EXPECT_GE(fake.peak_concurrency(), 2) << "the quotes go side by side";
    EXPECT_EQ(fake.requests().size(), seen) << "only quotes: no other call";
}

// Each case scripts one reply per body, then checks three things: the error reported, how many
// bodies were sent, and which ones. The error must name the lowest failing body even when a later
// body failed earlier in time.
TEST_F(CostOperations, ABodyFailingMidwayFailsTheQuoteWithTheFirstErrorInBodyOrder) {
    store_message({std::nullopt, "Bonjour", "auto", "notification", false, false});
    struct Case {
        const char* why;
        int recipients;
        // Per body index: status (200 answers a quote), delay in ms, and the body whose request must have
        // arrived before this one is answered (-1: none), so that the order the case needs never rests on
        // how the machine schedules the workers.
        std::vector<std::tuple<int, int, int>> replies;
        std::string error;
        // Serves as a bound twice: on the number of requests of the case, and on the body indexes
        // that may appear among them.
        std::size_t most_requests;
    };
    // In the second case body 2 fails with 503 as soon as body 1 has arrived, while the 500 of
    // body 1 comes 400 ms later; the error is still that of lot 1. In the third, bodies 1 to 3
    // occupy three of the four workers for 1,500 ms while body 0 fails, so bodies 4 and 5 of the
    // six must stay unsent.
    const std::vector<Case> cases = {
        {"the second fails, the third is answered", 3000, {{200, 0, -1}, {500, 100, -1}, {200, 0, 1}},
         "L'API a refusé la demande /cost (HTTP 500) : lot 1", 3},
        {"the second fails after the third did", 3000, {{200, 0, -1}, {500, 400, -1}, {503, 0, 1}},
         "L'API a refusé la demande /cost (HTTP 500) : lot 1", 3},
        {"after the first fails no new body is sent", 6000,
         {{502, 0, -1}, {200, 1500, 0}, {200, 1500, 0}, {200, 1500, 0}, {200, 0, -1}, {200, 0, -1}},
         "L'API a refusé la demande /cost (HTTP 502) : lot 0", 4},
    };
    // Shared by the responder and the held replies, which may run at the same time for different
    // requests: the mutex guards the set, and the condition variable wakes the replies waiting for
    // a body to arrive.
    struct Arrivals {
        std::mutex mutex;
        std::condition_variable changed;
        std::set<std::size_t> seen;
    } arrivals;
    for (const Case& c : cases) {
        set_recipients(c.recipients);
        const std::size_t before = requests_to("/cost").size();
        {
            // Arrivals left from the previous case would release the held replies at once and undo
            // the order this case needs.
            std::lock_guard lock(arrivals.mutex);
            arrivals.seen.clear();
        }
        // The responder keeps references to the current case and to the arrivals, so it must be
        // replaced before a request of the next case comes in; each iteration installs its own.
        fake.set_responder([&c, &arrivals](const ApiRequest& r) {
            const std::size_t index = body_index(json::Value::parse(r.body));
            // at() throws for a body index the case has no reply for, instead of reading past the
            // script.
            const auto [status, delay, after] = c.replies.at(index);
            {
                // The arrival is recorded before the reply is built, so a body waiting for this
                // one is released when it arrives, not when it is answered. The inner block frees
                // the mutex before the waiters are notified.
                std::lock_guard lock(arrivals.mutex);
                arrivals.seen.insert(index);
            }
            arrivals.changed.notify_all();
            // A failure carries the message "lot N" with the index of its body; the operation
            // repeats it at the end of its error, which is how the expected text tells which body
            // was reported.
            ApiReply reply = status == 200 ? quote_of(r, std::chrono::milliseconds(delay))
                                           : ApiReply{status,
                                                      json::Value{{"Message", "lot " + std::to_string(index)}}.dump(),
                                                      {}, std::chrono::milliseconds(delay)};
            if (after >= 0)
                reply.hold = [&arrivals, after] {
                    // This runs after the responder has returned, which is why the awaited index
                    // is captured by value. The wait ends after 10 seconds even if that body never
                    // comes, so a broken order shows as a failed check and not as a test that
                    // hangs.
                    std::unique_lock lock(arrivals.mutex);
                    arrivals.changed.wait_for(lock, std::chrono::seconds(10), [&] {
                        return arrivals.seen.contains(static_cast<std::size_t>(after));
                    });
                };
            return reply;
        });
        auto r = call("api_cost");
        ASSERT_FALSE(r) << c.why << ": answered " << r->dump();
        EXPECT_EQ(r.error().message(), c.error) << c.why;
        const std::vector<ApiRequest> all = requests_to("/cost");
        EXPECT_LE(all.size() - before, c.most_requests) << c.why;
        // The count alone would accept four requests of which one is body 4; checking the indexes
        // shows that the bodies sent are the first ones.
        for (std::size_t i = before; i < all.size(); ++i)
            EXPECT_LT(body_index(json::Value::parse(all[i].body)), c.most_requests) << c.why;
    }
}

// The refusals are provoked one after the other in the order the operation checks them: message,
// API access, recipients, and then the answer of the API itself.
TEST_F(CostOperations, RefusalsBeforeAnyQuote) {
    set_recipients(3);
    store_message({std::nullopt, "  ", "auto", "notification", false, false});
    // A message body made of blanks counts as empty.
    EXPECT_EQ(call("api_cost").error().message(), "Le message est vide.");
    context_.api.reset();
    EXPECT_EQ(call("api_cost").error().message(), "Le message est vide.") << "the message is checked first";

    store_message({std::nullopt, "Bonjour", "auto", "notification", false, false});
    // With a message in place, the access removed above is what stops both operations.
    EXPECT_EQ(call("api_cost").error().message(), "Accès à l'API non configuré.");
    EXPECT_EQ(call("cost_estimate").error().message(), "Accès à l'API non configuré.");
    context_.api = access();

    // With no valid number left, the filters retain nobody and the quote stops before its first
    // body.
    exec("UPDATE recipients SET number_ok = 0");
    EXPECT_EQ(call("api_cost").error().message(), "Aucun destinataire retenu avec les filtres actuels.");
    // Checked here because the requests below do reach the fake; the refusals above must not have
    // sent one.
    EXPECT_TRUE(fake.requests().empty());

    set_recipients(3);
    // The fake now accepts just the token "renewed", which the access of the context does not
    // carry, so both operations are turned away by the API and must report an error that asks for
    // a retry.
    fake.set_token_rule([](const std::string& token) { return token == "renewed"; });
    auto refused = call("api_cost");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is_auth_retry()) << "the gateway renews the session and runs it again";
    refused = call("cost_estimate");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is_auth_retry());

    close_open_document();
    fake.set_token_rule(nullptr);
    EXPECT_EQ(call("api_cost").error().message(), "Aucune campagne ouverte.");
    EXPECT_EQ(call("cost_estimate").error().message(), "Aucune campagne ouverte.");
}

TEST_F(CostOperations, TheEstimateIsPricedWithTheAccountRates) {
    store_message({std::nullopt, "Bonjour {{Nom}}", "auto", "notification", false, false});
    set_recipients(3);  // France
    // Each row tests one branch of the estimate: "Ł" is outside the GSM 7-bit alphabet and makes
    // that message unicode, 200 letters after "Bonjour " make 208 characters and so two parts, and
    // the +999 number has no country.
    exec("INSERT INTO recipients (id, token, phone, msisdn, country, number_ok, created_at, updated_at, c1) VALUES "
         "(10, 'b', '+32470000000', '32470000000', 'BE', 1, 't', 't', 'Łucja'), "
         "(11, 'u', '+12025550100', '12025550100', 'US', 1, 't', 't', '" + std::string(200, 'x') + "'), "
         "(12, 'z', '+99912345', '99912345', '', 1, 't', 't', 'Z')");
    // Codes and costs come as text or as numbers, with a sign or a decimal comma. Rate 1 has no
    // cost, so the US row is not covered, like the +999 one. The cost is 3 × 0.045 + 0.0625 =
    // 0.1975, given as 0.198; the two uncovered rows add nothing to sms or cost, yet maxParts 2
    // comes from the US one.
    fake.set_reply("GET", "/user", ApiReply{200, R"({"Credits": "1 250,5", "CreditsValidBefore": "2027-01-01",
        "Rates": [{"CountryCode": "+33", "Country": "France", "Cost": "0,045"},
                  {"CountryCode": 32, "Country": "Belgique", "Cost": 0.0625}, {"CountryCode": 1}]})"});
    auto r = call("cost_estimate");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, json::Value::parse(R"({"credits": "1 250,5", "creditsValidBefore": "2027-01-01", "estimate": {
        "recipients": 6, "notCovered": 2, "notCoveredCountries": ["+999", "US"], "sms": 4, "cost": 0.198,
        "minParts": 1, "maxParts": 2, "unicode": 1, "tooLong": 0, "byDestination": [
            {"prefix": "33", "country": "France", "recipients": 3, "sms": 3, "cost": 0.135},
            {"prefix": "32", "country": "Belgique", "recipients": 1, "sms": 1, "cost": 0.0625}]}})"));
    const std::vector<ApiRequest> asked = fake.requests();
    // The estimate is computed locally: the rates are its one request, and no quote is posted.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].method + " " + asked[0].target, "GET /user");

    // Send filters that retain nobody: an estimate of no recipient; an answer that is no object: no rates.
    {
        auto guard = context_.doc.lock();
        ASSERT_TRUE(set_setting(guard.document()->store, "filters", json::Value{{"colors", {4}}}).has_value());
    }
    // An array in place of an object leaves credits and their date null, but the estimate is still
    // answered.
    fake.set_reply("GET", "/user", ApiReply{200, R"(["Rates"])"});
    r = call("cost_estimate");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->dump(), R"({"credits":null,"creditsValidBefore":null,"estimate":{"byDestination":[],"cost":0.0,)"
                         R"("maxParts":0,"minParts":0,"notCovered":0,"notCoveredCountries":[],"recipients":0,)"
                         R"("sms":0,"tooLong":0,"unicode":0}})");

    // The empty body gives no message to add, so the sentence ends at the status.
    fake.set_reply("GET", "/user", ApiReply{500, ""});
    EXPECT_EQ(call("cost_estimate").error().message(), "L'API a refusé la demande /user (HTTP 500)");
}

// Calls the totalling function directly with parsed answers, so no server or document is involved.
TEST(CostQuoteAnswer, TotalsCreditsAndTheirShortfall) {
    struct Case {
        const char* why;
        std::string answers;  // a JSON array of quote answers
        std::string answer;
    };
    // Known credits decide the shortfall: 10 + 3.20 = 13.2 exceeds 12.5, while 12.5 against 12.5
    // does not, whatever flag the answer carries. Without credits the first boolean flag counts,
    // so "yes" is passed over. The first credits found are kept even when they are no number.
    // 1e308 twice overflows to infinity, which exceeds 5 and is written as null since JSON has no
    // such number.
    const std::vector<Case> cases = {
        {"no answer", "[]",
         R"({"credits":null,"filtered":0,"insufficientCredits":null,"invalid":0,"ok":0,"totalCost":0.0})"},
        {"credits as a text, the totals summed", R"([{"TotalCost": 10, "Credits": " 12.5 ", "OK": [1, 2]},
            {"TotalCost": "3.20", "Filtered": [1], "Invalid": [1, 2, 3]}, {"OK": "x"}])",
         R"({"credits":" 12.5 ","filtered":1,"insufficientCredits":true,"invalid":3,"ok":2,"totalCost":13.2})"},
        {"a total at the credits is not short", R"([{"TotalCost": 12.5, "Credits": 12.5, "InsufficientCredits": true}])",
         R"({"credits":12.5,"filtered":0,"insufficientCredits":false,"invalid":0,"ok":0,"totalCost":12.5})"},
        {"credits unknown: the first boolean flag", R"([{"TotalCost": 1}, {"InsufficientCredits": "yes"},
            {"InsufficientCredits": true}, {"InsufficientCredits": false}])",
         R"({"credits":null,"filtered":0,"insufficientCredits":true,"invalid":0,"ok":0,"totalCost":1.0})"},
        {"credits that are no number, only the second answer has some", R"([{"Credits": "beaucoup", "TotalCost":
            "abc"}, {"Credits": 1, "TotalCost": null}, "x"])",
         R"({"credits":"beaucoup","filtered":0,"insufficientCredits":null,"invalid":0,"ok":0,"totalCost":0.0})"},
        {"a total that is not finite", R"([{"TotalCost": 1e308, "Credits": 5}, {"TotalCost": 1e308}])",
         R"({"credits":5,"filtered":0,"insufficientCredits":true,"invalid":0,"ok":0,"totalCost":null})"},
    };
    for (const Case& c : cases) {
        const json::Value list = json::Value::parse(c.answers);
        const std::vector<json::Value> answers(list.begin(), list.end());
        EXPECT_EQ(cost_quote_answer(answers).dump(), c.answer) << c.why;
    }
}

}  // namespace
}  // namespace plumet
