#include "campaign/sending/cost_estimate.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>

#include "campaign/message/message_rendering.h"
#include "campaign/message/send_dates.h"
#include "campaign/sending/send_request.h"
#include "campaign/store/columns.h"
#include "campaign/store/document_data.h"
#include "campaign/store/merge_document.h"
#include "common/text.h"

namespace plumet {
namespace {

// A whole text that reads as a finite decimal number.
std::optional<double> read_decimal(std::string_view text) {
    if (text.empty()) return std::nullopt;
    double out = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(out)) return std::nullopt;
    return out;
}

std::optional<std::string> read_prefix(const json::Value& code) {
    std::string prefix;
    if (code.is_number()) {
        prefix = code.dump();
    } else if (code.is_string()) {
        std::string_view text = trim_white_space(code.get_ref<const std::string&>());
        while (!text.empty() && text.front() == '+') text.remove_prefix(1);
        prefix = text;
    }
    if (prefix.empty()) return std::nullopt;
    return prefix;
}

std::optional<double> read_price(const json::Value& cost) {
    if (cost.is_number()) return cost.get<double>();
    if (!cost.is_string()) return std::nullopt;
    std::string text = cost.get<std::string>();
    std::replace(text.begin(), text.end(), ',', '.');
    return read_decimal(trim_white_space(text));
}

// The label of a destination that no rate covers.
std::string place_label(const RecipientMeasure& measure) {
    if (!measure.country.empty()) return measure.country;
    return "+" + measure.msisdn.substr(0, 3);
}

// The rates by prefix length, longest first, each prefix under its first rate: the first rate of the sorted
// list that begins a number is its longest prefix found here, one lookup per length instead of a scan.
class RateIndex {
public:
    explicit RateIndex(std::span<const Rate> rates) {
        for (std::size_t i = 0; i < rates.size(); ++i) by_length_[rates[i].prefix.size()].emplace(rates[i].prefix, i);
    }
    std::optional<std::size_t> find(std::string_view msisdn) const {
        for (const auto& [length, prefixes] : by_length_) {
            if (msisdn.size() < length) continue;
            if (auto it = prefixes.find(msisdn.substr(0, length)); it != prefixes.end()) return it->second;
        }
        return std::nullopt;
    }

private:
    std::map<std::size_t, std::unordered_map<std::string_view, std::size_t>, std::greater<>> by_length_;
};

}  // namespace

std::optional<Rate> read_rate(const json::Value& element) {
    if (!element.is_object()) return std::nullopt;
    auto code = element.find("CountryCode");
    auto cost = element.find("Cost");
    if (code == element.end() || cost == element.end()) return std::nullopt;
    auto prefix = read_prefix(*code);
    if (!prefix) return std::nullopt;
    auto price = read_price(*cost);
    if (!price) return std::nullopt;
    Rate rate{std::move(*prefix), {}, *price};
    if (auto country = element.find("Country"); country != element.end() && country->is_string())
        rate.country = country->get<std::string>();
    return rate;
}

std::vector<Rate> parse_rates(const json::Value& answer) {
    std::vector<Rate> rates;
    if (!answer.is_object()) return rates;
    auto list = answer.find("Rates");
    if (list == answer.end() || !list->is_array()) return rates;
    rates.reserve(list->size());
    for (const json::Value& element : *list)
        if (auto rate = read_rate(element)) rates.push_back(std::move(*rate));
    std::stable_sort(rates.begin(), rates.end(), [](const Rate& a, const Rate& b) {
        if (a.prefix.size() != b.prefix.size()) return a.prefix.size() > b.prefix.size();
        return a.prefix < b.prefix;
    });
    return rates;
}

std::expected<std::vector<RecipientMeasure>, std::string> measure_messages(Store& store,
                                                                           std::span<const SendRow> rows) {
    auto message = load_message(store);
    if (!message) return std::unexpected(std::move(message.error()));
    auto columns = load_columns(store);
    if (!columns) return std::unexpected(std::move(columns.error()));
    std::vector<std::string> labels;
    labels.reserve(columns->size());
    for (const Column& c : *columns) labels.push_back(c.label);
    StoreMergeDocument document(store);
    auto prepared = evaluate_functions(document, message->text, std::nullopt);
    if (!prepared) return std::unexpected(std::move(prepared.error()));

    MessageRenderer renderer(std::move(*message), labels, std::move(*prepared), send_date_values(send_moment_now()));
    std::vector<RecipientMeasure> measures;
    measures.reserve(rows.size());
    for (const SendRow& row : rows) {
        const RenderedMessage& rendered = renderer.render(row.id.value_or(0), row.values, row.msisdn);
        measures.push_back(RecipientMeasure{row.msisdn, row.country, rendered.analysis.parts,
                                            rendered.analysis.encoding == "unicode"});
    }
    return measures;
}

CostEstimate summarize_cost(std::span<const RecipientMeasure> measures, std::span<const Rate> rates) {
    CostEstimate estimate;
    // A prefix always matches its first rate of the sorted list first, so each rate index holds one line.
    std::vector<std::optional<DestinationCost>> lines(rates.size());
    const RateIndex index(rates);
    std::set<std::string> uncovered;
    bool first = true;
    for (const RecipientMeasure& measure : measures) {
        ++estimate.recipients;
        estimate.min_parts = first ? measure.parts : std::min(estimate.min_parts, measure.parts);
        estimate.max_parts = first ? measure.parts : std::max(estimate.max_parts, measure.parts);
        first = false;
        if (measure.unicode) ++estimate.unicode;
        if (measure.parts > kTooLongParts) ++estimate.too_long;

        const std::optional<std::size_t> found = index.find(measure.msisdn);
        if (!found) {
            ++estimate.not_covered;
            uncovered.insert(place_label(measure));
            continue;
        }
        const Rate* rate = &rates[*found];
        std::optional<DestinationCost>& line = lines[*found];
        if (!line) line = DestinationCost{rate->prefix, rate->country, 0, 0, 0};
        ++line->recipients;
        line->sms += measure.parts;
        line->cost += static_cast<double>(measure.parts) * rate->cost;
    }
    for (std::optional<DestinationCost>& line : lines)
        if (line) estimate.by_destination.push_back(std::move(*line));
    estimate.not_covered_countries.assign(uncovered.begin(), uncovered.end());
    settle_totals(estimate);
    return estimate;
}

std::expected<CostEstimate, std::string> estimate_cost(Store& store, std::span<const SendRow> rows,
                                                       std::span<const Rate> rates) {
    auto measures = measure_messages(store, rows);
    if (!measures) return std::unexpected(std::move(measures.error()));
    return summarize_cost(*measures, rates);
}

std::expected<std::vector<json::Value>, std::string> build_cost_request_bodies(
    Store& store, std::span<const SendRow> rows, std::size_t chunk, std::optional<std::string_view> send_time,
    const PreparedFunctions& prepared) {
    chunk = std::max<std::size_t>(chunk, 1);
    std::vector<json::Value> bodies;
    bodies.reserve((rows.size() + chunk - 1) / chunk);
    for (std::size_t start = 0; start < rows.size(); start += chunk) {
        auto body = build_send_request(store, rows.subspan(start, std::min(chunk, rows.size() - start)),
                                       kCostCampaignName, false, send_time, prepared);
        if (!body) return std::unexpected(std::move(body.error()));
        bodies.push_back(std::move(*body));
    }
    return bodies;
}

}  // namespace plumet
