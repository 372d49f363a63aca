// The delivery results of a campaign's real sendings as the web API gives them back: which sendings are worth
// asking about, and the answers of GET /status and GET /replies for one sending stored in the document's
// `statuses` and `replies` tables.
//
// What these functions guarantee:
// - they run under the caller's document lock; every failure is the store's error text;
// - the statuses of one sending are stored in one transaction with its `statuses_at`, its replies in
//   another: all or nothing each;
// - storing results is not an edit: a document without unsaved changes has none after it (a document with
//   some keeps them), and the undo history is left alone;
// - a malformed answer is not an error: an answer that is not an array stores nothing (the sending still gets
//   its `statuses_at`), and an unusable element is skipped;
// - only the tokens the web API accepted for that sending get a status; a reply read twice is stored once.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "campaign/store/store.h"
#include "model/json/record.h"

namespace plumet {

// The state of one sent message (`DeliveryState`): "delivered", "pending", "failed" or "unknown" (a cancelled
// message included).
inline constexpr std::string_view kDelivered = "delivered";
inline constexpr std::string_view kPending = "pending";
inline constexpr std::string_view kFailed = "failed";
inline constexpr std::string_view kUnknown = "unknown";

// Whether the text is one of the four states, byte for byte.
bool is_delivery_state(std::string_view text);

// The state of one element of a GET /status answer: its "StatusState" when that is one of the four states,
// else its integer "StatusCode" from 0 to 40 (10 delivered; 0, 20 and 40 pending; 30 failed; the others
// unknown), else "unknown". Never fails.
std::string_view read_delivery_state(const json::Value& record);

struct SendingToRefresh {
    std::int64_t sending_id = 0;
    std::string api_sending_id;
    bool operator==(const SendingToRefresh&) const = default;
};

// The real sendings with a web-API identifier that are neither cancelled, in error nor empty (a pending one
// is), of the group when one is given, by ascending id.
std::expected<std::vector<SendingToRefresh>, std::string> list_sendings_to_refresh(Store& store,
                                                                                  std::optional<std::int64_t> group);

// Stores the statuses of the sending's accepted recipients found in the GET /status answer (a status stored
// earlier is replaced) and sets the sending's `statuses_at` to `refreshed_at`. The number of statuses written,
// an element that comes twice counting twice.
std::expected<std::uint64_t, std::string> store_statuses(Store& store, std::int64_t sending_id,
                                                         const json::Value& answer, std::string_view refreshed_at);

// Stores the replies of the GET /replies answer (JSON null when that call failed) not stored yet. The number of
// new replies.
std::expected<std::uint64_t, std::string> store_replies(Store& store, std::int64_t sending_id, const json::Value& answer);

}  // namespace plumet
