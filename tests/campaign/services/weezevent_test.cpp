// The Weezevent connector against a loopback HTTPS fake of the API: the token exchange, the key and the token
// carried in the query of every data request, the events with and without the finished ones, the
// participants read by pages of 500 (ended by a short page, or by a page that repeats the one before), the
// failures midway that leave nothing behind, and the log that never holds the key, the password or the token.
#include "campaign/services/weezevent.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "fakes/weezevent_fake.h"
#include "support/connector_fixture.h"

namespace plumet {
namespace {

using fakes::ApiReply;
using fakes::WeezeventFake;

// The result holds `count` participants numbered from `first`, with identifiers one above the
// index, so no two of them share an identifier, a ticket or a number. A page compared with the one
// before it therefore differs unless the service really sent the same participants twice.
nlohmann::json participants(std::size_t count, std::size_t first = 0) {
    nlohmann::json out = nlohmann::json::array();
    for (std::size_t i = first; i < first + count; ++i) {
        char phone[16];
        // Eight digits follow the prefix: index 0 gives 0620000000 and index 999 gives 0620000999.
        // Ten characters and the final null fit in the 16 bytes.
        std::snprintf(phone, sizeof phone, "06%08zu", 20000000 + i);
        out.push_back({{"id_participant", i + 1},
                       {"id_ticket", 9000 + i},
                       {"create_date", "2026-04-01 12:00:00"},
                       {"paid", 1},
                       {"refund", 0},
                       {"deleted", 0},
                       {"owner", {{"first_name", "P" + std::to_string(i)}, {"mobile", phone}}}});
    }
    return out;
}

class WeezeventTest : public test_support::ConnectorFixture {
protected:
    // The first list given to the fake holds the current events and the second the finished ones.
    // The tests rely on that split: 11 comes back in both modes, 7 only when the finished events
    // are asked for.
    void SetUp() override {
        ConnectorFixture::SetUp();
        point_service_at("weezevent", fake.base());
        api.set_events(nlohmann::json::parse(R"([
            {"id":11,"name":"Concert","participants":120,"date":{"start":"2026-07-01 20:00:00"},
             "sales_status":{"id_status":2,"libelle_status":"En vente"}}])"),
                       nlohmann::json::parse(R"([
            {"id":7,"name":"Gala 2025","participants":300,"date":{"start":"2025-12-01 20:00:00"},
             "sales_status":{"id_status":4,"libelle_status":"Terminé"}}])"));
    }
    // The space before the key is deliberate: the event test expects api_key=wz-key-51c in the
    // query, so the connector has to trim the key before sending it.
    std::expected<std::vector<WeezeventEvent>, std::string> events(bool with_closed) {
        return fetch_weezevent_events(std::string(" ") + WeezeventFake::kApiKey, WeezeventFake::kUser,
                                      WeezeventFake::kPassword, with_closed);
    }
    // The identifier is passed on untouched, so that a test can give one with spaces or a letter.
    // The event name plays no part in the requests checked here; it ends up in the table's label.
    std::expected<StagedImport, std::string> participants_of(const std::string& event) {
        return fetch_weezevent_participants(WeezeventFake::kApiKey, WeezeventFake::kUser, WeezeventFake::kPassword,
                                            event, "Concert");
    }
    // Lists the page parameter of the participant requests in the order they came, with "-" for a
    // request that had none. The token request is left out because only one path is read.
    std::vector<std::string> pages_asked() const {
        std::vector<std::string> out;
        for (const auto& request : fake.requests_to("/participant/list")) out.push_back(request.param("page").value_or("-"));
        return out;
    }
    // The text must equal a whole entry of the log, not just a part of it, so a wrong count in the
    // line makes the test fail.
    bool logged(const std::string& line) const {
        const auto lines = log_lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // Call this last in a test: it sees only the lines written and the tokens issued so far. The
    // password's words are looked for both with plain spaces and with %20, as an encoded request
    // body would have them.
    void expect_log_clean() {
        const std::string log = whole_log();
        for (const std::string& secret : {std::string(WeezeventFake::kApiKey), std::string("mot de passe"),
                                         std::string("mot%20de%20passe")})
            EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in " << log;
        for (const std::string& token : api.issued_tokens()) EXPECT_EQ(log.find(token), std::string::npos) << log;
    }

    // The server it is built on belongs to the base fixture, whose members are constructed before
    // this one and destroyed after it.
    WeezeventFake api{fake};
};

// Numbers come out as text and the date keeps its day only: 120 becomes "120" and "2026-07-01
// 20:00:00" becomes "2026-07-01".
TEST_F(WeezeventTest, EventsWithTheKeyAndTokenInTheQuery) {
    auto current = events(false);
    ASSERT_TRUE(current) << current.error();
    EXPECT_EQ(*current, (std::vector<WeezeventEvent>{{"11", "Concert", "120", "En vente", "2026-07-01"}}));
    const auto requests = fake.requests();
    // One request for the token, then one for the data. The count is taken before the second fetch
    // below, which exchanges the credentials on its own.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/auth/access_token");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(requests[1].target, "/events?api_key=wz-key-51c&access_token=wz-token-1&include_not_published=true"
                                  "&include_closed=false&include_without_sales=false");
    EXPECT_EQ(requests[1].header("Accept"), "application/json");
    EXPECT_EQ(requests[1].header("Authorization"), "");

    auto all = events(true);
    ASSERT_TRUE(all) << all.error();
    ASSERT_EQ(all->size(), 2u);
    EXPECT_EQ((*all)[1].id, "7");
    expect_log_clean();
}

// An empty answer is an error only in the sense that the user gets a hint. With the finished
// events included the same account succeeds, even though this event has no date, status or
// participant count.
TEST_F(WeezeventTest, NoCurrentEventAsksToTickTheBox) {
    api.set_events(nlohmann::json::array(), nlohmann::json::parse(R"([{"id":7,"name":"Gala 2025"}])"));
    EXPECT_EQ(events(false).error(), "Aucun événement en cours : cochez « Afficher aussi les événements terminés ».");
    ASSERT_TRUE(events(true));
}

TEST_F(WeezeventTest, TokenRefusals) {
    EXPECT_EQ(fetch_weezevent_events(WeezeventFake::kApiKey, WeezeventFake::kUser, "mot de passe", true).error(),
              "Weezevent refuse ces identifiants : vérifiez la clé d'API, l'utilisateur et le mot de passe.");
    // From here on the fake answers the token request with a 500, which must read as a service
    // error and not as wrong credentials.
    api.set_token_reply(ApiReply{500, R"({"error":"down"})"});
    EXPECT_EQ(events(true).error(), "Weezevent a répondu par une erreur (HTTP 500).");
    // One token request for the wrong password and one for the 500 make two. The blank user below
    // is caught before any request, so the count stays the same.
    EXPECT_EQ(fake.requests().size(), 2u);  // no data request without a token
    EXPECT_EQ(fetch_weezevent_events(WeezeventFake::kApiKey, " ", WeezeventFake::kPassword, true).error(),
              "Indiquez la clé d'API, l'utilisateur et le mot de passe Weezevent.");
    EXPECT_EQ(fake.requests().size(), 2u);
}

// 1000 is twice the page size of 500, so page 2 is full and cannot announce the end; only the
// empty page 3 does. The spaces around the identifier must be gone from the query, where
// id_event%5B%5D is the encoded form of id_event[].
TEST_F(WeezeventTest, ExactlyTwoFullPagesEndWithAnEmptyThird) {
    api.set_participants("11", participants(1000));
    auto table = participants_of(" 11 ");
    ASSERT_TRUE(table) << table.error();
    EXPECT_EQ(table->label, "Weezevent (Concert)");
    EXPECT_EQ(table->rows.size(), 1000u);
    EXPECT_EQ(pages_asked(), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(fake.requests_to("/participant/list")[0].query,
              "api_key=wz-key-51c&access_token=wz-token-1&id_event%5B%5D=11&page=1&max_per_page=500&full=1");
    EXPECT_TRUE(logged("Weezevent : 1000 participant(s) lu(s)"));
    expect_log_clean();
}

// Both requests get the same 500 participants. The second page is recognised as a repeat and
// dropped, which leaves 500 rows rather than 1000, and the read ends instead of going on for ever.
TEST_F(WeezeventTest, AServiceThatIgnoresThePageStopsAtTheRepeat) {
    api.set_participants("11", participants(1200), {.instead = {}, .ignore_page = true});
    auto table = participants_of("11");
    ASSERT_TRUE(table) << table.error();
    EXPECT_EQ(table->rows.size(), 500u);
    EXPECT_EQ(pages_asked(), (std::vector<std::string>{"1", "2"}));
    EXPECT_TRUE(logged("Weezevent : 500 participant(s) lu(s)"));
}

// The identifier is checked before the token exchange, so not even the credentials are sent.
TEST_F(WeezeventTest, AnEventIdentifierWithALetterIsRefusedBeforeAnyRequest) {
    EXPECT_EQ(participants_of("11a").error(), "Événement Weezevent invalide.");
    EXPECT_TRUE(fake.requests().empty());
}

// 1200 participants make pages of 500, 500 and 200, so a failure on page 2 or 3 comes when rows
// have already been read. The result must then be an error and not a shorter table.
TEST_F(WeezeventTest, AFailureMidwayGivesNoTable) {
    struct Case {
        const char* what;
        fakes::WeezeventPages pages;
        std::optional<std::size_t> token_requests;
        std::string error_start;
    };
    // The keys of `instead` count pages from zero: 1 replaces page 2 and 2 replaces page 3. A
    // token good for one data request lets page 1 through and fails on page 2.
    const Case cases[] = {
        {"the token expires after the first page", {}, 1, "Weezevent refuse l'accès à ces données."},
        {"an error status on page 2", {.instead = {{1, ApiReply{503, "busy"}}}}, std::nullopt,
         "Weezevent a répondu par une erreur (HTTP 503)."},
        {"a page that is no JSON", {.instead = {{1, ApiReply{200, "participants: none"}}}}, std::nullopt,
         "Réponse de Weezevent illisible."},
        {"the connection closed in page 3",
         {.instead = {{2, ApiReply{200, "{}", {}, {}, ApiReply::Mode::CloseInBody}}}}, std::nullopt,
         "Weezevent injoignable : "},
    };
    for (const Case& c : cases) {
        // Set again for each case, as the fake is shared by the loop: an empty value lifts the
        // limit left by the first case.
        api.expire_tokens_after(c.token_requests);
        api.set_participants("11", participants(1200), c.pages);
        auto table = participants_of("11");
        ASSERT_FALSE(table) << c.what;
        // Only the start is compared, because the text for a lost connection goes on after the
        // colon with details that are not fixed here.
        EXPECT_EQ(table.error().rfind(c.error_start, 0), 0u) << c.what << ": " << table.error();
        EXPECT_EQ(table.error().find(WeezeventFake::kApiKey), std::string::npos) << table.error();
    }
    expect_log_clean();
}

}  // namespace
}  // namespace plumet
