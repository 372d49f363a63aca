/*
 * Turns the web API's status and reply answers into rows of the statuses and replies tables, and
 * lists the sendings worth asking about. The small JSON readers check a value's type before taking
 * it, so a malformed element is skipped or stored with fewer details instead of stopping the rest.
 * Both store functions write through write_results, which makes each answer one transaction. They
 * treat repeats differently: a newer status replaces the stored one, whereas a reply already
 * stored stays as it is.
 */
#include "campaign/results/results_storage.h"

#include <array>
#include <limits>
#include <unordered_set>
#include <utility>

#include "common/text.h"
#include "i18n/i18n.h"

namespace plumet {
namespace {

// The key's text without its surrounding white space, when the key holds a string that is not blank.
std::optional<std::string> trimmed_text(const json::Value& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    // A view into the JSON string; the return below copies it, so the result does not depend on
    // the record's lifetime.
    const std::string_view trimmed = trim_white_space(it->get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// The "Token" string of an element that is an object, else none.
const std::string* token_of(const json::Value& record) {
    // The pointer returned leads into the record itself and holds only as long as the answer is
    // alive and unchanged.
    if (!record.is_object()) return nullptr;
    auto it = record.find("Token");
    return it != record.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// The key's string as it stands, or the empty text.
std::string text_or_empty(const json::Value& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// An integer code that a signed 64-bit integer holds; none for any other value (10.0 included).
std::optional<std::int64_t> status_code(const json::Value& record) {
    auto it = record.find("StatusCode");
    if (it == record.end()) return std::nullopt;
    // Tested before is_number_integer, which is also true for unsigned numbers:
    // 9223372036854775808 is one above the signed maximum and would otherwise be converted to a
    // wrong code instead of giving none.
    if (it->is_number_unsigned()) {
        const auto code = it->get<std::uint64_t>();
        if (code > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(code);
    }
    if (it->is_number_integer()) return it->get<std::int64_t>();
    return std::nullopt;
}

// The operator's text in the interface language first, the other one second, stored untrimmed.
std::optional<std::string> status_label(const json::Value& record) {
    const std::array<const char*, 2> keys = english_active() ? std::array<const char*, 2>{"StatusDesc", "StatusDescFr"}
                                                             : std::array<const char*, 2>{"StatusDescFr", "StatusDesc"};
    for (const char* key : keys) {
        // Trimming serves only to see whether there is any text; a missing, blank or non-string
        // description lets the other language take its place.
        if (trimmed_text(record, key)) return record.find(key)->get<std::string>();
    }
    return std::nullopt;
}

// `write` in one transaction, all or nothing, leaving the saved state as it found it: results are not edits.
template <class Write>
std::expected<std::uint64_t, std::string> write_results(Store& store, Write write) {
    // Read before anything is written, because the writes below would blur the answer. When the
    // campaign already had unsaved edits, mark_saved must not run, or those edits would pass for
    // saved.
    const bool clean = !has_unsaved_changes(store);
    auto tx = or_store_error(sql::Transaction::begin(store.conn));
    if (!tx) return std::unexpected(std::move(tx.error()));
    std::expected<std::uint64_t, std::string> count = write();
    // Leaving before the commit drops the transaction, so rows written before the error do not
    // stay.
    if (!count) return count;
    if (auto r = or_store_error(tx->commit()); !r) return std::unexpected(std::move(r.error()));
    if (clean) mark_saved(store);
    return count;
}

}  // namespace

bool is_delivery_state(std::string_view text) {
    return text == kDelivered || text == kPending || text == kFailed || text == kUnknown;
}

// The text state wins over the numeric code, and a text that is none of the four known states
// falls through to the code: an unrecognised text with code 20 gives pending. What is returned is
// one of the constants, never a view into the record, so it may outlive the answer.
std::string_view read_delivery_state(const json::Value& record) {
    if (!record.is_object()) return kUnknown;
    if (auto it = record.find("StatusState"); it != record.end() && it->is_string()) {
        const std::string& state = it->get_ref<const std::string&>();
        if (state == kDelivered) return kDelivered;
        if (state == kPending) return kPending;
        if (state == kFailed) return kFailed;
        if (state == kUnknown) return kUnknown;
    }
    const std::optional<std::int64_t> code = status_code(record);
    // Codes outside 0 to 40 stop here, and those within the range but not listed below, such as
    // 15, also end as unknown.
    if (!code || *code < 0 || *code > 40) return kUnknown;
    switch (*code) {
        case 10: return kDelivered;
        case 0:
        case 20:
        case 40: return kPending;
        case 30: return kFailed;
        default: return kUnknown;
    }
}

std::expected<std::vector<SendingToRefresh>, std::string> list_sendings_to_refresh(Store& store,
                                                                                  std::optional<std::int64_t> group) {
    // A null ?1 takes the sendings of all groups. The test on api_sending_id ensures that the text
    // read from column 1 below is never null.
    auto stmt = or_store_error(store.conn.prepare(
        "SELECT id, api_sending_id FROM sendings WHERE kind = 'real' AND api_sending_id IS NOT NULL AND status NOT IN "
        "('cancelled', 'error', 'empty') AND (?1 IS NULL OR COALESCE(group_id, id) = ?1) ORDER BY id"));
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    stmt->bind(1, group);
    std::vector<SendingToRefresh> sendings;
    while (true) {
        auto row = or_store_error(stmt->step());
        if (!row) return std::unexpected(std::move(row.error()));
        if (!*row) break;
        sendings.push_back(SendingToRefresh{stmt->int64(0), stmt->text(1)});
    }
    return sendings;
}

std::expected<std::uint64_t, std::string> store_statuses(Store& store, std::int64_t sending_id,
                                                         const json::Value& answer, std::string_view refreshed_at) {
    // The tokens accepted in this sending, loaded once so that each record is checked in memory. A
    // status for any other token is skipped rather than stored without a matching recipient.
    std::unordered_set<std::string> accepted;
    {
        auto stmt = or_store_error(
            store.conn.prepare("SELECT token FROM sending_recipients WHERE sending_id = ?1 AND result = 'ok'"));
        if (!stmt) return std::unexpected(std::move(stmt.error()));
        stmt->bind(1, sending_id);
        while (true) {
            auto row = or_store_error(stmt->step());
            if (!row) return std::unexpected(std::move(row.error()));
            if (!*row) break;
            accepted.insert(stmt->text(0));
        }
    }

    return write_results(store, [&]() -> std::expected<std::uint64_t, std::string> {
        // The conflict clause keeps one row per sending and token. All five values are replaced
        // together, so a detail absent from the new record becomes null and does not linger from
        // the old one.
        auto insert = or_store_error(store.conn.prepare(
            "INSERT INTO statuses (sending_id, token, state, code, label, sent_at, updated_at) VALUES (?1, ?2, ?3, ?4, "
            "?5, ?6, ?7) ON CONFLICT(sending_id, token) DO UPDATE SET state = excluded.state, code = excluded.code, "
            "label = excluded.label, sent_at = excluded.sent_at, updated_at = excluded.updated_at"));
        if (!insert) return std::unexpected(std::move(insert.error()));
        std::uint64_t count = 0;
        if (answer.is_array()) {
            for (const json::Value& record : answer) {
                const std::string* token = token_of(record);
                if (!token || !accepted.contains(*token)) continue;
                // State and code are stored side by side and can differ: the state may come from
                // "StatusState" while the code is kept as received, or null when it is not a
                // usable integer.
                insert->bind_all(sending_id, *token, read_delivery_state(record), status_code(record),
                                 status_label(record), trimmed_text(record, "SentOn"),
                                 trimmed_text(record, "StatusUpdatedOn"));
                if (auto r = or_store_error(insert->run()); !r) return std::unexpected(std::move(r.error()));
                // Counts records written, not distinct tokens: two records for one token make 2,
                // though only the later one remains in the table.
                ++count;
            }
        }
        // Runs even when the answer was no array or matched no token, so the sending still counts
        // as refreshed. Being in the same transaction, the new time is never kept without the
        // statuses it belongs to.
        auto stamp = or_store_error(store.conn.prepare("UPDATE sendings SET statuses_at = ?2 WHERE id = ?1"));
        if (!stamp) return std::unexpected(std::move(stamp.error()));
        if (auto r = or_store_error(stamp->bind_all(sending_id, refreshed_at).run()); !r)
            return std::unexpected(std::move(r.error()));
        return count;
    });
}

std::expected<std::uint64_t, std::string> store_replies(Store& store, std::int64_t sending_id, const json::Value& answer) {
    return write_results(store, [&]() -> std::expected<std::uint64_t, std::string> {
        // A row that conflicts with a stored one is ignored without an error, so reading the same
        // answer again is harmless.
        auto insert = or_store_error(store.conn.prepare(
            "INSERT OR IGNORE INTO replies (sending_id, token, from_number, message, received_at) VALUES (?1, ?2, ?3, "
            "?4, ?5)"));
        if (!insert) return std::unexpected(std::move(insert.error()));
        std::uint64_t added = 0;
        if (!answer.is_array()) return added;
        for (const json::Value& record : answer) {
            const std::string* token = token_of(record);
            // Replies are not checked against the accepted tokens as statuses are; a token that is
            // present and not empty is enough.
            if (!token || token->empty()) continue;
            // An ignored insert succeeds like any other, so the connection's running total tells
            // them apart: it stays put for a duplicate and grows for a new reply. Five replies of
            // which three are already stored return 2.
            const std::int64_t before = store.conn.total_changes();
            // Missing texts are stored empty rather than null, the arrival time included; an empty
            // time sorts after the others in list_replies' descending order.
            insert->bind_all(sending_id, *token, text_or_empty(record, "From"),
                             text_or_empty(record, "Message"),
                             trimmed_text(record, "ReceivedOn").value_or(std::string()));
            if (auto r = or_store_error(insert->run()); !r) return std::unexpected(std::move(r.error()));
            added += static_cast<std::uint64_t>(store.conn.total_changes() - before);
        }
        return added;
    });
}

}  // namespace plumet
