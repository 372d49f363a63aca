// The campaign file format: identity tag, format version, connection settings and schema.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "common/sqlite.h"

namespace plumet {

inline constexpr std::int32_t kCampaignTag = 0x504C4D31;  // "PLM1"
inline constexpr std::int32_t kSiblingTag = 0x514C4E31;   // "QLN1", the e-mail campaigns of Quillon
inline constexpr std::int32_t kFormatVersion = 1;
inline constexpr std::string_view kConnectionSettings =
    "PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;";
inline constexpr std::string_view kCreatedBy = "Plumet Desktop 8.0.1";

// The secondary indexes of recipients, as the schema creates them (a large insertion builds them again).
inline constexpr std::string_view kRecipientIndexesSql =
    "CREATE INDEX recipients_msisdn ON recipients (msisdn);\n"
    "CREATE INDEX recipients_country ON recipients (country);\n"
    "CREATE INDEX recipients_highlight ON recipients (highlight);";

// Creates the whole schema, the message row and both header fields on an empty database, in one transaction.
std::expected<void, std::string> create_schema(sql::Connection& conn);

// The largest id of a column or a sending, and of the marks of the ids once given: the page holds ids as
// numbers exact up to 2^53. A file past it is refused, and no column or sending is given an id past it.
inline constexpr std::int64_t kMaxStoredId = std::int64_t{1} << 52;

// "La numérotation de cette campagne est épuisée." in the user's language.
std::string ids_exhausted_message();

// Nothing when the database is a campaign this version may open, else the refusal text. Besides the tag and
// the version, the file may hold only the tables and indexes of the format: a trigger, a view or a table of
// its own would run or be read on the program's writes, so such a file is refused. Each table must have the
// format's columns, no more and no fewer, with their types, NOT NULL, defaults and keys (recipients may
// also hold cell columns "c<digits>" of TEXT; generated and hidden columns count), each row of `columns`
// must have its cell column, each index of the format's name must be the format's own, and the ids of columns
// and sendings with their marks in meta must be integers within kMaxStoredId: every statement the program runs
// on a file that passed is one the engine accepts.
std::expected<void, std::string> check_campaign_format(sql::Connection& conn);

// "c" followed by one or more ASCII digits: the name of a user column's cells in recipients.
bool is_cell_column_name(std::string_view name);

// One integer header pragma ("application_id" or "user_version"), or the not-a-campaign text.
std::expected<std::int32_t, std::string> read_pragma_int(sql::Connection& conn, std::string_view name);

}  // namespace plumet
