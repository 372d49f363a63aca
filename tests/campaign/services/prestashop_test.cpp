// The Prestashop connector against a loopback HTTPS fake of a shop's webservice: the shop typed without a
// scheme and read below its path, the key sent only in the Basic header, customers then addresses read by
// batches of 1000 (a full last batch followed by an empty one), the failures midway that leave nothing
// behind, and the log that never holds the key.
#include "campaign/services/prestashop.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "common/base64.h"
#include "fakes/prestashop_fake.h"
#include "support/connector_fixture.h"

namespace plumet {
namespace {

using fakes::ApiReply;
using fakes::PrestashopFake;

// `count` customers from id `first`, each with one address holding a mobile of its own.
std::pair<nlohmann::json, nlohmann::json> shop_records(std::size_t count, std::size_t first = 1) {
    // Customers and addresses are built in step, one of each per id, so a shop of N customers also
    // has N addresses and both resources need the same number of batches.
    nlohmann::json customers = nlohmann::json::array();
    nlohmann::json addresses = nlohmann::json::array();
    for (std::size_t id = first; id < first + count; ++id) {
        char phone[16];
        // The id is added to 30000000 and padded to eight digits: id 1 gives 0630000001 and id
        // 2500 gives 0630002500. The numbers differ from one id to the next, and ten characters
        // plus the terminator fit in the buffer.
        std::snprintf(phone, sizeof phone, "06%08zu", 30000000 + id);
        customers.push_back({{"id", id}, {"lastname", "N" + std::to_string(id)}, {"active", "1"}});
        // id_customer is a string while the customer's own id is a number, so the rows expected
        // below depend on the connector matching "7" with 7. The offset of 100000 keeps address
        // ids apart from the customer ids used here.
        addresses.push_back({{"id", id + 100000}, {"id_customer", std::to_string(id)}, {"phone_mobile", phone}});
    }
    return {customers, addresses};
}

class PrestashopTest : public test_support::ConnectorFixture {
protected:
    // The key is wrapped in blanks, so each successful fetch through this helper also shows that
    // blanks around a pasted key do no harm.
    std::expected<StagedImport, std::string> fetch(const std::string& shop, PrestashopOptions options = {}) {
        return fetch_prestashop_customers(shop, std::string(" ") + PrestashopFake::kKey + " ", options);
    }
    // The shop typed as the user would: host, port and path, no scheme.
    std::string typed_shop() const { return "127.0.0.1:" + std::to_string(fake.port()) + "/boutique"; }
    // Gives one entry per recorded request, in the order received. A request without a limit
    // appears as "-", so a forgotten parameter breaks the comparison instead of going unnoticed.
    std::vector<std::string> limits_asked(const std::string& resource) const {
        std::vector<std::string> out;
        for (const auto& request : fake.requests_to("/boutique/api/" + resource))
            out.push_back(request.param("limit").value_or("-"));
        return out;
    }
    void expect_log_clean() const {
        const std::string log = whole_log();
        EXPECT_EQ(log.find(PrestashopFake::kKey), std::string::npos) << log;
        // A Basic header holds the base64 of "key:", with the key as user and an empty password.
        // Searching for the plain key alone would miss a logged header.
        EXPECT_EQ(log.find(base64_encode(std::string(PrestashopFake::kKey) + ":")), std::string::npos) << log;
    }

    PrestashopFake webservice{fake, "/boutique/"};
};

TEST_F(PrestashopTest, CustomersAndAddressesReadBelowTheTypedShop) {
    // Customer 2 has a landline in address 6 and a mobile in address 7. The row is expected to
    // hold the landline, so the order of the addresses counts before the kind of phone.
    webservice.set_customers(nlohmann::json::parse(R"([
        {"id":1,"lastname":"Martin","firstname":"Anne","id_gender":"2","active":"1"},
        {"id":2,"lastname":"Durand","firstname":"Bruno","active":"0"}])"));
    webservice.set_addresses(nlohmann::json::parse(R"([
        {"id":5,"id_customer":"1","phone_mobile":"06 12 34 56 78","phone":""},
        {"id":6,"id_customer":"2","phone_mobile":"","phone":"01 23 45 67 89"},
        {"id":7,"id_customer":"2","phone_mobile":"07 00 00 00 00","phone":""}])"));
    // The first two options drive the newsletter and optin filters checked below; the last is a
    // filter typed by the user, here with a leading "&" that has to be accepted.
    auto table = fetch(typed_shop(), {true, false, "&filter[id_lang]=[1]"});
    ASSERT_TRUE(table) << table.error();
    EXPECT_EQ(table->label, "Prestashop");
    ASSERT_EQ(table->rows.size(), 2u);
    EXPECT_EQ(table->rows[0][0], "06 12 34 56 78");
    EXPECT_EQ(table->rows[1][0], "01 23 45 67 89");  // the first address with a phone
    EXPECT_EQ(table->rows[1][12], "Non");

    const auto requests = fake.requests();
    // Two customers and three addresses are both short of 1000, so one request per resource is
    // enough, customers first.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/boutique/api/customers");
    EXPECT_EQ(requests[0].param("filter[newsletter]"), "[1]");
    // An option left off must leave its filter out altogether; sending it with another value would
    // still narrow the list.
    EXPECT_EQ(requests[0].param("filter[optin]"), std::nullopt);
    EXPECT_EQ(requests[0].param("filter[id_lang]"), "[1]");
    // The raw query is compared because looking parameters up by name would show neither their
    // order nor their percent encoding. Sorting by id keeps the batches stable: without a fixed
    // order, reading by offset could skip or repeat records.
    EXPECT_TRUE(requests[0].query.ends_with(
        "filter%5Bid_lang%5D=%5B1%5D&filter%5Bdeleted%5D=%5B0%5D&sort=%5Bid_ASC%5D&limit=0%2C1000"))
        << requests[0].query;
    EXPECT_EQ(requests[0].header("Accept"), "application/json");
    EXPECT_EQ(requests[1].path, "/boutique/api/addresses");
    EXPECT_EQ(requests[1].param("display"), "[id,id_customer,phone_mobile,phone]");
    // The filters on customers must not spread to the addresses request, which is about another
    // resource.
    EXPECT_EQ(requests[1].param("filter[newsletter]"), std::nullopt);
    EXPECT_EQ(requests[1].param("filter[id_lang]"), std::nullopt);
    for (const auto& request : requests) EXPECT_EQ(request.query.find(PrestashopFake::kKey), std::string::npos);

    const auto lines = log_lines();
    // The count is of addresses read, not used: customer 2 has two of them and still makes one
    // row.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Prestashop : 2 client(s), 3 adresse(s) lus"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "CONNECTEUR Boutique GET /boutique/api/customers : HTTP 200 (N ms)"),
              lines.end());
    expect_log_clean();
}

TEST_F(PrestashopTest, AFullLastBatchIsFollowedByAnEmptyOne) {
    // With exactly 1000 records the first batch is full, so nothing yet says that it was the last.
    // The request at offset 1000 comes back empty and ends the reading.
    auto [customers, addresses] = shop_records(1000);
    webservice.set_customers(customers);
    webservice.set_addresses(addresses);
    auto table = fetch(typed_shop());
    ASSERT_TRUE(table) << table.error();
    EXPECT_EQ(table->rows.size(), 1000u);
    EXPECT_EQ(limits_asked("customers"), (std::vector<std::string>{"0,1000", "1000,1000"}));
    EXPECT_EQ(limits_asked("addresses"), (std::vector<std::string>{"0,1000", "1000,1000"}));

    // 2500 records make batches of 1000, 1000 and 500, and the short third one ends the reading.
    // The last row holding 2500 shows that this partial batch was kept, in order.
    std::tie(customers, addresses) = shop_records(2500);
    webservice.set_customers(customers);
    webservice.set_addresses(addresses);
    table = fetch(typed_shop());
    ASSERT_TRUE(table) << table.error();
    EXPECT_EQ(table->rows.size(), 2500u);
    EXPECT_EQ(table->rows.back()[1], "2500");
}

TEST_F(PrestashopTest, AShopThatIgnoresItsLimitIsStopped) {
    auto [customers, addresses] = shop_records(1000);
    // Batches are numbered from 0, so entry 1 answers the second request with the same 1000
    // customers as the first. The reading must stop there, with no third request and none for the
    // addresses.
    webservice.set_customers(customers, {{1, ApiReply{200, nlohmann::json{{"customers", customers}}.dump()}}});
    EXPECT_EQ(fetch(typed_shop()).error(), "La boutique renvoie des lots sans fin : lecture arrêtée.");
    EXPECT_EQ(limits_asked("customers").size(), 2u);
    EXPECT_TRUE(limits_asked("addresses").empty());
}

TEST_F(PrestashopTest, AFailureMidwayGivesNoTable) {
    // 1500 records make two batches for each resource, so both index 0 and index 1 can be replaced
    // in the cases below.
    auto [customers, addresses] = shop_records(1500);
    // The maps give the replies to substitute by batch index, and an empty map leaves the resource
    // working. Only the start of the error is compared, as some messages go on with guidance or
    // details from the network.
    struct Case {
        const char* what;
        std::map<std::size_t, ApiReply> customers_instead;
        std::map<std::size_t, ApiReply> addresses_instead;
        std::string error_start;
    };
    const Case cases[] = {
        {"the addresses refused after the customers were read", {}, {{0, ApiReply{403, "<html/>"}}},
         "Cette clé n'a pas accès aux adresses : dans Paramètres avancés > Webservice"},
        {"the customers refused", {{0, ApiReply{403, "<html/>"}}}, {},
         "Cette clé n'a pas accès aux clients : dans Paramètres avancés > Webservice"},
        {"a webservice switched off on batch 2", {{1, ApiReply{503, "maintenance"}}}, {},
         "Webservice introuvable à cette adresse"},
        {"an error status on the second batch of addresses", {}, {{1, ApiReply{500, "{}"}}},
         "La boutique a répondu par une erreur (HTTP 500)."},
        {"a page of HTML", {{1, ApiReply{200, "<html>maintenance</html>"}}}, {},
         "Réponse de la boutique illisible : est-ce bien l'adresse d'une boutique Prestashop ?"},
        {"a list under another name", {{1, ApiReply{200, R"({"products":[]})"}}}, {},
         "Réponse de la boutique inattendue (une liste de customers était attendue)."},
        {"the connection closed in batch 2", {{1, ApiReply{200, "{}", {}, {}, ApiReply::Mode::CloseInBody}}}, {},
         "Boutique injoignable : "},
    };
    // Both resources are set again on each pass, which also drops the replacements of the case
    // before.
    for (const Case& c : cases) {
        webservice.set_customers(customers, c.customers_instead);
        webservice.set_addresses(addresses, c.addresses_instead);
        auto table = fetch(typed_shop());
        ASSERT_FALSE(table) << c.what;
        // rfind with position 0 can only match at the very start, so this is a prefix test.
        EXPECT_EQ(table.error().rfind(c.error_start, 0), 0u) << c.what << ": " << table.error();
        EXPECT_EQ(table.error().find(PrestashopFake::kKey), std::string::npos) << table.error();
    }
    expect_log_clean();
}

TEST_F(PrestashopTest, ChecksComeBeforeAnyRequest) {
    // The wrong key is found out by the shop itself, so this call does send a request. The count
    // is therefore taken after it, and the next three calls must leave it unchanged.
    EXPECT_EQ(fetch_prestashop_customers(typed_shop(), "wrong-key", {}).error(),
              "Prestashop refuse la clé du webservice : vérifiez-la (Paramètres avancés > Webservice).");
    const std::size_t asked = fake.requests().size();
    EXPECT_EQ(fetch("http://127.0.0.1:" + std::to_string(fake.port()) + "/boutique").error(),
              "L'adresse de la boutique doit être en https:// : la clé du webservice y circule.");
    EXPECT_EQ(fetch_prestashop_customers(typed_shop(), " ", {}).error(), "Indiquez la clé du webservice Prestashop.");
    EXPECT_EQ(fetch(typed_shop(), {false, false, "filter[x]"}).error(),
              "Filtre avancé illisible : « filter[x] » (forme attendue : filter[champ]=[valeur]).");
    EXPECT_EQ(fake.requests().size(), asked);
    // This fetch passes the checks and reads a customer, but no address gives a phone. The result
    // is an error, not an empty table.
    webservice.set_customers(nlohmann::json::parse(R"([{"id":1}])"));
    EXPECT_EQ(fetch(typed_shop()).error(),
              "Aucun client avec un numéro de téléphone (dans ses adresses) à importer avec ces critères.");
}

}  // namespace
}  // namespace plumet
