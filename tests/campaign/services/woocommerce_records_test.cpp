// The WooCommerce answers read without the network: the site's address, the keys, the query of a page with
// and without the keys, the page total header, the status mapping, the meta filter and the customers table
// built from the committed fixture.
#include "campaign/services/woocommerce_records.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "i18n/i18n.h"

namespace plumet {
namespace {

// The fixture is found through the source directory set at build time, so the tests do not depend
// on the working directory. It holds five customers, with identifiers 11 to 15 in that order, and
// each call reads the file afresh and hands over its own copy.
std::vector<json::Value> customers() {
    std::ifstream in(std::string(PLUMET_SOURCE_DIR) + "/tests/fixtures/services/woocommerce/customers.json");
    std::stringstream text;
    text << in.rdbuf();
    const json::Value list = json::Value::parse(text.str());
    return {list.begin(), list.end()};
}

// Identifiers are turned into text and kept in order, so a comparison also catches a filter that
// reorders the customers.
std::vector<std::string> ids_of(const std::vector<json::Value>& kept) {
    std::vector<std::string> ids;
    for (const json::Value& customer : kept) ids.push_back(json_field_string(customer, "id"));
    return ids;
}

class WooCommerceRecords : public ::testing::Test {
protected:
    // The expected messages and headers are in French, and the language is a setting outside the
    // test object, so it is set before each test.
    void SetUp() override { set_interface_language(Language::French); }
};

TEST_F(WooCommerceRecords, SiteAndKeys) {
    EXPECT_EQ(check_wordpress_url("exemple.fr/wp")->str(), "https://exemple.fr/wp/");
    EXPECT_EQ(check_wordpress_url(" ").error(), "Indiquez l'adresse de votre site WordPress.");
    EXPECT_EQ(check_wordpress_url("https://").error(), "Adresse du site invalide.");
    EXPECT_EQ(check_wordpress_url("http://exemple.fr").error(),
              "L'adresse du site doit être en https:// : les clés d'API y circulent.");

    auto keys = woocommerce_keys(" ck_1 ", "\tcs_2 ");
    ASSERT_TRUE(keys);
    EXPECT_EQ(keys->key, "ck_1");
    EXPECT_EQ(keys->secret, "cs_2");
    // Both keys are required: an empty one and one made of spaces only are refused alike.
    for (auto [key, secret] : {std::pair{"", "cs"}, {"ck", " "}})
        EXPECT_EQ(woocommerce_keys(key, secret).error(),
                  "Indiquez la clé client et la clé secrète de l'API WooCommerce.");

    // Without keys, as when they travel in a header, the query must not mention them at all.
    EXPECT_EQ(form_encode(woocommerce_page_query(3, nullptr)), "role=all&per_page=100&page=3");
    // The ampersand in the secret must come out as %26; left as it is, it would end the parameter
    // and cut the secret to cs_2.
    const WooCommerceKeys in_query{"ck_1", "cs_2&x"};
    EXPECT_EQ(form_encode(woocommerce_page_query(1, &in_query)),
              "role=all&per_page=100&page=1&consumer_key=ck_1&consumer_secret=cs_2%26x");
}

// Spaces and tabs around the number and a plus sign in front are accepted. Anything else that is
// not made of ASCII digits gives no total, and so does a missing header. The largest value is
// 4294967295, the limit of 32 bits; one more gives no total instead of wrapping round to 0.
TEST_F(WooCommerceRecords, PageTotal) {
    struct Case {
        std::optional<std::string> header;
        std::optional<std::uint32_t> total;
    };
    const Case cases[] = {
        {"3", 3u},          {" +7\t", 7u},      {"4294967295", 4294967295u}, {"4294967296", std::nullopt},
        {"-1", std::nullopt}, {"3a", std::nullopt}, {"3 4", std::nullopt},   {"", std::nullopt},
        {"+", std::nullopt},  {"2\x01", std::nullopt}, {"\xd9\xa3", std::nullopt}, {std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(woocommerce_page_total(c.header), c.total) << c.header.value_or("(none)");
}

// A 403 shares the text for refused keys and a 404 points to the address and the permalinks, while
// the 500 falls back on the general text that quotes the status.
TEST_F(WooCommerceRecords, StatusTexts) {
    EXPECT_EQ(woocommerce_failure_text(403), woocommerce_refused_text());
    EXPECT_EQ(woocommerce_failure_text(404),
              "API WooCommerce introuvable à cette adresse : vérifiez l'adresse du site, et dans WordPress, Réglages > "
              "Permaliens, un autre réglage que « Simple ».");
    EXPECT_EQ(woocommerce_failure_text(500), "Le site a répondu par une erreur (HTTP 500).");
}

// With `keep` true the matching customers stay, with false they are left out, so the two results
// for VIP share out the five customers between them. A blank filter selects nothing and returns
// the whole list in both modes, otherwise leaving out with an empty field would empty the import.
// The search ignores spaces around the filter and the case of ASCII letters.
TEST_F(WooCommerceRecords, MetaFilter) {
    struct Case {
        const char* filter;
        bool keep;
        std::vector<std::string> ids;
    };
    const Case cases[] = {
        {"", true, {"11", "12", "13", "14", "15"}},
        {"  ", false, {"11", "12", "13", "14", "15"}},
        // Matched in values, keys and punctuation alike; customers without meta data stay only when leaving out.
        {" VIP ", true, {"11", "14"}},
        {" VIP ", false, {"12", "13", "15"}},
        {"segment", true, {"11", "15"}},
        {"\"value\":\"vip\"", true, {"11"}},
        {"ÉVÈNEMENT", true, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ids_of(filter_by_meta(customers(), c.filter, c.keep)), c.ids) << c.filter << " " << c.keep;
}

// Five customers give three rows: a customer whose number is already in the table is dropped, and
// so is one with no usable number. The creation date keeps its day only.
TEST_F(WooCommerceRecords, CustomersBecomeRows) {
    auto table = build_woocommerce_table(customers(), {false, false, "", true});
    ASSERT_TRUE(table) << table.error();
    EXPECT_EQ(table->label, "WooCommerce");
    EXPECT_EQ(table->headers,
              (std::vector<std::string>{"Téléphone", "ID_Woo", "Prénom", "Nom", "Date_creation", "Role", "E-mail"}));
    const std::vector<std::vector<std::string>> expected = {
        {"06 12 34 56 78", "11", "Anne", "Martin", "2023-05-06", "customer", "anne@example.org"},
        // No billing phone: the shipping one, though no shipping column is asked for.
        {"07 55 55 55 55", "12", "Bruno", "Durand", "2023-06-01", "subscriber", ""},
        // Chloé has Anne's number; Denis has no address object; Ève's billing phone is no number.
        {"01 23 45 67 89", "15", "Ève", "Roux", "", "", ""},
    };
    EXPECT_EQ(table->rows, expected);

    auto both = build_woocommerce_table(customers(), {true, true, "", true});
    ASSERT_TRUE(both);
    // Seven basic columns plus nine for billing and nine for shipping make 25. The indexes below
    // are the first and last of each block: 7 to 15, then 16 to 24. With a single block the total
    // is 7 + 9 = 16.
    ASSERT_EQ(both->headers.size(), 25u);
    EXPECT_EQ(both->headers[7], "Facturation_Prénom");
    EXPECT_EQ(both->headers[15], "Facturation_Téléphone");
    EXPECT_EQ(both->headers[16], "Livraison_Prénom");
    EXPECT_EQ(both->headers[24], "Livraison_Téléphone");
    // Fields missing from an address stay as empty cells, which keeps the row at 25 cells in line
    // with the headers.
    EXPECT_EQ(both->rows[0], (std::vector<std::string>{"06 12 34 56 78", "11", "Anne", "Martin", "2023-05-06",
                                                        "customer", "anne@example.org", "Anne", "Martin", "",
                                                        "1 rue Haute", "", "75001", "Paris", "FR", "06 12 34 56 78",
                                                        "Anne", "Martin", "", "", "", "", "Lyon", "", ""}));
    EXPECT_EQ(build_woocommerce_headers({false, true, "", true}).size(), 16u);
}

// Index 3 is customer 14, who has no address at all. A list that yields no row is reported as an
// error rather than as an empty table.
TEST_F(WooCommerceRecords, NoCustomerWithAPhone) {
    std::vector<json::Value> without{customers()[3]};
    EXPECT_EQ(build_woocommerce_table(without, {true, false, "", true}).error(),
              "Aucun client avec un numéro de téléphone (adresse de facturation ou de livraison) à importer.");
}

}  // namespace
}  // namespace plumet
