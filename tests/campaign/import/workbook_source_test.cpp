// Spreadsheet sources read into import tables: the committed workbooks (one table in four formats, made by
// tests/fixtures/import/workbooks/make_workbooks.sh), the sheet choice, the used area with its offset, and
// every bad input with its sentence.
#include "campaign/import/workbook_source.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "campaign/store/columns.h"
#include "i18n/i18n.h"
#include "support/zip_files.h"

namespace plumet {
namespace {

using Rows = std::vector<std::vector<std::string>>;

std::string workbook(const std::string& extension) {
    return std::string(PLUMET_SOURCE_DIR) + "/tests/fixtures/import/workbooks/contacts." + extension;
}

// Flattens the table to plain nested vectors, so that one EXPECT_EQ compares the whole grid and a
// mismatch prints both sides. Each row is asked for t.width() texts, the width of the table and
// not of that row.
Rows rows_of(const SourceTable& t) {
    Rows out;
    for (std::size_t r = 0; r < t.rows.size(); ++r) out.push_back(t.rows.row_texts(r, t.width()));
    return out;
}

class WorkbookSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The expected sentences and the invented headers such as "Colonne 2" are compared in
        // French, so the language is set before anything is read.
        set_interface_language(Language::French);
        // The process id keeps test processes that run side by side out of each other's folder.
        // Tests of one process share the name, which is why TearDown removes the folder after each
        // of them.
        folder_ = std::filesystem::temp_directory_path() / ("plumet_workbook_source_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    // Gives one string whatever the outcome, so a table of cases can expect a refusal or a reading
    // with the same comparison. A bad input that is read after all shows its row count in the
    // failure message.
    std::string error_of(const SourceExcel& source) {
        auto table = load_import_table(source, nullptr);
        return table ? "(read " + std::to_string(table->rows.size()) + " rows)" : table.error();
    }

    std::filesystem::path folder_;
};

// The order matters: contacts_as_stored() finds the boolean column "Inscrit" by its index, 5, and
// each row of kContacts has its nine texts in this order.
const std::vector<std::string> kHeaders = {"Téléphone", "Nom",    "Montant", "Né le", "Rendez-vous",
                                           "Inscrit",   "Double", "Salut",   "Erreur"};
// The texts expected from typed cells: a decimal point, dates as day/month/year, and a large
// amount written without an exponent. "Double" is twice "Montant" (12.5 gives 25) and "Salut" is
// "Bonjour " before "Nom". The last row has an amount only, and its other columns must come out as
// empty texts.
const Rows kContacts = {
    {"0612345678", "Dupont", "12.5", "31/12/1990", "05/03/2024 14:30", "VRAI", "25", "Bonjour Dupont", ""},
    {"612345679", "Élodie Martin", "-3", "05/03/2024", "01/01/2024", "FAUX", "-6", "Bonjour Élodie Martin", ""},
    {"0798765432", "Zoé \"la\" Roux", "0.1", "29/02/2000", "31/12/1999 23:59", "VRAI", "0.2", "Bonjour Zoé \"la\" Roux", ""},
    {"", "", "1000000000000000", "", "", "", "", "", ""},
};

// What a format's file holds of the same cells: the suite stores a boolean of a .xlsx it opened as a
// TRUE()/FALSE() formula whose .ods result is the number 1 or 0.
Rows contacts_as_stored(const std::string& extension) {
    Rows rows = kContacts;
    // Only a boolean that is there is rewritten. The last contact has an empty text in this
    // column, and without the empty() check it would be expected as "0".
    for (auto& row : rows)
        if (extension == "ods" && !row[5].empty()) row[5] = row[5] == "VRAI" ? "1" : "0";
    return rows;
}

TEST_F(WorkbookSourceTest, EveryFormatGivesTheSameTable) {
    // The reads below go through both entry points: load_import_table for the default sheet,
    // load_workbook_source for the sheets asked for by name.
    for (const std::string extension : {"xlsx", "xlsb", "ods", "xls"}) {
        SCOPED_TRACE(extension);
        // Neither the sheet nor the header row is given: the first sheet must be chosen and its
        // first row recognised as headers.
        auto table = load_import_table(SourceExcel{workbook(extension), std::nullopt, std::nullopt}, nullptr);
        ASSERT_TRUE(table) << table.error();
        EXPECT_EQ(table->label, "contacts." + extension);
        EXPECT_EQ(table->sheets, std::vector<std::string>({"Contacts", "Décalée", "Vide"}));
        EXPECT_EQ(table->sheet, "Contacts");
        EXPECT_TRUE(table->header);
        EXPECT_EQ(table->headers, kHeaders);
        EXPECT_EQ(rows_of(*table), contacts_as_stored(extension));
        // Encoding and delimiter stay unset for a table that comes from a workbook.
        EXPECT_FALSE(table->encoding);
        EXPECT_FALSE(table->delimiter);

        // The used area of "Décalée" starts at C2 under a title merged over three columns.
        auto offset = load_workbook_source(SourceExcel{workbook(extension), "Décalée", true});
        ASSERT_TRUE(offset) << offset.error();
        EXPECT_EQ(offset->sheet, "Décalée");
        // The merged title becomes the first header, and the two columns it covers have no text of
        // their own, so they get numbered names. The numbers count from the start of the used
        // area: sheet column D is "Colonne 2", not "Colonne 4".
        EXPECT_EQ(offset->headers, std::vector<std::string>({"Liste décalée", "Colonne 2", "Colonne 3"}));
        const Rows shifted = {{"Téléphone", "Nom", "Montant"},
                              {"0612345678", "Dupont", "12.5"},
                              {"612345679", "Élodie Martin", "-3"},
                              {"0798765432", "Zoé \"la\" Roux", "0.1"},
                              {"", "", "1000000000000000"}};
        EXPECT_EQ(rows_of(*offset), shifted);

        // Without a header row the first record is data.
        auto no_header = load_workbook_source(SourceExcel{workbook(extension), "Contacts", false});
        ASSERT_TRUE(no_header) << no_header.error();
        EXPECT_EQ(no_header->headers[0], "Colonne 1");
        // The header record and the four contacts.
        EXPECT_EQ(no_header->rows.size(), 5u);

        // A sheet without cells is a successful reading of an empty table, not an error, and no
        // header row is reported for it.
        auto empty = load_workbook_source(SourceExcel{workbook(extension), "Vide", std::nullopt});
        ASSERT_TRUE(empty) << empty.error();
        EXPECT_TRUE(empty->headers.empty());
        EXPECT_TRUE(empty->rows.empty());
        EXPECT_FALSE(empty->header);
    }
}

TEST_F(WorkbookSourceTest, ExtensionsThatNameNoFormatTryEachInTurn) {
    for (const std::string extension : {"xlsx", "xlsb", "ods", "xls"}) {
        // The .xls copy gets an upper-case extension, the three others one that says nothing of
        // their format. Those three share the name CONTACTS.DAT, hence overwrite_existing: without
        // it the second copy would throw.
        const auto copy = folder_ / ("CONTACTS." + std::string(extension == "xls" ? "XLS" : "DAT"));
        std::filesystem::copy_file(workbook(extension), copy, std::filesystem::copy_options::overwrite_existing);
        auto table = load_workbook_source(SourceExcel{copy.string(), std::nullopt, std::nullopt});
        ASSERT_TRUE(table) << extension << ": " << table.error();
        EXPECT_EQ(rows_of(*table), contacts_as_stored(extension)) << extension;
    }
}

TEST_F(WorkbookSourceTest, BadInputsGiveTheirSentence) {
    const auto text = folder_ / "notes.dat";
    // The stream is a temporary, closed at the end of the statement, so the text is on disk before
    // the file is read.
    std::ofstream(text) << "Nom;Téléphone\n";
    const auto truncated = folder_ / "cut.xlsx";
    {
        std::ifstream in(workbook("xlsx"), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        // A ZIP archive keeps its directory at the end, so the first half of the file has lost it.
        std::ofstream(truncated, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    }
    const auto no_sheets = folder_ / "no_sheets.xlsx";
    {
        auto parts = testing::xlsx_parts("");
        // Relies on xlsx_parts() returning the workbook part first. Its replacement is well formed
        // but lists no sheet, so the refusal is about the content and not about a damaged file.
        parts[0].second = std::string("<workbook ") + testing::kSpreadsheetNs + "><sheets/></workbook>";
        testing::write_zip(no_sheets, parts);
    }
    const auto bad_sheet = folder_ / "bad_sheet.xlsx";
    // A cell of type "s" holds an index into the shared strings. Index 9 has no string behind it,
    // so the workbook opens and the failure comes only when the sheet is read.
    testing::write_zip(bad_sheet, testing::xlsx_parts(R"(<row r="1"><c r="A1" t="s"><v>9</v></c></row>)"));

    // Each expected text is the start of the sentence: the one for cut.xlsx stops at its
    // parenthesis, where the detail of the damage follows. A sheet asked for by name from a
    // workbook without sheets gets the missing-sheet sentence, not the one about having none.
    const struct {
        SourceExcel source;
        std::string error;
    } cases[] = {
        {{workbook("xlsx"), "Absente", std::nullopt}, "La feuille « Absente » n'existe pas dans ce classeur."},
        {{no_sheets.string(), std::nullopt, std::nullopt}, "Ce classeur ne contient aucune feuille."},
        {{no_sheets.string(), "Feuil1", std::nullopt}, "La feuille « Feuil1 » n'existe pas dans ce classeur."},
        {{text.string(), std::nullopt, std::nullopt}, "Lecture de « notes.dat » impossible : Cannot detect file format"},
        {{truncated.string(), std::nullopt, std::nullopt}, "Lecture de « cut.xlsx » impossible : le classeur est endommagé ("},
        {{bad_sheet.string(), std::nullopt, std::nullopt},
         "Lecture de la feuille « Feuil1 » impossible : le classeur est endommagé (sharedStrings)"},
        {{(folder_ / "absent.xlsx").string(), std::nullopt, std::nullopt},
         "Lecture de « absent.xlsx » impossible : No such file or directory"},
    };
    for (const auto& c : cases) {
        const std::string error = error_of(c.source);
        EXPECT_TRUE(error.starts_with(c.error)) << error;
        // The sentences are whole: no placeholder is left in them.
        EXPECT_EQ(error.find('{'), std::string::npos) << error;
    }
}

// The letters of a 0-based column ("A", …, "Z", "AA", …).
std::string column_letters(std::size_t column) {
    std::string out;
    // There is no digit for zero in column letters, hence the n - 1 at each step. Column 25 starts
    // at n = 26 and gives "Z", then n = 0. Column 26 starts at n = 27, gives "A", leaves n = 1 and
    // gives "A" again: "AA". The lowest letter is found first, so each one goes in front.
    for (std::size_t n = column + 1; n > 0; n = (n - 1) / 26) out.insert(out.begin(), static_cast<char>('A' + (n - 1) % 26));
    return out;
}

// A sheet wider than a campaign can be is refused with the import's sentence as soon as a row that wide is
// read: the later rows, which the reader itself would refuse (cells out of order, a row past the sheet's
// last), are never reached. A sheet exactly as wide as a campaign may be is read.
TEST_F(WorkbookSourceTest, ASheetWiderThanACampaignIsRefusedAtItsFirstRowThatWide) {
    const std::string too_wide = "« wide.xlsx » a plus de " + std::to_string(kMaxColumns) +
                                 " colonnes, plus qu'une campagne ne peut en avoir. Rien n'a été importé.";
    // Only the two end cells are written: the width comes from their references, so a row spanning
    // thousands of columns stays a short text. Both ends count, so the width is last - first + 1.
    const auto row = [](std::uint32_t r, std::size_t first, std::size_t last) {
        const std::string n = std::to_string(r);
        return "<row r=\"" + n + "\"><c r=\"" + column_letters(first) + n + "\"><v>1</v></c><c r=\"" +
               column_letters(last) + n + "\"><v>2</v></c></row>";
    };
    struct Case {
        const char* why;
        std::string sheet;
        std::string outcome;
    };
    // Columns 0 to kMaxColumns are one too many. In the last case columns 2 to 1 + kMaxColumns are
    // exactly kMaxColumns, which shows that the width is counted from the first used column and
    // not from "A". Its outcome is one row because the first of its two rows is the header.
    const std::vector<Case> cases = {
        {"then cells out of order", row(2, 0, kMaxColumns) + row(3, 0, 1) + row(1, 0, 1), too_wide},
        {"then a row past the sheet", row(1, 0, 1) + row(2, 3, 3 + kMaxColumns) + row(kMaxSheetRows + 1, 0, 1), too_wide},
        {"at the limit, from a later column", row(1, 2, 1 + kMaxColumns) + row(2, 2, 3), "(read 1 rows)"},
    };
    for (const Case& c : cases) {
        const auto path = folder_ / "wide.xlsx";
        testing::write_zip(path, testing::xlsx_parts(c.sheet));
        EXPECT_EQ(error_of(SourceExcel{path.string(), std::nullopt, true}), c.outcome) << c.why;
    }
}

TEST_F(WorkbookSourceTest, OdsOfAMillionRepeatedEmptyRowsReadsItsUsedArea) {
    const auto path = folder_ / "long.ods";
    // Three blank rows, the header in C4, two blank rows, the number in C7, then 1,048,576 blank
    // rows of 16,384 cells. Expanding that last run would make about 17 billion cells, so repeats
    // must be skipped unless they lie between used cells. The used area is C4 to C7: one header
    // and three rows.
    testing::write_zip(path, testing::ods_parts(
        R"(<table:table table:name="Feuille1"><table:table-column table:number-columns-repeated="16384"/>)"
        R"(<table:table-row table:number-rows-repeated="3"><table:table-cell table:number-columns-repeated="16384"/></table:table-row>)"
        R"(<table:table-row><table:table-cell table:number-columns-repeated="2"/><table:table-cell office:value-type="string"><text:p>Téléphone</text:p></table:table-cell></table:table-row>)"
        R"(<table:table-row table:number-rows-repeated="2"><table:table-cell/></table:table-row>)"
        R"(<table:table-row><table:table-cell table:number-columns-repeated="2"/><table:table-cell office:value-type="float" office:value="612345678"/></table:table-row>)"
        R"(<table:table-row table:number-rows-repeated="1048576"><table:table-cell table:number-columns-repeated="16384"/></table:table-row>)"
        R"(</table:table>)"));
    auto table = load_workbook_source(SourceExcel{path.string(), std::nullopt, std::nullopt});
    ASSERT_TRUE(table) << table.error();
    EXPECT_EQ(table->headers, std::vector<std::string>({"Téléphone"}));
    // The blank rows inside the used area are kept, as rows are in file order.
    EXPECT_EQ(rows_of(*table), Rows({{""}, {""}, {"612345678"}}));
}

}  // namespace
}  // namespace plumet
