// Formula results read from a .xls's own records, over workbooks written here record by record in a small
// compound file: each kind of result, the style that makes a number a date, both date systems, a text cut
// across records, a chart inside the sheet, the mini stream, and crafted files that must give nothing
// without looping.
#include "formats/xls_records.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "i18n/i18n.h"

namespace plumet {
namespace {

void put16(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8 & 0xFF));
}

void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

void set32(std::string& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>(v >> (8 * i) & 0xFF);
}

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

std::string eof() { return record(0x000A, ""); }

// A FORMULA record whose 8 result bytes are given (the parsed expression is left empty).
std::string formula(std::uint16_t row, std::uint16_t column, std::uint16_t style, const std::string& result) {
    std::string d;
    put16(d, row);
    put16(d, column);
    put16(d, style);
    d += result;
    put16(d, 0);   // flags
    put32(d, 0);   // cache
    put16(d, 0);   // expression length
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
    return std::string{static_cast<char>(kind), '\0', static_cast<char>(value), '\0', '\0', '\0', '\xFF', '\xFF'};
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

constexpr std::uint32_t kEnd = 0xFFFFFFFE, kFree = 0xFFFFFFFF;

// A compound file of 512-byte sectors holding the stream as "Workbook": in sectors of its own, or in the
// mini stream when it is shorter than 4096 bytes. Sectors: the allocation table, the directory, then
// either the stream or the mini table and the mini stream.
std::string compound_file(const std::string& stream) {
    const bool mini = stream.size() < 4096;
    std::vector<std::uint32_t> fat = {0xFFFFFFFD, kEnd};
    std::string body;  // the sectors after the directory
    std::uint32_t stream_start = 2, mini_fat_start = kEnd, mini_stream_start = kEnd, mini_stream_size = 0;
    const auto chain = [&](const std::string& bytes) {
        const std::uint32_t first = static_cast<std::uint32_t>(fat.size());
        const std::size_t sectors = (bytes.size() + 511) / 512;
        for (std::size_t i = 0; i < sectors; ++i) fat.push_back(i + 1 == sectors ? kEnd : first + i + 1);
        std::string padded = bytes;
        padded.resize(sectors * 512, '\0');
        body += padded;
        return first;
    };
    if (mini) {
        std::string table;
        const std::size_t minis = (stream.size() + 63) / 64;
        for (std::size_t i = 0; i < minis; ++i) put32(table, i + 1 == minis ? kEnd : static_cast<std::uint32_t>(i + 1));
        mini_fat_start = chain(table);
        std::string padded = stream;
        padded.resize(minis * 64, '\0');
        mini_stream_size = static_cast<std::uint32_t>(padded.size());
        mini_stream_start = chain(padded);
        stream_start = 0;
    } else {
        stream_start = chain(stream);
    }
    if (fat.size() > 128) throw std::runtime_error("stream too long for one allocation sector");

    const auto entry = [](const std::u16string& name, std::uint8_t type, std::uint32_t child, std::uint32_t start,
                          std::uint32_t size) {
        std::string e(128, '\0');
        for (std::size_t i = 0; i < name.size(); ++i) e[2 * i] = static_cast<char>(name[i]);
        e[0x40] = static_cast<char>(2 * (name.size() + 1));
        e[0x42] = static_cast<char>(type);
        set32(e, 0x44, kFree);
        set32(e, 0x48, kFree);
        set32(e, 0x4C, child);
        set32(e, 0x74, start);
        set32(e, 0x78, size);
        return e;
    };
    std::string directory = entry(u"Root Entry", 5, 1, mini_stream_start, mini_stream_size) +
                            entry(u"Workbook", 2, kFree, stream_start, static_cast<std::uint32_t>(stream.size()));
    directory.resize(512, '\0');

    std::string header("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    header.append(16, '\0');
    put16(header, 0x003E);
    put16(header, 3);
    put16(header, 0xFFFE);
    put16(header, 9);
    put16(header, 6);
    header.append(10, '\0');
    put32(header, 1);              // allocation sectors
    put32(header, 1);              // directory
    put32(header, 0);
    put32(header, 4096);           // mini stream cutoff
    put32(header, mini_fat_start);
    put32(header, mini ? 1 : 0);
    put32(header, kEnd);           // no further allocation-sector list
    put32(header, 0);
    put32(header, 0);              // the allocation table is sector 0
    for (int i = 1; i < 109; ++i) put32(header, kFree);

    std::string table;
    for (const std::uint32_t f : fat) put32(table, f);
    table.resize(512, '\xFF');
    return header + table + directory + body;
}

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
         formula(3, 1, 0, number_result(12.5)) +              // plain number
             formula(0, 2, 1, number_result(45356)) +         // custom date format
             formula(0, 0, 3, number_result(45356.5)) +       // built-in date format 14
             formula(0, 1, 2, number_result(2)) +             // a currency format stays a number
             formula(1, 0, 0, special_result(1, 1)) +         // TRUE
             formula(1, 1, 0, special_result(1, 0)) +         // FALSE
             formula(1, 2, 0, special_result(2, 0x07)) +      // #DIV/0! left out
             formula(1, 3, 0, special_result(3)) +            // empty text left out
             formula(2, 0, 0, special_result(0)) + record(0x04BC, std::string(8, '\0')) +  // a shared formula between
             text_result_records("Bonjour Dupont") +
             formula(2, 1, 0, special_result(0)) + record(0x0207, cut) + record(0x003C, wide_part) +
             record(0x0207, std::string("\x03\x00\x00", 3) + "abc")}};  // a STRING no formula awaits
    const Results expected = {{0, 0, "05/03/2024 12:00"}, {0, 1, "2"},  {0, 2, "05/03/2024"},
                              {1, 0, "VRAI"},             {1, 1, "FAUX"}, {2, 0, "Bonjour Dupont"},
                              {2, 1, "Bonjour" "\xC3\xA9t\xC3\xA9"},  {3, 1, "12.5"}};
    for (const bool big : {false, true}) {
        SCOPED_TRACE(big ? "own sectors" : "mini stream");
        Book sized = book;
        if (big) sized.sheets[0].second += std::string(record(0x0225, std::string(4000, '\0')));  // padding records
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
    book.sheets = {{"Feuil1", formula(0, 0, 0, number_result(0)) + chart + formula(0, 1, 0, number_result(1))}};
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
