// The sandbox's demo account, put onto the loopback fakes: the profile that the account service signs in at
// once (its authorization page sends the browser straight back with a code), and the web API's answers for
// the account's tokens: the account with its credit and rates, a few senders, no scheduled sending, and a few
// thousand entries in each block list. Any other path answers 404 with a message.
#pragma once

#include <cstdint>

#include "account_service.h"
#include "web_api.h"
#include "web_api_lists.h"

namespace plumet::fakes {

struct DemoAccount {
    static constexpr const char* kEmail = "demo@example.org";
    static constexpr const char* kAccountName = "Atelier de démonstration";
    static constexpr const char* kTechnicalId = "DEMO-1";
    static constexpr std::int64_t kCredits = 1250;
    static constexpr std::int64_t kStopEntries = 2400;
    static constexpr std::int64_t kNpaiEntries = 900;
};

// The demo profile on the account service; the account's answers on the web API, which accepts only the
// access tokens that this account service issued.
void install_demo_account(AccountService& accounts, WebApiFake& api, FakeBlocklists& lists);

}  // namespace plumet::fakes
