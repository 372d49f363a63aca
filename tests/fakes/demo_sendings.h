// The sendings of the sandbox's demo account on the web API: POST /send accepts every recipient of its body at
// one credit each and names the sending "demo-N" (N counting from 1); GET /status with "sendingid" gives each
// recipient of that sending a status by its place in the request (of every four, the first two delivered, the
// third failed, the fourth pending), and GET /replies with "sendingid" gives two replies, from its first and
// its third recipient, the second written on two lines. A reading of another sending, or one by period, goes to
// `others` (the account's earlier sendings); what it leaves answers 404 with a message.
#pragma once

#include <functional>
#include <optional>

#include "web_api.h"

namespace plumet::fakes {

using OtherSendings = std::function<std::optional<ApiReply>(const ApiRequest&)>;

void install_demo_sendings(WebApiFake& api, OtherSendings others = {});

}  // namespace plumet::fakes
