/*
 * Derives the ordered lines and totals of a cost estimate, and keeps recipient counts for a fixed
 * list of places, found by linear search.
 */
#include "model/sending_answers.h"

#include <algorithm>
#include <cmath>

namespace plumet {

double round_cost(double amount) { return std::round(amount * 1000.0) / 1000.0; }

void settle_totals(CostEstimate& estimate) {
    std::stable_sort(estimate.by_destination.begin(), estimate.by_destination.end(),
                     [](const DestinationCost& a, const DestinationCost& b) {
                         // Prefixes compare as text, so with equal recipients "212" comes before
                         // "33".
                         if (a.recipients != b.recipients) return a.recipients > b.recipients;
                         return a.prefix < b.prefix;
                     });
    auto& places = estimate.not_covered_countries;
    std::sort(places.begin(), places.end());
    // Only neighbouring duplicates are removed, hence the sort just before.
    places.erase(std::unique(places.begin(), places.end()), places.end());
    std::int64_t sms = 0;
    double cost = 0;
    for (const auto& line : estimate.by_destination) {
        sms += line.sms;
        cost += line.cost;
    }
    estimate.sms = sms;
    // Rounding happens once, on the sum: three lines of 0.0004 give 0.0012, then 0.001, whereas
    // rounding each line first would give 0.
    estimate.cost = round_cost(cost);
}

namespace {

std::optional<std::size_t> territory_index(std::string_view code) {
    const auto& codes = Territories::codes;
    const auto it = std::find(codes.begin(), codes.end(), code);
    if (it == codes.end()) return std::nullopt;
    return static_cast<std::size_t>(it - codes.begin());
}

}  // namespace

bool Territories::add(std::string_view code, std::int64_t n) {
    const auto i = territory_index(code);
    if (!i) return false;
    counts_[*i] += n;
    return true;
}

std::int64_t Territories::count(std::string_view code) const {
    const auto i = territory_index(code);
    // An unlisted code reads as 0, just like a listed one without recipients; only add tells them
    // apart.
    return i ? counts_[*i] : 0;
}

json::Value write_territories(const Territories& territories) {
    json::Value out = json::Value::object();
    for (std::string_view code : Territories::codes) {
        const std::int64_t n = territories.count(code);
        if (n != 0) out[std::string(code)] = n;
    }
    return out;
}

}  // namespace plumet
