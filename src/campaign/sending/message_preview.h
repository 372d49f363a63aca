// The recipient preview: the message exactly as one recipient of the grid's current view will receive it,
// with its count, the sender filled for that recipient and the merge fields left unfilled.
//
// Runs on the operation's worker on the open document's store, under the document lock; it changes nothing.
// The merge functions are prepared for the previewed recipient only. A store error (or one of the merge
// functions' preparation) is the result unchanged, and nothing is rendered then.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "campaign/message/send_dates.h"
#include "campaign/store/store.h"
#include "model/sending_answers.h"

namespace plumet {

// The preview of the view row at `index`, clamped to the last row; nothing when the view is empty or that
// row no longer exists. `moment` is the send moment of the send-date fields (the present, for the page).
std::expected<std::optional<MessagePreview>, std::string> preview_message(Store& store, std::uint64_t index,
                                                                          const SendMoment& moment);

}  // namespace plumet
