/*
 * Builds the JSON body of a send request and reads the answer back into results tied to the rows
 * sent. Each recipient goes out with its number and token. On the way back, RequestTokens records
 * which rows have been answered, so entries that carry only a number can still be matched. That
 * record is shared by the three lists of an answer and changes with each entry, so the reading
 * order affects the matching.
 */
#include "campaign/sending/send_request.h"

#include <utility>

#include "campaign/message/merge_fields.h"
#include "campaign/message/phone_numbers.h"
#include "campaign/message/send_dates.h"
#include "campaign/store/columns.h"
#include "campaign/store/document_data.h"

namespace plumet {
namespace {

// The send filters' duplicates flag; false when the setting is absent or does not read as filters.
std::expected<bool, std::string> duplicates_allowed(Store& store) {
    auto value = get_setting(store, "filters");
    if (!value) return std::unexpected(value.error());
    if (!*value) return false;
    auto filters = json::from_value<Filters>(**value);
    return filters ? filters->allow_duplicates : false;
}

const std::string* string_at(const json::Value& entry, const char* key) {
    auto it = entry.find(key);
    return it != entry.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

std::optional<double> number_at(const json::Value& entry, const char* key) {
    auto it = entry.find(key);
    if (it == entry.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

std::optional<SendRecipientResult> read_entry(const json::Value& entry, RequestTokens& tokens) {
    if (!entry.is_object()) return std::nullopt;
    std::string m;
    if (const std::string* text = string_at(entry, "MSISDN")) {
        // The request writes numbers with a "+" while the rows are indexed without it, so it is
        // stripped before the lookup. A text made only of "+" leaves m empty.
        const std::size_t first = text->find_first_not_of('+');
        if (first != std::string::npos) m = text->substr(first);
    }
    const std::string* phone = string_at(entry, "PhoneNumber");
    const std::string p = phone ? *phone : std::string();

    SendRecipientResult result;
    if (const std::string* token = string_at(entry, "Token"); token && !token->empty()) {
        result.token = *token;
        // Marks the row so that a later entry with only a number does not take it again. A token
        // no row has is still reported in the result, but marks nothing.
        tokens.answer(*token);
    } else if (auto by_number = m.empty() ? std::nullopt : tokens.take(m)) {
        result.token = std::move(*by_number);
    } else if (const std::string d = keep_digits(p); auto by_digits = d.empty() ? std::nullopt : tokens.take(d)) {
        // Last resort: the digits of PhoneNumber, used when MSISDN is absent or matches no row.
        result.token = std::move(*by_digits);
    } else {
        // An entry that can be tied to no row is left out of its list.
        return std::nullopt;
    }
    result.phone = m.empty() ? p : m;
    if (const std::string* reason = string_at(entry, "FilteredReason")) result.reason = *reason;
    result.cost = number_at(entry, "Cost");
    return result;
}

std::vector<SendRecipientResult> read_list(const json::Value& answer, const char* key, RequestTokens& tokens) {
    std::vector<SendRecipientResult> out;
    auto it = answer.find(key);
    if (it == answer.end() || !it->is_array()) return out;
    out.reserve(it->size());
    for (const json::Value& entry : *it)
        if (auto result = read_entry(entry, tokens)) out.push_back(std::move(*result));
    return out;
}

}  // namespace

std::expected<json::Value, std::string> build_send_request(Store& store, std::span<const SendRow> rows,
                                                           std::string_view campaign_name, bool test,
                                                           std::optional<std::string_view> send_time,
                                                           const PreparedFunctions& prepared) {
    auto message = load_message(store);
    if (!message) return std::unexpected(message.error());
    auto columns = load_columns(store);
    if (!columns) return std::unexpected(columns.error());
    std::vector<std::string> labels;
    labels.reserve(columns->size());
    for (const Column& c : *columns) labels.push_back(c.label);

    // Computed once, so that all recipients of the request get the same date values.
    const SendDateValues dates = send_date_values(send_moment_of(send_time));
    const MergeText text(message->text);
    // What the text and the prepared functions read is worked out ahead of the loop, which then
    // only fills in values row by row.
    const std::vector<std::string> wanted = keys_read(text, prepared);
    const MergeColumns merge_columns(labels, wanted);
    const SendMergeNames names = send_merge_names(text, labels);

    json::Value recipients = json::Value::array();
    MergeValues values;
    for (const SendRow& row : rows) {
        // The same values object serves every row. The row's own values go in first and the
        // computed ones after, before send_merge_values reads them.
        merge_columns.fill_row_values(values, row.values, row.msisdn);
        if (!prepared.names.empty()) add_computed_merge_values(prepared, row.id, values, dates);
        json::Value recipient = json::Value::object();
        recipient["PhoneNumber"] = "+" + row.msisdn;
        recipient["Token"] = row.token;
        recipient["MetaData"] = send_merge_values(text, names, row.values, values);
        recipients.push_back(std::move(recipient));
    }

    // A test allows duplicates whatever the stored filters say; the setting is read only for a
    // real sending.
    bool allow_duplicates = true;
    if (!test) {
        auto allowed = duplicates_allowed(store);
        if (!allowed) return std::unexpected(allowed.error());
        allow_duplicates = *allowed;
    }

    json::Value options = json::Value::object();
    options["CampaignName"] = to_nfc(campaign_name);
    options["AllowDuplicates"] = allow_duplicates;
    options["Encoding"] = message->encoding;
    options["Strategy"] = message->strategy;
    options["Vocalization"] = message->vocalization;
    if (send_time) options["ScheduledDateTime"] = std::string(*send_time);

    json::Value body_message = json::Value::object();
    body_message["Text"] = to_nfc(message->text);
    // The two keys exclude each other: the reply flag is sent only when the message has no sender.
    if (message->sender) body_message["Sender"] = to_nfc(*message->sender);
    else body_message["AllowReply"] = message->allow_reply;

    json::Value body = json::Value::object();
    body["Options"] = std::move(options);
    body["Message"] = std::move(body_message);
    body["Recipients"] = std::move(recipients);
    return body;
}

RequestTokens::RequestTokens(std::span<const SendRow> rows) {
    tokens_.reserve(rows.size());
    answered_.assign(rows.size(), false);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        tokens_.push_back(rows[i].token);
        // Row indexes are added in ascending order, which is the order in which take hands them
        // out.
        rows_by_number_[rows[i].msisdn].push_back(i);
        // emplace keeps the first row if a token appears twice.
        row_by_token_.emplace(rows[i].token, i);
    }
}

void RequestTokens::answer(std::string_view token) {
    if (auto it = row_by_token_.find(std::string(token)); it != row_by_token_.end()) answered_[it->second] = true;
}

std::optional<std::string> RequestTokens::take(std::string_view msisdn) {
    auto it = rows_by_number_.find(std::string(msisdn));
    if (it == rows_by_number_.end() || it->second.empty()) return std::nullopt;
    // With a number on rows 0 and 2, the first call gives the token of row 0, the second that of
    // row 2, and a third gives row 2 again through the fallback below.
    for (std::size_t row : it->second)
        if (!answered_[row]) {
            answered_[row] = true;
            return tokens_[row];
        }
    return tokens_[it->second.back()];
}

// The tokens are taken by value, so the marks made while reading stay within this call.
SendResponse parse_send_response(const json::Value& answer, RequestTokens tokens) {
    SendResponse response;
    if (!answer.is_object()) return response;
    if (auto id = answer.find("SendingId"); id != answer.end()) {
        if (id->is_string()) {
            // An empty id is left absent, not kept as an empty string.
            if (!id->get_ref<const std::string&>().empty()) response.sending_id = id->get<std::string>();
        } else if (id->is_number()) {
            // A numeric id is kept as its JSON text: 42 becomes "42".
            response.sending_id = id->dump();
        }
    }
    response.total_cost = number_at(answer, "TotalCost").value_or(0);
    // Accepted entries are read first and so have first pick of the rows. If a number is on two
    // rows and comes back without tokens, once in OK and once in Invalid, the earlier row is the
    // accepted one.
    response.ok = read_list(answer, "OK", tokens);
    response.invalid = read_list(answer, "Invalid", tokens);
    response.filtered = read_list(answer, "Filtered", tokens);
    return response;
}

}  // namespace plumet
