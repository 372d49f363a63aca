#include "demo_account.h"

#include <nlohmann/json.hpp>

#include <httplib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace plumet::fakes {
namespace {

// A value of the request's query, decoded; empty when it is not there.
std::string query_value(const ApiRequest& request, const std::string& name) {
    httplib::Params query;
    httplib::detail::parse_query_text(request.query, query);
    const auto found = query.find(name);
    return found == query.end() ? "" : found->second;
}

// A name in upper case, for comparisons that ignore case.
std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The account's senders: two validated, one awaiting validation. A sender declared joins those awaiting
// validation (a name the account already has is refused with a reason); a sender deleted leaves its list.
void install_demo_senders(WebApiFake& api) {
    struct Senders {
        std::vector<std::string> ok{"ATELIER", "PLUMET"};
        std::vector<std::string> pending{"PROMO24"};
        std::vector<std::string> blocked;
    };
    auto senders = std::make_shared<Senders>();
    const auto lists = [senders] { return std::array{&senders->ok, &senders->pending, &senders->blocked}; };
    api.set_route("GET", "/senders", [senders](const ApiRequest&) {
        return ApiReply{200, nlohmann::json{{"OK", senders->ok}, {"PENDING", senders->pending}, {"BLOCKED", senders->blocked}}.dump()};
    });
    api.set_route("POST", "/senders", [senders, lists](const ApiRequest& request) {
        const std::string name = query_value(request, "sender");
        if (name.empty()) return ApiReply{400, R"({"Message":"sender is missing"})"};
        for (const auto* list : lists())
            for (const std::string& known : *list)
                if (upper(known) == upper(name))
                    return ApiReply{200, nlohmann::json{{"OK", nlohmann::json::array()}, {"ERRORS", {{name, "Cet expéditeur est déjà déclaré."}}}}.dump()};
        senders->pending.push_back(name);
        return ApiReply{200, nlohmann::json{{"OK", {name}}, {"ERRORS", nlohmann::json::array()}}.dump()};
    });
    api.set_route("DELETE", "/senders", [lists](const ApiRequest& request) {
        const std::string name = query_value(request, "sender");
        for (auto* list : lists()) {
            const auto found = std::find(list->begin(), list->end(), name);
            if (found == list->end()) continue;
            list->erase(found);
            return ApiReply{200, "{}"};
        }
        return ApiReply{404, R"({"Message":"unknown sender"})"};
    });
}

// Two sendings scheduled on the account a few days ahead (Paris wall-clock times, as the web API writes
// them), one of them without a campaign name; a cancelled one leaves the list, an unknown one answers 404.
void install_demo_scheduled(WebApiFake& api) {
    const auto paris_in_days = [](int days) {
        const std::time_t at = std::time(nullptr) + static_cast<std::time_t>(days) * 86'400;
        std::tm utc{};
        gmtime_r(&at, &utc);
        char day[16];
        std::strftime(day, sizeof day, "%Y-%m-%d", &utc);
        return std::string(day) + " 09:30:00";
    };
    auto scheduled = std::make_shared<nlohmann::json>(nlohmann::json::array({
        {{"SendingId", "demo-sch-1"}, {"ScheduledDateTime", paris_in_days(3)}, {"Campaign", "Portes ouvertes"},
         {"Message", "Portes ouvertes samedi de 10 h à 18 h, venez nombreux !"}, {"NbSMS", 120}, {"Cost", 120}},
        {{"SendingId", "demo-sch-2"}, {"ScheduledDateTime", paris_in_days(10)}, {"Campaign", ""},
         {"Message", "Rappel : votre rendez-vous est demain."}, {"NbSMS", 3}, {"Cost", 4.5}},
    }));
    api.set_route("GET", "/scheduled", [scheduled](const ApiRequest&) { return ApiReply{200, scheduled->dump()}; });
    api.set_route("DELETE", "/scheduled", [scheduled](const ApiRequest& request) {
        const std::string id = query_value(request, "sendingid");
        for (auto it = scheduled->begin(); it != scheduled->end(); ++it) {
            if ((*it)["SendingId"] != id) continue;
            scheduled->erase(it);
            return ApiReply{200, "{}"};
        }
        return ApiReply{404, R"({"Message":"unknown sending"})"};
    });
}

}  // namespace

void install_demo_account(AccountService& accounts, WebApiFake& api, FakeBlocklists& lists, const std::string& locale) {
    accounts.set_profile_claims({{"user_uuid", "0d3f6a52-demo-4c1e-9d07-5a1b2c3d4e5f"},
                                 {"email", DemoAccount::kEmail},
                                 {"technical_id", DemoAccount::kTechnicalId},
                                 {"account_name", DemoAccount::kAccountName},
                                 {"is_admin", true},
                                 {"zoneinfo", "Europe/Paris"},
                                 {"locale", locale}});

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
    install_demo_senders(api);
    install_demo_scheduled(api);
    // The fake calls a route under its own lock: the codes are never read and written at once.
    auto codes = std::make_shared<std::map<std::string, std::string>>();
    api.set_route("GET", "/shortenurl", [codes](const ApiRequest& request) {
        const std::string url = query_value(request, "url");
        if (url.empty()) return ApiReply{400, R"({"Message":"url is missing"})"};
        const auto [it, added] = codes->try_emplace(url, "d" + std::to_string(codes->size() + 1));
        const std::string link = std::string(DemoAccount::kShortAddress) + "/l/" + it->second;
        return ApiReply{200, nlohmann::json{{"ShortenedUrl", "https://" + link}, {"ShortenedUrlSMS", link}}.dump()};
    });
    // The writing assistant: a proposal made of what it was given.
    const auto proposal = [](std::string text) { return ApiReply{200, nlohmann::json{{"Result", std::move(text)}}.dump()}; };
    api.set_route("GET", "/ai/message", [proposal](const ApiRequest& request) {
        return proposal(query_value(request, "description") + " : -20 % ce week-end, à très vite !");
    });
    api.set_route("GET", "/ai/tone", [proposal](const ApiRequest& request) {
        return proposal("(" + query_value(request, "tone") + ") " + query_value(request, "text"));
    });
    api.set_route("GET", "/ai/translate", [proposal](const ApiRequest& request) {
        return proposal("[" + query_value(request, "lng") + "] " + query_value(request, "text"));
    });
    api.set_reply("GET", "/lists",
                  ApiReply{200, nlohmann::json::array({{{"ListId", 12}, {"ListName", "Adhérents 2024"}, {"NbContacts", 4}},
                                                       {{"ListId", 13}, {"ListName", "Salon d'automne"}, {"NbContacts", nullptr}}})
                                    .dump()});
    api.set_reply("GET", "/lists/12",
                  ApiReply{200, nlohmann::json{{"ListName", "Adhérents 2024"},
                                               {"BaseFields", {"phone", "firstName", "lastName"}},
                                               {"ExtraFields", {{{"key", "city"}, {"label", "Commune"}}}}}
                                    .dump()});
    api.set_reply("GET", "/lists/12/contacts",
                  ApiReply{200, nlohmann::json::array({
                                    {{"phone", "0611223344"}, {"firstName", "Agnès"}, {"lastName", "Leroy"}, {"city", "Quimper"}},
                                    {{"phone", "0622334455"}, {"firstName", "Bruno"}, {"lastName", "Petit"}, {"city", "Brest"}},
                                    {{"phone", "+33633445566"}, {"firstName", "Chloé"}, {"lastName", "Moreau"}, {"city", "Vannes"}},
                                    {{"phone", "0644556677"}, {"firstName", "Denis"}, {"lastName", "Garnier"}, {"city", "Lorient"}},
                                })
                                    .dump()});
    api.set_reply("GET", "/lists/13", ApiReply{200, nlohmann::json{{"ListName", "Salon d'automne"}}.dump()});
    api.set_reply("GET", "/lists/13/contacts", ApiReply{200, "[]"});
    api.set_token_rule([&accounts](const std::string& token) { return accounts.issued_access_token(token); });

    // Numbers of the two lists in ranges of their own, so that no number is in both.
    lists.fill("blacklist", DemoAccount::kStopEntries, 1, 10'000'000);
    lists.fill("bouncelist", DemoAccount::kNpaiEntries, 1, 20'000'000);
}

}  // namespace plumet::fakes
