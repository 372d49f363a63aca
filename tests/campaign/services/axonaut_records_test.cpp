// The Axonaut answers read without the network: the key, the kinds and their query, the status mapping, the
// companies gathered over the kinds (integer ids only, the first record kept, the suppliers marked) and their
// employees' rows over the committed fixture.
#include "campaign/services/axonaut_records.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "i18n/i18n.h"

namespace plumet {
namespace {

json::Value fixture() {
    std::ifstream in(std::string(PLUMET_SOURCE_DIR) + "/tests/fixtures/services/axonaut/companies.json");
    std::stringstream text;
    text << in.rdbuf();
    return json::Value::parse(text.str());
}

std::vector<json::Value> kind(const std::string& name) {
    const json::Value all = fixture();
    return {all[name].begin(), all[name].end()};
}

class AxonautRecords : public ::testing::Test {
protected:
    void SetUp() override { set_interface_language(Language::French); }
};

TEST_F(AxonautRecords, KeyKindsAndQuery) {
    EXPECT_EQ(*axonaut_key(" k-1 "), "k-1");
    EXPECT_EQ(axonaut_key("").error(), "Indiquez votre clé d'API Axonaut.");
    EXPECT_EQ(axonaut_kinds({false, false, false}).error(),
              "Cochez au moins un type de société : clients, prospects ou fournisseurs.");
    auto kinds = axonaut_kinds({true, false, true});
    ASSERT_TRUE(kinds);
    ASSERT_EQ(kinds->size(), 2u);
    EXPECT_EQ((*kinds)[0].flag, "is_customer");
    EXPECT_FALSE((*kinds)[0].suppliers);
    EXPECT_EQ((*kinds)[1].flag, "is_supplier");
    EXPECT_TRUE((*kinds)[1].suppliers);
    EXPECT_EQ((*axonaut_kinds({false, true, false}))[0].flag, "is_prospect");
    EXPECT_EQ(form_encode(axonaut_page_query((*kinds)[1], 3)), "is_supplier=true&sort=id&page=3");

    EXPECT_EQ(axonaut_failure_text(403), "Axonaut refuse l'accès : vérifiez votre clé d'API (Axonaut > Paramètres > API).");
    EXPECT_EQ(axonaut_failure_text(429), "Axonaut a répondu par une erreur (HTTP 429).");
}

TEST_F(AxonautRecords, CompanyIdentifiers) {
    struct Case {
        const char* company;
        std::optional<std::int64_t> id;
    };
    const Case cases[] = {
        {R"({"id":12})", 12},
        {R"({"id":-3})", -3},
        {R"({"id":9223372036854775807})", INT64_MAX},
        {R"({"id":9223372036854775808})", std::nullopt},
        {R"({"id":"12"})", std::nullopt},
        {R"({"id":12.0})", std::nullopt},
        {R"({"id":null})", std::nullopt},
        {R"({"name":"x"})", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(axonaut_company_id(json::Value::parse(c.company)), c.id) << c.company;
}

TEST_F(AxonautRecords, EmployeesOfTheCompaniesOfEveryKind) {
    AxonautCompanies companies;
    companies.add_kind(kind("customers"), false);
    companies.add_kind(kind("prospects"), false);
    companies.add_kind(kind("suppliers"), true);
    EXPECT_EQ(companies.size(), 4u);  // 10, 20, 30, 40: text, fractional and too large ids are left out
    auto table = companies.build_table();
    ASSERT_TRUE(table) << table.error();
    EXPECT_EQ(table->label, "Axonaut");
    EXPECT_EQ(table->headers, build_axonaut_headers());
    ASSERT_EQ(table->headers.size(), 18u);
    const std::vector<std::vector<std::string>> expected = {
        // By ascending id. Company 10 keeps the record of the customers' query (employee 101, not 109).
        {"06 12 34 56 78", "10", "101", "Mme", "Roux", "", "", "Atelier", "", "", "", "2019-05-06", "Oui", "Oui", "Non",
         "06 12 34 56 78", "", ""},
        // Answered by the suppliers' query: a supplier whatever its own flag says.
        {"07 55 55 55 55", "20", "201", "", "Blanc", "", "", "Fournil", "", "", "", "", "Non", "Non", "Oui",
         "07 55 55 55 55", "", ""},
        // The same number under another company gives another row; Léa shares Paul's within company 30.
        {"06 12 34 56 78", "30", "301", "M.", "Martin", "Paul", "Gérant", "Bâtisseurs", "Lyon", "69001", "France",
         "2020-01-31", "Oui", "Non", "Oui", "06 12 34 56 78", "04 72 00 00 00", "paul@example.org"},
        {"04 72 11 11 11", "30", "303", "", "Sans", "Mobile", "", "Bâtisseurs", "Lyon", "69001", "France",
         "2020-01-31", "Oui", "Non", "Oui", "", "04 72 11 11 11", ""},
    };
    EXPECT_EQ(table->rows, expected);
}

TEST_F(AxonautRecords, NoContactWithAPhone) {
    AxonautCompanies companies;
    EXPECT_EQ(companies.build_table().error(), "Aucun contact avec un numéro de téléphone dans ces sociétés Axonaut.");
    companies.add_kind({json::Value::parse(R"({"id":1,"employees":[{"id":2,"phone_number":"n/a"}]})")}, false);
    EXPECT_FALSE(companies.build_table());
}

}  // namespace
}  // namespace plumet
