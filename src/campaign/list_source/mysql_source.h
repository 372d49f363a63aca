// Recipients read from a MySQL or MariaDB database: the tables and views of one database, or the rows of a
// table or of one read-only query, as a staged import table (label, headers, rows of texts). The read runs in
// a READ ONLY transaction that the server enforces, whatever the query says, and is rolled back at the end;
// one connection a call, closed when the call returns. With `tls`, the connection is encrypted and the server's
// certificate and name are checked against the system's roots. Every failure is one finished sentence.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model/connector_records.h"
#include "model/import_records.h"

namespace plumet {

// The most rows one read takes.
inline constexpr std::size_t kMaxMysqlRows = 1'000'000;

// A value as the server's type gives it.
struct MysqlNull {};
struct MysqlBytes {
    std::string bytes;
};
struct MysqlDate {  // DATE, DATETIME, TIMESTAMP
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, microsecond = 0;
};
struct MysqlTime {  // TIME: a duration of up to 838 hours either way
    bool negative = false;
    unsigned days = 0, hours = 0, minutes = 0, seconds = 0, microseconds = 0;
};
using MysqlValue = std::variant<MysqlNull, MysqlBytes, std::int64_t, std::uint64_t, float, double, MysqlDate, MysqlTime>;

// The value's text in the imported table.
std::string format_mysql_value(const MysqlValue& value);

// The text without "!", "$", ".", "[" and "]".
std::string strip_field_marks(std::string_view text);

// The tables and views of the connection's database, by name.
std::expected<std::vector<MysqlTable>, std::string> list_mysql_tables(const Connection& connection);

// The rows of the table, or of the query (which wins when not blank). More than `max_rows` rows are refused.
std::expected<StagedImport, std::string> read_mysql_source(const Connection& connection,
                                                           const std::optional<std::string>& table,
                                                           const std::optional<std::string>& query,
                                                           std::size_t max_rows = kMaxMysqlRows);

}  // namespace plumet
