// The workbook readers on small hand-written parts, one fault each: cell texts, the value kinds of each
// format, repeat counts that must not be expanded, and every refusal (entities, zip bombs, encryption,
// damaged parts).
#include "formats/workbook.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "i18n/i18n.h"
#include "support/compound_files.h"
#include "support/zip_files.h"

namespace plumet {
namespace {

using testing::ZipParts;
using testing::ods_parts;
using testing::write_zip;
using testing::xlsx_parts;

// Row and column count from zero, so B2 is {1, 1}. The defaulted comparison lets EXPECT_EQ match
// whole vectors, order included.
struct Cell {
    std::uint32_t row, column;
    std::string text;
    bool operator==(const Cell&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Cell;
// without it a mismatch prints raw bytes.
void PrintTo(const Cell& c, std::ostream* os) { *os << "(" << c.row << "," << c.column << ") \"" << c.text << "\""; }

struct Collect : SheetSink {
    std::vector<Cell> cells;
    // The text is copied because a view owns nothing, and the cells are compared after the
    // workbook that delivered them is gone.
    bool cell(std::uint32_t row, std::uint32_t column, std::string_view text) override {
        cells.push_back({row, column, std::string(text)});
        return true;
    }
};

// Each test gets its own scratch folder and the French interface, on which the expected texts
// depend: "VRAI", day before month, and the French error messages.
class WorkbookTest : public ::testing::Test {
protected:
    void SetUp() override {
        set_interface_language(Language::French);
        // The process number keeps test processes running at the same time out of each other's
        // folder. Tests within one process reuse the name, which is why TearDown empties it.
        folder_ = std::filesystem::temp_directory_path() / ("plumet_workbook_test_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    // The extension in the name matters: first_sheet chooses the reader from it. The archive stays
    // on disk until TearDown, so a test can open it a second time.
    std::filesystem::path zip(const std::string& name, const ZipParts& parts) {
        const auto path = folder_ / name;
        write_zip(path, parts);
        return path;
    }

    // The cells of the first sheet, or the error of opening or reading.
    std::expected<std::vector<Cell>, std::string> first_sheet(const std::filesystem::path& path,
                                                              const ZipLimits& limits = {}) {
        // The prefixes "open: " and "read: " added below record which of the two steps refused the
        // file, and the expected errors depend on them. When reading fails, the cells collected so
        // far are dropped.
        auto book = open_workbook(path, workbook_format_for(path), limits);
        if (!book) return std::unexpected("open: " + book.error());
        Collect sink;
        if (auto read = (*book)->read_sheet(0, sink); !read) return std::unexpected("read: " + read.error());
        return sink.cells;
    }

    std::filesystem::path folder_;
};

// Fills the floating-point field for plain numbers and for date serials alike; the kind decides
// which of the two the formatter sees. Integers use a separate field and are built by hand in the
// test.
SheetValue number(double v, SheetValue::Kind kind = SheetValue::Kind::number,
                  SheetValue::Dates dates = SheetValue::Dates::system_1900) {
    SheetValue s;
    s.kind = kind;
    s.number = v;
    s.dates = dates;
    return s;
}

// One table row per rule. Doubles are written without an exponent (1e15 in full, 1.5e-7 as
// 0.00000015), NaN gives empty text, and a date serial that falls on no calendar day is written as
// the number it is.
TEST(FormatCellValue, EveryKindOfCell) {
    // The date system changes the meaning of a serial. In the 1900 system 59 is 28 February and 61
    // is 1 March, with 60 naming no real day. The plain count has no such gap, so 28 February 1900
    // is 60 there. From March 1900 on both agree: 45356 is 5 March 2024.
    const auto date = [](double serial, SheetValue::Dates dates = SheetValue::Dates::system_1900) {
        return number(serial, SheetValue::Kind::date_time, dates);
    };
    SheetValue integer;
    integer.kind = SheetValue::Kind::integer;
    integer.integer = -42;
    SheetValue text;
    text.kind = SheetValue::Kind::text;
    // Looks like an ISO date on purpose: the kind is text, so it must come back unchanged.
    text.text = "2024-03-05T10:00:00";
    SheetValue yes, no;
    // The truth field of "no" is not set here, so its "FAUX" relies on the member being false by
    // default.
    yes.kind = no.kind = SheetValue::Kind::boolean;
    yes.truth = true;
    SheetValue error;
    error.kind = SheetValue::Kind::error;
    // The error's own text must not reach the output; the table expects an empty string.
    error.text = "#DIV/0!";
    const struct {
        SheetValue value;
        const char* text;
    } cases[] = {
        {integer, "-42"},
        {number(612345678.0), "612345678"},
        {number(0.1), "0.1"},
        {number(0.5), "0.5"},
        {number(-2.25), "-2.25"},
        {number(1e15), "1000000000000000"},
        {number(123456789012345680.0), "123456789012345680"},
        {number(1.5e-7), "0.00000015"},
        {number(std::numeric_limits<double>::quiet_NaN()), ""},
        {text, "2024-03-05T10:00:00"},
        {yes, "VRAI"},
        {no, "FAUX"},
        {error, ""},
        {SheetValue{}, ""},
        {date(45356), "05/03/2024"},
        {date(45356.604849537), "05/03/2024 14:30"},  // 14:30:59: seconds dropped
        {date(45356.9999999999), "06/03/2024"},       // rounds to the next midnight
        {date(59), "28/02/1900"},
        {date(61), "01/03/1900"},
        {date(60), "60"},  // the 1900 system's 29 February 1900 is no calendar date
        {date(0.25), "0.25"},
        {date(-1), "-1"},
        {date(0, SheetValue::Dates::system_1904), "01/01/1904"},
        {date(*iso_date_serial("1900-02-28T08:05:00"), SheetValue::Dates::plain), "28/02/1900 08:05"},
        {date(*iso_date_serial("2024-03-05"), SheetValue::Dates::plain), "05/03/2024"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_cell_value(c.value), c.text) << c.text;
}

// A day counts as 1, so noon adds 0.5 and half a second adds 0.5 / 86400. The refused texts cover
// days missing from the calendar (29 February 2023, 31 April), an hour of 25, an hour without
// minutes, a zone suffix and the empty text.
TEST(IsoDateSerial, RefusesWhatIsNoDate) {
    EXPECT_EQ(iso_date_serial("2024-03-05"), 45356);
    EXPECT_DOUBLE_EQ(*iso_date_serial("2024-03-05 12:00:00.5"), 45356.5 + 0.5 / 86400);
    for (const char* bad : {"2023-02-29", "2024-13-01", "2024-04-31", "05/03/2024", "2024-03-05T25:00", "2024-03-05T10",
                            "2024-03-05T10:00:00Z", ""})
        EXPECT_FALSE(iso_date_serial(bad)) << bad;
}

// Only the last extension counts, so "b.tar.xlsb" is xlsb. The comparison is case-sensitive, and
// ".xlsx" is a file name without an extension by the rules of std::filesystem, so both it and
// "b.XLSX" give nullopt.
TEST(WorkbookFormatFor, ExtensionsAsWrittenInLowerCase) {
    const struct {
        const char* name;
        std::optional<WorkbookFormat> format;
    } cases[] = {
        {"/a/b.xlsx", WorkbookFormat::xlsx}, {"b.xlsm", WorkbookFormat::xlsx}, {"b.xlam", WorkbookFormat::xlsx},
        {"b.tar.xlsb", WorkbookFormat::xlsb}, {"b.xls", WorkbookFormat::xls}, {"b.xla", WorkbookFormat::xls},
        {"b.ods", WorkbookFormat::ods}, {"b.XLSX", std::nullopt}, {".xlsx", std::nullopt}, {"b", std::nullopt},
        {"b.csv", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(workbook_format_for(c.name), c.format) << c.name;
}

TEST_F(WorkbookTest, XlsxValueKinds) {
    // A cell's s attribute is a zero-based position in cellXfs, not a format number. s="1" leads
    // to the custom format 164 and s="2" to the built-in date format 14. s="3" leads to 165, where
    // the d and y of "day" are quoted literals, so J2 must stay the number 45356.
    const std::string styles =
        R"(<numFmts><numFmt numFmtId="164" formatCode="dd/mm/yyyy"/><numFmt numFmtId="165" formatCode="&quot;day&quot; 0.00"/></numFmts>)"
        R"(<cellXfs><xf numFmtId="0"/><xf numFmtId="164"/><xf numFmtId="14"/><xf numFmtId="165"/><xf numFmtId="2"/></cellXfs>)";
    // The second string is made of runs that must be joined to "Bonjour ", trailing blank kept,
    // while the phonetic text in rPh must be left out.
    const std::string strings =
        "<si><t>Dupont</t></si>"
        "<si><r><t>Bon</t></r><r><t xml:space=\"preserve\">jour </t></r><rPh><t>ボン</t></rPh></si>";
    // G2 and M2 differ: an error produces a cell with empty text, a styled cell without a value
    // produces no cell. The last row has no number and follows row 2, so it lands at zero-based
    // row 2, with its cells in columns 0 and 1.
    const std::string data =
        R"(<row r="2"><c r="B2" t="s"><v>0</v></c><c r="C2" t="s"><v>1</v></c><c r="D2" t="inlineStr"><is><r><t>en</t></r><r><t>ligne</t></r></is></c>)"
        R"(<c r="E2" t="str"><f>A1&amp;"x"</f><v>calculé</v></c><c r="F2" t="b"><v>1</v></c><c r="G2" t="e"><v>#N/A</v></c>)"
        R"(<c r="H2" s="1"><v>45356</v></c><c r="I2" s="2"><v>45356.5</v></c><c r="J2" s="3"><v>45356</v></c>)"
        R"(<c r="K2" s="4"><v>612345678</v></c><c r="L2" t="d"><v>2024-03-05T14:30:00</v></c><c r="M2" s="1"/></row>)"
        R"(<row><c><v>1</v></c><c><v>2.5</v></c></row>)";  // no references: placed one after the other
    auto cells = first_sheet(zip("kinds.xlsx", xlsx_parts(data, strings, styles)));
    ASSERT_TRUE(cells) << cells.error();
    const std::vector<Cell> expected = {
        {1, 1, "Dupont"}, {1, 2, "Bonjour "}, {1, 3, "enligne"}, {1, 4, "calculé"}, {1, 5, "VRAI"}, {1, 6, ""},
        {1, 7, "05/03/2024"}, {1, 8, "05/03/2024 12:00"}, {1, 9, "45356"}, {1, 10, "612345678"},
        {1, 11, "05/03/2024 14:30"}, {2, 0, "1"}, {2, 1, "2.5"},
    };
    EXPECT_EQ(*cells, expected);

    // Style 1 is the same date format as above; the workbook property alone makes serial 0 the
    // first day of 1904.
    auto book_1904 = first_sheet(zip("1904.xlsx", xlsx_parts(R"(<row r="1"><c r="A1" s="1"><v>0</v></c></row>)", "",
                                                             styles, R"(<workbookPr date1904="1"/>)")));
    ASSERT_TRUE(book_1904) << book_1904.error();
    EXPECT_EQ(*book_1904, std::vector<Cell>({{0, 0, "01/01/1904"}}));
}

TEST_F(WorkbookTest, OdsRepeatsAreNotExpanded) {
    // Repeats with a value are delivered one by one, here columns 1 and 2 and then rows 1 and 2.
    // Empty cells only move the position: three of them put the date in column 3, and the covered
    // cell uses up column 7, so the percentage is in column 8. The last row stands for about 17
    // billion empty cells, which the reader must skip without visiting.
    const std::string tables =
        R"(<table:table table:name="Première">)"
        R"(<table:table-row><table:table-cell office:value-type="string"><text:p>Nom</text:p></table:table-cell>)"
        R"(<table:table-cell table:number-columns-repeated="2" office:value-type="float" office:value="7"><text:p>7</text:p></table:table-cell></table:table-row>)"
        R"(<table:table-row table:number-rows-repeated="2"><table:table-cell office:value-type="boolean" office:boolean-value="true"/></table:table-row>)"
        R"(<table:table-row><table:table-cell table:number-columns-repeated="3"/><table:table-cell office:value-type="date" office:date-value="2024-03-05T14:30:59"/>)"
        R"(<table:table-cell office:value-type="time" office:time-value="PT14H30M00S"/><table:table-cell calcext:value-type="error" office:value-type="string" office:string-value=""><text:p>#DIV/0!</text:p></table:table-cell>)"
        R"(<table:table-cell office:value-type="string"><text:p>a<text:s text:c="2"/>b<text:span>c</text:span></text:p><text:p>d</text:p><office:annotation><text:p>note</text:p></office:annotation></table:table-cell>)"
        R"(<table:covered-table-cell/><table:table-cell office:value-type="percentage" office:value="0.25"/></table:table-row>)"
        R"(<table:table-row table:number-rows-repeated="1048570"><table:table-cell table:number-columns-repeated="16384"/></table:table-row>)"
        R"(</table:table><table:table table:name="Seconde"/>)";
    const auto path = zip("repeats.ods", ods_parts(tables));
    auto book = open_workbook(path, WorkbookFormat::ods);
    ASSERT_TRUE(book) << book.error();
    EXPECT_EQ((*book)->sheet_names(), std::vector<std::string>({"Première", "Seconde"}));
    auto cells = first_sheet(path);
    ASSERT_TRUE(cells) << cells.error();
    // Seconds are dropped from the date, but the time keeps its raw duration text. In column 6 the
    // counted blanks become two spaces, the second paragraph starts after a line break, and the
    // annotation is absent.
    const std::vector<Cell> expected = {
        {0, 0, "Nom"}, {0, 1, "7"}, {0, 2, "7"}, {1, 0, "VRAI"}, {2, 0, "VRAI"}, {3, 3, "05/03/2024 14:30"},
        {3, 4, "PT14H30M00S"}, {3, 5, ""}, {3, 6, "a  bc\nd"}, {3, 8, "0.25"},
    };
    EXPECT_EQ(*cells, expected);
}

// The counterpart of the long empty repeat above: these 2,000,000 rows hold a value, and a sheet
// of the usual 1,048,576 rows has no room for them. The error names the element that carried the
// repeat.
TEST_F(WorkbookTest, OdsValuesRepeatedPastTheGridAreRefused) {
    const auto path = zip("huge.ods", ods_parts(
        R"(<table:table table:name="A"><table:table-row table:number-rows-repeated="2000000"><table:table-cell office:value-type="float" office:value="1"/></table:table-row></table:table>)"));
    auto cells = first_sheet(path);
    ASSERT_FALSE(cells);
    EXPECT_EQ(cells.error(), "read: le classeur est endommagé (table-row)");
}

TEST_F(WorkbookTest, Refusals) {
    // Expanding b would give only 4 × 10 = 40 characters, so no size limit is involved: the
    // declaration itself is the reason for refusal.
    const std::string entity_sheet =
        R"(<?xml version="1.0"?><!DOCTYPE worksheet [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;">]>)"
        R"(<worksheet><sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>&b;</t></is></c></row></sheetData></worksheet>)";
    ZipParts entities = xlsx_parts("");
    // Index 2 is the sheet part in the list built by xlsx_parts. The erase further down uses the
    // same position, so a change of that order affects both.
    entities[2].second = entity_sheet;

    // 3 MiB of blanks, which compress to almost nothing: one sheet serves both the size case and
    // the ratio case.
    const std::string big_text(3 << 20, ' ');
    ZipParts big = xlsx_parts(R"(<row r="1"><c r="A1" t="inlineStr"><is><t>)" + big_text + "x</t></is></c></row>");

    ZipParts damaged = xlsx_parts(R"(<row r="1"><c r="A1"><v>1</v></c>)");  // </row> missing
    // The cell asks for string 3 while the table holds a single one, at index 0.
    ZipParts bad_string = xlsx_parts(R"(<row r="1"><c r="A1" t="s"><v>3</v></c></row>)", "<si><t>x</t></si>");
    // Rows must come in ascending order, and so must the cells of a row in the next case.
    ZipParts rows_back = xlsx_parts(R"(<row r="3"><c r="A3"><v>1</v></c></row><row r="2"><c r="A2"><v>1</v></c></row>)");
    ZipParts columns_back = xlsx_parts(R"(<row r="1"><c r="B1"><v>1</v></c><c r="A1"><v>1</v></c></row>)");
    ZipParts no_sheet_part = xlsx_parts("");
    // The workbook still lists the sheet, so opening succeeds and the failure appears on reading,
    // under the sheet's name.
    no_sheet_part.erase(no_sheet_part.begin() + 2);

    // 1 MiB per member is below the 3 MiB sheet, so this set trips the size limit.
    const ZipLimits small{.max_member_bytes = 1 << 20, .max_ratio = 250, .ratio_floor = 32 << 20};
    // 2 GiB per member leaves the size limit out of reach, so the refusal has to come from the
    // ratio. The ULL suffix is needed because 1 << 31 does not fit a positive int.
    const ZipLimits tight_ratio{.max_member_bytes = 1ULL << 31, .max_ratio = 50, .ratio_floor = 1 << 20};
    const std::string bomb =
        "read: le classeur se décompresse en plus de {n} Mo ou de façon anormale (archive piégée) : il est refusé";
    // The message quotes the member limit in MiB even when the ratio was exceeded: 1 for the first
    // set, 2048 for the second.
    const auto bomb_of = [&](const ZipLimits& l) {
        std::string s = bomb;
        s.replace(s.find("{n}"), 3, std::to_string(l.max_member_bytes >> 20));
        return s;
    };
    const struct {
        const char* name;
        ZipParts parts;
        ZipLimits limits;
        std::string error;
    } cases[] = {
        {"entities.xlsx", entities, {},
         "read: le classeur contient une déclaration de type de document XML (entités), refusée"},
        {"big.xlsx", big, small, bomb_of(small)},
        {"ratio.xlsx", big, tight_ratio, bomb_of(tight_ratio)},
        {"damaged.xlsx", damaged, {}, "read: le classeur est endommagé (mismatched tag 1:"},
        {"string.xlsx", bad_string, {}, "read: le classeur est endommagé (sharedStrings)"},
        {"rows.xlsx", rows_back, {}, "read: le classeur est endommagé (row)"},
        {"columns.xlsx", columns_back, {}, "read: le classeur est endommagé (c)"},
        {"part.xlsx", no_sheet_part, {}, "read: le classeur est endommagé (Feuil1)"},
        {"encrypted.ods",
         ods_parts("", R"(<manifest:encryption-data manifest:checksum-type="SHA1"/>)"), {},
         "open: le classeur est protégé par un mot de passe : enregistrez-le sans mot de passe puis importez-le"},
    };
    // Errors are compared by their beginning because the XML parser's message goes on with a
    // column number. The assertion comes before error() is called, which is undefined on a result
    // that holds a value.
    for (const auto& c : cases) {
        auto cells = first_sheet(zip(c.name, c.parts), c.limits);
        ASSERT_FALSE(cells) << c.name;
        EXPECT_TRUE(cells.error().starts_with(c.error)) << c.name << ": " << cells.error();
    }
    // The same large sheet passes under the ordinary limits.
    auto ordinary = first_sheet(folder_ / "big.xlsx");
    // Reads the archive written in the loop above, which shows that the limits, not the content,
    // caused the refusal.
    ASSERT_TRUE(ordinary) << ordinary.error();
    EXPECT_EQ(ordinary->size(), 1u);
}

TEST_F(WorkbookTest, NotAWorkbook) {
    const auto text = folder_ / "notes.txt";
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // it is opened.
    std::ofstream(text) << "Nom;Téléphone\n";
    auto book = open_workbook(text, std::nullopt);
    ASSERT_FALSE(book);
    EXPECT_EQ(book.error(), "Cannot detect file format");

    const auto fake_xls = folder_ / "fake.xls";
    // The compound file signature gets the file past a first look; the filler then leaves a
    // meaningless sector size in the header.
    std::ofstream(fake_xls, std::ios::binary) << std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) << std::string(600, 'x');
    auto xls = open_workbook(fake_xls, WorkbookFormat::xls);
    ASSERT_FALSE(xls);
    EXPECT_EQ(xls.error(), "le classeur est endommagé (invalid sector size)");

    // A file found by fuzzing on which freexl reads past its buffer: the reader's process stops (under the
    // sanitizers of the test build), the program does not.
    auto overflowing = open_workbook(std::string(PLUMET_SOURCE_DIR) + "/tests/fixtures/import/workbooks/overflowing_freexl.xls",
                                     WorkbookFormat::xls);
    ASSERT_FALSE(overflowing);
    EXPECT_EQ(overflowing.error(), "le classeur est endommagé (la lecture s'est arrêtée en cours de route)");

    // Protected by a password (the office suite's own .xls protection, made by make_encrypted.py).
    auto encrypted = open_workbook(std::string(PLUMET_SOURCE_DIR) + "/tests/fixtures/import/workbooks/encrypted.xls",
                                   WorkbookFormat::xls);
    ASSERT_FALSE(encrypted);
    EXPECT_EQ(encrypted.error(),
              "le classeur est protégé par un mot de passe : enregistrez-le sans mot de passe puis importez-le");

    // An encrypted .xlsx is a compound file holding the encrypted package.
    const auto package = folder_ / "encrypted.xlsx";
    std::ofstream(package, std::ios::binary) << testing::compound_file(std::string(600, 'x'), u"EncryptedPackage");
    // Refused with the format given and with it left to detection. Both elements are spelled as
    // optionals because a braced list needs a single element type.
    for (const auto format : {std::optional(WorkbookFormat::xlsx), std::optional<WorkbookFormat>()}) {
        auto protected_package = open_workbook(package, format);
        ASSERT_FALSE(protected_package);
        EXPECT_EQ(protected_package.error(), encrypted.error());
    }

    // A named pipe under a workbook's name is refused at once, never waited on.
    const auto pipe = folder_ / "waits.xls";
    // Opening a pipe for reading normally blocks until a writer appears, and none ever does here.
    // The expected error differs from the time limit's, so a reader that waited would fail the
    // test.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    auto waiting = open_xls_workbook(pipe, std::chrono::seconds(30));
    ASSERT_FALSE(waiting);
    EXPECT_EQ(waiting.error(), "ce n'est pas un fichier ordinaire");

    // A reader that has not answered by the time limit (no process starts and reads a workbook within a
    // millisecond) is stopped there; the same reader answers well within a real limit.
    const std::string contacts = std::string(PLUMET_SOURCE_DIR) + "/tests/fixtures/import/workbooks/contacts.xls";
    auto late = open_xls_workbook(contacts, std::chrono::milliseconds(1));
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), "le classeur est endommagé (la lecture n'a pas abouti dans le temps imparti)");
    EXPECT_TRUE(open_xls_workbook(contacts, std::chrono::seconds(30)));
}

// A binary workbook with the records written here: the sheet's records are cut in the middle of one.
TEST_F(WorkbookTest, XlsbTruncatedRecordIsDamaged) {
    // One byte each for type and length. This holds for values below 128 only, because the format
    // uses the high bit to say that another byte follows.
    const auto record = [](std::uint8_t type, const std::string& bytes) {
        return std::string(1, static_cast<char>(type)) + std::string(1, static_cast<char>(bytes.size())) + bytes;
    };
    // A four-byte character count followed by UTF-16, low byte first. Only the lowest count byte
    // is filled, so the text must be ASCII and shorter than 256 characters.
    const auto wide = [](std::string_view ascii) {
        std::string out(4, '\0');
        out[0] = static_cast<char>(ascii.size());
        for (char c : ascii) out += {c, '\0'};
        return out;
    };
    // Copies the bytes in the machine's own order, which matches the format on little-endian
    // machines.
    const auto u32 = [](std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    // BrtBundleSh (156 = 0x9C 0x01) holds a two-byte record type.
    const std::string sheet_entry = u32(0) + u32(1) + wide("rId1") + wide("Feuil1");
    const std::string workbook = std::string("\x9C\x01", 2) + static_cast<char>(sheet_entry.size()) + sheet_entry;
    // A row header for row 0, then a number in column 0. The value 0x66 is a packed number: its
    // two low bits are flags, here marking an integer, and 102 >> 2 = 25 is the value expected
    // below.
    const std::string good_cells = record(0, u32(0) + std::string(21, '\0')) + record(2, u32(0) + u32(0) + u32(0x66));
    const auto parts = [&](const std::string& sheet) {
        return ZipParts{
            {"xl/workbook.bin", workbook},
            {"xl/_rels/workbook.bin.rels",
             R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
             R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.bin"/></Relationships>)"},
            {"xl/worksheets/sheet1.bin", sheet},
        };
    };
    // The uncut file is read first, so the later failure can only come from the cut.
    auto good = first_sheet(zip("good.xlsb", parts(good_cells)));
    ASSERT_TRUE(good) << good.error();
    EXPECT_EQ(*good, std::vector<Cell>({{0, 0, "25"}}));
    // The last record announces 12 bytes of data; without the final three, 9 are left.
    auto cut = first_sheet(zip("cut.xlsb", parts(good_cells.substr(0, good_cells.size() - 3))));
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error(), "read: le classeur est endommagé (xl/worksheets/sheet1.bin)");
}

}  // namespace
}  // namespace plumet
