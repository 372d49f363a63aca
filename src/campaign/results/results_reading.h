// The stored results of a campaign read back for the Results page: one summary per send group, one page of a
// group's per-number results, and the replies. Reading only, under the caller's document lock; every failure
// is the store's error text. The summaries are one statement for all groups; the details are paged by the
// database, their total counted by a statement of its own, so that a page never loads a whole sending.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "campaign/store/store.h"
#include "model/results_records.h"

namespace plumet {

// The groups of real sendings that are not all in error, empty or pending (cancelled ones count), newest first.
std::expected<std::vector<SendingGroup>, std::string> summarize_send_groups(Store& store);

// The accepted numbers of the group with their last status, by sending then recipient id. `state`: "none"
// keeps the numbers without a status, one of the four delivery states keeps that state, any other text and no
// filter keep everything. `offset` and `limit` go to the database as given (the caller bounds them).
std::expected<ResultDetails, std::string> list_result_details(Store& store, std::int64_t group,
                                                              const std::optional<std::string>& state,
                                                              std::int64_t offset, std::int64_t limit);

// Every reply of the group (of all groups when none), by descending arrival text: those without a time last.
std::expected<std::vector<ReplyRow>, std::string> list_replies(Store& store, std::optional<std::int64_t> group);

}  // namespace plumet
