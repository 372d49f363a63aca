// One stored value of an old campaign's Access database, and the rules that turn it into the program's text,
// integer, flag or date text. The values are decoded from the cells' own bytes (never from the Access reader's
// text conversion), so that what the user sees is what was stored. Pure functions; none of them fails: what
// cannot be read gives the empty text or none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plumet {

enum class LegacyKind {
    null,
    yes_no,
    byte,
    integer,
    long_integer,
    large_number,
    single,  // kept widened to double precision
    double_number,
    date_time,  // days since 1899-12-30 00:00, the fraction being the time of day
    text,
    binary,
    currency,        // decimal text: optional "-", the integer part, ".", four digits
    decimal,         // decimal text
    replication_id,  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hexadecimal
};

struct LegacyValue {
    LegacyKind kind = LegacyKind::null;
    std::int64_t integer = 0;  // yes_no (0 or 1), byte, integer, long_integer, large_number
    double number = 0;         // single, double_number, date_time
    std::string text;          // text (UTF-8), binary (bytes), currency, decimal, replication_id

    static LegacyValue of_integer(LegacyKind kind, std::int64_t v) { return {kind, v, 0, {}}; }
    static LegacyValue of_number(LegacyKind kind, double v) { return {kind, 0, v, {}}; }
    static LegacyValue of_text(LegacyKind kind, std::string v) { return {kind, 0, 0, std::move(v)}; }
};

// A value as text: Null and Binary give ""; Yes/No "VRAI" or "FAUX"; integers in decimal; Single and Double
// through format_legacy_number; a Date/Time "%d/%m/%Y" at midnight, else "%d/%m/%Y %H:%M" ("" out of range);
// the texts unchanged.
std::string format_legacy_value(const LegacyValue& value);
// An integral number below 10^15 without decimals; otherwise the shortest decimal form that reads back as the
// same double, never with an exponent, "," as decimal separator; NaN, inf, -inf.
std::string format_legacy_number(double x);
// The value as an integer: Yes/No -1 or 0; integers as they are; Single and Double truncated (NaN 0, clamped
// to the 64-bit range); a Text trimmed and read as [+-]digits; none for the rest, a missing cell included.
std::optional<std::int64_t> legacy_cell_integer(const LegacyValue* value);
// format_legacy_value trimmed of white space at both ends; none when missing or empty.
std::optional<std::string> legacy_cell_text(const LegacyValue* value);
// A Date/Time as "%Y-%m-%dT%H:%M:%S" (none out of range); any other kind through legacy_cell_text.
std::optional<std::string> legacy_date_text(const LegacyValue* value);
// [+-]digits within the signed 64-bit range, nothing else (no trimming); none otherwise.
std::optional<std::int64_t> parse_legacy_integer(std::string_view text);

}  // namespace plumet
