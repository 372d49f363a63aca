// What a sending says of itself when it ends: the sentences of a request left without an answer and of a
// sending stopped after some numbers were accepted, the totals of its answers, and its line in the diagnostic
// log. Pure computations over their arguments and the interface language; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "campaign/sending/send_request.h"

namespace plumet {

// The plural of the sending's sentences: in French above 1, in English for anything but exactly 1.
bool sending_plural(std::int64_t n);

// A request that may have reached the web API without an answer: its n recipients are marked as sent.
std::string unconfirmed_request_message(std::int64_t n, std::string_view error);
// A sending stopped after n numbers were accepted.
std::string stopped_after_message(std::int64_t n, std::string_view error);
// "Votre session a expiré pendant l'envoi : reconnectez-vous."
std::string session_expired_during_sending();

// The figures of the answered requests of a sending.
struct SendTotals {
    std::int64_t requests = 0;  // answered successfully
    std::int64_t ok = 0;
    std::int64_t invalid = 0;
    std::int64_t filtered = 0;
    std::int64_t not_taken = 0;  // rows the answers named in none of their lists
    double cost = 0;
    std::vector<std::optional<std::string>> sending_ids;  // one per answered request, in order
};
// The responses without an error, in order.
SendTotals total_responses(std::span<const SendResponse> responses);

// The number as the shortest decimal text that reads back as the same value, never with an exponent.
std::string plain_decimal(double value);

// "envoi réel : 3 lot(s), 2500 accepté(s), 0 filtré(s), 0 invalide(s), coût 162.5" and ", erreur : {e}".
std::string sending_log_line(bool test, const SendTotals& totals, const std::optional<std::string>& error);

}  // namespace plumet
