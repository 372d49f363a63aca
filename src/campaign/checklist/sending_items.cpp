// The points on the sending itself: the last test, the permitted hours in the French territories, the size of
// an unbatched sending, and, with the account's answers, the destinations its rates cover, the cost against
// the credit and the web API's quote.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <utility>

#include "campaign/checklist/checklist_items.h"
#include "campaign/message/phone_numbers.h"
#include "common/utc_time.h"
#include "i18n/i18n.h"

namespace plumet {
namespace {

using enum ChecklistStatus;
using enum PluralRule;

// A sending of this many recipients or more gains from being cut into batches.
constexpr std::int64_t kLargeSending = 20'000;

// Compares the text of the last test with the current message. Any edit after the test brings the
// warning back, and undoing the edit restores the ok status, since only the texts are compared and
// not the time of the test.
ChecklistItem test_item(const ChecklistContext& c) {
    constexpr std::string_view id = "test", label = "SMS de test";
    // Absence is handled first because the next test dereferences the stored text.
    if (!c.last_test_text)
        return make_item(id, "Envoi", label, warn,
                         build_message("Aucun SMS de test envoyé : envoyez-vous la campagne avant de la diffuser "
                                       "(Filtres & envoi, « Envoyer le test »)."),
                         "test", "testSend");
    if (*c.last_test_text == c.message.text)
        return make_item(id, "Envoi", label, ok, build_message("Un test a été envoyé avec ce message."));
    return make_item(id, "Envoi", label, warn,
                     build_message("Le message a changé depuis le dernier test : envoyez-vous un nouveau test (Filtres "
                                   "& envoi, « Envoyer le test »)."),
                     "test", "testSend");
}

// The balance of the account's answer; none when the answer holds no readable "Credits".
std::optional<double> balance_of(const json::Value& user) {
    // The answer comes from outside and may be any JSON value, so its shape is checked before a
    // member is looked up.
    if (!user.is_object()) return std::nullopt;
    auto it = user.find("Credits");
    if (it == user.end()) return std::nullopt;
    return read_credit_balance(*it);
}

// The web API's price of the whole selection, when its answer gives one.
std::optional<double> api_cost_of(const ApiAnswer& cost) {
    // Three different situations give no price: no answer at all, an answer that is an error, and
    // a value that is not an object. The order matters, as each test makes the next dereference
    // valid.
    if (!cost || !cost->has_value() || !(*cost)->is_object()) return std::nullopt;
    auto it = (*cost)->find("TotalCost");
    // Only a JSON number counts. A price sent as a string is treated as no quote, and the caller
    // falls back to its own estimate.
    if (it == (*cost)->end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

// Works in stages. Without a usable account answer it adds one "unknown" point and stops, so
// neither coverage nor an error in the cost calculation is reported. Otherwise it adds coverage,
// then credit, then any cost error.
void add_account_items(const ChecklistContext& c, const ChecklistApiAnswers& answers,
                       std::vector<ChecklistItem>& items) {
    constexpr std::string_view credits_id = "credits", credits_label = "Crédit";
    // No answer at all is worded as being offline, whereas the next case, an answer holding an
    // error, shows that error's text.
    if (!answers.user) {
        items.push_back(make_item(credits_id, "Envoi", credits_label, unknown,
                                  build_message("Non vérifié (hors connexion).")));
        return;
    }
    if (!answers.user->has_value()) {
        items.push_back(make_item(credits_id, "Envoi", credits_label, unknown,
                                  build_message("Vérification impossible : {e}", {{"e", answers.user->error()}})));
        return;
    }
    // The first dereference opens the optional answer, the second its value; both are valid only
    // because of the two returns above.
    const json::Value& user = **answers.user;
    const std::vector<Rate> rates = parse_rates(user);
    // The local estimate is made even when the API gives a quote, since the coverage warning and
    // the lines per destination are taken from it.
    const CostEstimate estimate = summarize_cost(c.destination_counts, rates);

    // An account answer that is not an object offers no rates to judge by, so it must not make
    // destinations look uncovered.
    if (user.is_object() && estimate.not_covered > 0) {
        const std::string n = group_digits(estimate.not_covered);
        items.push_back(make_item(
            "coverage", "Destinataires", "Destinations", warn,
            takes_singular(Exact, estimate.not_covered)
                ? build_message("{n} numéro vers des destinations non couvertes par votre compte : il sera écarté.",
                                {{"n", n}})
                : build_message("{n} numéros vers des destinations non couvertes par votre compte : ils seront écartés.",
                                {{"n", n}}),
            std::nullopt, std::nullopt, estimate.not_covered_countries));
    }

    // With nobody selected there is nothing to pay for, so no credit point is added.
    if (c.selection.selected > 0) {
        const std::optional<double> balance = balance_of(user);
        const std::optional<double> quoted = api_cost_of(answers.cost);
        if (!balance) {
            // A balance that does not read is no balance of 0: the credit cannot be checked.
            items.push_back(make_item(
                credits_id, "Envoi", credits_label, unknown,
                build_message("Vérification impossible : {e}",
                              {{"e", build_message("solde du compte illisible dans la réponse de l'API")}})));
        } else {
            // The API's quote takes precedence over the estimate: with a quote of 12.5 and an
            // estimate of 11, the balance is compared with 12.5. A quote of 0 is still a quote,
            // because value_or looks at presence and not at the amount.
            const double cost = quoted.value_or(estimate.cost);
            const std::string cost_text = format_credits(cost), balance_text = format_credits(*balance);
            // The comparison receives the unrounded amounts, while the texts above are rounded to
            // two decimals for display.
            const bool covered = credits_cover(*balance, cost);
            // The sentence says whether the cost was calculated by the API or estimated. The
            // detail lines always come from the estimate, so they need not add up to a quoted
            // cost.
            items.push_back(make_item(
                credits_id, "Envoi", credits_label, covered ? ok : error,
                quoted ? build_message("Coût calculé par l'API : {cost} ; solde : {balance}.",
                                       {{"cost", cost_text}, {"balance", balance_text}})
                       : build_message("Coût estimé : {cost} ; solde : {balance}.",
                                       {{"cost", cost_text}, {"balance", balance_text}}),
                covered ? std::nullopt : std::optional<std::string_view>("credits"), std::nullopt,
                format_cost_lines(estimate.by_destination)));
        }
    }

    // A failed quote gets its own point beside the credit check, which has meanwhile used the
    // estimate. If no quote was requested, answers.cost is empty and nothing is added.
    if (answers.cost && !answers.cost->has_value())
        items.push_back(make_item("cost", "Envoi", "Calcul du coût par l'API", unknown, answers.cost->error()));
}

}  // namespace

// Gives the instant at which the sending hours are judged. A missing schedule and one that does
// not parse as RFC 3339 both count as sending now. The offset is taken into account: 10:00 at
// +02:00 gives 08:00 UTC.
std::chrono::sys_seconds sending_moment(std::optional<std::string_view> scheduled_at, std::chrono::sys_seconds now) {
    if (!scheduled_at) return now;
    const std::optional<Rfc3339Time> time = parse_rfc3339(*scheduled_at);
    if (!time) return now;
    return std::chrono::sys_seconds(std::chrono::seconds(time->utc_seconds()));
}

// Returns one sentence naming every destination that describe_destinations reports for this
// moment, or none when it reports nothing.
std::optional<std::string> warn_outside_sending_hours(const Territories& territories, std::chrono::sys_seconds moment) {
    std::map<std::string, std::int64_t> counts;
    // Territories without recipients are left out here, so the warning cannot mention a place
    // nobody will be written to.
    for (std::string_view code : Territories::codes)
        if (const std::int64_t n = territories.count(code); n > 0) counts.emplace(code, n);
    std::string who;
    for (const OffHoursDestination& d : describe_destinations(counts, moment)) {
        const std::string n = group_digits(d.recipients);
        const std::string_view label = translate(d.label);
        // Testing the accumulated text puts the comma between destinations only, never before the
        // first.
        if (!who.empty()) who.append(", ");
        who.append(takes_singular(ByLanguage, d.recipients)
                       ? build_message("{n} destinataire {label} ({time} chez eux)",
                                       {{"n", n}, {"label", label}, {"time", d.local_time}})
                       : build_message("{n} destinataires {label} ({time} chez eux)",
                                       {{"n", n}, {"label", label}, {"time", d.local_time}}));
    }
    if (who.empty()) return std::nullopt;
    return build_message("Envoi commercial hors des horaires autorisés (8 h – 21 h, hors dimanche et jours fériés) "
                         "pour {who} : la plateforme différera leur envoi au prochain créneau autorisé.",
                         {{"who", who}});
}

// Rounds to cents first, and every later decision uses the rounded value: 0.999 becomes 1 and
// reads "1 crédit". Whole amounts are shown without decimals, others with exactly two.
std::string format_credits(double amount) {
    double a = std::round(amount * 100) / 100;
    // NaN equals nothing, itself included, so it would fail the whole-number test below and reach
    // the code that expects digits and a decimal point.
    if (std::isnan(a)) a = 0;
    std::string text;
    if (a == std::trunc(a)) {
        constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
        constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
        // Converting a double outside the range of int64 is undefined behaviour, so such amounts,
        // infinities included, are clamped. 2^63 is one more than the maximum, hence >=, while
        // -2^63 is itself representable, hence the strict <.
        const std::int64_t whole = a >= 0x1p63 ? kMax : a < -0x1p63 ? kMin : static_cast<std::int64_t>(a);
        text = group_digits(whole);
    } else {
        // A double with a fractional part is below 2^53 in magnitude, so its integer part has at
        // most 16 digits and fits both this buffer and an int64.
        char buffer[64];
        const int written = std::snprintf(buffer, sizeof buffer, "%.2f", std::fabs(a));
        const std::string_view digits(buffer, written > 0 ? static_cast<std::size_t>(written) : 0);
        const std::size_t point = digits.find('.');
        std::int64_t integer = 0;
        std::from_chars(digits.data(), digits.data() + point, integer);
        // The sign is written separately because the digits come from the absolute value. With
        // -0.5 the integer part is 0, which could not carry the minus.
        if (a < 0) text.push_back('-');
        text.append(group_digits(integer));
        // The digits are cut at the point and put together again with the language's own decimal
        // sign: 12.5 is printed as "12.50", then becomes "12,50" in French.
        text.append(english_active() ? "." : ",");
        text.append(digits.substr(point + 1));
    }
    const double magnitude = std::fabs(a);
    // English uses the singular for exactly 1, French for anything below 2, so 1.5 is singular in
    // French and plural in English. The sign plays no part.
    const bool one = english_active() ? magnitude == 1 : magnitude < 2;
    return one ? build_message("{amount} crédit", {{"amount", text}}) : build_message("{amount} crédits", {{"amount", text}});
}

// Gives one line per destination in the order received; an empty span gives an empty list. Each
// cost is rounded on its own, so the lines may differ by some cents from a rounded total.
std::vector<std::string> format_cost_lines(std::span<const DestinationCost> destinations) {
    std::vector<std::string> lines;
    lines.reserve(destinations.size());
    for (const DestinationCost& d : destinations)
        lines.push_back(build_message("{country} : {sms} SMS, {cost}", {{"country", d.country},
                                                                         {"sms", group_digits(d.sms)},
                                                                         {"cost", format_credits(d.cost)}}));
    return lines;
}

// Appends the points in display order, starting with the test point, which is always present. The
// moment only affects the check of the permitted hours.
void add_sending_items(const ChecklistContext& c, const ChecklistApiAnswers& answers, std::chrono::sys_seconds moment,
                       std::vector<ChecklistItem>& items) {
    items.push_back(test_item(c));

    // The hours are checked for the "commercial" strategy alone; any other value skips them.
    if (c.message.strategy == "commercial")
        if (auto hours = warn_outside_sending_hours(c.selection.territories, moment))
            items.push_back(make_item("hours", "Envoi", "Horaires", warn, std::move(*hours)));

    // The threshold is inclusive: 20 000 recipients bring up the advice, 19 999 do not. It
    // disappears once batches are enabled.
    if (c.selection.selected >= kLargeSending && !c.batches.enabled)
        items.push_back(make_item("batches", "Envoi", "Envoi important", info,
                                  build_message("{n} destinataires : un envoi de cette taille gagne à être découpé "
                                                "(Filtres & envoi, « Envoyer par tranches »).",
                                                {{"n", group_digits(c.selection.selected)}}),
                                  "send", "batches"));

    add_account_items(c, answers, items);
}

}  // namespace plumet
