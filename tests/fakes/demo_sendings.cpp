/*
 * Answers delivery statuses and replies for recorded sendings, computed at each request from the
 * recipients kept. One store ties the parts together: the caller fills it through the returned
 * pointer, and both route handlers share its ownership, so it lives as long as any of them. A
 * sending has to be recorded before it is read; until then its reading goes to the other sendings.
 */
#include "demo_sendings.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace plumet::fakes {
namespace {

struct SentRecipient {
    std::string token;
    std::string msisdn;  // digits without "+"
};

// The sendings accepted so far, by their id; the fake calls a route under its own lock, and the recording is
// made from a route too.
struct Sendings final : DemoSendings {
    std::map<std::string, std::vector<SentRecipient>> by_id;

    void record(const std::string& sending_id, const nlohmann::json& answer) override {
        // The entry is created before the answer is checked, so a sending with no "OK" array is
        // still known: its readings give an empty list with 200, not the 404. Recording the same
        // id again appends to the earlier recipients.
        std::vector<SentRecipient>& sent = by_id[sending_id];
        if (!answer.contains("OK") || !answer["OK"].is_array()) return;
        for (const nlohmann::json& r : answer["OK"]) {
            if (!r.is_object() || !r.contains("PhoneNumber") || !r["PhoneNumber"].is_string()) continue;
            const std::string phone = r["PhoneNumber"].get<std::string>();
            const std::string token = r.contains("Token") && r["Token"].is_string() ? r["Token"].get<std::string>() : "";
            // A missing token is kept as an empty one, so the recipient still holds its place, on
            // which its status depends. "+33600000001" is kept as "33600000001".
            sent.push_back(SentRecipient{token, phone.starts_with("+") ? phone.substr(1) : phone});
        }
    }
};

const char* const kSentOn = "2026-03-02T09:00:05Z";

std::string sending_of(const ApiRequest& request) {
    httplib::Params query;
    httplib::detail::parse_query_text(request.query, query);
    const auto found = query.find("sendingid");
    return found == query.end() ? "" : found->second;
}

ApiReply otherwise(const OtherSendings& others, const ApiRequest& request) {
    // An empty function is skipped, since calling it would throw; nullopt from it means that the
    // sending is unknown there too.
    if (others)
        if (std::optional<ApiReply> answer = others(request)) return std::move(*answer);
    return ApiReply{404, R"({"Message":"unknown sending"})"};
}

ApiReply statuses_of(const Sendings& sendings, const OtherSendings& others, const ApiRequest& request) {
    const std::string id = sending_of(request);
    const auto found = sendings.by_id.find(id);
    if (found == sendings.by_id.end()) return otherwise(others, request);
    nlohmann::json out = nlohmann::json::array();
    for (std::size_t i = 0; i < found->second.size(); ++i) {
        nlohmann::json status = {{"SendingId", id}, {"Token", found->second[i].token}, {"SentOn", kSentOn},
                                 {"StatusUpdatedOn", "2026-03-02T09:01:00Z"}};
        // The place counts from 0: of five recipients, 0, 1 and 4 are delivered, 2 fails and 3
        // stays pending.
        switch (i % 4) {
            case 2:
                status.update({{"StatusCode", 30}, {"StatusDescFr", "Numéro inexistant"}, {"StatusDesc", "Unknown number"}});
                break;
            case 3:
                status.update({{"StatusCode", 20}, {"StatusDescFr", "En cours d'acheminement"}, {"StatusDesc", "On its way"}});
                break;
            default:
                status.update({{"StatusCode", 10}, {"StatusDescFr", "Remis"}, {"StatusDesc", "Delivered"}});
        }
        out.push_back(std::move(status));
    }
    return ApiReply{200, out.dump()};
}

ApiReply replies_of(const Sendings& sendings, const OtherSendings& others, const ApiRequest& request) {
    const std::string id = sending_of(request);
    const auto found = sendings.by_id.find(id);
    if (found == sendings.by_id.end()) return otherwise(others, request);
    const std::vector<SentRecipient>& sent = found->second;
    nlohmann::json out = nlohmann::json::array();
    const char* const messages[] = {"Oui, merci !", "Je serai là\nà 18 h"};
    // The place moves by two while n counts the replies, so places 0 and 2 answer. One or two
    // recipients give a single reply, and none gives an empty list.
    for (std::size_t i = 0, n = 0; i < sent.size() && n < 2; i += 2, ++n)
        out.push_back({{"SendingId", id}, {"Token", sent[i].token}, {"From", sent[i].msisdn}, {"Message", messages[n]},
                       {"ReceivedOn", n == 0 ? "2026-03-02T10:15:00Z" : "2026-03-02T11:30:00Z"}});
    return ApiReply{200, out.dump()};
}

}  // namespace

std::shared_ptr<DemoSendings> install_demo_sendings(WebApiFake& api, OtherSendings others) {
    auto sendings = std::make_shared<Sendings>();
    api.set_route("GET", "/status",
                  [sendings, others](const ApiRequest& request) { return statuses_of(*sendings, others, request); });
    api.set_route("GET", "/replies",
                  [sendings, others](const ApiRequest& request) { return replies_of(*sendings, others, request); });
    return sendings;
}

}  // namespace plumet::fakes
