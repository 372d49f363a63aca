/*
 * Calls the web API for writing help and for short links, and turns its JSON answers into texts
 * for the page. Both operations get their access from api_config and read the answers through
 * small helpers that turn a missing or empty text into an error message. Shortening goes in
 * stages: copy the message under the lock, plan the links, exchange them one by one without the
 * lock, then hand the pairs to apply_shortened_links, which locks again and reloads the message.
 */
#include "campaign/operations/writing_operations.h"

#include <utility>

#include "campaign/message/sms_text.h"
#include "campaign/operations/snapshot.h"
#include "campaign/store/document_data.h"
#include "common/text.h"
#include "i18n/i18n.h"
#include "webapi/webapi.h"

namespace plumet {
namespace {

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

// The member when it is a JSON text.
const json::Value* text_member(const json::Value& answer, const char* key) {
    // The pointer returned goes into `answer` and is valid only as long as that value lives. A
    // null or a number under the key counts as missing, like an answer that is no object.
    if (!answer.is_object()) return nullptr;
    auto it = answer.find(key);
    return it != answer.end() && it->is_string() ? &*it : nullptr;
}

std::expected<std::string, std::string> ai_proposal(const json::Value& answer) {
    const json::Value* result = text_member(answer, "Result");
    if (result) {
        // The trimmed view borrows from the answer, and the normalised text is returned in its
        // place. A proposal of white space alone ends in the error below.
        const std::string_view trimmed = trim_white_space(result->get_ref<const std::string&>());
        if (!trimmed.empty()) return normalize_line_endings(trimmed);
    }
    return std::unexpected(build_message("L'IA n'a rien proposé : reformulez la demande."));
}

// "ShortenedUrlSMS" when it is a text, else "ShortenedUrl"; the chosen one must not be empty.
std::expected<std::string, std::string> short_link_of(const json::Value& answer) {
    const json::Value* chosen = text_member(answer, "ShortenedUrlSMS");
    // Only a missing or non-text first member leads here: an empty "ShortenedUrlSMS" stays chosen
    // and gives the error, even beside a filled "ShortenedUrl".
    if (!chosen) chosen = text_member(answer, "ShortenedUrl");
    if (!chosen || chosen->get_ref<const std::string&>().empty())
        return std::unexpected(build_message("Le raccourcisseur n'a pas répondu."));
    return chosen->get<std::string>();
}

}  // namespace

OpResult api_ai(const OperationContext& context, AiArgs args) {
    std::string lng = std::move(args.lng);
    // A blank language falls back to that of the interface; the "tone" request does not send one.
    if (is_blank(lng)) lng = english_active() ? "en" : "fr";
    auto access = api_config(context);
    if (!access) return std::unexpected(OpError(std::move(access.error())));

    // The lambda gives the branches one result type, so that a refused argument and a failed
    // request leave through the same check below.
    ApiResult answer = [&]() -> ApiResult {
        if (args.action == "tone") return api_request(*access, "/ai/tone", {{"text", args.text}, {"tone", args.tone}});
        if (args.action == "translate")
            return api_request(*access, "/ai/translate", {{"text", args.text}, {"lng", lng}});
        if (args.action == "message") {
            // Refused before any request is sent, since the description is the only material for
            // this action.
            if (is_blank(args.description))
                return std::unexpected(OpError(build_message("Décrivez le SMS à rédiger.")));
            return api_request(*access, "/ai/message",
                               {{"description", args.description}, {"lng", lng}, {"emojis", args.emojis ? "1" : "0"}});
        }
        return std::unexpected(OpError(build_message("Action inconnue : {other}", {{"other", args.action}})));
    }();
    if (!answer) return std::unexpected(std::move(answer.error()));
    auto proposal = ai_proposal(*answer);
    if (!proposal) return std::unexpected(OpError(std::move(proposal.error())));
    return json::Value(std::move(*proposal));
}

OpResult message_shorten_links(const OperationContext& context) {
    std::string text;
    {
        // The block ends the guard's life, which releases the lock before the slow exchanges
        // start.
        auto guard = lock_open_document(context.doc);
        if (!guard) return std::unexpected(OpError(std::move(guard.error())));
        auto message = load_message(guard->document()->store);
        if (!message) return std::unexpected(OpError(std::move(message.error())));
        text = std::move(message->text);
    }
    LinkPlan plan = plan_link_shortening(text, short_link_domain());
    if (plan.to_shorten.empty()) {
        // Skipped links matter here only when nothing else can be shortened: a message with one
        // plain link and one with merge fields goes on, and the second is listed in the answer.
        if (!plan.skipped.empty())
            return std::unexpected(OpError(build_message(
                "Les liens du message contiennent des champs de fusion : ils ne peuvent pas être raccourcis.")));
        return std::unexpected(OpError(build_message("Le message ne contient aucun lien à raccourcir.")));
    }
    auto access = api_config(context);
    if (!access) return std::unexpected(OpError(std::move(access.error())));

    std::vector<ShortenedLink> shortened;
    shortened.reserve(plan.to_shorten.size());
    // The first failure returns from inside the loop, before anything is written, because the
    // message is touched only after the last exchange.
    for (std::string& link : plan.to_shorten) {
        ApiResult answer = api_request(*access, "/shortenurl", {{"url", shortener_address(link)}});
        if (!answer) return std::unexpected(std::move(answer.error()));
        auto short_link = short_link_of(*answer);
        if (!short_link) return std::unexpected(OpError(std::move(short_link.error())));
        // The link is moved only after its request was built from it. It is kept as the plan gave
        // it, not as shortener_address made it, because replace_links receives it as the text to
        // replace.
        shortened.emplace_back(std::move(link), std::move(*short_link));
    }
    return as_op_result(apply_shortened_links(context.doc, shortened, plan.skipped));
}

std::expected<json::Value, std::string> apply_shortened_links(const DocState& doc,
                                                              const std::vector<ShortenedLink>& shortened,
                                                              const std::vector<std::string>& skipped) {
    auto guard = lock_open_document(doc);
    if (!guard) return std::unexpected(std::move(guard.error()));
    OpenDocument& document = *guard->document();
    auto message = load_message(document.store);
    if (!message) return std::unexpected(std::move(message.error()));
    message->text = replace_links(message->text, shortened);
    // Stored before the snapshot is built, so that the snapshot describes the message with its
    // short links.
    if (auto saved = save_message(document.store, *message); !saved) return std::unexpected(std::move(saved.error()));
    auto info = build_doc_info(document);
    if (!info) return std::unexpected(std::move(info.error()));
    auto info_json = doc_info_to_json(*info);
    if (!info_json) return std::unexpected(std::move(info_json.error()));
    json::Value pairs = json::Value::array();
    // The pairs list what was exchanged, not what was replaced: a link removed from the message in
    // the meantime still appears here.
    for (const auto& [link, short_link] : shortened) pairs.push_back(json::Value::array({link, short_link}));
    return json::Value{{"info", std::move(*info_json)}, {"shortened", std::move(pairs)}, {"skipped", skipped}};
}

}  // namespace plumet
