/*
 * Gathers what would keep the stored message from leaving, as a list of sentences, and measures
 * its text with the merge fields taken out. Both functions that take a store load the message
 * first and share one search for unknown fields. A flaw in the message only adds a sentence, so
 * the later checks still run and the user sees the problems together; a failed read ends the work
 * with its error.
 */
#include "campaign/sending/message_checks.h"

#include <utility>

#include "campaign/message/merge_evaluation.h"
#include "campaign/message/merge_fields.h"
#include "campaign/message/merge_functions.h"
#include "campaign/message/sender_rules.h"
#include "campaign/message/sms_text.h"
#include "campaign/store/document_data.h"
#include "campaign/store/merge_document.h"
#include "common/text.h"
#include "i18n/i18n.h"

namespace plumet {
namespace {

std::expected<std::vector<std::string>, std::string> unknown_fields_of(Store& store, const Message& message) {
    // Sender and text are scanned as one string. The space keeps a sender ending in "{" and a text
    // starting with "{nom}}" from reading as a field that neither of them holds.
    std::string scanned = message.sender.value_or("");
    scanned.push_back(' ');
    scanned.append(message.text);
    StoreMergeDocument document(store);
    return list_unknown_merge_fields(document, scanned);
}

}  // namespace

std::string without_merge_fields(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    // Copies the stretch before each field, then jumps past it, which needs the fields in text
    // order and without overlap. "Bonjour {{nom}} !" keeps the spaces on both sides of the field.
    for (const MergeField& field : find_merge_fields(text)) {
        out.append(text.substr(at, field.begin - at));
        at = field.end;
    }
    out.append(text.substr(at));
    return out;
}

SmsStats measure_message_text(const Message& message) {
    const std::string measured = append_stop_mention(message, without_merge_fields(message.text), SAMPLE_DESTINATION);
    return analyze_sms(measured, parse_sms_encoding(message.encoding));
}

namespace {

std::optional<std::string> length_problem(const Message& message) {
    const SmsStats stats = measure_message_text(message);
    if (stats.parts <= MAX_MESSAGE_PARTS) return std::nullopt;
    return build_message(
        "Le message est trop long : {parts} SMS, au-delà de {max} ({chars} caractères au plus en {encoding}).",
        {{"parts", std::to_string(stats.parts)},
         {"max", std::to_string(MAX_MESSAGE_PARTS)},
         {"chars", group_digits(std::int64_t{MAX_MESSAGE_PARTS} * stats.per_part)},
         {"encoding", stats.encoding == "gsm" ? "GSM" : "Unicode"}});
}

}  // namespace

std::expected<std::vector<std::string>, std::string> list_message_unknown_fields(Store& store) {
    auto message = load_message(store);
    if (!message) return std::unexpected(message.error());
    return unknown_fields_of(store, *message);
}

std::expected<std::vector<std::string>, std::string> check_message(Store& store) {
    auto message = load_message(store);
    if (!message) return std::unexpected(message.error());
    std::vector<std::string> problems;

    if (trim_white_space(message->text).empty()) problems.push_back(build_message("Le message est vide."));

    // An absent sender is no problem, but one that is present and empty still goes through
    // check_sender.
    if (message->sender)
        if (auto problem = check_sender(*message->sender)) problems.push_back(std::move(*problem));

    auto unknown = unknown_fields_of(store, *message);
    if (!unknown) return std::unexpected(unknown.error());
    if (!unknown->empty()) {
        std::string fields;
        // The names get their braces back: "nom" and "ville" become "{{nom}}, {{ville}}".
        for (const std::string& name : *unknown) {
            if (!fields.empty()) fields.append(", ");
            fields.append("{{").append(name).append("}}");
        }
        problems.push_back(build_message("Champs de fusion sans colonne correspondante : {fields}.", {{"fields", fields}}));
    }

    if (auto problem = length_problem(*message)) problems.push_back(std::move(*problem));

    StoreMergeDocument document(store);
    auto functions = check_functions_columns(document, message->text);
    if (!functions) return std::unexpected(functions.error());
    for (std::string& problem : *functions) problems.push_back(std::move(problem));
    return problems;
}

}  // namespace plumet
