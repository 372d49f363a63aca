// Formula results read from a .xls's own records, over workbooks written here record by record in a small
// compound file: each kind of result, the style that makes a number a date, both date systems, a text cut
// across records, a chart inside the sheet, the mini stream, and crafted files that must give nothing
// without looping.
#include "formats/xls_records.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "i18n/i18n.h"
#include "support/compound_files.h"

namespace plumet {
namespace {

using testing::compound_file;
using testing::put16;
using testing::put32;
using testing::set32;

std::string record(std::uint16_t type, const std::string& data) {
    std::string out;
    put16(out, type);
    put16(out, static_cast<std::uint32_t>(data.size()));
    return out + data;
}

std::string bof(std::uint16_t kind) {
    std::string d;
    put16(d, 0x0600);
    put16(d, kind);
    d.append(12, '\0');
    return record(0x0809, d);
}

std::string eof() {
    return record(0x000A, "");
}

// A FORMULA record whose 8 result bytes are given (the parsed expression is left empty).
std::string formula(std::uint16_t row, std::uint16_t column, std::uint16_t style, const std::string& result) {
    std::string d;
    put16(d, row);
    put16(d, column);
    put16(d, style);
    d += result;
    put16(d, 0);  // flags
    put32(d, 0);  // cache
    put16(d, 0);  // expression length
    return record(0x0006, d);
}

std::string number_result(double v) {
    std::string out;
    const auto bits = std::bit_cast<std::uint64_t>(v);
    put32(out, static_cast<std::uint32_t>(bits));
    put32(out, static_cast<std::uint32_t>(bits >> 32));
    return out;
}

std::string special_result(std::uint8_t kind, std::uint8_t value = 0) {
    return std::string{
        static_cast<char>(kind), '\0', static_cast<char>(value), '\0', '\0', '\0', '\xFF', '\xFF'};
}

// The workbook stream: globals with the styles' formats and one sheet entry per name, then the sheets.
struct Book {
    bool dates_1904 = false, encrypted = false;
    std::vector<std::pair<std::uint16_t, std::string>> formats;  // custom number formats
    std::vector<std::uint16_t> styles;                           // each style's number format
    std::vector<std::pair<std::string, std::string>> sheets;     // name, records between BOF and EOF

    std::string stream() const {
        std::string globals = bof(0x0005);
        if (encrypted) globals += record(0x002F, std::string(6, '\0'));
        if (dates_1904) globals += record(0x0022, std::string("\x01\x00", 2));
        for (const auto& [id, code] : formats) {
            std::string d;
            put16(d, id);
            put16(d, static_cast<std::uint32_t>(code.size()));
            d.push_back('\0');
            globals += record(0x041E, d + code);
        }
        for (const std::uint16_t f : styles) {
            std::string d(2, '\0');
            put16(d, f);
            d.append(16, '\0');
            globals += record(0x00E0, d);
        }
        std::vector<std::size_t> entry_at;
        for (const auto& [name, body] : sheets) {
            entry_at.push_back(globals.size() + 4);
            std::string d(4, '\0');
            d += std::string{'\0', '\0', static_cast<char>(name.size()), '\0'} + name;
            globals += record(0x0085, d);
        }
        globals += eof();
        std::string out = globals;
        for (std::size_t i = 0; i < sheets.size(); ++i) {
            set32(out, entry_at[i], static_cast<std::uint32_t>(out.size()));
            out += bof(0x0010) + sheets[i].second + eof();
        }
        return out;
    }
};

std::string text_result_records(const std::string& text) {
    std::string d;
    put16(d, static_cast<std::uint32_t>(text.size()));
    d.push_back('\0');
    return record(0x0207, d + text);
}

using Results = std::vector<std::tuple<std::uint32_t, std::uint32_t, std::string>>;

Results results_of(const std::string& file, std::string_view sheet) {
    Results out;
    for (const auto& r : xls_formula_results(file, sheet)) out.emplace_back(r.row, r.column, r.text);
    return out;
}

class XlsRecordsTest : public ::testing::Test {
  protected:
    void SetUp() override { set_interface_language(Language::French); }
};

TEST_F(XlsRecordsTest, EachKindOfResultInRowOrder) {
    Book book;
    book.formats = {{164, "dd/mm/yyyy"}, {165, "0.00\" €\""}};
    book.styles = {0, 164, 165, 14};
    // "Été" as UTF-16 after a cut: the text goes on in a CONTINUE record with its own flags byte.
    std::string wide_part{'\x01'};
    for (const char16_t c : std::u16string(u"été")) put16(wide_part, c);
    std::string cut;
    put16(cut, 10);
    cut += std::string(1, '\0') + "Bonjour";
    book.sheets = {
        {"Autre", formula(0, 0, 0, number_result(7))},
        {"Calculs",
         formula(3, 1, 0, number_result(12.5)) +          // plain number
             formula(0, 2, 1, number_result(45356)) +     // custom date format
             formula(0, 0, 3, number_result(45356.5)) +   // built-in date format 14
             formula(0, 1, 2, number_result(2)) +         // a currency format stays a number
             formula(1, 0, 0, special_result(1, 1)) +     // TRUE
             formula(1, 1, 0, special_result(1, 0)) +     // FALSE
             formula(1, 2, 0, special_result(2, 0x07)) +  // #DIV/0! left out
             formula(1, 3, 0, special_result(3)) +        // empty text left out
             formula(2, 0, 0, special_result(0)) +
             record(0x04BC, std::string(8, '\0')) +  // a shared formula between
             text_result_records("Bonjour Dupont") + formula(2, 1, 0, special_result(0)) +
             record(0x0207, cut) + record(0x003C, wide_part) +
             record(0x0207, std::string("\x03\x00\x00", 3) + "abc")}};  // a STRING no formula awaits
    const Results expected = {{0, 0, "05/03/2024 12:00"},
                              {0, 1, "2"},
                              {0, 2, "05/03/2024"},
                              {1, 0, "VRAI"},
                              {1, 1, "FAUX"},
                              {2, 0, "Bonjour Dupont"},
                              {2, 1,
                               "Bonjour"
                               "\xC3\xA9t\xC3\xA9"},
                              {3, 1, "12.5"}};
    for (const bool big : {false, true}) {
        SCOPED_TRACE(big ? "own sectors" : "mini stream");
        Book sized = book;
        if (big)
            sized.sheets[0].second +=
                std::string(record(0x0225, std::string(4000, '\0')));  // padding records
        EXPECT_EQ(results_of(compound_file(sized.stream()), "Calculs"), expected);
        EXPECT_EQ(results_of(compound_file(sized.stream()), "Autre"), (Results{{0, 0, "7"}}));
        EXPECT_TRUE(results_of(compound_file(sized.stream()), "Absente").empty());
    }
}

TEST_F(XlsRecordsTest, DateSystemAndChartsInsideTheSheet) {
    Book book;
    book.dates_1904 = true;
    book.styles = {14};
    const std::string chart = bof(0x0020) + formula(5, 5, 0, number_result(1)) + eof();
    book.sheets = {
        {"Feuil1", formula(0, 0, 0, number_result(0)) + chart + formula(0, 1, 0, number_result(1))}};
    EXPECT_EQ(results_of(compound_file(book.stream()), "Feuil1"),
              (Results{{0, 0, "01/01/1904"}, {0, 1, "02/01/1904"}}));
}

TEST_F(XlsRecordsTest, CraftedFilesGiveNothing) {
    Book book;
    book.sheets = {{"Feuil1", formula(0, 0, 0, number_result(3))}};
    const std::string good = compound_file(book.stream());
    ASSERT_EQ(results_of(good, "Feuil1").size(), 1u);

    std::string looped = good;  // the mini table's chain points at itself
    set32(looped, 512 + 4 * 2, 2);
    const std::string cut = good.substr(0, good.size() - 512 + 40);  // ends inside the stream
    Book encrypted = book;
    encrypted.encrypted = true;
    std::string sheet_elsewhere = book.stream();
    set32(sheet_elsewhere, 20 + 4, 3);  // the sheet entry points inside the globals' first record
    std::string old_version = book.stream();
    old_version[4] = 0x00;
    old_version[5] = 0x05;
    const struct {
        const char* what;
        std::string file;
    } cases[] = {
        {"a looping chain", looped},
        {"a cut file", cut},
        {"an encrypted workbook", compound_file(encrypted.stream())},
        {"a sheet entry naming no sheet", compound_file(sheet_elsewhere)},
        {"an older record version", compound_file(old_version)},
        {"no compound file", std::string(600, 'x')},
        {"an empty file", ""},
    };
    for (const auto& c : cases) EXPECT_TRUE(results_of(c.file, "Feuil1").empty()) << c.what;
    EXPECT_TRUE(xls_is_encrypted(compound_file(encrypted.stream())));
    EXPECT_FALSE(xls_is_encrypted(good));
}

}  // namespace
}  // namespace plumet
