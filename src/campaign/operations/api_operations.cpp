/*
 * Carries account requests to the messaging web API and shapes the answers as JSON. Each api_
 * operation takes its access from api_config and ends with that error when there is none.
 * Cancelling scheduled sendings has two stages: the ids are deleted on the account one by one,
 * then the ones that succeeded are marked in the open campaign and a new snapshot is built. Only
 * the ids confirmed by the first stage reach the second, so a failed deletion leaves its campaign
 * row as it was.
 */
#include "campaign/operations/api_operations.h"

#include "campaign/message/sender_rules.h"
#include "campaign/operations/snapshot.h"
#include "i18n/i18n.h"
#include "model/operation_results.h"
#include "common/text.h"
#include "webapi/webapi.h"

namespace plumet {
namespace {

// The answer unchanged, or `empty` when the web API answered without a body.
OpResult or_empty_form(ApiResult answer, json::Value empty) {
    // The error is passed on whole, not as text, so the caller can still recognise a refused
    // token.
    if (!answer) return std::unexpected(std::move(answer.error()));
    if (answer->is_null()) return empty;
    return std::move(*answer);
}

// A JSON string unchanged; any other value as its JSON text.
std::string id_text(const json::Value& id) {
    if (id.is_string()) return id.get<std::string>();
    // The number 123 becomes "123". With the replace handler, invalid UTF-8 turns into a
    // replacement character, where the default handler would throw.
    return id.dump(-1, ' ', false, json::Value::error_handler_t::replace);
}

}  // namespace

OpResult api_user(const OperationContext& context) {
    auto access = api_config(context);
    if (!access) return std::unexpected(OpError(std::move(access.error())));
    return api_request(*access, "/user");
}

OpResult api_senders(const OperationContext& context) {
    auto access = api_config(context);
    if (!access) return std::unexpected(OpError(std::move(access.error())));
    // Without a body the caller still gets the three keys, each with an empty list, and can read
    // them without testing for null.
    return or_empty_form(api_request(*access, "/senders"),
                         json::Value{{"OK", json::Value::array()},
                                     {"PENDING", json::Value::array()},
                                     {"BLOCKED", json::Value::array()}});
}

OpResult api_sender_add(const OperationContext& context, SenderArg args) {
    // Trimming comes first, so outer spaces are forgiven and the later checks, like the request,
    // see the trimmed name. Both checks run before the access is asked for: a bad name causes no
    // request.
    const std::string sender(trim_white_space(args.sender));
    if (sender.empty()) return std::unexpected(OpError(build_message("Saisissez l'expéditeur.")));
    if (auto refused = check_sender_no_spaces(sender)) return std::unexpected(OpError(std::move(*refused)));
    auto access = api_config(context);
    if (!access) return std::unexpected(OpError(std::move(access.error())));
    return api_post_query(*access, "/senders", {{"sender", sender}});
}

OpResult api_sender_remove(const OperationContext& context, SenderArg args) {
    auto access = api_config(context);
    if (!access) return std::unexpected(OpError(std::move(access.error())));
    // The name goes out as received, without the trimming that api_sender_add applies.
    return api_delete(*access, "/senders", {{"sender", args.sender}});
}

OpResult api_scheduled(const OperationContext& context) {
    auto access = api_config(context);
    if (!access) return std::unexpected(OpError(std::move(access.error())));
    return or_empty_form(api_request(*access, "/scheduled"), json::Value::array());
}

ScheduledCancellation cancel_scheduled_sendings(const ApiAccess& access, const std::vector<std::string>& ids,
                                               const CancelSentences& sentences) {
    ScheduledCancellation out;
    // Ids are tried in the order given, and an ordinary failure adds its sentence without stopping
    // the rest. Only a refused token ends the loop early.
    for (const std::string& id : ids) {
        auto answer = api_delete(access, "/scheduled", {{"sendingid", id}});
        if (answer) {
            out.cancelled.push_back(id);
            continue;
        }
        // On a retry, sentences gathered so far do not matter: the ids they concern are tried
        // again when the whole operation reruns.
        if (answer.error().is_auth_retry()) {
            // Nothing changed on the account yet: the whole operation may run again with a renewed token.
            if (out.cancelled.empty()) {
                out.retry = true;
                return out;
            }
            // Some ids are already cancelled and must be reported so that they get marked, which
            // rules out a rerun. With ids A, B, C and a refusal at B, the result is A cancelled
            // and this one sentence; C is not tried.
            out.errors.push_back(
                build_message("Votre session a expiré : reconnectez-vous, puis relancez l'annulation pour le reste."));
            break;
        }
        const std::string text = answer.error().message();
        // The status is recognised by its wording in the message, so this test depends on "HTTP
        // 404" staying in that text.
        if (text.find("HTTP 404") != std::string::npos) {
            out.errors.push_back(build_message(sentences.gone, {{"id", id}}));
        } else {
            out.errors.push_back(build_message(sentences.failed, {{"id", id}, {"e", text}}));
        }
    }
    return out;
}

OpResult api_scheduled_cancel(const OperationContext& context, SendingIdsArgs args) {
    std::vector<std::string> ids;
    ids.reserve(args.sending_ids.size());
    for (const json::Value& id : args.sending_ids) ids.push_back(id_text(id));
    auto access = api_config(context);
    if (!access) return std::unexpected(OpError(std::move(access.error())));

    ScheduledCancellation done = cancel_scheduled_sendings(
        *access, ids, {"Envoi {id} : déjà parti ou déjà annulé.", "Envoi {id} : {e}"});
    // No id was cancelled, so there is nothing to mark in the campaign before the rerun.
    if (done.retry) return std::unexpected(AUTH_RETRY);
    // The deletions have already happened on the account, so a failure here does not fail the
    // operation: the cancelled ids are still answered, with a null info.
    auto info = apply_scheduled_cancellation(context.doc, done.cancelled);
    return json::Value{{"cancelled", done.cancelled},
                       {"errors", done.errors},
                       {"info", info ? *info : json::Value(nullptr)}};
}

OpResult api_history(const OperationContext& context, HistoryArgs args) {
    const auto [start, end] = history_period(args.days, std::time(nullptr));
    auto access = api_config(context);
    if (!access) return std::unexpected(OpError(std::move(access.error())));
    return or_empty_form(api_request(*access, "/history", {{"start", start}, {"end", end}}),
                         json::Value{{"data", json::Value::array()}});
}

OpResult api_history_export(const OperationContext& context, HistoryExportArgs args) {
    auto access = api_config(context);
    if (!access) return std::unexpected(OpError(std::move(access.error())));
    auto done = export_account_history(*access, args.days, args.spec);
    if (!done) return std::unexpected(std::move(done.error()));
    return as_op_result(to_json(*done));
}

std::expected<void, std::string> mark_sendings_cancelled(OpenDocument& document,
                                                         const std::vector<std::string>& ids) {
    // An empty list succeeds without opening a transaction, which lets
    // apply_scheduled_cancellation go on to its snapshot.
    if (ids.empty()) return {};
    sql::Connection& conn = document.store.conn;
    auto tx = or_store_error(sql::Transaction::begin(conn));
    if (!tx) return std::unexpected(std::move(tx.error()));
    // Every failure returns before the commit, so the ids are marked together or not at all. An id
    // that no row carries updates nothing and is no error.
    for (const std::string& id : ids) {
        // The parameters are numbered because bind_all receives the id first, while the status
        // comes first in the statement.
        auto statement = or_store_error(conn.cached("UPDATE sendings SET status = ?2 WHERE api_sending_id = ?1"));
        if (!statement) return std::unexpected(std::move(statement.error()));
        auto done = or_store_error(statement->bind_all(id, "cancelled").run());
        if (!done) return std::unexpected(std::move(done.error()));
    }
    return or_store_error(tx->commit());
}

std::expected<json::Value, std::string> apply_scheduled_cancellation(const DocState& doc,
                                                                     const std::vector<std::string>& ids) {
    // The lock is held to the end of the function: the marking and the snapshot both work on the
    // document it guards, so no other holder can change the campaign between them.
    auto held = lock_open_document(doc);
    if (!held) return std::unexpected(std::move(held.error()));
    OpenDocument& document = *held->document();
    if (auto marked = mark_sendings_cancelled(document, ids); !marked) return std::unexpected(std::move(marked.error()));
    auto info = build_doc_info(document);
    if (!info) return std::unexpected(std::move(info.error()));
    return doc_info_to_json(*info);
}

}  // namespace plumet
