// The WooCommerce connector against a loopback HTTPS fake of a site's REST API: the site typed without a
// scheme and read below its path, the keys in the Basic header and, when the site refuses it, in the query
// from the same page on (once a fetch), the page total that spares the empty page, the failures midway that
// leave nothing behind, and the log that never holds the keys.
#include "campaign/services/woocommerce.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "fakes/woocommerce_fake.h"
#include "support/connector_fixture.h"

namespace plumet {
namespace {

using fakes::ApiReply;
using fakes::WooCommerceFake;
using fakes::WooCommerceSite;

// Numbers run from 0740000001 upwards without repeats. That matters because the table drops a
// customer whose number it already has: a repeated one would make the row counts below wrong.
nlohmann::json customers(std::size_t count) {
    nlohmann::json out = nlohmann::json::array();
    for (std::size_t i = 1; i <= count; ++i) {
        char phone[16];
        std::snprintf(phone, sizeof phone, "07%08zu", 40000000 + i);
        out.push_back({{"id", i}, {"first_name", "C" + std::to_string(i)}, {"billing", {{"phone", phone}}}});
    }
    return out;
}

class WooCommerceTest : public test_support::ConnectorFixture {
protected:
    std::expected<StagedImport, std::string> fetch(WooCommerceOptions options = {false, false, "", true}) {
        return fetch_woocommerce_customers("127.0.0.1:" + std::to_string(fake.port()) + "/wp", WooCommerceFake::kKey,
                                           WooCommerceFake::kSecret, options);
    }
    // Sums up each customer request as its page followed by "q" when the key is in the query and
    // "b" when there is an Authorization header; "1b" is page 1 with Basic. Requests pile up over
    // the whole test, including those of earlier fetches.
    std::vector<std::string> pages_asked() const {
        std::vector<std::string> out;
        for (const auto& request : fake.requests_to("/wp/wp-json/wc/v3/customers"))
            out.push_back(request.param("page").value_or("-") + (request.param("consumer_key") ? "q" : "") +
                          (request.header("Authorization").empty() ? "" : "b"));
        return out;
    }
    // Returns a count and not a yes or no, so that a test can require a line to be written exactly
    // once for a fetch of several pages.
    std::size_t logged(const std::string& line) const {
        const auto lines = log_lines();
        return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
    }
    void expect_log_clean() const {
        const std::string log = whole_log();
        for (const char* secret : {WooCommerceFake::kKey, WooCommerceFake::kSecret})
            EXPECT_EQ(log.find(secret), std::string::npos) << log;
    }

    // The fake serves the API below /wp/, so a connector that lost the path of the address would
    // not reach it.
    WooCommerceFake site{fake, "/wp/"};
};

// 300 customers fill three pages of 100, so the size of the last page says nothing about the end;
// the announced total of 3 does.
TEST_F(WooCommerceTest, PagesReadWithBasicAuthenticationUpToThePageTotal) {
    site.set_customers(customers(300), {.total = "3"});
    auto table = fetch();
    ASSERT_TRUE(table) << table.error();
    EXPECT_EQ(table->label, "WooCommerce");
    EXPECT_EQ(table->rows.size(), 300u);
    EXPECT_EQ(pages_asked(), (std::vector<std::string>{"1b", "2b", "3b"}));  // no fourth, empty page
    EXPECT_EQ(fake.requests()[0].target, "/wp/wp-json/wc/v3/customers?role=all&per_page=100&page=1");
    EXPECT_EQ(fake.requests()[0].header("Accept"), "application/json");
    EXPECT_EQ(logged("WooCommerce : 300 client(s) lu(s)"), 1u);
    expect_log_clean();
}

// 200 customers fill pages 1 and 2, and with no usable total the empty page 3 is what ends the
// read. A header that is not a page count must be treated like a missing one and not fail the
// fetch.
TEST_F(WooCommerceTest, WithoutAPageTotalTheReadEndsAtAnEmptyPage) {
    // A missing header, and headers that are no page count.
    const std::vector<WooCommerceSite> sites = {{.announce_total = false}, {.total = ""}, {.total = "trois"},
                                                {.total = "-1"}};
    for (const WooCommerceSite& without_total : sites) {
        site.set_customers(customers(200), without_total);
        // The list of requests grows with each site tried, so only those after this mark belong to
        // the current fetch.
        const std::size_t before = pages_asked().size();
        auto table = fetch();
        ASSERT_TRUE(table) << table.error();
        EXPECT_EQ(table->rows.size(), 200u);
        const auto asked = pages_asked();
        EXPECT_EQ(std::vector<std::string>(asked.begin() + before, asked.end()),
                  (std::vector<std::string>{"1b", "2b", "3b"})) << without_total.total.value_or("(none)");
    }
}

// Page 1 is asked twice, with Basic and then with the keys in the query. Pages 2 and 3 go straight
// to the query, which is why the log line appears once and not once a page. The refused request
// adds no rows: the total stays at 250.
TEST_F(WooCommerceTest, ASiteThatRefusesBasicGetsTheKeysInTheQueryOnce) {
    site.set_customers(customers(250), {.basic_refused = true});
    auto table = fetch();
    ASSERT_TRUE(table) << table.error();
    EXPECT_EQ(table->rows.size(), 250u);
    EXPECT_EQ(pages_asked(), (std::vector<std::string>{"1b", "1q", "2q", "3q"}));
    EXPECT_EQ(logged("WooCommerce : authentification Basic refusée, clés passées dans l'adresse"), 1u);
    // Index 1 is the second attempt at page 1. Its query is the same as the first one's, with the
    // two keys added at the end.
    EXPECT_EQ(fake.requests()[1].target, std::string("/wp/wp-json/wc/v3/customers?role=all&per_page=100&page=1") +
                                             "&consumer_key=" + WooCommerceFake::kKey + "&consumer_secret=" +
                                             WooCommerceFake::kSecret);
    expect_log_clean();

    // The next fetch tries Basic again.
    ASSERT_TRUE(fetch());
    // The first fetch made four requests, at indexes 0 to 3, so index 4 is the first one of the
    // second fetch. "1b" shows that the fallback is not remembered.
    EXPECT_EQ(pages_asked().at(4), "1b");
}

// A wrong secret costs two requests, one for each way of sending the keys, and the second refusal
// is final. The message must not repeat the secret that was typed.
TEST_F(WooCommerceTest, KeysRefusedBothWays) {
    site.set_customers(customers(10));
    auto refused = fetch_woocommerce_customers(site.site(), WooCommerceFake::kKey, "cs_wrong", {});
    EXPECT_EQ(refused.error(),
              "WooCommerce refuse l'accès : vérifiez les clés d'API (WooCommerce > Réglages > Avancé > API REST, droits "
              "en lecture).");
    EXPECT_EQ(fake.requests().size(), 2u);
    EXPECT_EQ(refused.error().find("cs_wrong"), std::string::npos);
}

// 250 customers make pages of 100, 100 and 50, so the failures on pages 2 and 3 come after rows
// have been read, and these must not be returned as a partial table.
TEST_F(WooCommerceTest, AFailureMidwayGivesNoTable) {
    struct Case {
        const char* what;
        WooCommerceSite site;
        std::string error;
    };
    // The keys of `instead` count pages from zero. The site that ignores the page announces no
    // total and has no empty page, so neither usual ending comes and the fetch has to stop by
    // itself. The cut answer is set up with an empty list, which could pass for the end of the
    // read; it must count as a failure instead.
    const Case cases[] = {
        {"an object instead of a list", {.instead = {{0, ApiReply{200, R"({"customers":[]})"}}}},
         "Réponse du site inattendue (une liste de clients était attendue)."},
        {"an error status on page 2", {.instead = {{1, ApiReply{500, "{}"}}}},
         "Le site a répondu par une erreur (HTTP 500)."},
        {"no API at this address", {.instead = {{0, ApiReply{404, "<html/>"}}}},
         "API WooCommerce introuvable à cette adresse : vérifiez l'adresse du site, et dans WordPress, Réglages > "
         "Permaliens, un autre réglage que « Simple »."},
        {"a page of HTML on page 3", {.instead = {{2, ApiReply{200, "<html>"}}}},
         "Réponse du site illisible : est-ce bien l'adresse d'un site WooCommerce ?"},
        {"a site that ignores the page", {.announce_total = false, .ignore_page = true},
         "Le site renvoie des pages sans fin : lecture arrêtée."},
        {"the connection cut on page 2", {.instead = {{1, ApiReply{200, "[]", {}, {}, ApiReply::Mode::CutInBody}}}},
         "Site injoignable : "},
    };
    for (const Case& c : cases) {
        site.set_customers(customers(250), c.site);
        auto table = fetch();
        ASSERT_FALSE(table) << c.what;
        // Compared from the start only, since the text for an unreachable site continues with
        // details after the colon.
        EXPECT_EQ(table.error().rfind(c.error, 0), 0u) << c.what << ": " << table.error();
    }
    expect_log_clean();
}

TEST_F(WooCommerceTest, ChecksComeBeforeAnyRequest) {
    EXPECT_EQ(fetch_woocommerce_customers("http://" + site.site().substr(8), "k", "s", {}).error(),
              "L'adresse du site doit être en https:// : les clés d'API y circulent.");
    EXPECT_EQ(fetch_woocommerce_customers(site.site(), "k", " ", {}).error(),
              "Indiquez la clé client et la clé secrète de l'API WooCommerce.");
    EXPECT_TRUE(fake.requests().empty());
}

}  // namespace
}  // namespace plumet
