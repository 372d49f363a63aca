// The HelloAsso connector against a loopback HTTPS fake of the API: the client-credentials exchange and the
// bearer token, the organisations, the forms and the registrations read page by page, the failures midway
// (a token that expires, an error status, a cut connection, an unreadable page) that leave nothing behind,
// and the log that never holds the secret or the token.
#include "campaign/services/helloasso.h"

#include <gtest/gtest.h>

#include "fakes/helloasso_fake.h"
#include "support/connector_fixture.h"

namespace plumet {
namespace {

using fakes::ApiReply;
using fakes::HelloAssoFake;

// `count` registrations, each with its own mobile number.
nlohmann::json registrations(std::size_t count) {
    nlohmann::json out = nlohmann::json::array();
    for (std::size_t i = 0; i < count; ++i) {
        char phone[16];
        // "06" and eight digits make ten characters, which fit the buffer with their terminator: i
        // = 249 gives 0610000249. The numbers must differ, because the table drops a registration
        // that repeats an earlier number and the row counts below would then fall short.
        std::snprintf(phone, sizeof phone, "06%08zu", 10000000 + i);
        out.push_back({{"id", i + 1},
                       {"name", "Adulte"},
                       {"payer", {{"email", "p" + std::to_string(i) + "@example.org"}, {"phone", phone}}},
                       {"order", {{"date", "2026-03-01T10:00:00+01:00"}}}});
    }
    return out;
}

// Drives the public fetch functions over real requests to the local fake. The base fixture holds
// the server and the log, and `api` makes that server answer as HelloAsso.
class HelloAssoTest : public test_support::ConnectorFixture {
protected:
    void SetUp() override {
        ConnectorFixture::SetUp();
        // Sends the connector to the fake's address in place of the real service.
        point_service_at("helloasso", fake.base());
        // Listed out of alphabetical order, so that the sorting shows in the result.
        api.set_organizations(nlohmann::json::parse(R"([
            {"organizationSlug":"velo-club","name":"Vélo Club","type":"Association"},
            {"organizationSlug":"amis-du-parc","name":"Amis du parc"}])"));
    }
    // Fixes valid credentials, organisation and form type, so that a test varies the form slug or
    // the fake's answers and nothing else.
    std::expected<StagedImport, std::string> registrations_of(const std::string& slug) {
        return fetch_helloasso_registrations(HelloAssoFake::kClientId, HelloAssoFake::kSecret, "velo-club", "Event",
                                             slug, "Fête");
    }
    // Gives the pages in the order they were asked for. A request without pageIndex appears as "-"
    // instead of being skipped, so it breaks the comparison.
    std::vector<std::string> page_indexes(const std::string& path) const {
        std::vector<std::string> out;
        for (const auto& request : fake.requests_to(path)) out.push_back(request.param("pageIndex").value_or("-"));
        return out;
    }
    // No secret of the exchange reached the log.
    void expect_log_clean() {
        const std::string log = whole_log();
        EXPECT_EQ(log.find(HelloAssoFake::kSecret), std::string::npos) << log;
        // Goes through every token the fake has issued, since a test that fetches several times
        // may obtain several.
        for (const std::string& token : api.issued_tokens()) EXPECT_EQ(log.find(token), std::string::npos) << log;
    }

    // Refers to the `fake` of the base class, which is constructed before this member and
    // destroyed after it.
    HelloAssoFake api{fake};
};

TEST_F(HelloAssoTest, OrganizationsThroughAClientCredentialsToken) {
    // The spaces and the tab around the credentials must be gone before the exchange, as they
    // would be when pasted by a user.
    auto organizations = fetch_helloasso_organizations("  " + std::string(HelloAssoFake::kClientId) + " ",
                                                       std::string(HelloAssoFake::kSecret) + "\t");
    ASSERT_TRUE(organizations) << organizations.error();
    EXPECT_EQ(*organizations, (std::vector<HelloAssoOrganization>{{"amis-du-parc", "Amis du parc"},
                                                                  {"velo-club", "Vélo Club"}}));
    const auto requests = fake.requests();
    // One request for the token, then one for the data, in that order.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/oauth2/token");
    // The credentials travel in the form body, so the token request carries no Authorization
    // header. The token it obtains is what the next request bears.
    EXPECT_EQ(requests[0].header("Authorization"), "");
    EXPECT_EQ(requests[1].target, "/v5/users/me/organizations");
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer ha-token-1");
    EXPECT_EQ(requests[1].header("Accept"), "application/json");
    expect_log_clean();
}

TEST_F(HelloAssoTest, TokenRefusals) {
    const std::string refused =
        "HelloAsso refuse ces identifiants : vérifiez l'identifiant et le secret du client API (Mon compte > "
        "Intégrations et API).";
    EXPECT_EQ(fetch_helloasso_organizations(HelloAssoFake::kClientId, "wrong").error(), refused);
    EXPECT_EQ(fake.requests().size(), 1u);  // nothing asked without a token

    // The exchange now succeeds by its status but yields no token, which must stop the fetch just
    // as a refusal does.
    api.set_token_reply(ApiReply{200, R"({"token_type":"bearer"})"});
    EXPECT_EQ(fetch_helloasso_organizations(HelloAssoFake::kClientId, HelloAssoFake::kSecret).error(),
              "HelloAsso a répondu par une erreur (HTTP 200).");
    EXPECT_EQ(fetch_helloasso_organizations(" ", HelloAssoFake::kSecret).error(),
              "Indiquez l'identifiant et le secret du client API HelloAsso.");
    // The count went from 1 to 2: the answer without a token cost one request and no data request
    // followed, while the blank identifier was refused before anything was sent.
    EXPECT_EQ(fake.requests().size(), 2u);
}

TEST_F(HelloAssoTest, RegistrationsAreReadPageByPage) {
    // At 100 a page, 250 registrations come as 100, 100 and 50, hence the page indexes 1, 2 and 3
    // expected below and no fourth request.
    api.set_registrations("velo-club", "Event", "fete", registrations(250));
    auto table = registrations_of(" fete ");
    ASSERT_TRUE(table) << table.error();
    EXPECT_EQ(table->label, "HelloAsso (Fête)");
    EXPECT_EQ(table->rows.size(), 250u);
    // The last registration, i = 249, is in the last row: the pages are joined in order and none
    // is lost.
    EXPECT_EQ(table->rows[249][0], "0610000249");
    const std::string items = "/v5/organizations/velo-club/forms/Event/fete/items";
    EXPECT_EQ(page_indexes(items), (std::vector<std::string>{"1", "2", "3"}));
    // The items query adds withDetails=true after the paging pairs. The forms query further down
    // has the paging pairs alone.
    EXPECT_EQ(fake.requests_to(items)[0].query, "pageIndex=1&pageSize=100&withDetails=true");
    const auto log = log_lines();
    // A whole line has to match, and its count is the total over the three pages.
    EXPECT_NE(std::find(log.begin(), log.end(), "HelloAsso : 250 inscription(s) lue(s)"), log.end());
    expect_log_clean();
}

TEST_F(HelloAssoTest, WithoutPaginationOnlyTheFirstPageIsRead) {
    // 150 registrations would fill two pages, but without a pagination block the first answer
    // counts as the last. The result is a success with 100 rows, not an error.
    api.set_registrations("velo-club", "Event", "fete", registrations(150), {.instead = {}, .pagination = false});
    auto table = registrations_of("fete");
    ASSERT_TRUE(table) << table.error();
    EXPECT_EQ(table->rows.size(), 100u);
    EXPECT_EQ(page_indexes("/v5/organizations/velo-club/forms/Event/fete/items"), (std::vector<std::string>{"1"}));
}

TEST_F(HelloAssoTest, FormsOfAnOrganization) {
    api.set_forms("velo-club", nlohmann::json::parse(R"([
        {"formSlug":"fete","formType":"Event","title":"Fête du club","state":"Public"},
        {"formSlug":"adhesion","formType":"Membership","title":"adhésion 2026"}])"));
    auto forms = fetch_helloasso_forms(HelloAssoFake::kClientId, HelloAssoFake::kSecret, "velo-club");
    ASSERT_TRUE(forms) << forms.error();
    EXPECT_EQ(*forms, (std::vector<HelloAssoForm>{{"adhesion", "Membership", "adhésion 2026"},
                                                  {"fete", "Event", "Fête du club"}}));
    EXPECT_EQ(fake.requests_to("/v5/organizations/velo-club/forms")[0].query, "pageIndex=1&pageSize=100");

    // An organisation without forms gives an empty list and no error, through the network as in
    // the reader.
    api.set_forms("amis-du-parc", nlohmann::json::array());
    auto none = fetch_helloasso_forms(HelloAssoFake::kClientId, HelloAssoFake::kSecret, "amis-du-parc");
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none->empty());
}

TEST_F(HelloAssoTest, BadSlugsAreRefusedBeforeAnyRequest) {
    // The helper's organisation and form type are valid, so the form slug is the part at fault
    // here.
    EXPECT_EQ(registrations_of("fete du club").error(), "Formulaire HelloAsso invalide.");
    EXPECT_EQ(fetch_helloasso_forms(HelloAssoFake::kClientId, HelloAssoFake::kSecret, "../users").error(),
              "Organisation HelloAsso invalide.");
    // Not even a token was requested: the slugs are checked ahead of the exchange.
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(HelloAssoTest, AFailureMidwayGivesNoTable) {
    const std::string items = "/v5/organizations/velo-club/forms/Event/fete/items";
    struct Case {
        const char* what;
        // Replacement answers are keyed by the zero-based page, so key 1 stands for page 2 and key
        // 2 for page 3.
        fakes::HelloAssoPages pages;
        // How many data requests a token is good for. With 1, the first page is read and the
        // second is refused; an empty value sets no limit.
        std::optional<std::size_t> token_requests;
        // Only the start is compared, because the text after "HelloAsso injoignable : " depends on
        // how the connection failed.
        std::string error_start;
    };
    const Case cases[] = {
        {"the token expires after the first page", {}, 1,
         "HelloAsso refuse l'accès à ces données : le client API a-t-il les droits sur cette organisation ?"},
        {"an error status on page 2", {.instead = {{1, ApiReply{502, "Bad gateway"}}}}, std::nullopt,
         "HelloAsso a répondu par une erreur (HTTP 502)."},
        {"a page that is no JSON", {.instead = {{2, ApiReply{200, "<html>maintenance</html>"}}}}, std::nullopt,
         "Réponse de HelloAsso illisible."},
        {"the connection cut in page 2",
         {.instead = {{1, ApiReply{200, registrations(100).dump(), {}, {}, ApiReply::Mode::CutInBody}}}},
         std::nullopt, "HelloAsso injoignable : "},
    };
    for (const Case& c : cases) {
        // The cases share one fake, so both settings are renewed on each turn. Passing the empty
        // value lifts the limit left by the first case, which would otherwise hide the later
        // failures behind a refused token.
        api.expire_tokens_after(c.token_requests);
        api.set_registrations("velo-club", "Event", "fete", registrations(250), c.pages);
        auto table = registrations_of("fete");
        // The first page was read in full in each case, yet its 100 registrations must not come
        // back as a shorter table.
        ASSERT_FALSE(table) << c.what;
        // rfind from position 0 can match at the very start and nowhere else, so this is a prefix
        // test.
        EXPECT_EQ(table.error().rfind(c.error_start, 0), 0u) << c.what << ": " << table.error();
        // The message is shown to the user, so the server's address must not slip into it, notably
        // from the transport's own error text.
        EXPECT_EQ(table.error().find("127.0.0.1"), std::string::npos) << table.error();
    }
    expect_log_clean();
}

}  // namespace
}  // namespace plumet
