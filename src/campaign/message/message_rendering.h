// One recipient's message rendered exactly as that recipient will receive it and counted, always in this
// order: the row values, the computed values (send-date fields, merge functions, value forms), the merge fields
// of the text filled, the opt-out mention (then the GSM substitution of an encoding "gsm"), the count. The
// recipient preview, the cost measure and the pre-send checklist render through here.
//
// A MessageRenderer lives for one operation on its worker: it is made from what the operation prepared once
// (the columns' labels, the merge functions the text cites, the send moment's values) and reuses its buffers
// from one recipient to the next. A text without any merge field is the same for every recipient but for the
// opt-out mention: it is rendered and counted once per form of mention met, three at most, however many
// recipients there are. Nothing here fails.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "campaign/message/merge_evaluation.h"
#include "campaign/message/merge_fields.h"
#include "campaign/message/send_dates.h"
#include "campaign/message/sms_text.h"
#include "model/message_records.h"

namespace plumet {

// Which opt-out mention a destination gets: none for a notification or a message without sender, else the
// French form for a number that starts with 33, the other form for every other number (an empty one included).
enum class MentionForm : unsigned char { None, French, Other };
MentionForm mention_form(const Message& message, std::string_view destination);

struct RenderedMessage {
    std::string text;  // as the recipient receives it
    SmsStats analysis;
    bool operator==(const RenderedMessage&) const = default;
};

// The filled text followed by the opt-out mention for the destination (then substituted for "gsm"), counted
// with the message's encoding.
RenderedMessage finish_message(const Message& message, std::string_view filled, std::string_view destination);

// The names, as written, of the merge fields found in a filled text (a field nothing filled, or one that a
// value brought in), empty names left out, each once, in the byte order of their text.
std::vector<std::string> unfilled_merge_names(std::string_view filled);

class MessageRenderer {
public:
    // `labels`: the column labels in column order; `prepared`: evaluate_functions of the message text for this
    // operation; `dates`: the send-date values of the send moment, the same for every recipient.
    MessageRenderer(Message message, std::span<const std::string> labels, PreparedFunctions prepared,
                    SendDateValues dates);

    // The message of one recipient (its row id, its cells in column order, its msisdn). The reference stays
    // good until the next call.
    const RenderedMessage& render(std::int64_t row_id, std::span<const std::string> cells, std::string_view msisdn);

    // How many texts were rendered and counted so far (at most 3 for a text without merge fields).
    std::size_t renderings() const { return renderings_; }

private:
    Message message_;
    MergeText text_;
    PreparedFunctions prepared_;
    MergeColumns columns_;
    SendDateValues dates_;
    MergeValues values_;
    RenderedMessage last_;
    std::array<std::optional<RenderedMessage>, 3> fixed_;  // by MentionForm, for a text without merge fields
    std::size_t renderings_ = 0;
};

}  // namespace plumet
