// The E-deal answers read without the network: the access address, the token, the population identifier put
// into the filter, the first page's address, the status of an answer and whether it is worth another
// attempt, the next-page link, the populations' order and the entries table over the committed fixture.
#include "campaign/services/edeal_records.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "i18n/i18n.h"

namespace plumet {
namespace {

// Dereferences the parse result without a check, so it is only for literal addresses known to be
// valid.
Url url(const std::string& text) { return *Url::parse(text); }

class EdealRecords : public ::testing::Test {
protected:
    // The interface language is shared state and the messages are compared in French, so it is set
    // again before each test.
    void SetUp() override { set_interface_language(Language::French); }
};

// These checks clean what the user typed and return either the value to use or the message to
// show.
TEST_F(EdealRecords, AccessAddressTokenAndPopulation) {
    const std::string https = "L'adresse d'accès E-deal doit commencer par https:// (elle reçoit vos identifiants).";
    struct Case {
        const char* typed;
        std::string outcome;
    };
    // The address is trimmed, given a final slash if it lacks one, then parsed. That is why the
    // errors quote the text with the slash added: an empty field is reported as "/". Plain http is
    // accepted for the loopback address and refused for crm.example.org.
    const Case cases[] = {
        {" https://crm.example.org/api ", "https://crm.example.org/api/"},
        {"http://127.0.0.1:9000/api/", "http://127.0.0.1:9000/api/"},
        {"http://crm.example.org/api", https},
        {"crm.example.org/api", "Adresse d'accès E-deal invalide : crm.example.org/api/"},  // no scheme is added
        {"", "Adresse d'accès E-deal invalide : /"},
    };
    for (const Case& c : cases) {
        auto checked = check_edeal_url(c.typed);
        // One string column covers both outcomes: the cleaned address on success, the message on
        // failure.
        EXPECT_EQ(checked ? checked->str() : checked.error(), c.outcome) << c.typed;
    }
    // The message follows the language in force at the time of the call. French must come back
    // afterwards, since the checks below compare French texts.
    set_interface_language(Language::English);
    EXPECT_EQ(check_edeal_url("").error(), "Invalid E-deal access address: /");
    set_interface_language(Language::French);

    EXPECT_EQ(*require_edeal_token(" t0k "), "t0k");
    EXPECT_EQ(require_edeal_token(" ").error(), "Indiquez le jeton de sécurité E-deal.");

    // Letters, digits, dash, underscore and dot pass. An empty identifier passes too, and leading
    // zeros are no obstacle, since the identifier is handled as text.
    for (const char* id : {" 0000000000012 ", "", "A1-b_2.3"}) EXPECT_TRUE(check_edeal_population(id)) << id;
    EXPECT_EQ(*check_edeal_population(" 12 "), "12");
    // Nothing that could close the filter or add a condition to it.
    for (const char* id : {"12]}}", "1,2", "{x}", "1 2", "é", "12&b=1"})
        EXPECT_EQ(check_edeal_population(id).error(), "Population E-deal invalide.") << id;
}

TEST_F(EdealRecords, FirstPageAddress) {
    // Decoded, the filter is {{[PopIsPer,=,1]}} and the field list is {PopID,PopName}. The access
    // path ends in a slash, so the object name is simply added to it. With nullopt, nothing
    // follows restrict_to.
    EXPECT_EQ(edeal_query(url("https://crm.example.org/api/"), "Population", edeal_populations_filter(),
                          edeal_populations_fields(), std::nullopt)
                  .str(),
              "https://crm.example.org/api/Population?filter=%7B%7B%5BPopIsPer%2C%3D%2C1%5D%7D%7D"
              "&restrict_to=%7BPopID%2CPopName%7D");
    // The identifier 12 lands inside the filter, as {{[PpePopID,=,12]}}, and the optional pair
    // becomes the last parameter of the query.
    const Url entries = edeal_query(url("https://crm.example.org/v2/"), "PopulationEntry", edeal_entries_filter("12"),
                                    edeal_entries_fields(), std::pair<std::string, std::string>{"nb_of_result", "9000"});
    EXPECT_EQ(entries.path(), "/v2/PopulationEntry");
    // Only the two ends of the query are compared: the filter with the opening of the field list
    // here, then the list's last fields with the extra parameter.
    EXPECT_TRUE(entries.query()->starts_with("filter=%7B%7B%5BPpePopID%2C%3D%2C12%5D%7D%7D&restrict_to=%7BPpePerID%3A"));
    EXPECT_TRUE(entries.query()->ends_with("%2CPpePerID%2CPpeEntID%7D&nb_of_result=9000"));
}

TEST_F(EdealRecords, StatusesAndRetries) {
    struct Case {
        long status;
        std::string message;
        // True when asking again cannot help: the caller then stops at once instead of spending
        // its attempts.
        bool permanent;
    };
    const std::string refused = "E-deal refuse l'accès : vérifiez l'adresse d'accès et le jeton de sécurité.";
    // 429 and the 5xx answers, tried here from 500 up to 599, are passing failures. The others are
    // permanent, and 301 is among them: a redirection counts as a refused request.
    const Case cases[] = {
        {401, refused, true},
        {403, refused, true},
        {429, "E-deal a répondu par une erreur (HTTP 429).", false},
        {500, "E-deal a répondu par une erreur (HTTP 500).", false},
        {599, "E-deal a répondu par une erreur (HTTP 599).", false},
        {404, "E-deal a refusé la requête (HTTP 404) : vérifiez l'adresse d'accès.", true},
        {301, "E-deal a refusé la requête (HTTP 301) : vérifiez l'adresse d'accès.", true},
    };
    for (const Case& c : cases) {
        const EdealReadError error = edeal_status_error(c.status);
        EXPECT_EQ(error.message, c.message) << c.status;
        EXPECT_EQ(error.permanent, c.permanent) << c.status;
    }
    // The text gives the number of attempts, a blank line, then the cause handed in.
    EXPECT_EQ(edeal_contacts_retries_error(6, "E-deal a répondu par une erreur (HTTP 500)."),
              "Erreur lors de la récupération des contacts, après 6 essais.\n\nE-deal a répondu par une erreur (HTTP 500).");
}

TEST_F(EdealRecords, NextPage) {
    // The next link is judged against this address: scheme, host and port must agree, while path
    // and query may differ.
    const Url current = url("https://crm.example.org/api/PopulationEntry?filter=x");
    const std::string other_site = "E-deal a renvoyé une page suivante sur un autre site : lecture arrêtée.";
    struct Case {
        const char* page;
        std::string outcome;  // the next address, "(none)" or the error
    };
    // Port 443 is the default for https, so writing it out keeps the same site, and the link is
    // returned as received. An absent link, a JSON null, an empty string and the word "null" all
    // mean the last page. Keys are case-sensitive, so "Data" is not "data". A relative link is an
    // error, as an absolute address is expected.
    const Case cases[] = {
        {R"({"data":{"next_page_uri":"https://crm.example.org/api/PopulationEntry?filter=x&page=2"}})",
         "https://crm.example.org/api/PopulationEntry?filter=x&page=2"},
        {R"({"data":{"next_page_uri":"https://crm.example.org:443/next"}})", "https://crm.example.org:443/next"},
        {R"({"data":{"next_page_uri":""}})", "(none)"},
        {R"({"data":{"next_page_uri":"null"}})", "(none)"},
        {R"({"data":{"next_page_uri":null}})", "(none)"},
        {R"({"data":{}})", "(none)"},
        {R"({"Data":{"next_page_uri":"https://crm.example.org/x"}})", "(none)"},
        {R"([1])", "(none)"},
        {R"({"data":{"next_page_uri":"/api/PopulationEntry?page=2"}})", "E-deal a renvoyé une page suivante illisible."},
        {R"({"data":{"next_page_uri":"https://autre.example.org/api/"}})", other_site},
        {R"({"data":{"next_page_uri":"http://crm.example.org/api/"}})", other_site},
        {R"({"data":{"next_page_uri":"https://crm.example.org:8443/api/"}})", other_site},
    };
    for (const Case& c : cases) {
        auto next = edeal_next_page(current, json::Value::parse(c.page));
        // There are three outcomes to tell apart: an error, a next address, or success without
        // one, which is the normal end of the read.
        EXPECT_EQ(!next ? next.error() : *next ? (*next)->str() : "(none)", c.outcome) << c.page;
    }
    // Records are taken only from an array at data.query_results. An object in its place, or a
    // list outside data, gives no records rather than an error.
    EXPECT_EQ(edeal_page_results(json::Value::parse(R"({"data":{"query_results":[{"a":1},{"a":2}]}})")).size(), 2u);
    EXPECT_TRUE(edeal_page_results(json::Value::parse(R"({"data":{"query_results":{"a":1}}})")).empty());
    EXPECT_TRUE(edeal_page_results(json::Value::parse(R"({"query_results":[1]})")).empty());
}

TEST_F(EdealRecords, PopulationsSortedByLowerCasedName) {
    // The numeric id 7 is accepted and becomes the text "7". The records with an empty id or none
    // are dropped, since no entries could be asked for with them.
    const json::Value records = json::Value::parse(R"([
        {"PopID":"3","PopName":"zèbre"},{"PopID":"1","PopName":"Alpha"},{"PopID":"","PopName":"Sans id"},
        {"PopID":"2","PopName":"beta"},{"PopID":7,"PopName":"alpha"},{"PopName":"Aucun"}])");
    auto populations = read_edeal_populations({records.begin(), records.end()});
    ASSERT_TRUE(populations) << populations.error();
    // "Alpha" and "alpha" are equal once lower-cased, and both stay because their ids differ.
    EXPECT_EQ(*populations,
              (std::vector<IdName>{{"1", "Alpha"}, {"7", "alpha"}, {"2", "beta"}, {"3", "zèbre"}}));
    // Record 2 is the one with an empty id. Once it is dropped nothing is left, which is reported
    // as an error and not as an empty list.
    EXPECT_EQ(read_edeal_populations({records[2]}).error(),
              "Aucune population de personnes disponible sur ce compte E-deal.");
}

// The fixture is found through the source directory set at build time, so the test does not depend
// on where it is run from.
TEST_F(EdealRecords, EntriesBecomeRows) {
    std::ifstream in(std::string(PLUMET_SOURCE_DIR) + "/tests/fixtures/services/edeal/entries.json");
    std::stringstream text;
    text << in.rdbuf();
    const json::Value entries = json::Value::parse(text.str());
    // The population's name is trimmed before it goes into the label.
    const StagedImport table = build_edeal_table({entries.begin(), entries.end()}, " Adhérents 2026 ");
    EXPECT_EQ(table.label, "E-deal (Adhérents 2026)");
    EXPECT_EQ(table.headers, build_edeal_headers());
    const std::vector<std::vector<std::string>> expected = {
        {"06 12 34 56 78", "tok-anne", "Madame", "Martin", "Anne", "Atelier Martin", "anne@example.org"},
        {"+33 7 55 55 55 55", "tok-bruno", "Monsieur", "Durand", "Bruno", "", ""},
        // Anne's number again, no number at all, then a short number kept as found (its digits are its key).
        {"12", "77", "", "Court", "", "", ""},
    };
    // Whole rows are compared in order, so a dropped entry that came back or a shifted column
    // would both show.
    EXPECT_EQ(table.rows, expected);
    // A population without any usable number is an empty table, not an error.
    EXPECT_TRUE(build_edeal_table({entries[3]}, "Vide").rows.empty());
}

}  // namespace
}  // namespace plumet
