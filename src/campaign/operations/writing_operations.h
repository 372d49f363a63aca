// The operations that help write the message through services of the messaging web API: the writing assistant
// (api_ai: a message from a description, a translation, a change of tone), which never touches the document, and
// the shortening of the message's links (message_shorten_links). The shortening holds the document lock only to
// read the message and, once every link is shortened, to write it back: the exchanges run without it, and the
// links are replaced in the message stored at that moment, so an edit made meanwhile is kept. A failure on any
// link leaves the message as it was. Web-API errors (the session-retry signal among them) pass unchanged.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "campaign/files/doc_state.h"
#include "campaign/message/links.h"
#include "campaign/operations/operation_context.h"
#include "model/json/record.h"
#include "model/message_args.h"
#include "model/op_result.h"

namespace plumet {

// Answers the assistant's proposal as a JSON text: trimmed, its line breaks made LF.
OpResult api_ai(const OperationContext& context, AiArgs args);

// Answers {info, shortened: [[link, short link], ...], skipped: [links that hold merge fields]}.
OpResult message_shorten_links(const OperationContext& context);

// Under the document lock: replaces the shortened links in the current message, stores it and answers as
// message_shorten_links does.
std::expected<json::Value, std::string> apply_shortened_links(const DocState& doc,
                                                              const std::vector<ShortenedLink>& shortened,
                                                              const std::vector<std::string>& skipped);

}  // namespace plumet
