// The sendings made from the sandbox on the demo account's web API, kept for their readings: GET /status with
// "sendingid" gives each recipient that a sending accepted a status by its place in the request (of every four,
// the first two delivered, the third failed, the fourth pending), and GET /replies with "sendingid" gives two
// replies, from its first and its third recipient, the second written on two lines. A reading of another
// sending, or one by period, goes to `others` (the account's earlier sendings); what it leaves answers 404 with
// a message.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "web_api.h"

namespace plumet::fakes {

using OtherSendings = std::function<std::optional<ApiReply>(const ApiRequest&)>;

class DemoSendings {
public:
    // Keeps the recipients that a sending's answer accepted (its "OK" entries' "Token" and "PhoneNumber").
    virtual void record(const std::string& sending_id, const nlohmann::json& answer) = 0;
    virtual ~DemoSendings() = default;
};

// Installs the two readings on the fake; the sendings are recorded through the answer.
std::shared_ptr<DemoSendings> install_demo_sendings(WebApiFake& api, OtherSendings others = {});

}  // namespace plumet::fakes
