// The checks of the campaign's message as a whole, before it leaves, without looking at any one recipient:
// the text is not empty, the sender may sign a message, every merge field resolves to something, the text
// holds in MAX_MESSAGE_PARTS SMS parts, and the merge functions it uses can still serve. Every problem is one
// ready-made sentence in the interface language; an empty list means the message may be sent. A sending and
// the web API's cost request refuse to start on a non-empty list.
//
// Runs on the operation's worker on the open document's store, under the document lock; it only reads. A
// document that cannot be read gives one error text in place of the list (the messages found before it are
// not returned).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "campaign/message/sms_text.h"
#include "campaign/store/store.h"
#include "model/message_records.h"

namespace plumet {

// The most SMS parts a message may need.
inline constexpr std::uint32_t MAX_MESSAGE_PARTS = 8;
// The destination the message is measured for: a French number, so that the French opt-out mention counts.
inline constexpr std::string_view SAMPLE_DESTINATION = "33600000000";

// The text with every merge field taken out: the fields count for no character at all.
std::string without_merge_fields(std::string_view text);

// The count of the message as its shortest form leaves: the text without its merge fields, with the opt-out
// mention of a French destination (and, under "gsm", its substitutions), in the message's encoding.
SmsStats measure_message_text(const Message& message);

// The names, as written, of the merge fields of the sender and the text (and of the texts of the merge
// functions the text uses) that match no column, "phone", merge function or send-date field; sorted, each once.
std::expected<std::vector<std::string>, std::string> list_message_unknown_fields(Store& store);

// Every problem of the stored message, in this order: empty text, sender, merge fields without a value,
// length, merge functions.
std::expected<std::vector<std::string>, std::string> check_message(Store& store);

}  // namespace plumet
