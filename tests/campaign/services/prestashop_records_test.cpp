// The Prestashop answers read without the network: the shop's address, the key, the advanced filters, the
// query of a batch, the status mapping, the records of a batch, and the customers table built from the
// committed fixtures (the first address with a phone, dates, yes/no cells, shared numbers).
#include "campaign/services/prestashop_records.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "i18n/i18n.h"

namespace plumet {
namespace {

// Each fixture is an array of records at the top level, without the "customers" or "addresses" key
// of a real answer. It can therefore go straight to the table builder, past
// prestashop_batch_records.
std::vector<json::Value> fixture(const std::string& name) {
    std::ifstream in(std::string(PLUMET_SOURCE_DIR) + "/tests/fixtures/services/prestashop/" + name);
    std::stringstream text;
    text << in.rdbuf();
    const json::Value list = json::Value::parse(text.str());
    return {list.begin(), list.end()};
}

class PrestashopRecords : public ::testing::Test {
protected:
    void SetUp() override { set_interface_language(Language::French); }
    // The client settings outlive the test object. Without this reset, the plain http allowed by
    // ShopAddress would stay on for the tests run after it.
    void TearDown() override { set_connector_client_settings({}); }
};

TEST_F(PrestashopRecords, ShopAddress) {
    const std::string https = "L'adresse de la boutique doit être en https:// : la clé du webservice y circule.";
    struct Case {
        const char* typed;
        bool loopback_http;
        std::string outcome;  // the address, or the error
    };
    const Case cases[] = {
        {" exemple.fr/shop ", false, "https://exemple.fr/shop/"},
        {"https://exemple.fr", false, "https://exemple.fr/"},
        {"  ", false, "Indiquez l'adresse de votre boutique Prestashop."},
        {"https://", false, "Adresse de la boutique invalide."},
        {"http://exemple.fr/", false, https},
        {"ftp://exemple.fr/", false, https},
        {"http://127.0.0.1:8080/shop", false, https},  // plain http only through the test settings
        {"http://127.0.0.1:8080/shop", true, "http://127.0.0.1:8080/shop/"},
        {"http://localhost/", true, "http://localhost/"},
        {"http://127.0.0.2/", true, https},
    };
    for (const Case& c : cases) {
        ConnectorClientSettings settings;
        settings.allow_loopback_http = c.loopback_http;
        // Applied before the check on every turn, because check_shop_url takes no settings
        // argument and the previous case may have left http allowed.
        set_connector_client_settings(settings);
        auto url = check_shop_url(c.typed);
        EXPECT_EQ(url ? url->str() : url.error(), c.outcome) << c.typed;
    }
    // The message follows the language in force at the time of the call. French comes back with
    // the SetUp of the next test.
    set_interface_language(Language::English);
    EXPECT_EQ(check_shop_url("").error(), "Enter the address of your Prestashop shop.");
}

TEST_F(PrestashopRecords, KeyAndAdvancedFilters) {
    EXPECT_EQ(*prestashop_key(" ABC "), "ABC");
    EXPECT_EQ(prestashop_key("\t").error(), "Indiquez la clé du webservice Prestashop.");

    // The text is cut at each "&", pieces that are blank are skipped, and spaces around both names
    // and values are removed. Five pieces therefore leave two pairs.
    EXPECT_EQ(*parse_advanced_filter(" &&filter[firstname]=[Jean]& &filter[lastname] = [Dupont] "),
              (QueryPairs{{"filter[firstname]", "[Jean]"}, {"filter[lastname]", "[Dupont]"}}));
    // An empty value is accepted; an empty name is not, as the last case shows.
    EXPECT_EQ(*parse_advanced_filter("filter[company]="), (QueryPairs{{"filter[company]", ""}}));
    // The first "=" separates name from value and later ones belong to the value.
    EXPECT_EQ(*parse_advanced_filter("a=b=c"), (QueryPairs{{"a", "b=c"}}));
    EXPECT_TRUE(parse_advanced_filter("")->empty());
    // One unreadable piece refuses the whole filter, even after a good one: dropping it silently
    // would import more customers than asked for. The message quotes the piece trimmed.
    EXPECT_EQ(parse_advanced_filter("filter[a]=[1]& filter[x] ").error(),
              "Filtre avancé illisible : « filter[x] » (forme attendue : filter[champ]=[valeur]).");
    EXPECT_EQ(parse_advanced_filter(" =[1]").error(),
              "Filtre avancé illisible : « =[1] » (forme attendue : filter[champ]=[valeur]).");
}

TEST_F(PrestashopRecords, BatchQueries) {
    // The two switches add the newsletter and optin filters. The user's own filters come after
    // them and before the deleted filter, and batch 2 starts at record 2 x 1000, hence
    // limit=2000,1000.
    const PrestashopOptions options{true, true, ""};
    EXPECT_EQ(form_encode(prestashop_customers_query(options, {{"filter[id_lang]", "[1]"}}, 2)),
              "output_format=JSON&display=%5Bid%2Cemail%2Clastname%2Cfirstname%2Cid_gender%2Cbirthday%2Ccompany%2C"
              "date_add%2Cdate_upd%2Coptin%2Cnewsletter%2Cnewsletter_date_add%2Cactive%5D"
              "&filter%5Bnewsletter%5D=%5B1%5D&filter%5Boptin%5D=%5B1%5D&filter%5Bid_lang%5D=%5B1%5D"
              "&filter%5Bdeleted%5D=%5B0%5D&sort=%5Bid_ASC%5D&limit=2000%2C1000");
    // With no switch and no filter, five pairs remain: format, display, deleted, sort and limit.
    const QueryPairs plain = prestashop_customers_query({false, false, ""}, {}, 0);
    EXPECT_EQ(plain.size(), 5u);
    EXPECT_EQ(plain.back(), (std::pair<std::string, std::string>{"limit", "0,1000"}));
    // Batches are cut by offset, so they need the fixed order by id: without it a record could
    // appear in two batches or in none.
    EXPECT_EQ(prestashop_addresses_query(1),
              (QueryPairs{{"output_format", "JSON"},
                          {"display", "[id,id_customer,phone_mobile,phone]"},
                          {"filter[deleted]", "[0]"},
                          {"sort", "[id_ASC]"},
                          {"limit", "1000,1000"}}));
}

TEST_F(PrestashopRecords, AnswersAndTheirStatus) {
    const std::string missing = "Webservice introuvable à cette adresse : vérifiez l'adresse de la boutique, et que le "
                                "webservice est activé (Paramètres avancés > Webservice).";
    struct Status {
        long status;
        std::string_view resource;
        std::string text;
    };
    // The resource matters for 403, where the message names what the key cannot read. 401 blames
    // the key itself, 404 and 503 both point to the address or a disabled webservice, and the
    // remaining statuses are quoted by number.
    const Status statuses[] = {
        {401, kPrestashopAddresses,
         "Prestashop refuse la clé du webservice : vérifiez-la (Paramètres avancés > Webservice)."},
        {403, kPrestashopCustomers,
         "Cette clé n'a pas accès aux clients : dans Paramètres avancés > Webservice, cochez « customers » et "
         "« addresses » en lecture (GET)."},
        {403, kPrestashopAddresses,
         "Cette clé n'a pas accès aux adresses : dans Paramètres avancés > Webservice, cochez « customers » et "
         "« addresses » en lecture (GET)."},
        {404, kPrestashopCustomers, missing},
        {503, kPrestashopAddresses, missing},
        {500, kPrestashopCustomers, "La boutique a répondu par une erreur (HTTP 500)."},
        {302, kPrestashopCustomers, "La boutique a répondu par une erreur (HTTP 302)."},
    };
    for (const Status& s : statuses) EXPECT_EQ(prestashop_failure_text(s.status, s.resource), s.text) << s.status;

    struct Batch {
        const char* body;
        std::string outcome;  // the number of records, or the error
    };
    const std::string unexpected = "Réponse de la boutique inattendue (une liste de customers était attendue).";
    // A bare empty array means no record, but a bare array with records is refused because nothing
    // says what they are. The key is accepted with a capital, yet it must be the requested
    // resource and hold a list.
    const Batch batches[] = {
        {"[]", "0"},
        {R"({"customers":[{"id":1},{"id":2}]})", "2"},
        {R"({"Customers":[{"id":1}]})", "1"},
        {R"({"customers":[]})", "0"},
        {R"([{"id":1}])", unexpected},
        {R"({"addresses":[{"id":1}]})", unexpected},
        {R"({"customers":{"id":1}})", unexpected},
        {R"("customers")", unexpected},
    };
    for (const Batch& b : batches) {
        // The record count is turned into text so that it shares a column with the error messages.
        auto records = prestashop_batch_records(json::Value::parse(b.body), kPrestashopCustomers);
        EXPECT_EQ(records ? std::to_string(records->size()) : records.error(), b.outcome) << b.body;
    }
}

TEST_F(PrestashopRecords, CustomersTakeThePhoneOfTheirFirstAddressWithOne) {
    // Customers and addresses arrive as two separate lists and are joined here by customer id.
    auto table = build_prestashop_table(fixture("customers.json"), fixture("addresses.json"));
    ASSERT_TRUE(table) << table.error();
    EXPECT_EQ(table->label, "Prestashop");
    EXPECT_EQ(table->headers, build_prestashop_headers());
    // Each expected row below has sixteen cells to match.
    ASSERT_EQ(table->headers.size(), 16u);
    // The first cell is the number chosen for the customer, the mobile before the landline, and
    // the last two keep both as the shop gave them. Chloé shows the difference: her mobile "12"
    // stays in its column while 01 23 45 67 89 is the one chosen.
    const std::vector<std::vector<std::string>> expected = {
        // The number of customer 4 is Anne's: only the smaller id keeps it.
        {"06 12 34 56 78", "1", "Martin", "Anne", "Mme", "", "", "2021-03-04", "2024-01-02", "Non", "Oui", "", "Oui",
         "anne@example.org", "06 12 34 56 78", ""},
        // Bruno's first address with a phone holds "n/a": his second address is never looked at.
        // Chloé's mobile is no number, her landline is.
        {"01 23 45 67 89", "3", "Petit", "Chloé", "Mme", "", "Atelier Petit", "", "", "Oui", "Oui", "", "Non",
         "chloe@example.org", "12", "01 23 45 67 89"},
        // No address for customer 5; Ève's first address has no phone, her second does.
        {"07 11 22 33 44", "6", "Roux", "Ève", "", "", "", "", "", "Non", "Non", "2022-07-08", "Non", "eve@example.org",
         "07 11 22 33 44", ""},
    };
    EXPECT_EQ(table->rows, expected);
}

TEST_F(PrestashopRecords, NoCustomerWithAPhone) {
    // Numbers come from the addresses alone, so the same customers without any address leave no
    // row, and that is reported as an error rather than as an empty table.
    EXPECT_EQ(build_prestashop_table(fixture("customers.json"), {}).error(),
              "Aucun client avec un numéro de téléphone (dans ses adresses) à importer avec ces critères.");
}

}  // namespace
}  // namespace plumet
