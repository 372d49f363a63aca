// The remaining recipient operations: sent and not-sent marks set by hand, the numbers of chosen rows, the
// distinct values of a column, the stored test numbers, and the anonymisation of a whole document.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "campaign/store/store.h"
#include "model/view_records.h"

namespace plumet {

// Marks as sent, now, the rows of these tokens that do not count as sent yet; the number of rows marked.
std::expected<std::int64_t, std::string> mark_recipients_sent(Store& store, const std::vector<std::string>& tokens);

// With `sent`, marks the target rows that do not count as sent; without it, clears the rows that do, so that
// every sending made so far stops counting for them. The number of rows changed.
std::expected<std::int64_t, std::string> set_recipients_sent(Store& store, const Target& target, bool sent);

// The msisdn of each target row that is not invalid and has one, first occurrence only, in target order.
std::expected<std::vector<std::string>, std::string> list_target_numbers(Store& store, const Target& target);

// The distinct non-empty values of a column, the most frequent first, then in byte order; at most `limit`.
std::expected<std::vector<std::string>, std::string> list_column_values(Store& store, std::int64_t column_id,
                                                                        std::int64_t limit);

// Stores each phone trimmed; a number already stored stays as it is.
std::expected<void, std::string> insert_test_numbers(Store& store, const std::vector<std::string>& phones);

// Deletes every recipient and test number and blanks the numbers and texts kept with the sendings and replies;
// the erased values are overwritten in the file and dropped from the undo history, which starts afresh. The
// number of recipients deleted.
std::expected<std::int64_t, std::string> anonymize_document(Store& store);

}  // namespace plumet
