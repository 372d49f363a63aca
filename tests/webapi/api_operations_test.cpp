// The account operations through the doc_call gateway against the loopback web-API fake, with the real
// session and its token renewal against the account-service fake (the history export run again after it).
#include "campaign/operations/api_operations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "auth/session_store.h"
#include "auth/token_refresh.h"
#include "campaign/operations/commands.h"
#include "campaign/files/documents.h"
#include "campaign/message/sender_rules.h"
#include "app/doc_call.h"
#include "common/utc_time.h"
#include "fakes/account_service.h"
#include "fakes/web_api_history.h"
#include "support/web_api_fixture.h"

namespace plumet {
namespace {

using fakes::ApiReply;

// Built on the first call and then shared, so the tests pay for one RSA key generation only.
const fakes::SigningKey& key() {
    static const auto k = fakes::SigningKey::rsa();
    return k;
}

const UserProfile kProfile{"u-1", "ada@example.org", "T-42", std::nullopt, std::nullopt, false, std::nullopt,
                           std::nullopt};

// Joins the two fakes: commands go through doc_call to the web-API fake, while token renewals go
// to the account service. Tests steer a scenario by choosing which tokens and requests the web API
// accepts, then read back the requests it saw.
class AccountOperations : public test_support::WebApiFixture {
protected:
    void SetUp() override {
        // The base fixture comes first. Any stored session is then dropped, so the test starts
        // from the refresh token written below and not from an earlier one.
        WebApiFixture::SetUp();
        delete_stored_session();
        account.set_answers(false, false, 3600);
        // The gateway asks for its token here, and force is passed on so that a refused token can
        // be renewed. The lambda uses this fixture's state, so env must not be used after the
        // fixture is gone.
        env.access_token = [this](bool force) { return refresh_access_token(state, force); };
        ASSERT_TRUE(write_stored_session(StoredSession{account.issue_refresh_token(), kProfile, account.issuer()}));
        auto s = state.lock_session();
        // "current" was not issued by the account service, which lets tests tell the first token
        // from a renewed one. Its expiry is an hour ahead, so age alone gives no cause to renew
        // it.
        s->access_token = "current";
        s->config = OAuthConfig{account.issuer(), fakes::AccountService::kClientId, 47822};
        s->expires_at = unix_now() + 3600;
    }
    void TearDown() override {
        delete_stored_session();
        // The error_code form does not throw, so the base TearDown still runs if the directory
        // cannot be removed.
        std::error_code ec;
        std::filesystem::remove_all(work_, ec);
        WebApiFixture::TearDown();
    }

    // Takes the same way in as the application's commands, but with the fake's loopback address as
    // the base. Arguments left out are sent as JSON null.
    std::expected<json::Value, std::string> call(const std::string& cmd, json::Value args = nullptr) {
        return doc_call(env, cmd, args, fake.base());
    }

    // A new campaign in the slot, with sendings scheduled under these web-API ids.
    void open_campaign(const std::vector<std::string>& api_ids) {
        // The work directory does not exist until a test needs it.
        std::filesystem::create_directories(work_);
        auto doc = new_document(work_);
        ASSERT_TRUE(doc) << doc.error();
        int id = 0;
        for (const std::string& api_id : api_ids) {
            auto s = doc->store.conn.prepare(
                "INSERT INTO sendings (id, kind, campaign_name, api_sending_id, status, requested_at, nb_requested) "
                "VALUES (?1, 'real', 'n', ?2, 'scheduled', 't', 1)");
            ASSERT_TRUE(s);
            // Row ids count from 1 in the order given, while the web-API id is a separate column,
            // the one status_of searches by.
            ASSERT_TRUE(s->bind_all(++id, api_id).run());
        }
        // The slot is locked only once the rows are in, so it receives a complete document; the
        // move hands over ownership.
        auto guard = env.doc.lock();
        guard.document() = std::move(*doc);
    }
    // Needs an open campaign, since the document is used without a check. "(none)" stands for a
    // missing row and for a failed query alike.
    std::string status_of(const std::string& api_id) {
        auto guard = env.doc.lock();
        auto s = guard.document()->store.conn.prepare("SELECT status FROM sendings WHERE api_sending_id = ?1");
        s->bind_all(api_id);
        auto row = s->step();
        return row && *row ? s->text(0) : "(none)";
    }
    // Method and target of each request in order of arrival, so a comparison also shows that
    // nothing else was sent.
    std::vector<std::string> targets() const {
        std::vector<std::string> out;
        for (const auto& r : fake.requests()) out.push_back(r.method + " " + r.target);
        return out;
    }

    // Members are destroyed in reverse order, so the account service outlives the state and the
    // env that lead to it.
    fakes::AccountService account{key()};
    AuthState state;
    DocCallEnv env;
    std::filesystem::path work_ = std::filesystem::temp_directory_path() / ("plumet-api-ops-" + random_token());
};

TEST_F(AccountOperations, AnswersAndTheirEmptyForms) {
    struct Case {
        std::string cmd;
        json::Value args;
        std::string path;
        ApiReply reply;
        std::string answer;
    };
    // A body is passed on as received. An answer of 204, or of 200 with nothing but white space,
    // becomes the command's own empty form: three empty lists for the senders, [] for the
    // scheduled sendings, an empty data list for the history.
    const std::vector<Case> cases = {
        {"api_user", nullptr, "/user", ApiReply{200, R"({"Credits":3,"Email":"a@b"})"}, R"({"Credits":3,"Email":"a@b"})"},
        {"api_senders", nullptr, "/senders", ApiReply{200, R"({"OK":["Pizza75"]})"}, R"({"OK":["Pizza75"]})"},
        {"api_senders", nullptr, "/senders", ApiReply{204, ""}, R"({"BLOCKED":[],"OK":[],"PENDING":[]})"},
        {"api_senders", nullptr, "/senders", ApiReply{200, "  \n"}, R"({"BLOCKED":[],"OK":[],"PENDING":[]})"},
        {"api_scheduled", nullptr, "/scheduled", ApiReply{200, R"([{"SendingId":"S"}])"}, R"([{"SendingId":"S"}])"},
        {"api_scheduled", nullptr, "/scheduled", ApiReply{200, ""}, "[]"},
        {"api_history", json::Value{{"days", 30}}, "/history", ApiReply{200, R"({"data":[1]})"}, R"({"data":[1]})"},
        {"api_history", json::Value{{"days", 30}}, "/history", ApiReply{204, ""}, R"({"data":[]})"},
    };
    for (const Case& c : cases) {
        fake.set_reply("GET", c.path, c.reply);
        auto r = call(c.cmd, c.args);
        ASSERT_TRUE(r) << c.cmd << ": " << r.error();
        EXPECT_EQ(r->dump(), c.answer) << c.cmd;
        // Takes one character more than the path: "?" for the history, which sends a period, and
        // nothing for the others, which proves they send no query.
        EXPECT_EQ(fake.requests().back().target.substr(0, c.path.size() + 1),
                  c.path + (c.cmd == "api_history" ? "?" : ""));
    }
    // With no message in the body, the sentence is built from the path and the status.
    fake.set_reply("GET", "/user", ApiReply{404, ""});
    EXPECT_EQ(call("api_user").error(), "L'API a refusé la demande /user (HTTP 404)");
}

TEST_F(AccountOperations, HistoryPeriod) {
    // 2026-12-14T21:40:00Z
    const std::time_t now = 1797284400;
    // The number of days is held between 1 and 700: 0 and -5 both give one day, and 1000 gives the
    // same start as 700.
    const std::vector<std::tuple<std::int64_t, std::string>> cases = {
        {0, "2026-12-13T21:40:00Z"}, {1, "2026-12-13T21:40:00Z"}, {-5, "2026-12-13T21:40:00Z"},
        {30, "2026-11-14T21:40:00Z"}, {700, "2025-01-13T21:40:00Z"}, {1000, "2025-01-13T21:40:00Z"},
    };
    for (const auto& [days, start] : cases) {
        EXPECT_EQ(history_period(days, now), std::make_pair(start, std::string("2026-12-14T21:40:00Z"))) << days;
    }
    // Through the gateway the real clock is used, so only the distance between the two ends can be
    // checked.
    ASSERT_TRUE(call("api_history", json::Value{{"days", 1000}}));
    const std::string query = fake.requests().back().query;
    ASSERT_TRUE(query.starts_with("start=")) << query;
    const std::size_t amp = query.find("&end=");
    ASSERT_NE(amp, std::string::npos) << query;
    // Colons arrive percent-encoded and are restored first. timegm reads the fields as UTC, so the
    // machine's time zone plays no part.
    auto read = [](std::string text) {
        for (std::size_t p; (p = text.find("%3A")) != std::string::npos;) text.replace(p, 3, ":");
        std::tm tm{};
        strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm);
        return timegm(&tm);
    };
    // 6 skips "start=" and 5 skips "&end=". The 1000 days asked for must come out as 700.
    EXPECT_EQ(read(query.substr(amp + 5)) - read(query.substr(6, amp - 6)), 700 * 86400) << query;
}

TEST_F(AccountOperations, HistoryExportRunsAgainWithARenewedToken) {
    fakes::FakeHistory history(fake);
    // One day ago, inside the two days exported below.
    const std::string sent = *utc_stamp(std::time(nullptr) - 86400);
    history.add_sending({{"SendingId", "S1"}, {"SentOn", sent}, {"Campaign", "Soldes"}});
    history.add_status({{"SendingId", "S1"}, {"Recipient", "+33612345678"}, {"SentOn", sent}});
    history.add_status({{"SendingId", "S1"}, {"Recipient", "+33699887766"}, {"SentOn", sent}});
    std::filesystem::create_directories(work_);
    const std::string path = (work_ / "historique.csv").string();
    // The first token is refused once the first period's statuses are asked for.
    int asked = 0;
    // Request 1 passes whatever its token. From request 2 on, "current" is refused, so /history
    // succeeds and /status is the first refusal.
    fake.set_token_rule([&asked](const std::string& token) { return ++asked < 2 || token != "current"; });

    auto r = call("api_history_export", json::Value{{"days", 2}, {"spec", {{"path", path}}}});
    ASSERT_TRUE(r) << r.error();
    // One sending and two rows: what the interrupted first run had read is not counted twice.
    EXPECT_EQ(*r, (json::Value{{"path", path}, {"sendings", 1}, {"rows", 2}, {"failed", json::Value::array()}, {"cutCells", 0}}));
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(account.token_requests(), 1);
    std::vector<std::string> paths;
    for (const auto& seen : fake.requests()) paths.push_back(seen.path + " " + (seen.token == "current" ? "old" : "new"));
    EXPECT_EQ(paths, (std::vector<std::string>{"/history old", "/status old", "/history new", "/status new",
                                               "/replies new"}))
        << "the whole export runs again, from the history";

    EXPECT_EQ(call("api_history_export", json::Value{{"days", 2}}).error(), "Paramètres invalides : missing field `spec`");
    // Goes past the gateway with no API access in the context: the operation must answer with a
    // sentence of its own.
    const OperationContext no_access{work_, work_ / "recents.json", std::nullopt, DocState()};
    EXPECT_EQ(dispatch_operation(no_access, "api_history_export", json::Value{{"days", 2}, {"spec", {{"path", path}}}})
                  .error()
                  .message(),
              "Accès à l'API non configuré.");
}

TEST_F(AccountOperations, SendersAreCheckedBeforeTheyAreDeclared) {
    // Spaces at both ends are removed before the check, as the message for " Élise " shows, while
    // a space inside is refused. "12345" has a valid length but no letter; "Boulangerie1" has 12
    // characters, one too many.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"   ", "Saisissez l'expéditeur."},
        {"", "Saisissez l'expéditeur."},
        {"Garage 12", "L'expéditeur « Garage 12 » ne peut contenir que des lettres sans accent et des chiffres, sans espace."},
        {" Élise ", "L'expéditeur « Élise » ne peut contenir que des lettres sans accent et des chiffres, sans espace."},
        {"12345", "L'expéditeur « 12345 » doit contenir au moins une lettre : un numéro de téléphone ne se déclare pas."},
        {"AB", "L'expéditeur « AB » doit compter de 3 à 11 caractères."},
        {"Boulangerie1", "L'expéditeur « Boulangerie1 » doit compter de 3 à 11 caractères."},
    };
    for (const auto& [sender, message] : refused)
        EXPECT_EQ(call("api_sender_add", json::Value{{"sender", sender}}).error(), message) << sender;
    EXPECT_TRUE(fake.requests().empty()) << "a refused sender is never sent";
    EXPECT_EQ(check_sender_no_spaces("Pizza75"), std::nullopt);
    // The bare check answers an empty name with the length rule; the friendlier "Saisissez
    // l'expéditeur." comes from the command, which must therefore test for emptiness first.
    EXPECT_EQ(check_sender_no_spaces(""), "L'expéditeur «  » doit compter de 3 à 11 caractères.");

    fake.set_reply("POST", "/senders", ApiReply{200, R"({"Sender":"Pizza75","Status":"PENDING"})"});
    auto added = call("api_sender_add", json::Value{{"sender", "  Pizza75 \t"}});
    ASSERT_TRUE(added) << added.error();
    EXPECT_EQ((*added)["Status"], "PENDING");
    // Removal neither trims nor checks the name: it is sent exactly as given, percent-encoded,
    // unlike a declaration, which is trimmed.
    ASSERT_TRUE(call("api_sender_remove", json::Value{{"sender", " Pizza 75 "}}));
    EXPECT_EQ(targets(), (std::vector<std::string>{"POST /senders?sender=Pizza75",
                                                   "DELETE /senders?sender=%20Pizza%2075%20"}));

    // When the API gives a message, it is shown as it stands in place of the sentence built from
    // the status.
    fake.set_reply("POST", "/senders", ApiReply{422, R"({"Message":"Sender already declared"})"});
    EXPECT_EQ(call("api_sender_add", json::Value{{"sender", "Pizza75"}}).error(), "Sender already declared");
    EXPECT_EQ(call("api_sender_remove", json::Value{{"nom", "x"}}).error(),
              "Paramètres invalides : missing field `sender`");
}

TEST_F(AccountOperations, ARefusedTokenIsRenewedAndTheOperationRunAgain) {
    // Accepts only the token issued last, so "current" is refused and the renewed one passes.
    fake.set_token_rule([this](const std::string& token) { return token == account.last_access_token(); });
    fake.set_reply("GET", "/user", ApiReply{200, R"({"Credits":7})"});
    auto r = call("api_user");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["Credits"], 7);
    const auto seen = fake.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].token, "current");
    EXPECT_EQ(seen[1].token, account.last_access_token());
    EXPECT_EQ(account.token_requests(), 1);
    // Both attempts are logged, the refused one too.
    EXPECT_EQ(log_lines(), (std::vector<std::string>{"API GET /user : 401 (N ms)", "API GET /user : OK (N ms)"}));

    // Refused with the renewed token too: the session-expired sentence, after one renewal more.
    fake.set_token_rule([](const std::string&) { return false; });
    EXPECT_EQ(call("api_senders").error(), "Votre session a expiré : reconnectez-vous.");
    // The count runs from the start of the test: one renewal above and one here. A second refusal
    // does not lead to a third attempt.
    EXPECT_EQ(account.token_requests(), 2);
}

TEST_F(AccountOperations, CancellingScheduledSendings) {
    // "keep" is in the campaign but is not asked for; "B1", asked for below, is not in the
    // campaign.
    open_campaign({"12", "A7", "Z9", "keep"});
    // A 404 is reported as already sent or already cancelled, a 500 with the general refusal, and
    // a 204 counts as done.
    fake.set_responder([](const fakes::ApiRequest& r) {
        if (r.query == "sendingid=A7") return ApiReply{404, R"({"Message":"not found"})"};
        if (r.query == "sendingid=Z9") return ApiReply{500, ""};
        return ApiReply{204, ""};
    });
    // Ids may be numbers or strings: 12 is sent, and reported, as "12". A failure on one id does
    // not stop the ones after it.
    auto r = call("api_scheduled_cancel", json::Value{{"sendingIds", {12, "A7", "Z9", "B1"}}});
    ASSERT_TRUE(r) << r.error();
    // B1 is cancelled on the account although no row of the campaign bears that id.
    EXPECT_EQ((*r)["cancelled"], json::Value::parse(R"(["12","B1"])"));
    const std::vector<std::string> errors = {"Envoi A7 : déjà parti ou déjà annulé.",
                                             "Envoi Z9 : L'API a refusé la demande /scheduled (HTTP 500)"};
    EXPECT_EQ((*r)["errors"], json::Value(errors));
    EXPECT_TRUE((*r)["info"].is_object());
    // Recording the cancellation changes the open campaign, which then has something to save.
    EXPECT_EQ((*r)["info"]["dirty"], true);
    EXPECT_EQ(targets(), (std::vector<std::string>{"DELETE /scheduled?sendingid=12", "DELETE /scheduled?sendingid=A7",
                                                   "DELETE /scheduled?sendingid=Z9", "DELETE /scheduled?sendingid=B1"}));
    EXPECT_EQ(status_of("12"), "cancelled");
    // A refused cancellation leaves the row as it was.
    EXPECT_EQ(status_of("A7"), "scheduled");
    EXPECT_EQ(status_of("keep"), "scheduled");
}

TEST_F(AccountOperations, CancellingWithoutACampaignStillCancelsOnTheAccount) {
    fake.set_reply("DELETE", "/scheduled", ApiReply{200, "{}"});
    auto r = call("api_scheduled_cancel", json::Value::parse(R"({"sendingIds":["S1"]})"));
    ASSERT_TRUE(r) << r.error();
    // With no campaign open there is nothing to record, so info is null and the cancellation still
    // counts.
    EXPECT_EQ(r->dump(), R"({"cancelled":["S1"],"errors":[],"info":null})");
    EXPECT_EQ(call("api_scheduled_cancel", json::Value{{"sendingIds", "S1"}}).error(),
              "Paramètres invalides : invalid type: string \"S1\", expected a sequence");
}

TEST_F(AccountOperations, SessionExpiringInTheMiddleOfACancellation) {
    open_campaign({"S1", "S2", "S3"});
    // The first refusal comes before anything was cancelled: the whole operation runs again with a renewed
    // token; the session then expires after the first cancellation of the second run.
    int cancellations = 0;
    bool expired = false;
    // A request refused here does not reach the responder, so the first S1, sent with "current",
    // is not counted. The second S1 is cancellation 1 and ends the session, and S2 is then refused
    // whatever its token.
    fake.set_token_rule([&](const std::string& token) { return !expired && token != "current"; });
    fake.set_responder([&](const fakes::ApiRequest&) {
        if (++cancellations == 1) expired = true;
        return ApiReply{204, ""};
    });
    auto r = call("api_scheduled_cancel", json::Value{{"sendingIds", {"S1", "S2", "S3"}}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["cancelled"], json::Value::parse(R"(["S1"])"));
    // The refusal becomes an entry in errors and not a failure of the whole call, which would hide
    // that S1 is already cancelled.
    EXPECT_EQ((*r)["errors"],
              json::Value::parse(R"(["Votre session a expiré : reconnectez-vous, puis relancez l'annulation pour le reste."])"));
    EXPECT_EQ(targets(), (std::vector<std::string>{"DELETE /scheduled?sendingid=S1", "DELETE /scheduled?sendingid=S1",
                                                   "DELETE /scheduled?sendingid=S2"}))
        << "the loop stops at the refusal; S3 is never asked";
    EXPECT_EQ(account.token_requests(), 1) << "one renewal: the second refusal is answered, not retried";
    // Work done before the session ended is still recorded in the campaign.
    EXPECT_EQ(status_of("S1"), "cancelled");
    EXPECT_EQ(status_of("S2"), "scheduled");
}

TEST_F(AccountOperations, NoAccessWithoutTheGateway) {
    // The empty third member stands for missing API access; dispatch_operation is called directly,
    // so no gateway supplies one.
    const OperationContext context{work_, work_ / "recents.json", std::nullopt, DocState()};
    for (const char* cmd : {"api_user", "api_senders", "api_scheduled"}) {
        auto r = dispatch_operation(context, cmd, nullptr);
        EXPECT_EQ(r.error().message(), "Accès à l'API non configuré.") << cmd;
    }
    // Signed out: demo mode, nothing sent.
    env.access_token = nullptr;
    EXPECT_EQ(call("api_user").error(),
              "Mode démo : pas de connexion à l'API Plumet. Connectez-vous avec votre compte Corvane.");
    // Covers the direct calls above as well: none of them reached the web API.
    EXPECT_TRUE(fake.requests().empty());
}

}  // namespace
}  // namespace plumet
