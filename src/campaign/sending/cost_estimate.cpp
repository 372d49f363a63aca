/*
 * Turns selected rows into a priced estimate or into cost request bodies. For the estimate, each
 * row is rendered and measured, each measure is matched to a rate through a prefix index, and the
 * amounts gather in one line per rate before the totals are settled. The order given by
 * parse_rates matters twice: it decides which of two equal prefixes wins and in which order the
 * destinations come out. For the bodies, merge functions prepared beforehand are shared by all the
 * chunks. A store error ends either path at once, whereas an unreadable rate or amount simply
 * yields no value.
 */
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
    // from_chars stops at the first character it cannot use, so the end is compared to refuse
    // "0.05x"; it also accepts "inf" and "nan", which the finite test turns away.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(out)) return std::nullopt;
    return out;
}

// The number 41 and the text " +41" both give "41". Any other JSON type leaves the prefix empty
// and gives none.
std::optional<std::string> read_prefix(const json::Value& code) {
    std::string prefix;
    if (code.is_number()) {
        prefix = code.dump();
    } else if (code.is_string()) {
        std::string_view text = trim_white_space(code.get_ref<const std::string&>());
        while (!text.empty() && text.front() == '+') text.remove_prefix(1);
        prefix = text;
    }
    // An empty prefix, as left by the text "+", must not become a rate: it would begin every
    // number and so cover all the destinations without a longer match.
    if (prefix.empty()) return std::nullopt;
    return prefix;
}

std::optional<double> read_price(const json::Value& cost) {
    if (cost.is_number()) return cost.get<double>();
    if (!cost.is_string()) return std::nullopt;
    std::string text = cost.get<std::string>();
    // from_chars knows only the decimal point, so "0,08" is read as 0.08. Nothing is ungrouped
    // here: "1,234.5" becomes "1.234.5" and is refused.
    std::replace(text.begin(), text.end(), ',', '.');
    return read_decimal(trim_white_space(text));
}

// The text without its blanks: ASCII white space, no-break space, thin space, narrow no-break space.
std::string without_blanks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::string_view rest = text.substr(i);
        if (rest.starts_with("\xC2\xA0")) {
            // The loop adds one more, so the two bytes of the no-break space are passed over here
            // and the three bytes of the thin spaces below.
            i += 1;
        } else if (rest.starts_with("\xE2\x80\x89") || rest.starts_with("\xE2\x80\xAF")) {
            i += 2;
        } else if (text[i] != ' ' && text[i] != '\t' && text[i] != '\r' && text[i] != '\n') {
            out.push_back(text[i]);
        }
    }
    return out;
}

// The digits with the grouping mark taken out; none when a group after a mark is not of three digits, when
// the first group is empty or when the other mark appears.
std::optional<std::string> ungrouped(std::string_view text, char mark) {
    std::string out;
    std::size_t run = 0;
    bool grouped = false;
    for (const char c : text) {
        if (c == mark) {
            // The first group may have any length but zero; each later one is checked when the
            // next mark closes it. In "1.234.567" the runs are 1, 3 and 3, giving "1234567".
            if (run == 0 || (grouped && run != 3)) return std::nullopt;
            grouped = true;
            run = 0;
            continue;
        }
        if (c == ',' || c == '.') return std::nullopt;
        // Only digits count towards a group, but other characters are still copied: a minus sign
        // survives in "-1,234", and a letter is left for the later number reading to refuse.
        if (c >= '0' && c <= '9') ++run;
        out.push_back(c);
    }
    // The last group has no mark behind it, so it is checked here: "1,2" ends with a run of 1 and
    // is refused.
    if (grouped && run != 3) return std::nullopt;
    return out;
}

// The label of a destination that no rate covers.
std::string place_label(const RecipientMeasure& measure) {
    if (!measure.country.empty()) return measure.country;
    // A number shorter than three digits gives what it has, since substr stops at the end of the
    // text.
    return "+" + measure.msisdn.substr(0, 3);
}

// The rates by prefix length, longest first, each prefix under its first rate: the first rate of the sorted
// list that begins a number is its longest prefix found here, one lookup per length instead of a scan.
class RateIndex {
public:
    // The keys are views of the prefixes held by `rates`, so those rates must outlive the index
    // and stay unchanged meanwhile.
    explicit RateIndex(std::span<const Rate> rates) {
        // emplace leaves an existing key alone, so of two equal prefixes the one with the lower
        // index is kept.
        for (std::size_t i = 0; i < rates.size(); ++i) by_length_[rates[i].prefix.size()].emplace(rates[i].prefix, i);
    }
    std::optional<std::size_t> find(std::string_view msisdn) const {
        // Lengths come in descending order, so the first hit is the longest prefix. With rates
        // "41" and "4179", the number 41791234567 is tried with four digits first and gets "4179";
        // 41441234567 misses there and falls back to "41".
        for (const auto& [length, prefixes] : by_length_) {
            if (msisdn.size() < length) continue;
            if (auto it = prefixes.find(msisdn.substr(0, length)); it != prefixes.end()) return it->second;
        }
        return std::nullopt;
    }

private:
    // The descending comparator is what makes find return the longest prefix; the default order
    // would return the shortest.
    std::map<std::size_t, std::unordered_map<std::string_view, std::size_t>, std::greater<>> by_length_;
};

}  // namespace

std::optional<double> value_as_number(const json::Value& value) {
    if (value.is_number()) return value.get<double>();
    if (!value.is_string()) return std::nullopt;
    std::string_view text = trim_white_space(value.get_ref<const std::string&>());
    // from_chars does not accept a leading plus, so one is removed here; "++5" is still refused.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    double out = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    // Infinity written as text passes this test, so a caller that needs a finite amount has to
    // check for it.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return out;
}

std::optional<double> read_credit_balance(const json::Value& credits) {
    if (credits.is_number()) {
        const double amount = credits.get<double>();
        return std::isfinite(amount) ? std::optional<double>(amount) : std::nullopt;
    }
    if (!credits.is_string()) return std::nullopt;
    std::string text = without_blanks(credits.get_ref<const std::string&>());
    // A text without any separator skips this block and is read as it stands.
    if (const std::size_t last = text.find_last_of(",."); last != std::string::npos) {
        const char mark = text[last];
        std::optional<std::string> integer;
        const auto digit_at = [&](std::size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
        // A mark met once is the decimal one even before three digits, so "1,234" reads as 1.234.
        // In "1,234.5" the point is the decimal mark, "1,234" is ungrouped to "1234", and ".5" is
        // appended.
        if (text.find(mark) == last) {  // met once: the decimal mark, the other one groups the digits before it
            // A digit is required on both sides of the decimal mark, so ".5" and "5." give none.
            if (last == 0 || !digit_at(last - 1) || !digit_at(last + 1)) return std::nullopt;
            integer = ungrouped(std::string_view(text).substr(0, last), mark == ',' ? '.' : ',');
            if (integer) integer->append(".").append(text.substr(last + 1));
        } else {
            // The last mark occurs more than once, so it groups the whole text and there is no
            // decimal part: "1.234.567" becomes "1234567". The other mark anywhere in it, as in
            // "1.234,567,890", gives none.
            integer = ungrouped(text, mark);
        }
        if (!integer) return std::nullopt;
        text = std::move(*integer);
    }
    const std::optional<double> amount = value_as_number(json::Value(text));
    if (!amount || !std::isfinite(*amount)) return std::nullopt;
    return amount;
}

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
    // The country is only a label: when it is missing or not a text, the rate is kept with an
    // empty name.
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
    // The sort has to be stable: equal prefixes keep the answer's order, and RateIndex then
    // retains the first of them.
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

    // The message is moved into the renderer, so its text has to be evaluated before this line.
    // The send moment is also taken here, outside the loop, so that rows rendered across a minute
    // change still agree.
    MessageRenderer renderer(std::move(*message), labels, std::move(*prepared), send_date_values(send_moment_now()));
    std::vector<RecipientMeasure> measures;
    measures.reserve(rows.size());
    for (const SendRow& row : rows) {
        // A row without an id is rendered under id 0. The counts are copied out within the same
        // turn, before render is called again.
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
        // The first measure sets both bounds; otherwise the minimum would be compared with the
        // estimate's starting value instead of a real message.
        estimate.min_parts = first ? measure.parts : std::min(estimate.min_parts, measure.parts);
        estimate.max_parts = first ? measure.parts : std::max(estimate.max_parts, measure.parts);
        first = false;
        if (measure.unicode) ++estimate.unicode;
        if (measure.parts > kTooLongParts) ++estimate.too_long;

        const std::optional<std::size_t> found = index.find(measure.msisdn);
        if (!found) {
            ++estimate.not_covered;
            // Recipients sharing a label are each counted in `not_covered`, but the set keeps the
            // label once and in sorted order. They have already been counted in the recipients and
            // the part bounds above.
            uncovered.insert(place_label(measure));
            continue;
        }
        const Rate* rate = &rates[*found];
        std::optional<DestinationCost>& line = lines[*found];
        // The line is created at the first match, so a rate that no recipient uses leaves no entry
        // in the result.
        if (!line) line = DestinationCost{rate->prefix, rate->country, 0, 0, 0};
        ++line->recipients;
        line->sms += measure.parts;
        // The price is per SMS, so a message of 2 parts at 0.05 adds 2 to `sms` and 0.10 to the
        // cost.
        line->cost += static_cast<double>(measure.parts) * rate->cost;
    }
    // The lines are walked by rate index, so destinations come out in the order of the rates, not
    // in that of the recipients.
    for (std::optional<DestinationCost>& line : lines)
        if (line) estimate.by_destination.push_back(std::move(*line));
    estimate.not_covered_countries.assign(uncovered.begin(), uncovered.end());
    // Called last, once the destination lines and the uncovered labels are in place; the loop
    // above keeps no overall cost.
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
    const PreparedFunctions& prepared, std::string_view campaign_name) {
    // A chunk of 0 would divide by zero in the reserve below and keep the loop from advancing, so
    // it is treated as 1.
    chunk = std::max<std::size_t>(chunk, 1);
    std::vector<json::Value> bodies;
    bodies.reserve((rows.size() + chunk - 1) / chunk);
    for (std::size_t start = 0; start < rows.size(); start += chunk) {
        // The last chunk is clipped because subspan must not reach past the end: 2500 rows in
        // chunks of 1000 give 1000, 1000 and 500. No rows give an empty list.
        auto body = build_send_request(store, rows.subspan(start, std::min(chunk, rows.size() - start)),
                                       campaign_name, false, send_time, prepared);
        if (!body) return std::unexpected(std::move(body.error()));
        bodies.push_back(std::move(*body));
    }
    return bodies;
}

std::expected<std::vector<json::Value>, std::string> build_message_cost_bodies(
    Store& store, std::span<const SendRow> rows, std::optional<std::string_view> send_time,
    std::string_view campaign_name) {
    auto message = load_message(store);
    if (!message) return std::unexpected(std::move(message.error()));
    StoreMergeDocument document(store);
    // The message is loaded here for its text alone; the bodies receive the prepared functions and
    // the store. The stored message must therefore not change between this evaluation and the last
    // body.
    auto prepared = evaluate_functions(document, message->text, std::nullopt);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    return build_cost_request_bodies(store, rows, kCostRequestChunk, send_time, *prepared, campaign_name);
}

}  // namespace plumet
