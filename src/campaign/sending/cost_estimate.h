// The local cost estimate of a sending, the bodies of the web API's cost request, and the amounts of credit as
// the web API writes them, compared with the same tolerance wherever a cost meets a balance.
//
// Every selected recipient's message is rendered as that recipient will receive it and counted; the counts are
// priced per destination against the account's rates (the "Rates" of the account answer), the longest prefix
// that begins the recipient's number winning. A number that no rate covers is counted apart under the label
// of its place (its region code, else "+" and its first three digits) and costs nothing. A text without any
// merge field is rendered and counted once per form of opt-out mention met (three at most), however many
// recipients there are; the merge functions are prepared once per measure, and the send moment of the
// send-date fields is taken once, the same for every recipient.
//
// measure_messages, estimate_cost and build_cost_request_bodies read the open document's store on the
// operation's worker under the document lock and change nothing; a store error is the whole result (no
// partial estimate, no partial list of bodies). read_rate, parse_rates, summarize_cost and the readings of
// amounts use no shared state and never fail: an unusable rate is passed over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "campaign/message/merge_evaluation.h"
#include "campaign/sending/send_selection.h"
#include "campaign/store/store.h"
#include "model/json/record.h"
#include "model/sending_answers.h"

namespace plumet {

// The recipients of one body of the web API's cost request, and the campaign name written into those bodies.
inline constexpr std::size_t kCostRequestChunk = 1000;
inline constexpr std::string_view kCostCampaignName = "Coût";
// A message of more parts than this counts as too long.
inline constexpr std::uint32_t kTooLongParts = 8;
// Credits are short only when the cost exceeds them by more than this.
inline constexpr double kCreditTolerance = 1e-9;

// The account's price of one destination.
struct Rate {
    std::string prefix;   // the leading digits of the numbers it covers, without "+"
    std::string country;  // as the web API writes it; empty when absent
    double cost = 0;      // credits per SMS
    bool operator==(const Rate&) const = default;
};

// The count of one recipient's message.
struct RecipientMeasure {
    std::string msisdn;
    std::string country;  // the recipient's region code, possibly empty
    std::uint32_t parts = 0;
    bool unicode = false;
    bool operator==(const RecipientMeasure&) const = default;
};

// One element of the "Rates" array: a prefix from "CountryCode" (a number, or a text trimmed and stripped of
// its leading "+"), a price from "Cost" (a number, or a text with a decimal point or comma), the name from a
// textual "Country". None when the prefix is empty or the price does not read.
std::optional<Rate> read_rate(const json::Value& element);

// The rates of the account answer, longest prefix first, equal lengths in ascending byte order, equal prefixes
// in the answer's order; empty for an answer without a "Rates" array.
std::vector<Rate> parse_rates(const json::Value& answer);

// Each row's message rendered and counted, in the order of the rows.
std::expected<std::vector<RecipientMeasure>, std::string> measure_messages(Store& store,
                                                                           std::span<const SendRow> rows);

// A JSON number as a float, or a JSON string that reads whole as a decimal number once trimmed (one leading
// "+" allowed); else none.
std::optional<double> value_as_number(const json::Value& value);

// The account's credit balance as the web API writes it: a JSON number, or a text read as a decimal number once
// its blanks are taken out (spaces, no-break spaces, thin spaces), with a decimal comma or point. Of two
// separators the last one is the decimal one; a separator given twice groups thousands, as does the other
// separator before the decimal one (groups of three digits). None for anything else or a value that is not
// finite: "12,5", "1 250,5", "1,234.5" and "1.234.567" read; "1,2.5" and "abc" do not.
std::optional<double> read_credit_balance(const json::Value& credits);

// Whether the balance covers the cost: short only beyond kCreditTolerance.
inline bool credits_cover(double balance, double cost) { return !(cost > balance + kCreditTolerance); }

// The measures priced with rates sorted as parse_rates sorts them.
CostEstimate summarize_cost(std::span<const RecipientMeasure> measures, std::span<const Rate> rates);

// measure_messages, then summarize_cost.
std::expected<CostEstimate, std::string> estimate_cost(Store& store, std::span<const SendRow> rows,
                                                       std::span<const Rate> rates);

// The rows cut, in order, into chunks of `chunk` (the last one shorter), each built into a send-request body
// under the campaign name (by default "Coût"), the test flag off and the optional send time. The first chunk
// that cannot be built ends the whole with its error.
std::expected<std::vector<json::Value>, std::string> build_cost_request_bodies(
    Store& store, std::span<const SendRow> rows, std::size_t chunk, std::optional<std::string_view> send_time,
    const PreparedFunctions& prepared, std::string_view campaign_name = kCostCampaignName);

// The same for the stored message, its merge functions prepared once, in chunks of kCostRequestChunk.
std::expected<std::vector<json::Value>, std::string> build_message_cost_bodies(
    Store& store, std::span<const SendRow> rows, std::optional<std::string_view> send_time,
    std::string_view campaign_name = kCostCampaignName);

}  // namespace plumet
