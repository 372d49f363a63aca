#include "campaign/operations/send_campaign.h"

#include <cmath>
#include <ctime>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "auth/session_store.h"
#include "campaign/files/documents.h"
#include "campaign/files/files.h"
#include "campaign/message/merge_evaluation.h"
#include "campaign/message/phone_numbers.h"
#include "campaign/operations/blocklist_operations.h"
#include "campaign/operations/document_operations.h"
#include "campaign/operations/operation_helpers.h"
#include "campaign/operations/progress.h"
#include "campaign/operations/send_operations.h"
#include "campaign/operations/snapshot.h"
#include "campaign/sending/campaign_name.h"
#include "campaign/sending/message_checks.h"
#include "campaign/sending/send_outcome.h"
#include "campaign/sending/send_plan.h"
#include "campaign/sending/send_request.h"
#include "campaign/sending/send_selection.h"
#include "campaign/sending/sending_records.h"
#include "campaign/store/columns.h"
#include "campaign/store/document_data.h"
#include "campaign/store/merge_document.h"
#include "campaign/store/state_table.h"
#include "common/text.h"
#include "i18n/i18n.h"
#include "model/operation_results.h"
#include "system/log.h"
#include "system/options.h"
#include "webapi/webapi.h"

namespace plumet {
namespace {

// One request of the sending, made before the first one leaves.
struct PreparedRequest {
    std::vector<std::string> tokens;  // of its rows, in row order
    std::vector<std::int64_t> ids;    // of a real request's rows, in row order (a test request has none)
    std::optional<std::string> send_time;
    json::Value body;
    RequestTokens numbers;  // ties an answer entry that names only its number to its row
    std::int64_t sending_id = 0;
    std::int64_t batch = 0;  // in the plan, from 1
};

struct PreparedSending {
    std::vector<PreparedRequest> requests;
    ApiAccess access;
    std::string identity;  // the working copy's path text: the document the requests belong to
    std::int64_t batches = 0;
    bool test = false;
    bool autosave = false;
    std::string hold_mark;  // the request time, the mark that holds a real request's recipients
    bool unposted_last = false;  // the last response is of a request that never left (its hold failed)
};

// The progress slot updated in place, when a sending has published one.
template <class Change>
void update_progress(Change change) {
    auto progress = read_send_progress();
    if (!progress) return;
    change(*progress);
    publish_send_progress(*progress);
}

// The lock with the same document still open behind it, or none (then released).
std::optional<DocGuard> lock_same_document(const DocState& doc, const std::string& identity) {
    DocGuard held = doc.lock();
    if (!held.has_document() || work_path_text(*held.document()) != identity) return std::nullopt;
    return held;
}

// The document's title without its trailing ".plumet"s.
std::string title_without_extension(const OpenDocument& document) {
    std::string title = document_title(document);
    constexpr std::string_view ext = ".plumet";
    while (title.size() >= ext.size() && title.compare(title.size() - ext.size(), ext.size(), ext) == 0)
        title.erase(title.size() - ext.size());
    return title;
}

// The rows of a test sending: one per test number, each with the template's row id and values.
std::expected<std::vector<SendRow>, std::string> test_rows(Store& store, const std::vector<SendRow>& retained) {
    auto numbers = load_test_numbers(store);
    if (!numbers) return std::unexpected(std::move(numbers.error()));
    if (numbers->empty()) return std::unexpected(build_message("Ajoutez au moins un numéro de test."));
    if (numbers->size() > kMaxTestNumbers) return std::unexpected(too_many_test_numbers());
    SendRow model;
    if (!retained.empty()) {
        model.id = retained.front().id;
        model.values = retained.front().values;
    } else if (auto columns = load_columns(store)) {
        model.values.assign(columns->size(), std::string());
    }
    std::vector<SendRow> rows;
    rows.reserve(numbers->size());
    for (const std::string& number : *numbers) {
        PhoneInfo phone = normalize_phone(number);
        if (!phone.valid)
            return std::unexpected(build_message("Le numéro de test « {n} » n'est pas valide.", {{"n", number}}));
        SendRow row = model;
        row.token = random_token();
        row.msisdn = std::move(phone.msisdn);
        row.country = std::move(phone.country);
        rows.push_back(std::move(row));
    }
    return rows;
}

// The preparation, under the document lock from the checks to the last request body.
std::expected<PreparedSending, std::string> prepare_sending(const OperationContext& context, bool test,
                                                            std::optional<std::string> scheduled_at) {
    auto access = api_config(context);
    if (!access) return std::unexpected(std::move(access.error()));
    if (test) scheduled_at.reset();
    const bool autosave = get_options()->auto_save_on_send;

    auto held = lock_open_document(context.doc);
    if (!held) return std::unexpected(std::move(held.error()));
    OpenDocument& document = *held->document();
    Store& store = document.store;

    if (autosave && document.path && (document.restored || has_unsaved_changes(store)))
        if (auto saved = save_document(document, std::nullopt); !saved) return std::unexpected(std::move(saved.error()));

    auto problems = check_message(store);
    if (!problems) return std::unexpected(std::move(problems.error()));
    if (!problems->empty()) return std::unexpected(join(*problems, " "));

    auto filters = load_filters(store);
    if (!filters) return std::unexpected(std::move(filters.error()));
    auto selection = select_send_rows(store, *filters);
    if (!selection) return std::unexpected(std::move(selection.error()));
    std::vector<SendRow> rows;
    Batches batches;
    if (test) {
        auto made = test_rows(store, selection->rows);
        if (!made) return std::unexpected(std::move(made.error()));
        rows = std::move(*made);
    } else {
        if (selection->rows.empty())
            return std::unexpected(build_message("Aucun destinataire à envoyer avec les filtres actuels."));
        rows = std::move(selection->rows);
        auto setting = read_batches_setting(store);
        if (!setting) return std::unexpected(std::move(setting.error()));
        batches = *setting;
    }
    selection->rows = {};

    const SendMoment now = send_moment_now();
    auto plan = plan_schedule(batches, rows.size(),
                              scheduled_at ? std::optional<std::string_view>(*scheduled_at) : std::nullopt, now);
    if (!plan) return std::unexpected(std::move(plan.error()));

    const std::string title = title_without_extension(document);
    std::string campaign_name;
    if (test) {
        campaign_name = campaign_name_with_suffix("Test - " + title, format_send_timestamp(std::time(nullptr)));
    } else {
        auto resolved = resolve_campaign_name(store, title, now);
        if (!resolved) return std::unexpected(std::move(resolved.error()));
        campaign_name = std::move(*resolved);
    }

    auto message = load_message(store);
    if (!message) return std::unexpected(std::move(message.error()));
    StoreMergeDocument merge_document(store);
    auto prepared = evaluate_functions(merge_document, message->text, std::nullopt);
    if (!prepared) return std::unexpected(std::move(prepared.error()));

    const json::Value snapshot = sending_snapshot(*message, *filters, batches, plan->size());
    PreparedSending sending;
    sending.access = std::move(*access);
    sending.batches = static_cast<std::int64_t>(plan->size());
    sending.test = test;
    sending.autosave = autosave;
    sending.hold_mark = current_timestamp();
    const std::int64_t request_count = count_requests(*plan);
    sending.requests.reserve(static_cast<std::size_t>(request_count));

    // Every "pending" row in one transaction, committed even when a later piece fails: the rows written
    // before the failure stay, as rows of a sending that never left.
    auto tx = sql::Transaction::begin(store.conn);
    if (!tx) return std::unexpected(describe_store_error(tx.error()));
    std::optional<std::string> failure;
    std::optional<std::int64_t> group;
    std::size_t next_row = 0;
    std::int64_t batch_number = 0;
    for (const BatchSlot& slot : *plan) {
        ++batch_number;
        for (std::uint64_t taken = 0; taken < slot.count && !failure; taken += kMaxRecipientsPerRequest) {
            const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(kMaxRecipientsPerRequest, slot.count - taken));
            const std::span<const SendRow> piece(rows.data() + next_row, size);
            next_row += size;
            auto id = insert_sending(store, NewSending{.group = group,
                                                       .kind = test ? "test" : "real",
                                                       .campaign_name = campaign_name,
                                                       .requested_at = sending.hold_mark,
                                                       .scheduled_for = slot.at,
                                                       .nb_requested = static_cast<std::int64_t>(size),
                                                       .batch_index = static_cast<std::int64_t>(sending.requests.size()) + 1,
                                                       .batch_count = request_count,
                                                       .snapshot = snapshot});
            if (!id) {
                failure = std::move(id.error());
                break;
            }
            if (!group) group = *id;
            auto body = build_send_request(store, piece, campaign_name, test,
                                           slot.at ? std::optional<std::string_view>(*slot.at) : std::nullopt, *prepared);
            if (!body) {
                failure = std::move(body.error());
                break;
            }
            PreparedRequest request{{}, {}, std::nullopt, json::Value(), RequestTokens(piece), 0, 0};
            request.tokens.reserve(size);
            request.ids.reserve(test ? 0 : size);
            for (const SendRow& row : piece) {
                request.tokens.push_back(row.token);
                if (!test && row.id) request.ids.push_back(*row.id);
            }
            request.send_time = slot.at;
            request.body = std::move(*body);
            request.sending_id = *id;
            request.batch = batch_number;
            sending.requests.push_back(std::move(request));
        }
        if (failure) break;
    }
    if (auto committed = tx->commit(); !committed && !failure) failure = describe_store_error(committed.error());
    if (failure) return std::unexpected(std::move(*failure));
    sending.identity = work_path_text(document);
    return sending;
}

// The tokens an answer names, in its lists.
std::vector<std::string> answered_tokens(const SendResponse& response) {
    std::vector<std::string> tokens;
    tokens.reserve(response.ok.size() + response.invalid.size() + response.filtered.size());
    for (const auto* list : {&response.ok, &response.invalid, &response.filtered})
        for (const SendRecipientResult& entry : *list)
            if (!entry.token.empty()) tokens.push_back(entry.token);
    return tokens;
}

// The rows of a request that its answer names in none of its lists.
std::int64_t rows_not_named(const PreparedRequest& request, const SendResponse& response) {
    const std::vector<std::string> tokens = answered_tokens(response);
    const std::unordered_set<std::string_view> named(tokens.begin(), tokens.end());
    std::int64_t n = 0;
    for (const std::string& token : request.tokens) n += named.contains(token) ? 0 : 1;
    return n;
}

// A request that failed, with its sentence.
SendResponse failed_response(std::string error, bool unconfirmed) {
    SendResponse response;
    response.error = std::move(error);
    response.unconfirmed = unconfirmed;
    return response;
}

// The number of recipients of a request body.
std::int64_t body_recipients(const json::Value& body) {
    if (!body.is_object()) return 0;
    auto it = body.find("Recipients");
    return it != body.end() && it->is_array() ? static_cast<std::int64_t>(it->size()) : 0;
}

std::int64_t accepted(std::span<const SendResponse> responses) {
    std::int64_t n = 0;
    for (const SendResponse& r : responses) n += static_cast<std::int64_t>(r.ok.size());
    return n;
}

// What is written between two requests of the sending.
struct Between {
    const PreparedRequest* answered = nullptr;  // came back with `response`: recorded, its hold off the rows named
    const SendResponse* response = nullptr;
    const PreparedRequest* refused = nullptr;  // refused: its hold off all its rows
    const PreparedRequest* next = nullptr;     // held before it leaves
};

// Under the document lock, in one transaction with the kept states of all those rows brought up to date once:
// the answer first; then the hold comes off every row of the answered request — those the answer names
// (accepted, invalid or filtered) now have their result, and those it does not name were not taken by the web
// API and are free to be sent again — while a failed recording keeps every hold; then the next request's rows
// are held. Nothing, or why the next request must not leave: without its hold a program killed during it could
// send it twice.
std::optional<std::string> between_requests(const OperationContext& context, const PreparedSending& sending,
                                            const Between& between) {
    auto held = lock_same_document(context.doc, sending.identity);
    if (!held) {
        if (!between.next) return std::nullopt;
        return build_message("La campagne a été fermée pendant l'envoi : son résultat n'a pas pu y être enregistré.");
    }
    Store& store = held->document()->store;
    // The rows whose hold comes off with the answer: every row of the request, and any other the answer names,
    // found by its token.
    std::vector<std::int64_t> released;
    std::vector<std::string> others;
    if (between.response) {
        const PreparedRequest& request = *between.answered;
        std::unordered_map<std::string_view, std::int64_t> ids;
        if (request.ids.size() == request.tokens.size()) {
            ids.reserve(request.ids.size());
            for (std::size_t i = 0; i < request.ids.size(); ++i) ids.emplace(request.tokens[i], request.ids[i]);
        }
        for (const std::string& token : answered_tokens(*between.response))
            if (!ids.contains(token)) others.push_back(token);
        released.assign(request.ids.begin(), request.ids.end());
    }
    auto more = recipient_ids(store, others);
    if (!more) {
        if (!between.next) return std::nullopt;
        return std::move(more.error());
    }
    released.insert(released.end(), more->begin(), more->end());
    std::optional<std::string> not_held;
    std::vector<std::int64_t> touched = released;
    for (const PreparedRequest* request : {between.refused, between.next})
        if (request) touched.insert(touched.end(), request->ids.begin(), request->ids.end());
    auto kept = keep_states_of(
        store, between.answered ? between.answered->sending_id : 0, touched, [&]() -> std::expected<void, std::string> {
            if (between.answered &&
                record_send_result(store, between.answered->sending_id, *between.response,
                                   between.answered->send_time.has_value()) &&
                !sending.test)
                (void)release_request_rows(store, released, sending.hold_mark);
            if (between.refused) (void)release_request_rows(store, between.refused->ids, sending.hold_mark);
            if (between.next)
                if (auto r = hold_request_rows(store, between.next->ids, sending.hold_mark); !r)
                    not_held = std::move(r.error());
            return {};
        });
    if (!between.next) return std::nullopt;
    if (!kept) return std::move(kept.error());
    return not_held;
}

// The requests one after the other; the responses of those attempted, the last one failed when a request
// failed.
std::vector<SendResponse> send_requests(const OperationContext& context, PreparedSending& sending) {
    std::int64_t total = 0;
    bool scheduled = false;
    for (const PreparedRequest& request : sending.requests) {
        total += body_recipients(request.body);
        scheduled = scheduled || request.send_time.has_value();
    }
    update_progress([&](SendProgress& p) {
        p.total = total;
        p.batches = sending.batches;
        p.scheduled = scheduled;
    });

    std::vector<SendResponse> responses;
    responses.reserve(sending.requests.size());
    // The rows of a real request are held before it leaves: the first one's now, each next one's with the
    // answer of the one before it.
    std::optional<std::string> not_held;
    if (!sending.test && !sending.requests.empty())
        not_held = between_requests(context, sending, Between{.next = &sending.requests.front()});
    for (std::size_t i = 0; i < sending.requests.size(); ++i) {
        PreparedRequest& request = sending.requests[i];
        update_progress([&](SendProgress& p) {
            p.phase = "send";
            p.batch = request.batch;
        });
        const std::int64_t n = body_recipients(request.body);

        if (not_held) {
            std::string e = std::move(*not_held);
            if (const std::int64_t so_far = accepted(responses); so_far > 0) e = stopped_after_message(so_far, e);
            responses.push_back(failed_response(std::move(e), false));
            sending.unposted_last = true;
            break;
        }

        ApiSendResult answer = api_post_send(sending.access, "/send", request.body);
        request.body = json::Value();
        if (answer) {
            SendResponse response = parse_send_response(*answer, std::move(request.numbers));
            response.not_taken = rows_not_named(request, response);
            const bool more = !sending.test && i + 1 < sending.requests.size();
            not_held = between_requests(
                context, sending,
                Between{.answered = &request, .response = &response, .next = more ? &sending.requests[i + 1] : nullptr});
            responses.push_back(std::move(response));
            const std::int64_t ok = accepted(responses);
            update_progress([&](SendProgress& p) {
                p.done += n;
                p.ok = ok;
            });
            continue;
        }

        std::string e = answer.error().message.is_auth_retry() ? session_expired_during_sending()
                                                               : answer.error().message.message();
        const bool unconfirmed = answer.error().maybe_sent && !sending.test;
        // Refused: nothing left, the recipients are free again.
        if (!sending.test && !unconfirmed) (void)between_requests(context, sending, Between{.refused = &request});
        if (unconfirmed) e = unconfirmed_request_message(n, e);
        if (const std::int64_t so_far = accepted(responses); so_far > 0) e = stopped_after_message(so_far, e);
        responses.push_back(failed_response(std::move(e), unconfirmed));
        break;
    }
    update_progress([](SendProgress& p) { p.phase = "finish"; });
    return responses;
}

// The bookkeeping after the requests and the answer, under the document lock.
OpResult finish_sending(const OperationContext& context, const PreparedSending& sending,
                        const std::vector<SendResponse>& responses) {
    DocGuard held = context.doc.lock();
    if (!held.usable()) return std::unexpected(OpError(document_lock_unusable_message()));
    if (!held.document()) return std::unexpected(OpError(no_open_document_message()));
    OpenDocument& document = *held.document();
    if (work_path_text(document) != sending.identity)
        return std::unexpected(OpError(
            build_message("La campagne a été fermée pendant l'envoi : son résultat n'a pas pu y être enregistré.")));
    Store& store = document.store;

    std::optional<std::string> error;
    bool unconfirmed = false;
    for (std::size_t i = 0; i < sending.requests.size(); ++i) {
        const PreparedRequest& request = sending.requests[i];
        std::expected<void, std::string> settled;
        if (i >= responses.size()) {
            settled = delete_sending(store, request.sending_id);
        } else if (responses[i].error) {
            error = responses[i].error;
            unconfirmed = responses[i].unconfirmed;
            settled = responses[i].unconfirmed
                          ? record_send_result(store, request.sending_id, responses[i], request.send_time.has_value(),
                                               request.tokens)
                          : delete_sending(store, request.sending_id);
        }
        if (!settled) return std::unexpected(OpError(std::move(settled.error())));
    }

    const SendTotals totals = total_responses(responses);
    const bool can_save = sending.autosave && document.path.has_value();
    if (error && totals.ok == 0 && totals.invalid == 0 && totals.filtered == 0) {
        if (unconfirmed && can_save) (void)autosave_after_send(document);
        return std::unexpected(OpError(std::move(*error)));
    }
    std::optional<std::string> save_error;
    if (can_save) save_error = autosave_after_send(document);
    log_line(sending_log_line(sending.test, totals, error));

    auto send = compute_send_state(store);
    if (!send) return std::unexpected(OpError(std::move(send.error())));
    auto info = build_doc_info(document);
    if (!info) return std::unexpected(OpError(std::move(info.error())));
    auto info_json = doc_info_to_json(*info);
    if (!info_json) return std::unexpected(OpError(std::move(info_json.error())));

    std::optional<std::string> last_at;
    const std::size_t attempted = responses.size() - (sending.unposted_last ? 1 : 0);
    for (std::size_t i = 0; i < attempted; ++i)
        if (sending.requests[i].send_time) last_at = sending.requests[i].send_time;
    json::Value result = json::Value::object();
    result["sendingIds"] = json::Value::array();
    for (const auto& id : totals.sending_ids) result["sendingIds"].push_back(id ? json::Value(*id) : json::Value(nullptr));
    result["ok"] = totals.ok;
    result["invalid"] = totals.invalid;
    result["filtered"] = totals.filtered;
    result["notTaken"] = totals.not_taken;
    result["cost"] = std::isfinite(totals.cost) ? json::Value(totals.cost) : json::Value(nullptr);
    result["error"] = error ? json::Value(*error) : json::Value(nullptr);
    result["test"] = sending.test;
    result["saveError"] = save_error ? json::Value(*save_error) : json::Value(nullptr);
    const auto& first_time = sending.requests.front().send_time;
    result["scheduled"] = first_time ? json::Value(*first_time) : json::Value(nullptr);
    result["batches"] = sending.batches;
    result["lastAt"] = last_at ? json::Value(*last_at) : json::Value(nullptr);
    return as_op_result(result_to_json(
        json::Value{{"info", std::move(*info_json)}, {"send", std::move(*send)}, {"result", std::move(result)}}));
}

OpResult run_sending(const OperationContext& context, bool test, std::optional<std::string> scheduled_at) {
    auto sending = prepare_sending(context, test, std::move(scheduled_at));
    if (!sending) return std::unexpected(OpError(std::move(sending.error())));
    const std::vector<SendResponse> responses = send_requests(context, *sending);
    return finish_sending(context, *sending, responses);
}

// The log pages after which a commit copies the write-ahead log into the file: the engine's own figure, and the
// one kept for the length of a sending. Each request's transaction rewrites pages spread over the whole result
// index, most of them already written by the requests just before; copied every thousand pages, the same pages
// went into the file again and again, each copy with its syncs. The commits are as durable either way (the log
// is played back at the next opening); the log only grows larger (a few tens of MB) until the sending ends.
constexpr int kDefaultLogPages = 1000;
constexpr int kSendingLogPages = 10000;

void set_log_pages(Store& store, int pages) {
    (void)store.conn.exec("PRAGMA main.wal_autocheckpoint = " + std::to_string(pages));
}

// The sending with the document's flag set for exactly its length and its progress published.
OpResult send_with_flag(const OperationContext& context, bool test, std::optional<std::string> scheduled_at) {
    {
        DocGuard held = context.doc.lock();
        if (!held.usable()) return std::unexpected(OpError(document_lock_unusable_message()));
        if (!held.document()) return std::unexpected(OpError(no_open_document_message()));
        if (held.document()->sending) return std::unexpected(OpError(sending_in_progress_message()));
        held.document()->sending = true;
        set_log_pages(held.document()->store, kSendingLogPages);
    }
    // However the sending ends, even by an exception, the progress goes, the flag comes down and the log is
    // copied into the file once, its usual limit back.
    struct EndsTheSending {
        const DocState& doc;
        ~EndsTheSending() {
            clear_send_progress();
            DocGuard held = doc.lock();
            if (!held.has_document()) return;
            held.document()->sending = false;
            Store& store = held.document()->store;
            set_log_pages(store, kDefaultLogPages);
            if (!store.conn.in_transaction()) (void)store.conn.exec("PRAGMA main.wal_checkpoint(TRUNCATE)");
        }
    } const ends{context.doc};
    publish_send_progress(SendProgress{.test = test, .phase = "prepare"});
    return run_sending(context, test, std::move(scheduled_at));
}

}  // namespace

std::optional<std::string> autosave_after_send(OpenDocument& document) {
    auto saved = save_document(document, std::nullopt);
    if (saved) return std::nullopt;
    log_line("enregistrement après l'envoi : " + saved.error());
    return build_message(
        "L'envoi est fait, mais l'enregistrement automatique de la campagne a échoué ({e}) : enregistrez-la (Ctrl+S) "
        "pour garder son historique.",
        {{"e", saved.error()}});
}

OpResult send_campaign(const OperationContext& context, SendArg args) {
    const bool test = args.mode == SendMode::Test;
    // A second sending is refused before anything, the lists' synchronisation included.
    if (auto refused = refuse_while_sending(context.doc); !refused) return std::unexpected(OpError(std::move(refused.error())));
    if (!test) {
        // The lists are always brought up to date before a real sending when the account is known: the one the
        // page names, else the signed-in one.
        std::optional<std::string> account = args.account ? args.account : stored_account_id();
        if (account)
            if (auto synced = sync_lists_before_send(context, *account); !synced)
                return std::unexpected(std::move(synced.error()));
    }
    return send_with_flag(context, test, non_empty_text(args.scheduled_at));
}

}  // namespace plumet
