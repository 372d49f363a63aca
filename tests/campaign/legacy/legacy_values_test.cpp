// The rules that turn a stored value of an old campaign into text, integer and date text.
#include "campaign/legacy/legacy_values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace plumet {
namespace {

// The caller picks the kind because the same payload reads differently under each: integer 1 as
// yes_no shows "VRAI" and gives -1, while 200 as byte shows "200" and gives 200.
LegacyValue integer(LegacyKind kind, std::int64_t v) { return LegacyValue::of_integer(kind, v); }
LegacyValue number(LegacyKind kind, double v) { return LegacyValue::of_number(kind, v); }
LegacyValue text(std::string v) { return LegacyValue::of_text(LegacyKind::text, std::move(v)); }
// Widening keeps the float's own value, so 0.1f arrives as 0.10000000149011612. That is why the
// expected texts for singles carry digits that a double 0.1 would not show.
LegacyValue single(float v) { return number(LegacyKind::single, static_cast<double>(v)); }
LegacyValue date(double d) { return number(LegacyKind::date_time, d); }

// Rows are filled by position, so the field order here must match the order of values in the table
// below.
struct Case {
    const char* why;
    LegacyValue value;
    // A plain string, so Null, binary data and unusable dates all come out as "" and only the two
    // optional columns can say that there is no value.
    std::string shown;                       // format_legacy_value
    // nullopt and 0 are different answers: NaN gives 0, while the text "4 2" gives nullopt.
    // Numbers lose their fraction and clamp at the 64-bit limits; dates give no integer at all.
    std::optional<std::int64_t> as_integer;  // legacy_cell_integer
    // Differs from the shown text by trimming, and by giving nullopt when nothing is left: three
    // blanks are shown as they are but have no cell text.
    std::optional<std::string> as_text;      // legacy_cell_text
};

TEST(LegacyValues, EachKindAsTextIntegerAndTrimmedText) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Doubles are written out in full with a decimal comma; 1e300 is expected as its short digits
    // padded with zeros, not as its exact binary expansion. Values stored as text keep their
    // point, as in "42.0" and "12.5000", and then yield no integer. 9007199254740993 is 2^53 + 1,
    // so a detour through a double would end in 2 instead of 3.
    const Case cases[] = {
        {"Null", LegacyValue{}, "", std::nullopt, std::nullopt},
        {"yes counts as a true flag", integer(LegacyKind::yes_no, 1), "VRAI", -1, "VRAI"},
        {"no", integer(LegacyKind::yes_no, 0), "FAUX", 0, "FAUX"},
        {"byte", integer(LegacyKind::byte, 200), "200", 200, "200"},
        {"negative integer", integer(LegacyKind::integer, -32768), "-32768", -32768, "-32768"},
        {"64-bit integer beyond a double", integer(LegacyKind::large_number, 9007199254740993), "9007199254740993",
         9007199254740993, "9007199254740993"},
        {"phone kept as a number", number(LegacyKind::double_number, 612345678.0), "612345678", 612345678,
         "612345678"},
        {"decimals with a comma", number(LegacyKind::double_number, 3.75), "3,75", 3, "3,75"},
        {"1e16 without an exponent", number(LegacyKind::double_number, 1e16), "10000000000000000",
         10000000000000000, "10000000000000000"},
        {"1e15 is past the plain-integer range", number(LegacyKind::double_number, 1e15), "1000000000000000",
         1000000000000000, "1000000000000000"},
        {"negative truncated toward zero", number(LegacyKind::double_number, -2.9), "-2,9", -2, "-2,9"},
        {"single widened, not rounded to its digits", single(0.1f), "0,10000000149011612", 0,
         "0,10000000149011612"},
        {"single 2.9 truncates to 2", single(2.9f), "2,9000000953674316", 2, "2,9000000953674316"},
        {"small fraction without exponent", number(LegacyKind::double_number, 0.0000125), "0,0000125", 0,
         "0,0000125"},
        {"NaN", number(LegacyKind::single, nan), "NaN", 0, "NaN"},
        {"beyond the 64-bit range clamps", number(LegacyKind::double_number, 1e300), std::string(1, '1') + std::string(300, '0'),
         std::numeric_limits<std::int64_t>::max(), std::string(1, '1') + std::string(300, '0')},
        {"infinity", number(LegacyKind::double_number, -INFINITY), "-inf", std::numeric_limits<std::int64_t>::min(),
         "-inf"},
        {"text between blanks: integer, text untrimmed", text(" 42 "), " 42 ", 42, "42"},
        {"text with an inner blank", text("4 2"), "4 2", std::nullopt, "4 2"},
        {"text with a point", text("42.0"), "42.0", std::nullopt, "42.0"},
        {"lone sign", text("+"), "+", std::nullopt, "+"},
        {"plus sign", text("+2"), "+2", 2, "+2"},
        {"twenty nines overflow", text("99999999999999999999"), "99999999999999999999", std::nullopt,
         "99999999999999999999"},
        {"only blanks", text("   "), "   ", std::nullopt, std::nullopt},
        {"no-break spaces are white space", text("\u00A0x\u00A0"), "\u00A0x\u00A0", std::nullopt, "x"},
        {"binary shows nothing", LegacyValue::of_text(LegacyKind::binary, "\x01\x02"), "", std::nullopt,
         std::nullopt},
        {"currency is its text, no integer", LegacyValue::of_text(LegacyKind::currency, "12.5000"), "12.5000",
         std::nullopt, "12.5000"},
        {"replication id", LegacyValue::of_text(LegacyKind::replication_id, "{00000000-0000-0000-0000-000000000000}"),
         "{00000000-0000-0000-0000-000000000000}", std::nullopt, "{00000000-0000-0000-0000-000000000000}"},
        {"date at noon", date(45000.5), "15/03/2023 12:00", std::nullopt, "15/03/2023 12:00"},
        {"date at midnight", date(45000.0), "15/03/2023", std::nullopt, "15/03/2023"},
        {"seconds dropped, not rounded", date(45000.00035), "15/03/2023 00:00", std::nullopt, "15/03/2023 00:00"},
        {"negative day count read linearly", date(-1.25), "28/12/1899 18:00", std::nullopt, "28/12/1899 18:00"},
        {"out of range", date(3500000), "", std::nullopt, std::nullopt},
        {"not finite", date(nan), "", std::nullopt, std::nullopt},
    };
    // A failed EXPECT does not stop the loop, so the label is what tells which row broke.
    for (const Case& c : cases) {
        EXPECT_EQ(format_legacy_value(c.value), c.shown) << c.why;
        EXPECT_EQ(legacy_cell_integer(&c.value), c.as_integer) << c.why;
        EXPECT_EQ(legacy_cell_text(&c.value), c.as_text) << c.why;
    }
    // A null pointer stands for a cell that is not there and gives the same answer as a stored
    // Null.
    EXPECT_EQ(legacy_cell_integer(nullptr), std::nullopt) << "missing cell";
    EXPECT_EQ(legacy_cell_text(nullptr), std::nullopt) << "missing cell";
}

// The ISO text keeps the seconds that the shown text drops: 0.00035 of a day is 30.24 s, so
// 45000.00035 ends in 00:00:30 here but reads 00:00 in the table above. Fractions of a second are
// cut. Text passes through without being checked or reordered as a date.
TEST(LegacyValues, DateTexts) {
    const struct {
        LegacyValue value;
        std::optional<std::string> expected;
    } cases[] = {
        {date(45000.5), "2023-03-15T12:00:00"},
        {date(45000.00035), "2023-03-15T00:00:30"},
        {date(44367.500005787), "2021-06-20T12:00:00"},  // half a second past noon: no fraction
        {date(-1.25), "1899-12-28T18:00:00"},
        {date(3000000.5), std::nullopt},
        {text(" 05/06/2021 "), "05/06/2021"},  // a date kept as text passes through, trimmed
        {text("   "), std::nullopt},
        {LegacyValue{}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(legacy_date_text(&c.value), c.expected) << format_legacy_value(c.value);
}

TEST(LegacyValues, IntegerTextsAreStrict) {
    // Both limits must parse exactly; the lower one has no positive counterpart in 64 bits, so
    // reading the digits first and negating afterwards would overflow.
    EXPECT_EQ(parse_legacy_integer("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(parse_legacy_integer("9223372036854775807"), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(parse_legacy_integer("+50"), 50);
    // Blanks are refused here although legacy_cell_integer reads the text " 42 " as 42, so the
    // trimming belongs to the cell reader and not to this parser. "5O" ends in a letter, and the
    // first two entries lie one past each limit.
    for (const char* bad : {"9223372036854775808", "-9223372036854775809", "", "-", " 50", "5O", "12,5", "1e3"})
        EXPECT_EQ(parse_legacy_integer(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace plumet
