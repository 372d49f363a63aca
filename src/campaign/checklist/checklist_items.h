// The three families of checklist points, each appended in its fixed order by build_checklist, and the rules
// their sentences share: the two plural rules, the amounts of credit and the lines of the cost per destination.
// Pure functions over their arguments and the interface language; none fails.
//
// Every sentence is built as every message is: translated, typography fixed, placeholders filled. The group and
// label of a point stay French here; build_checklist translates them once the list is finished.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "campaign/checklist/checklist.h"
#include "model/sending_answers.h"

namespace plumet {

// The language rule: in French the singular for a count of 0 or 1 (in absolute value), in English for exactly
// 1. The exact rule: the singular for exactly 1 in both languages.
enum class PluralRule : unsigned char { ByLanguage, Exact };
bool takes_singular(PluralRule rule, std::int64_t n);

// A point with its French group and label.
ChecklistItem make_item(std::string_view id, std::string_view group, std::string_view label, ChecklistStatus status,
                        std::string summary, std::optional<std::string_view> fix = std::nullopt,
                        std::optional<std::string_view> show = std::nullopt, std::vector<std::string> details = {});

// Recipients and list: recipients, invalid, duplicates, landlines, source.
void add_recipient_items(const ChecklistContext& context, std::vector<ChecklistItem>& items);

// Message and sender: text, length, encoding, fields, functions, links, sender, stop or strategy.
void add_message_items(const ChecklistContext& context, const ApiAnswer& senders, std::vector<ChecklistItem>& items);

// Test, hours, batches, then coverage, credits and cost (from the account's answers).
void add_sending_items(const ChecklistContext& context, const ChecklistApiAnswers& answers,
                       std::chrono::sys_seconds moment, std::vector<ChecklistItem>& items);

// Whether the host of a link, in any case and without its leading "www.", is a public link-shortening service.
bool is_outside_short_link(std::string_view host);

// Where a sender stands in the account's answer: under "OK", "PENDING" or "BLOCKED", or nowhere.
enum class SenderStatus : unsigned char { Validated, Pending, Blocked, NotFound };
SenderStatus sender_status(const json::Value& senders, std::string_view sender);

// The moment of a sending planned at `scheduled_at` (RFC 3339), else `now`.
std::chrono::sys_seconds sending_moment(std::optional<std::string_view> scheduled_at, std::chrono::sys_seconds now);

// The hours sentence when retained recipients of a French territory would receive a commercial message outside
// the permitted hours at that moment; nothing otherwise.
std::optional<std::string> warn_outside_sending_hours(const Territories& territories, std::chrono::sys_seconds moment);

// "{amount} crédit" or "{amount} crédits", the amount rounded to the hundredth.
std::string format_credits(double amount);

// "{country} : {sms} SMS, {cost}" per destination, in order.
std::vector<std::string> format_cost_lines(std::span<const DestinationCost> destinations);

}  // namespace plumet
