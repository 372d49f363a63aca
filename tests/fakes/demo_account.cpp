#include "demo_account.h"
#include "demo_sendings.h"

#include <nlohmann/json.hpp>

#include <httplib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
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

// The UTC time `days` days (and `minutes` minutes) before now, as RFC 3339 with "Z".
std::string days_ago(int days, int minutes = 0) {
    const std::time_t at = std::time(nullptr) - static_cast<std::time_t>(days) * 86'400 - minutes * 60;
    std::tm utc{};
    gmtime_r(&at, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// Three sendings of the last months, from the program, the web application and the API, each number with its
// delivery status, and one reply.
void install_demo_history(FakeHistory& history) {
    struct Sent {
        const char* id;
        int days;
        const char* source;
        const char* campaign;
        const char* sender;
        const char* message;
        std::vector<const char*> numbers;
    };
    const Sent sendings[] = {
        {"D-301", 3, "SOFTWARE", "Relance adhérents", "ATELIER", "Bonjour, votre adhésion arrive à échéance.",
         {"+33611223344", "+33622334455", "+33633445566"}},
        {"D-288", 40, "APP", "Portes ouvertes", "", "Portes ouvertes samedi de 10 h à 18 h.", {"+33644556677", "+33655667788"}},
        {"D-210", 200, "API", "", "PLUMET", "Votre code : 4821", {"+32470123456"}},
    };
    for (const Sent& s : sendings) {
        const std::string sent_on = days_ago(s.days);
        history.add_sending({{"SendingId", s.id}, {"SentOn", sent_on}, {"ScheduledDate", nullptr}, {"Source", s.source},
                             {"Campaign", s.campaign}, {"SampleMessage", s.message}, {"Sender", s.sender},
                             {"TotalRecipients", s.numbers.size()}, {"TotalCost", std::to_string(s.numbers.size()) + ",0"}});
        int n = 0;
        for (const char* number : s.numbers) {
            const std::string token = std::string(s.id) + "-" + std::to_string(++n);
            history.add_status({{"SendingId", s.id}, {"Token", token}, {"Recipient", number}, {"Message", s.message},
                                {"SentOn", sent_on}, {"StatusDescFr", "Remis"}, {"StatusDesc", "Delivered"},
                                {"StatusUpdatedOn", days_ago(s.days, -5)}});
        }
    }
    history.add_reply({{"SendingId", "D-301"}, {"Token", "D-301-2"}, {"From", "+33622334455"},
                       {"Message", "Merci, je renouvelle"}, {"ReceivedOn", days_ago(3, -30)}});
}

// The price of one SMS to a number "+CC…" at the account's rates; 0 for a destination the account does not cover.
double demo_rate(const std::string& phone) {
    static const std::pair<const char*, double> kRates[] = {{"+262", 1.5}, {"+33", 1}, {"+32", 1.8}, {"+41", 2}};
    for (const auto& [prefix, cost] : kRates)
        if (phone.starts_with(prefix)) return cost;
    return 0;
}

// The text at `key` of an object, or empty.
std::string text_at(const nlohmann::json& at, const char* key) {
    return at.is_object() && at.contains(key) && at[key].is_string() ? at[key].get<std::string>() : std::string();
}

// The code points of UTF-8 text (a malformed byte stands for itself).
std::u32string code_points(const std::string& text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        const int n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
        char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
        for (int k = 1; k < n && i + static_cast<std::size_t>(k) < text.size(); ++k)
            c = (c << 6) | (static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]) & 0x3F);
        out.push_back(c);
        i += static_cast<std::size_t>(n);
    }
    return out;
}

// The septets of a character in the GSM alphabet: 1 in the basic set, 2 in its extension, 0 outside it.
int gsm_weight(char32_t c) {
    static const std::u32string kBasic =
        U"@£$¥èéùìòÇç\nØø\rÅåΔ_ΦΓΛΩΠΨΣΘΞÆæßÉ !\"#¤%&'()*+,-./0123456789:;<=>?¡ABCDEFGHIJKLMNOPQRSTUVWXYZÄÖÑÜ§¿"
        U"abcdefghijklmnopqrstuvwxyzäöñüà";
    static const std::u32string kExtension = U"^{}\\[~]|€";
    if (kBasic.find(c) != std::u32string::npos) return 1;
    if (kExtension.find(c) != std::u32string::npos) return 2;
    return 0;
}

// The SMS a text takes, as the web API counts them: in the GSM alphabet (160 septets alone, 153 a part) when the
// encoding asks it or, by default, when every character is in it; else in UTF-16 (70 units alone, 67 a part). A
// character is never cut between two parts. Characters outside the GSM alphabet are left out of a forced GSM.
std::uint32_t sms_parts(const std::string& text, const std::string& encoding) {
    const std::u32string chars = code_points(text);
    bool all_gsm = true;
    for (char32_t c : chars) all_gsm = all_gsm && gsm_weight(c) > 0;
    const bool gsm = encoding == "gsm" || (encoding != "unicode" && all_gsm);
    std::vector<int> weights;
    for (char32_t c : chars) {
        const int w = gsm ? gsm_weight(c) : (c > 0xFFFF ? 2 : 1);
        if (w > 0) weights.push_back(w);
    }
    const int alone = gsm ? 160 : 70;
    const int per_part = gsm ? 153 : 67;
    int total = 0;
    for (int w : weights) total += w;
    if (total <= alone) return 1;
    std::uint32_t parts = 1;
    int used = 0;
    for (int w : weights) {
        if (used + w > per_part) {
            ++parts;
            used = 0;
        }
        used += w;
    }
    return parts;
}

// The message one recipient receives: each merge field of the text replaced by the recipient's value under the
// name as written (a field without a value stays as written), then, for a commercial message under a sender of
// its own, the opt-out mention of the destination.
std::string rendered_message(const nlohmann::json& body, const nlohmann::json& recipient, const std::string& phone) {
    const nlohmann::json none;
    const nlohmann::json& message = body.is_object() && body.contains("Message") ? body["Message"] : none;
    const nlohmann::json& options = body.is_object() && body.contains("Options") ? body["Options"] : none;
    const nlohmann::json& values = recipient.is_object() && recipient.contains("MetaData") ? recipient["MetaData"] : none;
    const std::string text = text_at(message, "Text");
    std::string out;
    std::size_t at = 0;
    while (true) {
        const std::size_t open = text.find("{{", at);
        const std::size_t close = open == std::string::npos ? open : text.find("}}", open + 2);
        if (close == std::string::npos) break;
        std::string name = text.substr(open + 2, close - open - 2);
        const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
        while (!name.empty() && blank(name.front())) name.erase(name.begin());
        while (!name.empty() && blank(name.back())) name.pop_back();
        out.append(text, at, open - at);
        if (values.is_object() && values.contains(name) && values[name].is_string()) out += values[name].get<std::string>();
        else out.append(text, open, close + 2 - open);
        at = close + 2;
    }
    out.append(text, at, std::string::npos);
    if (text_at(options, "Strategy") == "commercial" && !text_at(message, "Sender").empty())
        out += phone.starts_with("+33") ? "\nSTOP au 36111" : std::string("\nSTOP: ") + DemoAccount::kShortAddress;
    return out;
}

// The answer of a sending's request (or of its price): every recipient accepted, its message priced by its SMS
// count at its destination's rate; those of destinations not covered filtered; the account's credit as it stands.
nlohmann::json demo_sending_answer(const ApiRequest& request) {
    const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    nlohmann::json ok = nlohmann::json::array(), filtered = nlohmann::json::array();
    double total = 0;
    const nlohmann::json none;
    const std::string encoding = text_at(body.is_object() && body.contains("Options") ? body["Options"] : none, "Encoding");
    if (body.is_object() && body.contains("Recipients") && body["Recipients"].is_array())
        for (const nlohmann::json& r : body["Recipients"]) {
            const std::string phone = text_at(r, "PhoneNumber");
            const std::string token = text_at(r, "Token");
            const double rate = demo_rate(phone);
            const double cost = rate * sms_parts(rendered_message(body, r, phone), encoding);
            // The web API names each number in its international form too.
            const std::string msisdn = phone.starts_with("+") ? phone : "+" + phone;
            if (rate > 0) {
                ok.push_back({{"PhoneNumber", phone}, {"MSISDN", msisdn}, {"Token", token}, {"Cost", cost}});
                total += cost;
            } else {
                filtered.push_back({{"PhoneNumber", phone}, {"MSISDN", msisdn}, {"Token", token},
                                    {"FilteredReason", "Destination non couverte"}});
            }
        }
    return {{"OK", ok}, {"Filtered", filtered}, {"Invalid", nlohmann::json::array()}, {"TotalCost", total},
            {"Credits", DemoAccount::kCredits}};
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
// The list is given back, so that the sendings scheduled later join it.
std::shared_ptr<nlohmann::json> install_demo_scheduled(WebApiFake& api) {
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
    return scheduled;
}

// The entry of the scheduled list for a sending accepted with a date of departure, or null when it has none.
nlohmann::json scheduled_entry(const ApiRequest& request, const nlohmann::json& answer) {
    const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    const auto text = [](const nlohmann::json& at, const char* key) {
        return at.is_object() && at.contains(key) && at[key].is_string() ? at[key].get<std::string>() : std::string();
    };
    const nlohmann::json none;
    const nlohmann::json& options = body.is_object() && body.contains("Options") ? body["Options"] : none;
    const std::string when = text(options, "ScheduledDateTime");
    if (when.empty()) return nullptr;
    return {{"SendingId", answer["SendingId"]}, {"ScheduledDateTime", when}, {"Campaign", text(options, "CampaignName")},
            {"Message", text(body.is_object() && body.contains("Message") ? body["Message"] : none, "Text")},
            {"NbSMS", answer["OK"].size()}, {"Cost", answer["TotalCost"]}};
}

}  // namespace

void install_demo_account(AccountService& accounts, WebApiFake& api, FakeBlocklists& lists, FakeHistory& history,
                          const std::string& locale, std::int64_t stop_entries, std::int64_t left_out) {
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
    auto scheduled = install_demo_scheduled(api);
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
    // Sendings and their price. Each request of a sending takes a moment, as a real one does, so that the progress
    // of a sending in several requests can be followed.
    // The statuses and replies of each sending made here are read beside those of the account's earlier ones.
    auto sent = install_demo_sendings(api, [&history](const ApiRequest& request) { return history.answer_if_held(request); });
    auto sendings = std::make_shared<std::atomic<int>>(0);
    // A sending given a date of departure joins the account's scheduled sendings, from which it can be cancelled.
    auto leaving_out = std::make_shared<std::atomic<std::int64_t>>(left_out);
    api.set_route("POST", "/send", [sendings, sent, scheduled, leaving_out](const ApiRequest& request) {
        nlohmann::json answer = demo_sending_answer(request);
        if (!answer["OK"].empty() && leaving_out->fetch_sub(1) > 0) {
            // Not taken: named nowhere, and not priced.
            answer["TotalCost"] = answer["TotalCost"].get<double>() - answer["OK"].back()["Cost"].get<double>();
            answer["OK"].erase(answer["OK"].size() - 1);
        }
        answer["SendingId"] = "demo-" + std::to_string(++*sendings);
        sent->record(answer["SendingId"], answer);
        if (nlohmann::json entry = scheduled_entry(request, answer); !entry.is_null()) scheduled->push_back(std::move(entry));
        return ApiReply{200, answer.dump(), {}, std::chrono::milliseconds(DemoAccount::kSendMillis)};
    });
    api.set_route("POST", "/cost", [](const ApiRequest& request) { return ApiReply{200, demo_sending_answer(request).dump()}; });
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
    install_demo_history(history);
    api.set_token_rule([&accounts](const std::string& token) { return accounts.issued_access_token(token); });

    // Numbers of the two lists in ranges of their own, so that no number is in both.
    lists.fill("blacklist", stop_entries, 1, 10'000'000);
    lists.fill("bouncelist", DemoAccount::kNpaiEntries, 1, 20'000'000);
}

}  // namespace plumet::fakes
