// The sandbox's demo account, put onto the loopback fakes: the profile that the account service signs in at
// once (its authorization page sends the browser straight back with a code), and the web API's answers for
// the account's tokens: the account with its credit and rates, a few senders (a sender declared waits for
// validation, one deleted goes), two sendings scheduled a few days ahead (a cancelled one goes), a few
// thousand entries in each block list, two contact lists ("Mes listes"), one of four contacts and one empty,
// the sending history (three sendings of the last months, with their statuses and a reply), the link
// shortener (each link given its own short link on the short address, the same one when asked again), the
// writing assistant (a proposal made of what it was given), and sendings and their price (every recipient
// accepted, its message priced by its SMS count at its destination's rate, those of destinations not covered
// filtered; each request of a sending answered after a moment). Any other path answers 404 with a message.
#pragma once

#include <cstdint>
#include <string>

#include "account_service.h"
#include "web_api.h"
#include "web_api_history.h"
#include "web_api_lists.h"

namespace plumet::fakes {

struct DemoAccount {
    static constexpr const char* kEmail = "demo@example.org";
    static constexpr const char* kAccountName = "Atelier de démonstration";
    static constexpr const char* kTechnicalId = "DEMO-1";
    static constexpr std::int64_t kCredits = 1250;
    static constexpr std::int64_t kStopEntries = 2400;
    static constexpr std::int64_t kNpaiEntries = 900;
    // The short address of the sandbox's build settings (optOutAddress), on which the short links are made.
    static constexpr const char* kShortAddress = "cv.test";
    // How long each request of a sending takes to be answered.
    static constexpr int kSendMillis = 1500;
};

// The demo profile on the account service, in the language of `locale` (a language tag); the account's answers
// on the web API, which accepts only the access tokens that this account service issued. `stop_entries` is the
// size of the STOP list.
// `left_out` is the number of sendings, from the first, whose answer names their last recipient in none of its
// lists, as a web API that did not take that recipient does.
void install_demo_account(AccountService& accounts, WebApiFake& api, FakeBlocklists& lists, FakeHistory& history,
                          const std::string& locale = "fr-FR", std::int64_t stop_entries = DemoAccount::kStopEntries,
                          std::int64_t left_out = 0);

}  // namespace plumet::fakes
