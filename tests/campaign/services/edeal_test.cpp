// The E-deal connector against a loopback HTTPS fake of the API: the token sent only in its header, the
// populations read over their next-page links and sorted, a population's entries read the same way with a
// page tried again after a passing failure (its attempts counted per page), the next links that end the read
// or stop it, the failures that end it at once, and the log that never holds the token.
#include "campaign/services/edeal.h"

#include <gtest/gtest.h>

#include "fakes/edeal_fake.h"
#include "support/connector_fixture.h"

namespace plumet {
namespace {

using fakes::ApiReply;
using fakes::EdealFake;
using fakes::EdealPages;

// Gives entries with distinct numbers, so that none is lost as a duplicate: entry i ends in 10 +
// i, from 11 for the first to 19 for the ninth. Adding 10 keeps the ending at two digits for the
// counts used here.
nlohmann::json entries(std::size_t count) {
    nlohmann::json out = nlohmann::json::array();
    for (std::size_t i = 1; i <= count; ++i)
        out.push_back({{"PpePerID:PerName", "N" + std::to_string(i)},
                       {"PpePerID:PerMobile", "06 11 22 33 " + std::to_string(10 + i)},
                       {"PpePerID:PerToken", "t" + std::to_string(i)}});
    return out;
}

class EdealTest : public test_support::ConnectorFixture {
protected:
    // The base set-up comes first, then the wait between attempts is brought down to zero and
    // handed to the connector. Without this the retry tests would spend real time waiting.
    void SetUp() override {
        ConnectorFixture::SetUp();
        settings_.retry_wait = std::chrono::milliseconds(0);
        set_connector_client_settings(settings_);
    }
    // Token and population name carry stray spaces on purpose: the header and the label are
    // expected without them.
    std::expected<StagedImport, std::string> contacts(const std::string& population = "12") {
        return fetch_edeal_contacts(crm.access(), std::string(" ") + EdealFake::kToken, population, " Adhérents ");
    }
    // Lists the page numbers in the order asked, a repeated number being a new attempt. The first
    // request has no page parameter, as only the next links add one, so it counts as "1".
    std::vector<std::string> pages_asked() const {
        std::vector<std::string> out;
        for (const auto& request : fake.requests_to("/api/PopulationEntry")) out.push_back(request.param("page").value_or("1"));
        return out;
    }
    // Picks the lines that report a failed attempt by their ", essai " part, which the summary
    // line of a read does not contain.
    std::vector<std::string> retry_lines() const {
        std::vector<std::string> out;
        for (const std::string& line : log_lines())
            if (line.find(", essai ") != std::string::npos) out.push_back(line);
        return out;
    }
    void expect_log_clean() const {
        const std::string log = whole_log();
        EXPECT_EQ(log.find(EdealFake::kToken), std::string::npos) << log;
    }

    // Declared in the derived class, so it is built after the base's server, which it needs, and
    // destroyed before it.
    EdealFake crm{fake};
};

TEST_F(EdealTest, PopulationsOverTheirPagesSortedByName) {
    // The fake serves two records a page, so these three populations need two requests. They are
    // sent out of order, which shows that sorting happens over the pages together.
    crm.set_populations(nlohmann::json::parse(R"([{"PopID":"3","PopName":"zèbre"},{"PopID":"1","PopName":"Alpha"},
        {"PopID":"2","PopName":"beta"}])"));
    auto populations = fetch_edeal_populations(crm.access() + " ", EdealFake::kToken);
    ASSERT_TRUE(populations) << populations.error();
    EXPECT_EQ(*populations, (std::vector<IdName>{{"1", "Alpha"}, {"2", "beta"}, {"3", "zèbre"}}));
    const auto requests = fake.requests_to("/api/Population");
    ASSERT_EQ(requests.size(), 2u);
    // The whole target is compared to show that the first request carries no page and no result
    // count.
    EXPECT_EQ(requests[0].target,
              "/api/Population?filter=%7B%7B%5BPopIsPer%2C%3D%2C1%5D%7D%7D&restrict_to=%7BPopID%2CPopName%7D");
    EXPECT_EQ(requests[0].header("X-Authorization"), EdealFake::kToken);
    EXPECT_EQ(requests[0].header("Accept"), "application/json");
    EXPECT_EQ(requests[1].param("page"), "2");
    expect_log_clean();

    // A read that succeeds but finds no population gives its message alone. A read that fails, as
    // with the wrong token below, puts the cause under a heading and a blank line.
    crm.set_populations(nlohmann::json::array());
    EXPECT_EQ(fetch_edeal_populations(crm.access(), EdealFake::kToken).error(),
              "Aucune population de personnes disponible sur ce compte E-deal.");
    EXPECT_EQ(fetch_edeal_populations(crm.access(), "jeton-faux").error(),
              "Erreur lors de la récupération des populations.\n\nE-deal refuse l'accès : vérifiez l'adresse d'accès et "
              "le jeton de sécurité.");
}

TEST_F(EdealTest, EntriesOfAPopulation) {
    // Five entries make pages of 2, 2 and 1.
    crm.set_entries("12", entries(5));
    auto table = contacts(" 12 ");
    ASSERT_TRUE(table) << table.error();
    EXPECT_EQ(table->label, "E-deal (Adhérents)");
    ASSERT_EQ(table->rows.size(), 5u);
    // The last row comes from the last page: entry 5 ends in 10 + 5 = 15. Fields missing from the
    // entry become empty cells, so the columns keep their places.
    EXPECT_EQ(table->rows[4], (std::vector<std::string>{"06 11 22 33 15", "t5", "", "N5", "", "", ""}));
    EXPECT_EQ(pages_asked(), (std::vector<std::string>{"1", "2", "3"}));
    // The identifier was given as " 12 " and reaches the filter trimmed.
    EXPECT_EQ(fake.requests_to("/api/PopulationEntry")[0].param("filter"), "{{[PpePopID,=,12]}}");
    const auto lines = log_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "E-deal : 5 entrée(s) de population lue(s) en 3 page(s)"),
              lines.end());
    expect_log_clean();

    // A population without numbers is an empty table; an empty identifier is asked for as it is.
    crm.set_entries("", nlohmann::json::parse(R"([{"PpePerID:PerName":"Sans numéro"}])"));
    // The empty identifier is valid and is not replaced by a default: the filter goes out with
    // nothing after its last comma.
    auto empty = contacts("");
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_TRUE(empty->rows.empty());
    EXPECT_EQ(fake.requests_to("/api/PopulationEntry").back().param("filter"), "{{[PpePopID,=,]}}");
}

TEST_F(EdealTest, APopulationIdentifierThatWouldChangeTheFilterIsRefused) {
    // Put into the filter as it is, this text would give {{[PpePopID,=,12]}},{[PpePopID,!=,0]}},
    // closing the first condition and adding another. It is refused before a request is made.
    EXPECT_EQ(contacts("12]}},{[PpePopID,!=,0").error(), "Population E-deal invalide.");
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(EdealTest, APassingFailureIsTriedAgainOnItsPageOnly) {
    EdealPages pages;
    // Keys are zero-based page positions and each queue is used up one reply per attempt: key 2
    // makes page 3 fail once, then answer normally.
    pages.failures[2] = {ApiReply{503, "busy"}};
    // Page 4 fails twice in different ways: a body cut short although the status was 200, then a
    // 429. Both count as passing failures.
    pages.failures[3] = {ApiReply{200, "{}", {}, {}, ApiReply::Mode::CloseInBody}, ApiReply{429, "slow down"}};
    crm.set_entries("12", entries(9), pages);
    auto table = contacts();
    ASSERT_TRUE(table) << table.error();
    EXPECT_EQ(table->rows.size(), 9u);
    // Nine entries make five pages. Page 3 is asked twice and page 4 three times, and the pages
    // already read are not asked for again.
    EXPECT_EQ(pages_asked(), (std::vector<std::string>{"1", "2", "3", "3", "4", "4", "4", "5"}));
    const auto retries = retry_lines();
    ASSERT_EQ(retries.size(), 3u);
    EXPECT_EQ(retries[0], "E-deal : page 3, essai 1 sur 6 échoué : E-deal a répondu par une erreur (HTTP 503).");
    // The attempt number starts again at 1 on page 4, so failures on one page do not use up the
    // attempts of the next. Only the start is compared, since the network detail that follows may
    // vary.
    EXPECT_EQ(retries[1].rfind("E-deal : page 4, essai 1 sur 6 échoué : E-deal injoignable : ", 0), 0u) << retries[1];
    EXPECT_EQ(retries[2], "E-deal : page 4, essai 2 sur 6 échoué : E-deal a répondu par une erreur (HTTP 429).");
    expect_log_clean();
}

TEST_F(EdealTest, SixFailuresOnOnePageEndTheRead) {
    EdealPages pages;
    // The statuses run from 500 to 505, all different, so the 505 in the message proves that the
    // last cause is the one reported.
    for (int i = 0; i < 6; ++i) pages.failures[1].push_back(ApiReply{500 + i, "down"});
    crm.set_entries("12", entries(6), pages);
    EXPECT_EQ(contacts().error(),
              "Erreur lors de la récupération des contacts, après 6 essais.\n\nE-deal a répondu par une erreur (HTTP 505).");
    // The sixth failure is logged like the others, even though no attempt follows it.
    EXPECT_EQ(retry_lines().size(), 6u);
    EXPECT_EQ(retry_lines().back(), "E-deal : page 2, essai 6 sur 6 échoué : E-deal a répondu par une erreur (HTTP 505).");
    // One request for page 1 and six for page 2 make 7; page 3 is never reached.
    EXPECT_EQ(pages_asked().size(), 7u);
}

TEST_F(EdealTest, PermanentFailuresAreNotTriedAgain) {
    struct Case {
        const char* what;
        // The position of the failing page, from zero, with the replies it gives.
        std::map<std::size_t, std::deque<ApiReply>> failures;
        std::string cause;
    };
    const Case cases[] = {
        {"a refusal on the first page", {{0, {ApiReply{401, "{}"}}}},
         "E-deal refuse l'accès : vérifiez l'adresse d'accès et le jeton de sécurité."},
        {"a refused request on page 2", {{1, {ApiReply{400, "{}"}}}},
         "E-deal a refusé la requête (HTTP 400) : vérifiez l'adresse d'accès."},
        {"a page that is no JSON", {{1, {ApiReply{200, "<html>"}}}},
         "Réponse d'E-deal illisible : l'adresse d'accès est-elle bien celle de l'API ?"},
    };
    for (const Case& c : cases) {
        EdealPages pages;
        pages.failures = c.failures;
        crm.set_entries("12", entries(6), pages);
        // The fake keeps its requests from one case to the next, so each case counts from where
        // the previous one ended.
        const std::size_t before = pages_asked().size();
        // The heading has no number of attempts here, unlike the one shown when the attempts run
        // out.
        EXPECT_EQ(contacts().error(), "Erreur lors de la récupération des contacts.\n\n" + c.cause) << c.what;
        // A failure at position 1 means two requests, page 1 and page 2 once each. One more would
        // mean that the failing page was tried again.
        EXPECT_EQ(pages_asked().size() - before, c.failures.begin()->first + 1) << c.what;
    }
    EXPECT_TRUE(retry_lines().empty());
}

TEST_F(EdealTest, NextLinks) {
    // A link back to the same page ends the read.
    crm.set_entries("12", entries(9), {.loop_at = 1});
    auto table = contacts();
    ASSERT_TRUE(table) << table.error();
    // Pages 1 and 2 hold two entries each. Page 2 links to itself, so the read stops there and
    // keeps what it has, without an error.
    EXPECT_EQ(table->rows.size(), 4u);
    EXPECT_EQ(pages_asked(), (std::vector<std::string>{"1", "2"}));

    // A link to another site stops the read, even after pages were read; the token never goes there.
    for (const std::string& origin : {std::string("https://localhost:") + std::to_string(fake.port()),
                                      std::string("http://127.0.0.1:") + std::to_string(fake.port()),
                                      std::string("https://127.0.0.1:1")}) {
        // The three origins differ from the access address by host, by scheme and by port. The
        // localhost one names the same machine and port, yet it is refused: the host is compared
        // as written.
        crm.set_entries("12", entries(9), {.next_origin = origin});
        EXPECT_EQ(contacts().error(), "Erreur lors de la récupération des contacts.\n\nE-deal a renvoyé une page suivante "
                                      "sur un autre site : lecture arrêtée.")
            << origin;
    }
    // If the first of these links had been followed, the fake would have received a request whose
    // Host starts with localhost.
    for (const auto& request : fake.requests()) EXPECT_NE(request.header("Host").rfind("localhost", 0), 0u);
}

// Each call has one wrong input among valid ones, so each message can be tied to its own check.
TEST_F(EdealTest, AddressAndTokenAreCheckedFirst) {
    EXPECT_EQ(contacts("12]").error(), "Population E-deal invalide.");
    EXPECT_EQ(fetch_edeal_populations("", EdealFake::kToken).error(), "Adresse d'accès E-deal invalide : /");
    EXPECT_EQ(fetch_edeal_populations("http://crm.example.org/api", EdealFake::kToken).error(),
              "L'adresse d'accès E-deal doit commencer par https:// (elle reçoit vos identifiants).");
    EXPECT_EQ(fetch_edeal_contacts(crm.access(), " ", "12", "x").error(), "Indiquez le jeton de sécurité E-deal.");
    // The token never leaves before the address, the token itself and the population have passed
    // their checks.
    EXPECT_TRUE(fake.requests().empty());
}

}  // namespace
}  // namespace plumet
