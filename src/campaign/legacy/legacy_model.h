// The conversion model of one old campaign: everything its Access database and its message file hold, read
// once into memory in the program's own types, the legacy codes (colours, states, conditions, merge-field
// syntax) kept nearly raw for the writer to interpret. Built once per conversion and never changed after.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "campaign/legacy/legacy_database.h"
#include "model/json/input.h"

namespace plumet {

struct LegacyRecipient {
    std::optional<std::int64_t> recipient_id;
    std::optional<std::int64_t> highlight;  // the legacy colour value, only when at least 1
    std::string phone;                      // as written, trimmed
    std::vector<std::string> values;        // one a column of LegacyCampaign::columns
    std::int64_t sent_state = 0;
    bool blacklist = false;
    bool npai = false;
    bool operator==(const LegacyRecipient&) const = default;
};

struct LegacyColor {
    std::int64_t code = 0;
    std::string label;  // never empty
    bool operator==(const LegacyColor&) const = default;
};

struct LegacyFunction {
    std::string name;  // never empty
    std::string sql;
    std::string result_ok;
    std::string result_err;
    bool operator==(const LegacyFunction&) const = default;
};

struct LegacyLog {
    std::optional<std::int64_t> recipient_id;
    std::string lot;
    std::string to;
    std::optional<std::string> sent_at;
    std::optional<std::string> planned_at;
    std::int64_t status = 1;
    bool test_mode = false;
    bool operator==(const LegacyLog&) const = default;
};

struct LegacyCampaign {
    std::vector<std::string> columns;  // the user columns of ADDRESSES (names not starting with "__")
    std::vector<LegacyRecipient> recipients;  // by recipient_id, those without one last in table order
    std::vector<LegacyColor> colors;
    std::vector<std::string> test_numbers;  // at most 10
    std::vector<LegacyLog> logs;
    std::vector<LegacyFunction> functions;
    std::optional<std::string> mailing_name;
    std::optional<std::string> sender;
    std::optional<std::string> message;
    std::int64_t encoding = 0;
    std::int64_t strategy = 0;
    bool allow_reply = false;
    bool vocalization = false;
    bool no_stop_mention = false;
    std::optional<std::string> guid;
    std::optional<std::string> user_id;
    std::optional<json::Value> filters;  // {"colors", "colorNone", "limit", "legacyField"}
    std::uint64_t skipped_rows = 0;
};

// Reads every table of the database (ADDRESSES, EDB_MAILINGS, the message file when the mailing has no text,
// EDB_PARAMS, EDB_FILTERS, EDB_COLORS, EDB_FUNCTIONS, EDB_TESTS, EDB_LOGS, in that order); the first read
// error ends it. A missing ADDRESSES gives "Cette base ne contient pas de liste de destinataires (table
// ADDRESSES)."; every other table may be missing.
std::expected<LegacyCampaign, std::string> read_legacy_campaign(LegacyDatabase& database,
                                                                const std::optional<std::string>& message_file);

// One EDB_FUNCTIONS row; none without a function name.
std::optional<LegacyFunction> read_legacy_functions(const LegacyRow& row);
// One EDB_TESTS row; none without a number.
std::optional<std::string> read_legacy_test_numbers(const LegacyRow& row);

}  // namespace plumet
