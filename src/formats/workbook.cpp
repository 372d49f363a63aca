/*
 * Turns stored cell values into display text, ISO dates into day serials, and a path into an open
 * workbook by handing it to the reader of one format. The text side is a dispatch on the value's
 * kind that appends to the caller's string; a date-time that cannot be a calendar date falls back
 * to plain number output. Opening with a known format is a single reader call, and opening without
 * one calls the same function again once per format until one succeeds. Apart from two constant
 * day origins, nothing is shared between calls.
 */
#include "formats/workbook.h"

#include <charconv>
#include <cmath>

#include "common/utc_time.h"
#include "formats/zip_archive.h"
#include "i18n/i18n.h"

namespace plumet {
namespace {

// Counting from 30 December 1899 makes serial 61 fall on 1 March 1900, the first day after the
// fictitious 29 February, so later serials need no correction.
const std::int64_t kDays1899_12_30 = days_from_civil(1899, 12, 30);
const std::int64_t kDays1904_01_01 = days_from_civil(1904, 1, 1);

// Infinities and NaN append nothing. The buffer holds the longest fixed notation of a double, a
// little over 300 characters at either end of the range.
void append_number(std::string& out, double value) {
    if (!std::isfinite(value)) return;
    char buffer[400];
    std::to_chars_result written;
    // Below 1e15 the cast to an integer is exact, and it also prints negative zero as "0" rather
    // than "-0".
    if (value == std::trunc(value) && std::fabs(value) < 1e15)
        written = std::to_chars(buffer, buffer + sizeof buffer, static_cast<std::int64_t>(value));
    else
        written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    out.append(buffer, written.ptr);
}

void append_two(std::string& out, unsigned v) {
    out.push_back(static_cast<char>('0' + v / 10 % 10));
    out.push_back(static_cast<char>('0' + v % 10));
}

// The date-time of a serial, or false when it is no calendar date (nothing appended then).
bool append_date_time(std::string& out, double serial, SheetValue::Dates dates) {
    // Bounding the serial here keeps the later conversion to an integer in range; the exact upper
    // limit is the year check further down.
    if (!std::isfinite(serial) || serial < 0 || serial > 3e6) return false;
    double whole = std::floor(serial);
    auto seconds = static_cast<std::int64_t>(std::llround((serial - whole) * 86400.0));
    // Rounding can reach a full day: 45000.999999 gives 86400 seconds, which becomes day 45001 at
    // midnight instead of an hour of 24.
    if (seconds >= 86400) {
        whole += 1;
        seconds -= 86400;
    }
    auto day = static_cast<std::int64_t>(whole);
    std::int64_t days;
    switch (dates) {
        case SheetValue::Dates::system_1900:
            // A pure time such as 0.5 has day 0, so it is refused here and the caller prints it as
            // "0.5".
            if (day == 0 || day == 60) return false;  // 1900-01-00 and 1900-02-29 exist only there
            // Serials before the fictitious day sit one day lower than the origin expects: 1
            // becomes 1899-12-30 + 2 = 1 January 1900, and 59 becomes 28 February.
            days = kDays1899_12_30 + day + (day < 60 ? 1 : 0);
            break;
        case SheetValue::Dates::system_1904: days = kDays1904_01_01 + day; break;
        default: days = kDays1899_12_30 + day; break;
    }
    const CivilDate c = civil_from_days(days);
    // The last refusal comes before the first append, which is what lets the caller write a number
    // into the same string after a false.
    if (c.year > 9999) return false;
    append_two(out, c.day);
    out.push_back('/');
    append_two(out, c.month);
    out.push_back('/');
    append_two(out, static_cast<unsigned>(c.year / 100));
    append_two(out, static_cast<unsigned>(c.year % 100));
    // Tested on the rounded seconds, which are themselves not printed: 30 seconds past midnight
    // still gives " 00:00".
    if (seconds != 0) {
        out.push_back(' ');
        append_two(out, static_cast<unsigned>(seconds / 3600));
        out.push_back(':');
        append_two(out, static_cast<unsigned>(seconds / 60 % 60));
    }
    return true;
}

// Reads `count` decimal digits. `ok` is only ever cleared, so several calls can share it and be
// checked once; until then the returned value may be meaningless.
unsigned digits_at(std::string_view text, std::size_t at, std::size_t count, bool& ok) {
    unsigned v = 0;
    if (at + count > text.size()) {
        ok = false;
        return 0;
    }
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') ok = false;
        v = v * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return v;
}

}  // namespace

std::optional<WorkbookFormat> workbook_format_for(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    const std::size_t dot = name.rfind('.');
    // A name that merely starts with its only dot, such as ".xlsx", counts as having no extension.
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    const std::string_view extension = std::string_view(name).substr(dot + 1);
    if (extension == "xlsx" || extension == "xlsm" || extension == "xlam") return WorkbookFormat::xlsx;
    if (extension == "xlsb") return WorkbookFormat::xlsb;
    if (extension == "xls" || extension == "xla") return WorkbookFormat::xls;
    if (extension == "ods") return WorkbookFormat::ods;
    return std::nullopt;
}

void append_cell_value(std::string& out, const SheetValue& value) {
    switch (value.kind) {
        case SheetValue::Kind::integer: {
            char buffer[24];
            out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value.integer).ptr);
            break;
        }
        case SheetValue::Kind::number: append_number(out, value.number); break;
        case SheetValue::Kind::text: out.append(value.text); break;
        case SheetValue::Kind::boolean: out.append(value.truth ? "VRAI" : "FAUX"); break;
        case SheetValue::Kind::date_time:
            // Relies on append_date_time leaving `out` untouched when it returns false.
            if (!append_date_time(out, value.number, value.dates)) append_number(out, value.number);
            break;
        case SheetValue::Kind::error:
        case SheetValue::Kind::empty: break;
    }
}

std::string format_cell_value(const SheetValue& value) {
    std::string out;
    append_cell_value(out, value);
    return out;
}

std::optional<double> iso_date_serial(std::string_view text) {
    // The length test comes first so that the separators are read only when present; digits_at
    // checks its own bounds, so the calls below are harmless on a short text.
    bool ok = text.size() >= 10 && text[4] == '-' && text[7] == '-';
    const unsigned year = digits_at(text, 0, 4, ok), month = digits_at(text, 5, 2, ok), day = digits_at(text, 8, 2, ok);
    if (!ok || month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
    const std::int64_t days = days_from_civil(year, month, day);
    if (civil_from_days(days).day != day) return std::nullopt;  // 31 April and the like
    double seconds = 0;
    if (text.size() > 10) {
        // A time needs at least "HH:MM", hence 16 characters in all; the length is tested before
        // character 13 is read.
        if ((text[10] != 'T' && text[10] != ' ') || text.size() < 16 || text[13] != ':') return std::nullopt;
        const unsigned h = digits_at(text, 11, 2, ok), m = digits_at(text, 14, 2, ok);
        unsigned s = 0;
        // `at` marks the end of what has been understood so far. It must finish exactly at the
        // text's end, so a trailing "Z" or zone offset is refused.
        std::size_t at = 16;
        if (text.size() > 16) {
            if (text[16] != ':') return std::nullopt;
            s = digits_at(text, 17, 2, ok);
            at = 19;
        }
        double fraction = 0;
        if (at < text.size() && text[at] == '.') {
            double scale = 0.1;
            for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, scale /= 10)
                fraction += (text[at] - '0') * scale;
        }
        if (!ok || at != text.size() || h > 23 || m > 59 || s > 59) return std::nullopt;
        seconds = h * 3600.0 + m * 60.0 + s + fraction;
    }
    // For example 2024-01-01T12:00 gives 45292.5. This is the `plain` count, without the 1900
    // system's shift before March 1900; dates before the origin come out negative.
    return static_cast<double>(days - kDays1899_12_30) + seconds / 86400.0;
}

std::expected<std::unique_ptr<Workbook>, std::string> open_workbook(const std::filesystem::path& path,
                                                                    std::optional<WorkbookFormat> format,
                                                                    const ZipLimits& limits) {
    // With a format given, the reader's own result or error is returned as it is, with no attempt
    // at another format.
    if (format) {
        switch (*format) {
            case WorkbookFormat::xls: return open_xls_workbook(path);
            case WorkbookFormat::xlsx: return open_xlsx_workbook(path, limits);
            case WorkbookFormat::xlsb: return open_xlsb_workbook(path, limits);
            case WorkbookFormat::ods: return open_ods_workbook(path, limits);
        }
    }
    // A workbook that one reader finds protected by a password is said so rather than undetected.
    bool encrypted = false;
    // Each call passes a format, so the recursion goes one level deep. Other errors are dropped,
    // and the password error is reported only after all four readers have failed.
    for (const WorkbookFormat f :
         {WorkbookFormat::xls, WorkbookFormat::xlsx, WorkbookFormat::xlsb, WorkbookFormat::ods}) {
        auto opened = open_workbook(path, f, limits);
        if (opened) return opened;
        encrypted = encrypted || opened.error() == encrypted_workbook();
    }
    if (encrypted) return std::unexpected(encrypted_workbook());
    return std::unexpected(std::string("Cannot detect file format"));
}

}  // namespace plumet
