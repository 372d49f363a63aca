/*
 * Words the end of a sending and adds up its answers. total_responses reduces the responses to one
 * SendTotals, which sending_log_line then writes as a single line, while the message functions
 * build the sentences in the interface language. Their singular and plural forms are chosen
 * through sending_plural.
 */
#include "campaign/sending/send_outcome.h"

#include <charconv>
#include <cmath>

#include "i18n/i18n.h"

namespace plumet {

// Zero is where the languages differ: singular in French, plural in English.
bool sending_plural(std::int64_t n) { return english_active() ? n != 1 : n > 1; }

std::string unconfirmed_request_message(std::int64_t n, std::string_view error) {
    const std::string count = group_digits(n);
    // Each number has its own whole sentence, since articles, verbs and pronouns change along with
    // the noun.
    if (sending_plural(n))
        return build_message(
            "Le serveur n'a pas confirmé l'envoi à {n} destinataires ({e}) : le message est peut-être parti. Pour ne "
            "pas les contacter deux fois, ces destinataires sont marqués « envoyé ». Vérifiez l'historique des envois "
            "de votre espace en ligne ; si rien n'est parti, marquez-les comme non envoyés (Marquer…) avant de "
            "relancer.",
            {{"n", count}, {"e", error}});
    return build_message(
        "Le serveur n'a pas confirmé l'envoi à {n} destinataire ({e}) : le message est peut-être parti. Pour ne pas "
        "le contacter deux fois, ce destinataire est marqué « envoyé ». Vérifiez l'historique des envois de votre "
        "espace en ligne ; si rien n'est parti, marquez-le comme non envoyé (Marquer…) avant de relancer.",
        {{"n", count}, {"e", error}});
}

std::string stopped_after_message(std::int64_t n, std::string_view error) {
    const std::string count = group_digits(n);
    if (sending_plural(n))
        return build_message("Envoi interrompu après {n} destinataires acceptés : {e}", {{"n", count}, {"e", error}});
    return build_message("Envoi interrompu après {n} destinataire accepté : {e}", {{"n", count}, {"e", error}});
}

std::string session_expired_during_sending() {
    return build_message("Votre session a expiré pendant l'envoi : reconnectez-vous.");
}

SendTotals total_responses(std::span<const SendResponse> responses) {
    SendTotals totals;
    for (const SendResponse& response : responses) {
        // A failed request adds to no figure, so requests counts answers and not attempts.
        if (response.error) continue;
        ++totals.requests;
        totals.ok += static_cast<std::int64_t>(response.ok.size());
        totals.invalid += static_cast<std::int64_t>(response.invalid.size());
        totals.filtered += static_cast<std::int64_t>(response.filtered.size());
        totals.not_taken += response.not_taken;
        totals.cost += response.total_cost;
        // Pushed even when the answer gave no id, which keeps one entry per counted request.
        totals.sending_ids.push_back(response.sending_id);
    }
    return totals;
}

std::string plain_decimal(double value) {
    if (!std::isfinite(value)) return std::isnan(value) ? "NaN" : (value > 0 ? "inf" : "-inf");
    // Fixed notation can be long: the largest doubles take 309 digits, and the tiniest need over
    // 320 characters of leading zeros and digits. 400 holds both, with the sign.
    char buffer[400];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (ec != std::errc()) return "0";
    // to_chars writes no terminating null, so the string is cut at the end pointer. 162.5 gives
    // "162.5".
    return std::string(buffer, end);
}

std::string sending_log_line(bool test, const SendTotals& totals, const std::optional<std::string>& error) {
    std::string line = "envoi ";
    line += test ? "de test" : "réel";
    line += " : " + std::to_string(totals.requests) + " lot(s), " + std::to_string(totals.ok) + " accepté(s), " +
            std::to_string(totals.filtered) + " filtré(s), " + std::to_string(totals.invalid) +
            " invalide(s), coût " + plain_decimal(totals.cost);
    if (error) line += ", erreur : " + *error;
    return line;
}

}  // namespace plumet
