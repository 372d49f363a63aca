// The Axonaut connector against a loopback HTTPS fake of the API at its fixed address: the key sent only in
// its header, each ticked kind read from page 1 until a page brings no new company (an API that ignores
// "page" included), a company of two kinds read twice and kept once, the failures midway that leave nothing
// behind, and the log that never holds the key.
#include "campaign/services/axonaut.h"

#include <gtest/gtest.h>

#include "fakes/axonaut_fake.h"
#include "support/connector_fixture.h"

namespace plumet {
namespace {

using fakes::ApiReply;
using fakes::AxonautFake;
using fakes::AxonautPages;

// Builds one company with a single employee whose id is ten times the company's, so company(3,
// "…") holds employee 30. The extra pair of braces after "employees" makes an array of one object;
// with one pair less, the value would be the object itself and no longer a list.
nlohmann::json company(int id, const std::string& mobile) {
    return {{"id", id}, {"name", "S" + std::to_string(id)}, {"employees", {{{"id", id * 10}, {"cellphone_number", mobile}}}}};
}

// The fake API sits on the loopback server that the base fixture owns. That server is a base-class
// member, so it exists before api is built on it.
class AxonautTest : public test_support::ConnectorFixture {
protected:
    // The base set-up runs first. Without the redirection that follows it, the connector would go
    // to its own fixed address and the requests would not reach the fake.
    void SetUp() override {
        ConnectorFixture::SetUp();
        point_service_at("axonaut", fake.base());
    }
    // The key is given with a leading space, while the tests expect the bare key in the header. A
    // connector that stopped trimming it would fail them.
    std::expected<StagedImport, std::string> fetch(Kinds kinds) {
        return fetch_axonaut_companies(std::string(" ") + AxonautFake::kKey, kinds);
    }
    // Keeps the lines in the order they were logged, since callers compare whole sequences with
    // it.
    std::vector<std::string> lines_starting(const std::string& start) const {
        std::vector<std::string> out;
        for (const std::string& line : log_lines())
            if (line.starts_with(start)) out.push_back(line);
        return out;
    }
    void expect_log_clean() const { EXPECT_EQ(whole_log().find(AxonautFake::kKey), std::string::npos); }

    AxonautFake api{fake};
};

// The fake serves two companies a page here. Company 2 is both customer and prospect, and must
// give one row only.
TEST_F(AxonautTest, KindsReadInTurnAndCompaniesKeptOnce) {
    api.set_companies("is_customer", nlohmann::json::array({company(1, "06 00 00 00 01"), company(2, "06 00 00 00 02"),
                                                            company(3, "06 00 00 00 03")}));
    api.set_companies("is_prospect", nlohmann::json::array({company(2, "06 00 00 00 02"), company(4, "06 00 00 00 04")}));
    auto table = fetch({true, true, false});
    ASSERT_TRUE(table) << table.error();
    EXPECT_EQ(table->label, "Axonaut");
    ASSERT_EQ(table->rows.size(), 4u);
    // Column 1 holds the company id, and the rows come by ascending id: row 0 is company 1, row 3
    // is company 4.
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(table->rows[i][1], std::to_string(i + 1));

    std::vector<std::string> asked;
    for (const auto& request : fake.requests()) {
        asked.push_back(request.query);
        EXPECT_EQ(request.path, "/api/v2/companies");
        EXPECT_EQ(request.header("userApiKey"), AxonautFake::kKey);
        EXPECT_EQ(request.header("Accept"), "application/json");
    }
    // A short page does not end a kind. The three customers fill pages 1 and 2 (2 + 1), and page
    // 3, which is empty, is still asked for before the prospects start again at page 1.
    EXPECT_EQ(asked, (std::vector<std::string>{"is_customer=true&sort=id&page=1", "is_customer=true&sort=id&page=2",
                                               "is_customer=true&sort=id&page=3", "is_prospect=true&sort=id&page=1",
                                               "is_prospect=true&sort=id&page=2"}));
    // New companies are counted within their kind: prospect page 1 announces 2 although company 2
    // was already read as a customer. The last line counts distinct companies, hence 4 and not 5.
    EXPECT_EQ(lines_starting("Axonaut : "),
              (std::vector<std::string>{"Axonaut : page 1, 2 société(s) nouvelle(s)",
                                        "Axonaut : page 2, 1 société(s) nouvelle(s)",
                                        "Axonaut : page 3, 0 société(s) nouvelle(s)",
                                        "Axonaut : page 1, 2 société(s) nouvelle(s)",
                                        "Axonaut : page 2, 0 société(s) nouvelle(s)", "Axonaut : 4 société(s) lue(s)"}));
    expect_log_clean();
}

TEST_F(AxonautTest, AnApiThatIgnoresThePageEndsTheKindWithoutError) {
    // Company 7 denies being a supplier, and company 8 has no employees, so it is read but gives
    // no row.
    nlohmann::json companies = nlohmann::json::parse(R"([{"id":7,"name":"F","is_supplier":false,
        "employees":[{"id":70,"cellphone_number":"07 12 34 56 78"}]},{"id":8,"name":"G"}])");
    api.set_companies("is_supplier", companies, {.ignore_page = true});
    auto table = fetch({false, false, true});
    ASSERT_TRUE(table) << table.error();
    ASSERT_EQ(table->rows.size(), 1u);
    EXPECT_EQ(table->rows[0][14], "Oui");  // answered by the suppliers' query
    // Page 2 repeats the list of page 1 and so brings nothing new, which stops the read after two
    // requests instead of looping.
    EXPECT_EQ(fake.requests().size(), 2u);
    EXPECT_EQ(lines_starting("Axonaut : page 2"), (std::vector<std::string>{"Axonaut : page 2, 0 société(s) nouvelle(s)"}));
}

TEST_F(AxonautTest, AFailureMidwayGivesNoTable) {
    struct Case {
        const char* what;
        // Replies put in place of the normal ones, by zero-based position: key 1 is page 2.
        std::map<std::size_t, ApiReply> instead;
        // Only the start is compared, because the time-out message goes on with a detail that is
        // not fixed here.
        std::string error_start;
    };
    const Case cases[] = {
        {"the key refused on page 2", {{1, ApiReply{403, "{}"}}},
         "Axonaut refuse l'accès : vérifiez votre clé d'API (Axonaut > Paramètres > API)."},
        {"an error status on page 2", {{1, ApiReply{502, "{}"}}}, "Axonaut a répondu par une erreur (HTTP 502)."},
        {"an object instead of a list", {{1, ApiReply{200, R"({"companies":[]})"}}},
         "Réponse d'Axonaut inattendue (une liste de sociétés était attendue)."},
        {"a page of HTML", {{1, ApiReply{200, "<html>"}}}, "Réponse d'Axonaut illisible."},
        {"a page slower than the time-out", {{1, ApiReply{200, "[]", {}, std::chrono::milliseconds(4000)}}},
         "Axonaut injoignable : "},
    };
    // Page 1 is answered normally in each case, so companies 1 and 2 have been read when page 2
    // fails. The result must still be an error and not a partial table.
    for (const Case& c : cases) {
        api.set_companies("is_customer",
                          nlohmann::json::array({company(1, "06 00 00 00 01"), company(2, "06 00 00 00 02"),
                                                 company(3, "06 00 00 00 03")}),
                          {.instead = c.instead});
        // The slow reply waits 4000 ms against a limit of 1000 ms. Its body is an empty list,
        // which would end the kind normally if it arrived in time, so the error can only come from
        // the wait.
        set_timeout(std::chrono::milliseconds(c.instead.begin()->second.delay.count() > 0 ? 1000 : 3000));
        auto table = fetch({true, false, false});
        ASSERT_FALSE(table) << c.what;
        EXPECT_EQ(table.error().rfind(c.error_start, 0), 0u) << c.what << ": " << table.error();
    }
    // This call passes its own key instead of using the helper. The fake refuses it, and the user
    // reads the same text as for a 403 midway.
    EXPECT_EQ(fetch_axonaut_companies("autre-clé", {true, false, false}).error(),
              "Axonaut refuse l'accès : vérifiez votre clé d'API (Axonaut > Paramètres > API).");
    expect_log_clean();
}

TEST_F(AxonautTest, KeyAndKindsAreCheckedFirst) {
    EXPECT_EQ(fetch_axonaut_companies(" ", {true, true, true}).error(), "Indiquez votre clé d'API Axonaut.");
    EXPECT_EQ(fetch({false, false, false}).error(),
              "Cochez au moins un type de société : clients, prospects ou fournisseurs.");
    // Both refusals above come before any exchange with the API.
    EXPECT_TRUE(fake.requests().empty());
    // A company is found, but its employee's number is empty. The read succeeds and the error
    // comes from building the table.
    api.set_companies("is_customer", nlohmann::json::array({company(1, "")}));
    EXPECT_EQ(fetch({true, false, false}).error(), "Aucun contact avec un numéro de téléphone dans ces sociétés Axonaut.");
}

}  // namespace
}  // namespace plumet
