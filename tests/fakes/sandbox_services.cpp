// The sandbox's loopback services in one program: the account service and the web API of the demo account,
// on the 127.0.0.1 ports of the sandbox's build-settings file, until the program is stopped (SIGINT, SIGTERM).
//   plumet_sandbox_services config/build-settings.sandbox.json
// The demo profile's language is PLUMET_SANDBOX_LOCALE when set (a language tag such as "en-GB"), French
// otherwise; the STOP list holds PLUMET_SANDBOX_STOP_ENTRIES entries when set (a whole number), the demo
// account's own number otherwise; the first PLUMET_SANDBOX_LEFT_OUT sendings (a whole number, none when not set)
// leave their last recipient out of their answer. Prints one line "ready ISSUER API" once both listen.
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "fakes/account_service.h"
#include "fakes/demo_account.h"
#include "fakes/signing_keys.h"
#include "fakes/web_api.h"
#include "fakes/web_api_history.h"
#include "fakes/web_api_lists.h"

namespace {

// The port of an address "http://127.0.0.1:PORT"; anything else is refused, so that the services never
// listen elsewhere than on the loopback address.
int loopback_port(const nlohmann::json& settings, const char* key) {
    const std::string address = settings.at(key).get<std::string>();
    const std::string prefix = "http://127.0.0.1:";
    if (!address.starts_with(prefix)) throw std::runtime_error(std::string(key) + " is not an address http://127.0.0.1:PORT");
    const int port = std::stoi(address.substr(prefix.size()));
    if (port <= 0 || port > 65535) throw std::runtime_error(std::string(key) + " has no usable port");
    return port;
}

// The variable as a count from 0 to 5,000,000; `otherwise` when not set.
std::int64_t count_of(const char* name, std::int64_t otherwise) {
    const char* text = std::getenv(name);
    if (!text || !*text) return otherwise;
    std::size_t used = 0;
    const long long n = std::stoll(text, &used);
    if (used != std::string(text).size() || n < 0 || n > 5'000'000)
        throw std::runtime_error(std::string(name) + " is not a count from 0 to 5000000");
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s BUILD_SETTINGS_FILE\n", argv[0]);
        return 2;
    }
    // Stopping signals are taken by sigwait below, not by a handler.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    try {
        std::ifstream in(argv[1]);
        if (!in) throw std::runtime_error(std::string("cannot read ") + argv[1]);
        const nlohmann::json settings = nlohmann::json::parse(in);
        const int issuer_port = loopback_port(settings, "issuerUrl");
        const int api_port = loopback_port(settings, "apiUrl");

        const auto key = plumet::fakes::SigningKey::rsa();
        plumet::fakes::AccountService accounts(key, issuer_port);
        plumet::fakes::WebApiFake api(plumet::fakes::WebApiFake::Transport::Plain, api_port);
        plumet::fakes::FakeBlocklists lists(api);
        plumet::fakes::FakeHistory history(api, plumet::fakes::FakeHistory::Mount::Routes);
        const char* locale = std::getenv("PLUMET_SANDBOX_LOCALE");
        plumet::fakes::install_demo_account(accounts, api, lists, history, locale && *locale ? locale : "fr-FR",
                                            count_of("PLUMET_SANDBOX_STOP_ENTRIES", plumet::fakes::DemoAccount::kStopEntries),
                                            count_of("PLUMET_SANDBOX_LEFT_OUT", 0));
        std::printf("ready %s %s\n", accounts.issuer().c_str(), api.base().c_str());
        std::fflush(stdout);

        int signal = 0;
        sigwait(&stop, &signal);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "plumet_sandbox_services: %s\n", e.what());
        return 1;
    }
    return 0;
}
