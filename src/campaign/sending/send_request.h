// The web API's send request for a list of selected recipients (the body posted to /send, also accepted by
// its cost service) and its answer read back to the recipients' tokens.
//
// The body keeps the merge fields of the text as written: the web API fills them from each recipient's
// `MetaData`, which holds the recipient's values by column label and the value of every name the text cites
// (computed values of merge functions, send dates and value forms included), all in normalization form C.
//
// An answer entry is tied to its recipient by its token, else by its number: each number-only entry takes the
// next row of that number that no earlier entry took, so that a list holding a number twice gives each row its
// own result. Reading an answer never fails: missing or malformed parts read as empty, 0 or absent.
// build_send_request reads the store on the operation's worker under the document lock; parse_send_response
// reads nothing and may run anywhere.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "campaign/message/merge_evaluation.h"
#include "campaign/sending/send_selection.h"
#include "campaign/store/store.h"
#include "model/json/record.h"

namespace plumet {

// A request never holds more recipients than this.
inline constexpr std::size_t kMaxRecipientsPerRequest = 1000;

std::expected<json::Value, std::string> build_send_request(Store& store, std::span<const SendRow> rows,
                                                           std::string_view campaign_name, bool test,
                                                           std::optional<std::string_view> send_time,
                                                           const PreparedFunctions& prepared);

// One recipient of an answer.
struct SendRecipientResult {
    std::string token;
    std::string phone;  // the number as the web API reported it
    std::optional<std::string> reason;
    std::optional<double> cost;
    bool operator==(const SendRecipientResult&) const = default;
};

struct SendResponse {
    std::vector<SendRecipientResult> ok;
    std::vector<SendRecipientResult> invalid;
    std::vector<SendRecipientResult> filtered;
    std::optional<std::string> sending_id;
    // Set by the sending for a request that failed: its error sentence, and whether it may have reached the
    // web API (its recipients are then protected from a second sending, see record_send_result).
    std::optional<std::string> error;
    double total_cost = 0;
    bool unconfirmed = false;
    // Set by the sending for an answered request: its rows the answer named in none of its lists. The web API did
    // not take them; they are free to be sent again.
    std::int64_t not_taken = 0;
    bool operator==(const SendResponse&) const = default;
};

// The tokens of one request's rows by number, handed out in row order.
class RequestTokens {
public:
    explicit RequestTokens(std::span<const SendRow> rows);
    // An entry that names its token: that row is answered.
    void answer(std::string_view token);
    // The token of the first row of this number not answered yet (then answered); the last row of the number
    // when all are answered; none for a number no row has.
    std::optional<std::string> take(std::string_view msisdn);

private:
    std::vector<std::string> tokens_;  // by row
    std::vector<bool> answered_;
    std::unordered_map<std::string, std::vector<std::size_t>> rows_by_number_;
    std::unordered_map<std::string, std::size_t> row_by_token_;
};

SendResponse parse_send_response(const json::Value& answer, RequestTokens tokens);

}  // namespace plumet
