// Sendings left "pending" by a program that ended in the middle of them (killed, crashed, or cut from its
// document), settled when the campaign is opened or recovered: no sending of this process can be running on
// it then.
//
// Before a real request leaves, its recipients are held: marked as sent with the sending's request time (its
// `requested_at`, to the second, which no mark set by hand has), so that no later sending sends them twice. A
// request that never got its answer recorded keeps its recipients held, as sent, and its row stays "pending";
// the rows of the requests after it never left. What this settles, for each sending (the rows of one group)
// that has pending rows:
// - while its hold still marks recipients, its first pending row (the request that was out) becomes a failed
//   sending ("error", no counts, cost 0) whose error says that the sending was interrupted before the web API
//   answered and how many recipients are counted as sent without confirmation; they stay held, and the user,
//   who sees the sentence among the campaign's sendings, may mark them not sent;
// - every other pending row goes, as a request that never left.
// In one transaction, every failure the store's error text; nothing is written when no row is pending.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "campaign/store/store.h"

namespace plumet {

std::expected<void, std::string> settle_interrupted_sendings(Store& store);

// The error of a sending interrupted with n recipients held, in the interface language.
std::string interrupted_sending_message(std::int64_t n);

}  // namespace plumet
