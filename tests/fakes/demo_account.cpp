#include "demo_account.h"

#include <nlohmann/json.hpp>

namespace plumet::fakes {

void install_demo_account(AccountService& accounts, WebApiFake& api, FakeBlocklists& lists) {
    accounts.set_profile_claims({{"user_uuid", "0d3f6a52-demo-4c1e-9d07-5a1b2c3d4e5f"},
                                 {"email", DemoAccount::kEmail},
                                 {"technical_id", DemoAccount::kTechnicalId},
                                 {"account_name", DemoAccount::kAccountName},
                                 {"is_admin", true},
                                 {"zoneinfo", "Europe/Paris"},
                                 {"locale", "fr-FR"}});

    const nlohmann::json user = {
        {"CompanyName", DemoAccount::kAccountName},
        {"Credits", DemoAccount::kCredits},
        {"CreditsValidBefore", "2027-12-31"},
        {"Email", DemoAccount::kEmail},
        {"Rates",
         {{{"Country", "France"}, {"CountryCode", "33"}, {"Cost", 1}},
          {{"Country", "Réunion"}, {"CountryCode", "262"}, {"Cost", 1.5}},
          {{"Country", "Belgique"}, {"CountryCode", "32"}, {"Cost", 1.8}},
          {{"Country", "Suisse"}, {"CountryCode", "41"}, {"Cost", 2}}}},
    };
    api.set_reply("GET", "/user", ApiReply{200, user.dump()});
    api.set_reply("GET", "/senders",
                  ApiReply{200, nlohmann::json{{"OK", {"ATELIER", "PLUMET"}}, {"PENDING", {"PROMO24"}}, {"BLOCKED", nlohmann::json::array()}}.dump()});
    api.set_reply("GET", "/scheduled", ApiReply{200, "[]"});
    api.set_token_rule([&accounts](const std::string& token) { return accounts.issued_access_token(token); });

    // Numbers of the two lists in ranges of their own, so that no number is in both.
    lists.fill("blacklist", DemoAccount::kStopEntries, 1, 10'000'000);
    lists.fill("bouncelist", DemoAccount::kNpaiEntries, 1, 20'000'000);
}

}  // namespace plumet::fakes
