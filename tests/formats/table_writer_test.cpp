// The CSV and XLSX table writers: the exact bytes and parts they write, the files read back by a spreadsheet
// program (LibreOffice, headless, converting them to CSV), and the failures: no file name, a folder the user
// may not write to, a disk that fills up while the table is written (a small tmpfs of the test's own, or a
// file-size limit where nothing can be mounted), each leaving an existing target untouched and no part file.
#include "formats/table_writer.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "formats/csv.h"
#include "formats/zip_archive.h"
#include "i18n/i18n.h"
#include "support/campaign_files.h"

namespace plumet {
namespace {

namespace fs = std::filesystem;
using test_support::entries;
using test_support::read_file;
using test_support::write_file;
using Rows = std::vector<std::vector<std::string>>;

// Gives each test a folder for its files and short ways to describe a target. The expected
// messages are in French, so the language, which is shared by the whole process, is set before
// each test and put back after those that switch to English.
class TableWriterTest : public ::testing::Test {
protected:
    void SetUp() override { set_interface_language(Language::French); }
    void TearDown() override { set_interface_language(Language::French); }

    // With the defaults the file starts with a byte-order mark, which is why the expected bytes of
    // such files begin with EF BB BF.
    TableFileSpec csv(const std::string& name, std::string separator = ";",
                      TableEncoding encoding = TableEncoding::Utf8Bom) const {
        return {folder_ / name, TableFormat::Csv, std::move(separator), encoding};
    }
    TableFileSpec xlsx(const std::string& name) const { return {folder_ / name, TableFormat::Xlsx}; }

    // The entry of the workbook, whole.
    static std::string part(const fs::path& file, const std::string& name) {
        auto archive = ZipArchive::open(file);
        // The text after << is evaluated only when the check fails, so error() is not asked of an
        // archive that opened. ASSERT macros cannot be used in a function that returns a value,
        // hence the explicit return below.
        EXPECT_TRUE(archive.has_value()) << archive.error();
        if (!archive) return {};
        auto bytes = archive->read(name, ZipLimits{});
        EXPECT_TRUE(bytes.has_value()) << name;
        // An unreadable entry comes back empty, and the caller's comparison then fails as well.
        return bytes.value_or("");
    }

    test_support::TempFolder folder_{"plumet_table_writer"};
};

TEST_F(TableWriterTest, SeparatorTexts) {
    // Just the comma, the tab and the exact word "tab" are recognized. Everything else falls back
    // to the semicolon, including "TAB", the pipe and a doubled comma.
    const std::vector<std::pair<std::string, char>> cases = {
        {",", ','}, {"\t", '\t'}, {"tab", '\t'}, {";", ';'}, {"|", ';'}, {"TAB", ';'}, {"", ';'}, {"||", ';'}, {",,", ';'}};
    for (const auto& [text, separator] : cases) EXPECT_EQ(table_separator(text), separator) << "«" << text << "»";
}

TEST_F(TableWriterTest, CsvBytes) {
    // One cell for each reason to quote (separator, double quote, line break), beside cells that
    // need none: blanks, an empty field and a comma under a semicolon separator.
    const Rows rows = {{"a;b", "dit \"oui\""}, {"deux\nlignes", "   "}, {"x,y", ""}};
    auto written = write_table_file(csv("l.csv"), {"Téléphone", "Nom"}, rows);
    ASSERT_TRUE(written.has_value()) << written.error();
    // The header is not counted.
    EXPECT_EQ(written->rows, 3u);
    EXPECT_EQ(written->replaced_chars, 0u);
    EXPECT_EQ(written->path, (folder_ / "l.csv").string());
    // Records end with CR LF, while a line feed inside a cell is kept as it is, within quotes.
    EXPECT_EQ(read_file(folder_ / "l.csv"),
              "\xEF\xBB\xBFTéléphone;Nom\r\n\"a;b\";\"dit \"\"oui\"\"\"\r\n\"deux\nlignes\";   \r\nx,y;\r\n");
    // The target is alone in the folder: the part file is gone once the export succeeds.
    EXPECT_EQ(entries(folder_.path()), (std::set<std::string>{"l.csv"}));

    // A comma separator quotes the comma and not the semicolon; a lone empty field is two double quotes; no
    // byte-order mark in UTF-8 and windows-1252, even for a header alone.
    ASSERT_TRUE(write_table_file(csv("c.csv", ",", TableEncoding::Utf8), {"P"}, {{"a;b,c"}, {""}, {"tab\there"}}));
    // The quotes around the lone empty field matter: a bare empty line would give no record when
    // read back.
    EXPECT_EQ(read_file(folder_ / "c.csv"), "P\r\n\"a;b,c\"\r\n\"\"\r\ntab\there\r\n");
    ASSERT_TRUE(write_table_file(csv("t.csv", "tab", TableEncoding::Windows1252), {"P", "Q"}, {{"tab\there", "x"}}));
    // The same text went unquoted under a comma; here the tab is the separator.
    EXPECT_EQ(read_file(folder_ / "t.csv"), "P\tQ\r\n\"tab\there\"\tx\r\n");
    ASSERT_TRUE(write_table_file(csv("h.csv"), {"Téléphone"}, {}));
    EXPECT_EQ(read_file(folder_ / "h.csv"), "\xEF\xBB\xBFTéléphone\r\n");
    ASSERT_TRUE(write_table_file(csv("w.csv", ";", TableEncoding::Windows1252), {"Téléphone"}, {}));
    EXPECT_EQ(read_file(folder_ / "w.csv"), "T\xE9l\xE9phone\r\n");
}

TEST_F(TableWriterTest, Windows1252ReplacesEachCharacterItHasNoByteFor) {
    // The encoder adds to this count and does not reset it, so the expected values below run 1, 2,
    // 3 over the three calls.
    std::uint64_t replaced = 0;
    // The literal is split after \x80 because the digit 5 would otherwise be read as part of the
    // hexadecimal escape. The same goes for the "a" after \xC7 below.
    EXPECT_EQ(encode_windows1252("Zoë €5 ☺", replaced), "Zo\xEB \x80"
                                                       "5 ?");
    EXPECT_EQ(replaced, 1u);
    // The emoji takes four bytes in UTF-8 but counts as one character, so it gives one "?". The
    // three other special characters have bytes of their own in windows-1252.
    EXPECT_EQ(encode_windows1252("😀 Œuvre ‰ Ÿ", replaced), "? \x8Cuvre \x89 \x9F");
    EXPECT_EQ(replaced, 2u);
    EXPECT_EQ(encode_windows1252("Ça ☎", replaced), "\xC7"
                                                    "a ?");
    EXPECT_EQ(replaced, 3u);

    auto written = write_table_file(csv("w.csv", ";", TableEncoding::Windows1252), {"Téléphone", "Nom"},
                                    {{"0612345678", "Zoë €5 ☺"}, {"😀", "Noël"}});
    ASSERT_TRUE(written.has_value()) << written.error();
    // The count covers the whole table: one character in the first record and one in the second.
    EXPECT_EQ(written->replaced_chars, 2u);
    EXPECT_EQ(read_file(folder_ / "w.csv"), "T\xE9l\xE9phone;Nom\r\n0612345678;Zo\xEB \x80"
                                            "5 ?\r\n?;No\xEBl\r\n");
}

TEST_F(TableWriterTest, XlsxParts) {
    const fs::path file = folder_ / "l.xlsx";
    // The table mixes an empty header, empty cells, markup characters and two characters XML 1.0
    // forbids, U+000B and U+FFFE. The forbidden ones are dropped without counting as replaced.
    auto written = write_table_file(xlsx("l.xlsx"), {"Téléphone", "Nom", "", "Ville"},
                                    {{"0612345678", "", "x", "a<b & c>d"}, {"", "tab\tlf\ncr\rvt\x0B|\xEF\xBF\xBE|", "", ""}});
    ASSERT_TRUE(written.has_value()) << written.error();
    EXPECT_EQ(written->rows, 2u);
    EXPECT_EQ(written->replaced_chars, 0u);
    EXPECT_EQ(entries(folder_.path()), (std::set<std::string>{"l.xlsx"}));

    const std::string decl = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
    const std::string main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    // The sheet's name is the French one, as set by the fixture.
    EXPECT_EQ(part(file, "xl/workbook.xml"), decl + "<workbook xmlns=\"" + main + "\" xmlns:r=\"" + rel +
                                                 "\"><sheets><sheet name=\"Destinataires\" sheetId=\"1\" "
                                                 "r:id=\"rId1\"/></sheets></workbook>");
    EXPECT_EQ(part(file, "_rels/.rels"),
              decl + "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                     "<Relationship Id=\"rId1\" Type=\"" + rel + "/officeDocument\" Target=\"xl/workbook.xml\"/>"
                     "</Relationships>");
    // Records start at row 2, below a frozen header whose cells carry style 1. An empty cell has
    // no element at all, so C1 is absent although column C keeps its width, and the second record
    // holds just B3. Tab, LF and CR survive in the text, while nothing remains between the two
    // bars.
    EXPECT_EQ(part(file, "xl/worksheets/sheet1.xml"),
              decl + "<worksheet xmlns=\"" + main + "\"><sheetViews><sheetView workbookViewId=\"0\"><pane ySplit=\"1\" "
                     "topLeftCell=\"A2\" activePane=\"bottomLeft\" state=\"frozen\"/></sheetView></sheetViews><cols>"
                     "<col min=\"1\" max=\"1\" width=\"20.0\" customWidth=\"1\"/><col min=\"2\" max=\"2\" width=\"20.0\" "
                     "customWidth=\"1\"/><col min=\"3\" max=\"3\" width=\"20.0\" customWidth=\"1\"/><col min=\"4\" "
                     "max=\"4\" width=\"20.0\" customWidth=\"1\"/></cols><sheetData>"
                     "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\" s=\"1\"><is><t xml:space=\"preserve\">Téléphone</t></is></c>"
                     "<c r=\"B1\" t=\"inlineStr\" s=\"1\"><is><t xml:space=\"preserve\">Nom</t></is></c>"
                     "<c r=\"D1\" t=\"inlineStr\" s=\"1\"><is><t xml:space=\"preserve\">Ville</t></is></c></row>"
                     "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t xml:space=\"preserve\">0612345678</t></is></c>"
                     "<c r=\"C2\" t=\"inlineStr\"><is><t xml:space=\"preserve\">x</t></is></c>"
                     "<c r=\"D2\" t=\"inlineStr\"><is><t xml:space=\"preserve\">a&lt;b &amp; c&gt;d</t></is></c></row>"
                     "<row r=\"3\"><c r=\"B3\" t=\"inlineStr\"><is><t xml:space=\"preserve\">tab\tlf\ncr\rvt||</t></is></c>"
                     "</row></sheetData></worksheet>");
    const std::string styles = part(file, "xl/styles.xml");
    EXPECT_TRUE(styles.starts_with(decl + "<styleSheet xmlns=\"" + main + "\"><fonts count=\"2\">")) << styles;
    // The header's s="1" is an index into this list counted from 0: it points at the second
    // format, the one with font 1.
    EXPECT_NE(styles.find("<cellXfs count=\"2\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
                          "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyFont=\"1\"/>"),
              std::string::npos);
    EXPECT_NE(part(file, "[Content_Types].xml").find("<Override PartName=\"/xl/worksheets/sheet1.xml\""), std::string::npos);
    EXPECT_NE(part(file, "xl/_rels/workbook.xml.rels").find("Target=\"styles.xml\""), std::string::npos);

    // Six deflated entries in this order, all dated 1980-01-01 00:00.
    int code = 0;
    // Opened with libzip itself, since the order, the compression method and the dates of the
    // entries are checked here and not their contents.
    zip_t* archive = zip_open(file.c_str(), ZIP_RDONLY, &code);
    ASSERT_NE(archive, nullptr);
    const std::vector<std::string> names = {"[Content_Types].xml", "_rels/.rels", "xl/workbook.xml",
                                            "xl/_rels/workbook.xml.rels", "xl/styles.xml", "xl/worksheets/sheet1.xml"};
    // Ends the test on any other count, before the loop indexes names with it.
    ASSERT_EQ(zip_get_num_entries(archive, 0), 6);
    for (zip_uint64_t i = 0; i < 6; ++i) {
        zip_stat_t st;
        ASSERT_EQ(zip_stat_index(archive, i, 0, &st), 0);
        EXPECT_EQ(st.name, names[i]);
        EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE);
        // A ZIP date carries no time zone and libzip reads it as local time, so converting back
        // with local time gives the same fields in any zone. The year counts from 1900 and the
        // month from 0: {80, 0, 1, 0, 0} is 1 January 1980, midnight.
        std::tm local{};
        ::localtime_r(&st.mtime, &local);
        EXPECT_EQ((std::vector<int>{local.tm_year, local.tm_mon, local.tm_mday, local.tm_hour, local.tm_min}),
                  (std::vector<int>{80, 0, 1, 0, 0}));
    }
    // Closes the archive without writing anything to it.
    zip_discard(archive);
}

TEST_F(TableWriterTest, XlsxSheetNameInEnglish) {
    // The sheet's name follows the language in force when the file is written; TearDown() restores
    // French.
    set_interface_language(Language::English);
    ASSERT_TRUE(write_table_file(xlsx("e.xlsx"), {"Phone"}, {}));
    EXPECT_NE(part(folder_ / "e.xlsx", "xl/workbook.xml").find("<sheet name=\"Recipients\""), std::string::npos);
}

TEST_F(TableWriterTest, XlsxCellsAreCutAtTheSpreadsheetLimit) {
    // The string constructor repeats a single byte, and "é" takes two in UTF-8.
    const auto repeated = [](std::string_view text, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += text;
        return out;
    };
    // The cell as given, its text as it stands in the sheet's XML, and whether something was cut.
    struct Case {
        std::string cell, sheet;
        bool cut;
    };
    // The limit is 32,767 UTF-16 units, not bytes: "é" counts once although it has two bytes.
    // After 32,765 letters an emoji ends exactly on the limit and stays; after 32,766 it would end
    // at 32,768 and is dropped whole. With 32,766 control characters, the first "&" is unit 32,767
    // and the second is cut, though just one character is left in the sheet.
    const std::vector<Case> cases = {
        {std::string(40'000, 'x'), std::string(32'767, 'x'), true},
        {std::string(32'767, 'x'), std::string(32'767, 'x'), false},
        {repeated("é", 32'768), repeated("é", 32'767), true},
        // Characters outside the Basic Multilingual Plane take two units: the one that would pass the limit goes.
        {std::string(32'766, 'x') + "😀", std::string(32'766, 'x'), true},
        {std::string(32'765, 'x') + "😀😀", std::string(32'765, 'x') + "😀", true},
        {std::string(32'765, 'x') + "😀", std::string(32'765, 'x') + "😀", false},
        // Dropped characters count, escaped ones count once.
        {std::string(32'766, '\x01') + "&&", "&amp;", true},
        // A byte that is not UTF-8 becomes U+FFFD, so that the sheet stays well-formed.
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b", false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // A fresh string for each case, because the function appends.
        std::string out;
        EXPECT_EQ(append_xlsx_text(cases[i].cell, out), cases[i].cut) << "case " << i;
        // Compared as a flag: a failure would print the whole cell.
        EXPECT_TRUE(out == cases[i].sheet) << "case " << i << ": " << out.size() << " bytes";
    }

    // The table's answer counts the cells cut, the header's included; a CSV file keeps every cell whole.
    // 40,000 characters, one of two units across the limit.
    const std::string long_cell = std::string(32'766, 'x') + "😀" + std::string(7'233, 'x');
    auto written = write_table_file(xlsx("long.xlsx"), {"P", std::string(33'000, 'h')},
                                    {{"1", long_cell}, {long_cell, "2"}, {"3", "4"}});
    ASSERT_TRUE(written.has_value()) << written.error();
    // The three are the second header, of 33,000 letters, and the long cell in each of the first
    // two records.
    EXPECT_EQ(written->cut_cells, 3u);
    const std::string sheet = part(folder_ / "long.xlsx", "xl/worksheets/sheet1.xml");
    // The text stops at 32,766 letters: the next character would need units 32,767 and 32,768, and
    // half of it may not be written.
    EXPECT_NE(sheet.find("<c r=\"B2\" t=\"inlineStr\"><is><t xml:space=\"preserve\">" + std::string(32'766, 'x') +
                         "</t>"),
              std::string::npos);
    written = write_table_file(csv("long.csv", ";", TableEncoding::Utf8), {"P"}, {{long_cell}});
    ASSERT_TRUE(written.has_value()) << written.error();
    EXPECT_EQ(written->cut_cells, 0u);
    // Compared as a flag for the same reason as above: the cell has 40,000 characters.
    EXPECT_TRUE(read_file(folder_ / "long.csv") == "P\r\n" + long_cell + "\r\n");
}

TEST_F(TableWriterTest, ColumnLettersAndWidths) {
    // Positions count from 0 and no letter stands for zero, so 25 is Z and 26 is AA. Two letters
    // end at 26 + 676 - 1 = 701, and 16,383 is the last column of a sheet.
    const std::vector<std::pair<std::size_t, std::string>> letters = {
        {0, "A"}, {25, "Z"}, {26, "AA"}, {27, "AB"}, {51, "AZ"}, {52, "BA"}, {701, "ZZ"}, {702, "AAA"}, {16'383, "XFD"}};
    for (const auto& [p, text] : letters) EXPECT_EQ(column_letters(p), text) << p;
    // Pixels are divided by 7 and shown with one decimal: 240 gives 34.3. The result is held
    // between 8.0 and 80.0, so 30 pixels (4.3) give 8.0 and 700 (100) give 80.0. No width gives
    // 20.0.
    const std::vector<std::pair<ColumnWidth, std::string>> widths = {
        {std::nullopt, "20.0"}, {140, "20.0"}, {240, "34.3"}, {100, "14.3"}, {30, "8.0"}, {10, "8.0"},
        {-5, "8.0"},           {700, "80.0"}, {1000, "80.0"}};
    for (const auto& [pixels, text] : widths) EXPECT_EQ(xlsx_column_width(pixels), text) << pixels.value_or(-1);

    // Three widths for four columns: the second, left open, and the fourth, beyond the list, both
    // get 20.0.
    const std::vector<ColumnWidth> given = {240, std::nullopt, 100};
    // The widths are an argument of write_xlsx(), so the export is run step by step here. The
    // order matters: the part file is opened, filled, finished, and only then published under the
    // target's name.
    auto part_file = open_part_file(folder_ / "w.xlsx");
    ASSERT_TRUE(part_file.has_value());
    auto writer = write_xlsx(xlsx("w.xlsx"), std::move(part_file->file), std::vector<std::string>{"A", "B", "C", "D"}, given);
    ASSERT_TRUE(writer.has_value()) << writer.error();
    ASSERT_TRUE(finish_export_file(std::move(*writer)).has_value());
    ASSERT_TRUE(publish_export(part_file->path, folder_ / "w.xlsx").has_value());
    const std::string sheet = part(folder_ / "w.xlsx", "xl/worksheets/sheet1.xml");
    EXPECT_NE(sheet.find("<cols><col min=\"1\" max=\"1\" width=\"34.3\" customWidth=\"1\"/><col min=\"2\" max=\"2\" "
                         "width=\"20.0\" customWidth=\"1\"/><col min=\"3\" max=\"3\" width=\"14.3\" customWidth=\"1\"/>"
                         "<col min=\"4\" max=\"4\" width=\"20.0\" customWidth=\"1\"/></cols>"),
              std::string::npos)
        << sheet;
}

TEST_F(TableWriterTest, RowsBeyondTheSheetAreRefusedBeforeAnythingIsWritten) {
    // A sheet has 1,048,576 rows and the header takes one. CSV has no such bound here.
    EXPECT_TRUE(check_table_size(TableFormat::Xlsx, 1'048'575).has_value());
    EXPECT_TRUE(check_table_size(TableFormat::Csv, 5'000'000).has_value());
    // French groups thousands with a narrow no-break space, U+202F; the English message below uses
    // commas.
    const std::string refused =
        "Une feuille XLSX contient au plus 1\u202F048\u202F575 lignes sous son en-tête : cet export en compte "
        "1\u202F048\u202F576. Choisissez le format CSV ou exportez moins de lignes.";
    EXPECT_EQ(check_table_size(TableFormat::Xlsx, 1'048'576).error(), refused);

    // An earlier export under the same name, to show that the refusal leaves its bytes alone.
    write_file(folder_ / "big.xlsx", "previous");
    // One record too many, the smallest count that is refused.
    auto written = write_table_file(xlsx("big.xlsx"), {"P"}, Rows(1'048'576, std::vector<std::string>{"1"}));
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), refused);
    EXPECT_EQ(read_file(folder_ / "big.xlsx"), "previous");
    // No part file either beside the earlier one.
    EXPECT_EQ(entries(folder_.path()), (std::set<std::string>{"big.xlsx"}));

    set_interface_language(Language::English);
    EXPECT_EQ(check_table_size(TableFormat::Xlsx, 2'000'000).error(),
              "An XLSX sheet holds at most 1,048,575 rows below its header: this export has 2,000,000. Choose the "
              "CSV format or export fewer rows.");
}

TEST_F(TableWriterTest, TargetWithoutFileName) {
    // None of these paths ends in a name: the empty one, the root, "." and "..". The last one
    // combines both forms, since dropping its trailing slash still leaves "..".
    for (const std::string& target : {std::string(), std::string("/"), (folder_ / "..").string(), std::string("."),
                                     (folder_ / "a" / "..").string() + "/"}) {
        auto written = write_table_file({target, TableFormat::Xlsx}, {"P"}, {{"1"}});
        ASSERT_FALSE(written.has_value()) << target;
        EXPECT_EQ(written.error(), "Indiquez le nom du fichier d'export.") << target;
    }
    // The refusals created nothing, not even the folder "a" named in one of the paths.
    EXPECT_TRUE(entries(folder_.path()).empty());

    // A trailing slash is ignored: the target names the file "export".
    auto written = write_table_file(csv("export/", ";", TableEncoding::Utf8), {"P"}, {{"1"}});
    ASSERT_TRUE(written.has_value()) << written.error();
    EXPECT_EQ(read_file(folder_ / "export"), "P\r\n1\r\n");
    EXPECT_EQ(entries(folder_.path()), (std::set<std::string>{"export"}));
}

TEST_F(TableWriterTest, RecordOfAnotherLengthFailsAndLeavesNothing) {
    write_file(folder_ / "l.csv", "previous");
    // The first record is good and the second is one field short, so the failure comes after the
    // export has begun.
    auto written = write_table_file(csv("l.csv"), {"P", "Q"}, {{"1", "2"}, {"3"}});
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), "Erreur pendant l'export : la ligne 3 compte 1 champs au lieu de 2");
    // The target still holds its earlier bytes: records go to it only through a finished part
    // file.
    EXPECT_EQ(read_file(folder_ / "l.csv"), "previous");
    EXPECT_EQ(entries(folder_.path()), (std::set<std::string>{"l.csv"}));
}

// Whatever is planted under the hidden part file's name (a link or a hard link to another file, the leftover of a
// killed export, a folder), the export never writes through it: the other file keeps its bytes and the target is a
// file of its own holding the export; a leftover is gone, a folder stays.
TEST_F(TableWriterTest, NothingUnderThePartFileNameIsWrittenThrough) {
    // Stands for somebody else's file that the planted links lead to.
    const fs::path other = folder_ / "autre.txt";
    // What is put under the part file's name, and whether it is still there after the export.
    struct Case {
        const char* why;
        std::function<void(const fs::path& part)> plant;
        bool stays;
    };
    // Opening a link, or a hard link, for writing would change the other file's bytes. A folder
    // cannot be opened as a file, yet the export must succeed with it in place, so the part file
    // then has to go elsewhere.
    const std::vector<Case> cases = {
        {"a link", [&](const fs::path& part) { fs::create_symlink(other, part); }, false},
        {"a hard link", [&](const fs::path& part) { fs::create_hard_link(other, part); }, false},
        {"a leftover", [&](const fs::path& part) { write_file(part, "reste d'un export interrompu"); }, false},
        {"a folder", [&](const fs::path& part) { fs::create_directory(part); }, true},
    };
    for (const TableFormat format : {TableFormat::Csv, TableFormat::Xlsx}) {
        for (const Case& c : cases) {
            // Each case starts from an empty folder, or the files of the previous one would show
            // up in the final listing.
            for (const std::string& e : entries(folder_.path())) fs::remove_all(folder_ / e);
            write_file(other, "données de quelqu'un d'autre");
            const std::string name = format == TableFormat::Csv ? "l.csv" : "l.xlsx";
            // The name the export uses first: ".l.csv.part" for "l.csv".
            const std::string part_name = "." + name + ".part";
            c.plant(folder_ / part_name);
            auto written = write_table_file(format == TableFormat::Csv ? csv(name) : xlsx(name), {"P"}, {{"1"}});
            ASSERT_TRUE(written.has_value()) << c.why << ": " << written.error();
            EXPECT_EQ(read_file(other), "données de quelqu'un d'autre") << c.why;
            // Had the planted link been renamed onto the target, the target would be a link to the
            // other file.
            EXPECT_FALSE(fs::is_symlink(folder_ / name)) << c.why;
            // A target that shared its file with "autre.txt" would count 2.
            EXPECT_EQ(fs::hard_link_count(folder_ / name), 1u) << c.why;
            if (format == TableFormat::Csv) EXPECT_EQ(read_file(folder_ / name), "\xEF\xBB\xBFP\r\n1\r\n") << c.why;
            else EXPECT_TRUE(ZipArchive::open(folder_ / name).has_value()) << c.why;
            std::set<std::string> expected = {name, "autre.txt"};
            if (c.stays) expected.insert(part_name);
            EXPECT_EQ(entries(folder_.path()), expected) << c.why;
        }
    }
}

TEST_F(TableWriterTest, RenameOverAFolderFails) {
    // The folder is given content, so that the test can also show that it was not replaced or
    // emptied.
    fs::create_directories(folder_ / "dossier.xlsx" / "dedans");
    auto written = write_table_file(xlsx("dossier.xlsx"), {"P"}, {{"1"}});
    ASSERT_FALSE(written.has_value());
    // The reason is the system's own text, which stays English inside the French sentence.
    EXPECT_EQ(written.error(), "Impossible d'écrire « dossier.xlsx » : Is a directory");
    // The part file was complete when the rename failed, and it is removed all the same.
    EXPECT_EQ(entries(folder_.path()), (std::set<std::string>{"dossier.xlsx"}));
    EXPECT_EQ(entries(folder_ / "dossier.xlsx"), (std::set<std::string>{"dedans"}));
}

TEST_F(TableWriterTest, WriterDroppedBeforeTheEnd) {
    // An XLSX writer dropped in the middle (a failed read of the rows) stops its writing thread; the part
    // file is the caller's to delete.
    for (const TableFileSpec& spec : {xlsx("d.xlsx"), csv("d.csv")}) {
        auto part_file = open_part_file(spec.path);
        ASSERT_TRUE(part_file.has_value());
        {
            // The writer lives in a block of its own, so its destructor runs before the part file
            // is discarded. It is never finished: finish_export_file() is not called.
            auto writer = write_xlsx(spec, std::move(part_file->file), std::vector<std::string>{"P", "Q"});
            ASSERT_TRUE(writer.has_value());
            for (int i = 0; i < 50'000; ++i)
                ASSERT_TRUE(write_xlsx_row(*writer, std::vector<std::string>{std::to_string(i), "Zoé"}).has_value());
        }
        // Deletes by path, which remains valid after the file itself has been moved into the
        // writer.
        discard_part_file(part_file->path);
    }
    EXPECT_TRUE(entries(folder_.path()).empty());
}

// Runs `body` in a child process (as the user "nobody" when the tests run as root, whom file modes do not
// stop) and gives back what it wrote to the pipe.
std::string in_child(const std::function<std::string()>& body, bool as_nobody) {
    // Carries the child's text to the parent, which shares no memory with it after the fork.
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return "pipe failed";
    // A separate process, because the user, the mounts, the signal handling and the limits changed
    // by the callers could not all be put back in the test's own.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_fds[0]);
        // The group goes first: once the user is no longer root, changing the group is refused. A
        // failure ends the child with code 10.
        if (as_nobody && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(10);
        const std::string out = body();
        // Everything goes out in one write, and a short one ends the child with code 11. It leaves
        // by _exit so that the destructors and exit handlers copied from the parent do not run a
        // second time.
        if (::write(pipe_fds[1], out.data(), out.size()) != static_cast<ssize_t>(out.size())) ::_exit(11);
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string out;
    char buffer[4096];
    // The read ends when no write end is open any more, which is why the parent has closed its
    // own. Reading comes before waitpid(), or a child blocked on a full pipe would never exit.
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The suffix makes the caller's exact comparison fail and shows the raw status: exit code 10
    // appears as 2560, that is 10 * 256.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += " [child status " + std::to_string(status) + "]";
    return out;
}

TEST_F(TableWriterTest, FolderTheUserCannotWriteTo) {
    const fs::path ro = folder_ / "ro";
    fs::create_directories(ro);
    // Read and enter, but no write, for the owner as well.
    fs::permissions(ro, fs::perms(0555));
    // As root, the child becomes user 65534. Owning the outer folder lets it pass through, while
    // "ro" stays root's and closed to writing.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(folder_.path().c_str(), 65534, 65534), 0);
    }
    for (const TableFormat format : {TableFormat::Csv, TableFormat::Xlsx}) {
        const std::string error = in_child(
            [&] {
                auto written = write_table_file({ro / "liste.csv", format}, {"P"}, {{"1"}});
                return written ? std::string("written") : written.error();
            },
            true);
        // Names just the file and not its folder, and is the same for both formats. The child's
        // user and status show here too, through any suffix added to the text.
        EXPECT_EQ(error,
                  "Impossible d'écrire « liste.csv » : le fichier est peut-être ouvert dans un autre logiciel (Excel ?), "
                  "ou le dossier est protégé.");
    }
    EXPECT_TRUE(entries(ro).empty());

    // Just the refused permission gets the sentence about another program; other errors, such as a
    // missing folder, are followed by the system's text.
    EXPECT_EQ(export_write_error(folder_ / "x" / "l.xlsx", std::make_error_code(std::errc::no_such_file_or_directory)),
              "Impossible d'écrire « l.xlsx » : No such file or directory");
    set_interface_language(Language::English);
    EXPECT_EQ(export_write_error("/x/l.xlsx", std::make_error_code(std::errc::permission_denied)),
              "Cannot write “l.xlsx”: the file may be open in another program (Excel?), or the folder is protected.");
}

TEST_F(TableWriterTest, DiskFullWhileWriting) {
    // Created by the parent, as the mount point of the child's small disk.
    const fs::path small = folder_ / "small";
    fs::create_directories(small);
    // About 1 MiB of CSV, and as much deflated XLSX (the cells do not repeat).
    Rows rows;
    // A fixed seed gives the same rows on every run. It must not be zero, or the generator below
    // would give nothing but zeros.
    std::uint64_t x = 88172645463325252ull;
    for (int i = 0; i < 20'000; ++i) {
        std::vector<std::string> row;
        for (int c = 0; c < 4; ++c) {
            // A xorshift step: its digits hardly compress, so the XLSX file also outgrows the 256
            // KiB.
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            row.push_back(std::to_string(x));
        }
        rows.push_back(std::move(row));
    }
    for (const TableFormat format : {TableFormat::Csv, TableFormat::Xlsx}) {
        // The child keeps the test's user, since a private mount needs rights that "nobody" does
        // not have. The namespace goes away with the child, so the two formats each start from a
        // new disk.
        const std::string report = in_child(
            [&] {
                // A tmpfs of 256 KiB in a mount namespace of the child's own; where that is refused, a file-size
                // limit, on which writes fail the same way past 256 KiB.
                bool mounted = ::unshare(CLONE_NEWNS) == 0 &&
                               ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                               ::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k") == 0;
                // Past the file-size limit the system sends SIGXFSZ, which would kill the child.
                // Ignored, it lets the write fail with an error that the export can report.
                if (!mounted) {
                    ::signal(SIGXFSZ, SIG_IGN);
                    struct rlimit limit{256 * 1024, 256 * 1024};
                    ::setrlimit(RLIMIT_FSIZE, &limit);
                }
                // Written after the mount, which would otherwise hide it; its 8 bytes fit easily.
                write_file(small / "liste", "previous");
                auto written = write_table_file({small / "liste", format}, {"A", "B", "C", "D"}, rows);
                std::string out = written ? std::string("written") : written.error();
                // Read inside the child, because the mounted disk is visible only there. The
                // report has the form message|content of the target|names in the folder.
                out += "|" + read_file(small / "liste") + "|";
                for (const std::string& name : entries(small)) out += name + ",";
                return out;
            },
            false);
        // The first text comes from the full tmpfs, the second from the file-size limit. In both
        // cases the earlier file is whole and no part file is listed.
        EXPECT_TRUE(report == "Erreur pendant l'export : No space left on device|previous|liste," ||
                    report == "Erreur pendant l'export : File too large|previous|liste,")
            << report;
    }
}

// The cells LibreOffice reads in a file, written back by it as UTF-8 CSV with commas; `filter` is the CSV
// import's options for a CSV file.
Rows read_by_libreoffice(const fs::path& file, const fs::path& work, const std::string& filter = "") {
    // A folder apart from the inputs, since converting "round.csv" beside itself would overwrite
    // it.
    const fs::path out = work / "out";
    fs::create_directories(out);
    // A profile of its own keeps the run apart from the user's settings and from a LibreOffice
    // already open.
    std::string command = "soffice -env:UserInstallation=file://" + (work / "profile").string() + " --headless";
    if (!filter.empty()) command += " \"--infilter=CSV:" + filter + "\"";
    // In the output options, 44 is the comma and 34 the double quote. Both output streams go to
    // the log, which is read only on failure.
    command += " --convert-to \"csv:Text - txt - csv (StarCalc):44,34,76,1\" --outdir " + out.string() + " " +
               file.string() + " >" + (work / "soffice.log").string() + " 2>&1";
    // A failure comes back as a single cell holding the log, so the caller's comparison prints the
    // reason.
    if (std::system(command.c_str()) != 0) return {{"soffice failed: " + read_file(work / "soffice.log")}};
    // The output takes the input's name without its extension: "round.xlsx" gives "out/round.csv".
    const fs::path converted = out / (file.stem().string() + ".csv");
    auto records = read_csv_records(read_file(converted), U',');
    // "round.xlsx" and "round.csv" convert to the same name. Removing the result keeps a later
    // call from reading the earlier one's.
    fs::remove(converted);
    if (!records) return {{records.error()}};
    return *records;
}

TEST_F(TableWriterTest, SpreadsheetProgramReadsTheSameCells) {
    const std::vector<std::string> header = {"Téléphone", "Prénom", "Code"};
    // Values a spreadsheet would change if it guessed types: leading zeros, "1e5", a formula and a
    // decimal comma. The names add quotes, a separator and a line break, all expected back
    // unchanged.
    const Rows rows = {{"0612345678", "Élodie", "00123"},
                       {"+33 6 12 34 56 78", "François \"Fanfan\"", "1e5"},
                       {"0033612345678", "Zoë; Noël, Œ", "=1+1"},
                       {"06 12", "deux\nlignes", "3,50"}};
    // The header comes back as the first record.
    Rows expected = rows;
    expected.insert(expected.begin(), header);

    ASSERT_TRUE(write_table_file(xlsx("round.xlsx"), header, rows));
    EXPECT_EQ(read_by_libreoffice(folder_ / "round.xlsx", folder_.path()), expected);

    // The CSV import is told the columns are text, as one does with a list of phone numbers (59: ";", 76:
    // UTF-8; 1: windows-1252).
    ASSERT_TRUE(write_table_file(csv("round.csv"), header, rows));
    // The last option lists pairs of column and type: 1/2, 2/2 and 3/2 make all three columns
    // text.
    EXPECT_EQ(read_by_libreoffice(folder_ / "round.csv", folder_.path(), "59,34,76,1,1/2/2/2/3/2"), expected);
    const auto written = write_table_file(csv("round1252.csv", ",", TableEncoding::Windows1252), header, rows);
    ASSERT_TRUE(written.has_value());
    // Every character of the table exists in windows-1252, "Œ" included, so the cells can be
    // compared with the same expected rows.
    EXPECT_EQ(written->replaced_chars, 0u);
    EXPECT_EQ(read_by_libreoffice(folder_ / "round1252.csv", folder_.path(), "44,34,1,1,1/2/2/2/3/2"), expected);
}

}  // namespace
}  // namespace plumet
