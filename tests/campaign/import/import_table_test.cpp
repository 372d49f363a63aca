// Sources read into import tables: the committed fixtures of every character set and delimiter, pasted text,
// the header decision and widths, and every bad input with its sentence.
#include "campaign/import/import_table.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "i18n/i18n.h"
#include "support/campaign_files.h"

namespace plumet {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Only the file name is given; the folder comes from the build, so the working directory does not
// matter.
std::string fixture(const std::string& name) { return std::string(PLUMET_SOURCE_DIR) + "/tests/fixtures/import/" + name; }

// A choice left out stays empty and is then detected by the reader, which is a different thing
// from giving the usual value.
SourceCsv csv(std::string path, std::optional<char32_t> delimiter = std::nullopt,
              std::optional<std::string> encoding = std::nullopt, std::optional<bool> header = std::nullopt) {
    return SourceCsv{.path = std::move(path), .delimiter = delimiter, .encoding = std::move(encoding), .header = header};
}

// Rows are read at the full width of the table, so a short row comes out with empty cells at its
// end and the expected rows have to list them.
Rows rows_of(const SourceTable& t) {
    Rows out;
    for (std::size_t r = 0; r < t.rows.size(); ++r) out.push_back(t.rows.row_texts(r, t.width()));
    return out;
}

// For sources that must be readable. A failure is recorded with its sentence, and an empty table
// is returned so that the remaining cases of a loop still run.
SourceTable load(const Source& source) {
    auto table = load_import_table(source, nullptr);
    EXPECT_TRUE(table) << (table ? "" : table.error());
    return table ? std::move(*table) : SourceTable{};
}

// A source read by mistake gives its row count in brackets, which matches no expected sentence, so
// the comparison fails and shows what was read.
std::string error_of(const Source& source, const StagedImport* staged = nullptr) {
    auto table = load_import_table(source, staged);
    return table ? "(read " + std::to_string(table->rows.size()) + " rows)" : table.error();
}

class ImportTableTest : public ::testing::Test {
protected:
    // Sentences are compared in full, so the language is fixed before each test rather than taken
    // from the environment.
    void SetUp() override { set_interface_language(Language::French); }
};

TEST_F(ImportTableTest, CsvFixturesOfEveryCharsetAndDelimiter) {
    const std::vector<std::string> accented = {"Nom", "Prénom", "Téléphone", "Ville"};
    // Four fixtures hold these same rows as UTF-8 and UTF-16, with and without a byte order mark.
    // The first header has to be exactly Nom, so a mark left in the text would show there.
    const Rows accented_rows = {{"Dupont", "Élodie", "06 12 34 56 78", "Besançon"},
                                {"Martin", "François", "0798765432", "Orléans"}};
    const Rows english_rows = {{"Dupont", "0612345678", "Paris"}, {"Martin", "0798765432", "Lyon"}};
    struct Case {
        const char* file;
        std::string encoding;
        char32_t delimiter;
        std::vector<std::string> headers;
        Rows rows;
    };
    // Line breaks and delimiters inside quotes belong to the cell, as in the two lines of the
    // Paris address and in "Lyon; 3e". Cells are not trimmed: the two spaces under Vide stay. A
    // header left blank is named after its position, hence Colonne 2 between Nom and Telephone.
    const Case cases[] = {
        {"utf8.csv", "UTF-8", U';', accented, accented_rows},
        {"utf8_bom.csv", "UTF-8", U';', accented, accented_rows},
        {"utf16le_bom.csv", "UTF-16LE", U';', accented, accented_rows},
        {"utf16be_bom.csv", "UTF-16BE", U';', accented, accented_rows},
        {"windows1252.csv", "windows-1252", U';', {"Nom", "Prénom", "Téléphone", "Note"},
         {{"Dupont", "Élodie", "0612345678", "« très » cœur à 5 €"}, {"Martin", "Françoise", "0798765432", "déjà prêt"}}},
        {"comma.csv", "UTF-8", U',', {"name", "phone", "city"}, english_rows},
        {"tab.csv", "UTF-8", U'\t', {"name", "phone", "city"}, english_rows},
        {"pipe.csv", "UTF-8", U'|', {"name", "phone", "city"}, english_rows},
        {"quoted_line_breaks.csv", "UTF-8", U';', {"Nom", "Téléphone", "Adresse"},
         {{"Dupont", "0612345678", "12 rue de la Paix\r\n75002 Paris"}, {"Martin \"Jo\"", "0798765432", "Lyon; 3e"}}},
        {"no_header.csv", "UTF-8", U';', {"Colonne 1", "Colonne 2", "Colonne 3"},
         {{"0612345678", "Dupont", "Paris"}, {"0798765432", "Martin", "Lyon"}}},
        // A first row whose number lost its leading zero is data, like the rows after it.
        {"lost_zero.csv", "UTF-8", U';', {"Colonne 1", "Colonne 2"}, {{"612345678", "Dupont"}, {"798765432", "Martin"}}},
        // Blank lines before the header do not make the header a row of data.
        {"blank_lines_before_header.csv", "UTF-8", U';', {"Nom", "Telephone"}, {{"Dupont", "0612345678"}}},
        {"empty_columns.csv", "UTF-8", U';', {"Nom", "Colonne 2", "Telephone", "Vide"},
         {{"Dupont", "", "0612345678", ""}, {"Martin", "", "0798765432", "  "}}},
    };
    for (const Case& c : cases) {
        const SourceTable t = load(csv(fixture(c.file)));
        // The label is the file name without its folder; it is also what the error sentences
        // quote.
        EXPECT_EQ(t.label, c.file);
        EXPECT_EQ(t.encoding, c.encoding) << c.file;
        EXPECT_EQ(t.delimiter, c.delimiter) << c.file;
        EXPECT_EQ(t.headers, c.headers) << c.file;
        EXPECT_EQ(rows_of(t), c.rows) << c.file;
        // Whether a header was found is worked out from the first name: Colonne 1 is made up when
        // there is none. This holds as long as no fixture has a header whose first cell is blank,
        // since that cell would be named Colonne 1 too.
        EXPECT_EQ(t.header, c.headers[0] != "Colonne 1") << c.file;
        EXPECT_FALSE(t.phones_only);
    }
}

TEST_F(ImportTableTest, ChoicesGivenInTheSource) {
    // The encoding has to be given because single-byte character sets look alike: the bytes of Œ
    // and € in ISO-8859-15 are also valid in windows-1252, where they read as ¼ and ¤.
    SourceCsv latin9 = csv(fixture("iso8859_15.csv"));
    latin9.encoding = "ISO-8859-15";
    const SourceTable t = load(latin9);
    EXPECT_EQ(t.encoding, "ISO-8859-15");
    EXPECT_EQ(rows_of(t)[0], (std::vector<std::string>{"Œuvre", "0612345678", "prix 5 € à payer"}));

    // A given delimiter and header choice win over detection.
    SourceCsv forced = csv(fixture("comma.csv"), U';', std::nullopt, false);
    // Split on a semicolon, the comma file has a single column. With the header refused, its first
    // line is data as well, which makes 3 rows instead of 2.
    const SourceTable f = load(forced);
    EXPECT_EQ(f.headers, std::vector<std::string>{"Colonne 1"});
    EXPECT_EQ(f.rows.size(), 3u);
    EXPECT_FALSE(f.header);
}

TEST_F(ImportTableTest, PastedText) {
    // Without a TAB in the first line the numbers are picked out of the text into one column. Its
    // name is supplied by the reader, so header is false although headers is not empty.
    const SourceTable numbers = load(SourcePaste{"06 12 34 56 78\n07 98 76 54 32\n"});
    EXPECT_EQ(numbers.headers, std::vector<std::string>{"Téléphone"});
    EXPECT_EQ(rows_of(numbers), (Rows{{"06 12 34 56 78"}, {"07 98 76 54 32"}}));
    EXPECT_TRUE(numbers.phones_only);
    EXPECT_FALSE(numbers.header);
    EXPECT_EQ(numbers.label, "Copier / coller");

    // Free text: two numbers on a line, a number with no-break spaces, numbers joined by a slash, two numbers
    // written one after the other; a 7-digit number is not kept.
    std::ifstream in(fixture("pasted_numbers.txt"));
    // The stream buffer iterators copy every byte, spaces and line breaks included, which the
    // search for numbers depends on; the empty braces are the end iterator.
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(rows_of(load(SourcePaste{text})),
              (Rows{{"06 12 34 56 78"}, {"07 98 76 54 32"}, {"01 23 45 67 89"}, {"06 11 22 33 44"},
                    {"+33 6 55 44 33 22"}, {"0655443311"}}));

    // Blank text is a list without numbers and not an error, which is what lets an import of it
    // succeed with nothing added.
    EXPECT_TRUE(load(SourcePaste{"  \n\n"}).rows.empty());
    EXPECT_TRUE(load(SourcePaste{"  \n"}).phones_only);
    // Later lines with a TAB do not make a list of numbers a table.
    EXPECT_TRUE(load(SourcePaste{"0612345678\nNom\tTel\n"}).phones_only);

    // Here the first line has the TAB, so the text is a table, and since that line holds no phone
    // number it is taken as the header.
    const SourceTable table = load(SourcePaste{"Nom\tTéléphone\nDupont\t0612345678\n"});
    EXPECT_FALSE(table.phones_only);
    EXPECT_TRUE(table.header);
    EXPECT_EQ(table.delimiter, U'\t');
    EXPECT_EQ(table.headers, (std::vector<std::string>{"Nom", "Téléphone"}));
    EXPECT_EQ(rows_of(table), (Rows{{"Dupont", "0612345678"}}));
}

// A slash parts two numbers only when each side is a number of its own; a number written with slashes between
// its groups stays whole, and so does a date.
TEST_F(ImportTableTest, PastedNumbersWithSlashes) {
    struct Case {
        std::string_view text;
        Rows rows;
    };
    // In 06/12/34/56/78 the part before the first slash is no number, so nothing is split; in
    // "0612345678 / 06/12/34/56/79" only the first slash has a number on each side. What is kept
    // depends on the count of digits and not on their meaning: the date 12/03/2024 has eight and
    // stays, 12/34/567 has seven and is dropped.
    const Case cases[] = {
        {"06/12/34/56/78", {{"06/12/34/56/78"}}},
        {"+32 475/12.34.56", {{"+32 475/12.34.56"}}},
        {"0475/12.34.56", {{"0475/12.34.56"}}},
        {"0171/1234567", {{"0171/1234567"}}},
        {"Tél. 06/12/34/56/78 ou 0475/12.34.56", {{"06/12/34/56/78"}, {"0475/12.34.56"}}},
        {"01 23 45 67 89 / 06 11 22 33 44", {{"01 23 45 67 89"}, {"06 11 22 33 44"}}},
        {"0123456789/0611223344/+33 6 55 44 33 22", {{"0123456789"}, {"0611223344"}, {"+33 6 55 44 33 22"}}},
        {"0612345678 / 06/12/34/56/79", {{"0612345678"}, {"06/12/34/56/79"}}},
        {"Rendez-vous le 12/03/2024", {{"12/03/2024"}}},
        {"Code 12/34/567", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(rows_of(load(SourcePaste{std::string(c.text)})), c.rows) << c.text;
}

TEST_F(ImportTableTest, HeaderDecisionAndWidths) {
    struct Case {
        std::string_view name;
        Rows records;
        bool header;
        std::vector<std::string> headers;
        std::size_t rows;
    };
    // The first record that is not blank decides. It is data when one of its cells reads as a
    // phone number, a lost leading zero included, and a header otherwise, even when no row
    // follows. Blank records are dropped only before it: the one after Nom still counts as a row.
    const Case cases[] = {
        {"a valid number: data", {{"0612345678", "Dupont"}}, false, {"Colonne 1", "Colonne 2"}, 1},
        {"names: header", {{"Téléphone", "Nom"}, {"0612345678", "x"}}, true, {"Téléphone", "Nom"}, 1},
        {"2024 is no number: header", {{"2024", "Paris"}}, true, {"2024", "Paris"}, 0},
        {"a lost leading zero: data", {{"612345678", "Dupont"}}, false, {"Colonne 1", "Colonne 2"}, 1},
        {"blank headers named by position", {{" Nom ", "", "Ville"}}, true, {"Nom", "Colonne 2", "Ville"}, 0},
        {"the widest row sets the width", {{"a", "b"}, {"1", "2", "3", "4", "5"}, {"x", "y", "z"}}, true,
         {"a", "b", "Colonne 3", "Colonne 4", "Colonne 5"}, 2},
        {"blank records before the first are dropped", {{" ", ""}, {"Nom"}, {""}}, true, {"Nom"}, 1},
        {"no record", {}, false, {}, 0},
    };
    for (const Case& c : cases) {
        // The records are built directly, without a file. A row wider than its header is accepted
        // at this level and widens the table, whereas the CSV reader refuses such a file.
        CellTable records;
        for (const auto& r : c.records) records.add_row(std::span<const std::string>(r));
        SourceTable t;
        // The empty choice leaves the header to detection.
        table_from_records(std::move(records), std::nullopt, t);
        EXPECT_EQ(t.header, c.header) << c.name;
        EXPECT_EQ(t.headers, c.headers) << c.name;
        EXPECT_EQ(t.rows.size(), c.rows) << c.name;
        // Rows of different lengths are read at one width: the row x, y, z comes out with five
        // cells.
        for (std::size_t r = 0; r < t.rows.size(); ++r) EXPECT_EQ(t.rows.row_texts(r, t.width()).size(), t.width());
    }
}

TEST_F(ImportTableTest, BadInputGetsItsSentence) {
    test_support::TempFolder folder("plumet_import");
    const std::string large = (folder / "large.csv").string();
    {
        // The stream has to be closed before truncate extends the file, which the end of this
        // statement does.
        std::ofstream(large).put('x');
        ASSERT_EQ(::truncate(large.c_str(), static_cast<off_t>(kMaxImportFileBytes) + 1), 0);  // sparse
    }
    SourceCsv unknown_encoding = csv(fixture("utf8.csv"));
    unknown_encoding.encoding = "klingon";
    SourceCsv replacement = csv(fixture("utf8.csv"));
    // The WHATWG Encoding Standard lists hz-gb-2312 as a label of its replacement encoding, which
    // decodes no text. The name is therefore known, yet refused with a sentence of its own, unlike
    // klingon.
    replacement.encoding = "hz-gb-2312";
    SourceCsv non_ascii = csv(fixture("utf8.csv"), U'§');
    // The file is read and decoded before the delimiter is looked at.
    SourceCsv missing_with_non_ascii = csv((folder / "absent.csv").string(), U'§');
    // Two choices are wrong at once, which pins the order of the checks: the encoding is reported
    // and the delimiter is not reached.
    SourceCsv unknown_encoding_with_non_ascii = csv(fixture("utf8.csv"), U'§', "klingon");
    struct Case {
        std::string_view name;
        Source source;
        std::string expected;
    };
    // A path ending in a slash has no file name, so the sentence falls back on « Fichier ». The
    // staged case needs no preparation: error_of passes no staged rows unless it is given some.
    const Case cases[] = {
        {"missing file", csv((folder / "absent.csv").string()),
         "Lecture de « absent.csv » impossible : No such file or directory"},
        {"a folder", csv(folder.path().string() + "/"), "Lecture de « Fichier » impossible : Is a directory"},
        {"binary", csv(fixture("binary.csv")),
         "« binary.csv » n'est pas un fichier de texte : choisissez un fichier CSV ou texte."},
        {"a character set that cannot be told", csv(fixture("unknown_charset.csv")),
         "Le jeu de caractères du fichier n'a pas pu être reconnu : choisissez son encodage."},
        {"row longer than its header", csv(fixture("row_longer_than_header.csv")),
         "La ligne 2 de « row_longer_than_header.csv » compte 3 champs, plus que les 2 de l'en-tête : vérifiez le "
         "séparateur et les guillemets. Rien n'a été importé."},
        {"too large", csv(large), "« large.csv » est trop volumineux pour être importé (plus de 2 Go)."},
        {"unknown encoding", unknown_encoding, "Encodage inconnu : klingon"},
        {"replacement encoding", replacement,
         "L'encodage « hz-gb-2312 » ne permet pas de lire ce fichier : choisissez un autre encodage."},
        {"non-ASCII delimiter", non_ascii, "Le séparateur doit être un caractère simple (; , tabulation…)."},
        {"missing file, non-ASCII delimiter", missing_with_non_ascii,
         "Lecture de « absent.csv » impossible : No such file or directory"},
        {"unknown encoding, non-ASCII delimiter", unknown_encoding_with_non_ascii, "Encodage inconnu : klingon"},
        {"staged rows gone", SourceStaged{}, "Les données à importer ne sont plus disponibles : relancez l'import."},
        {"missing vCard", SourceVcard{(folder / "absent.vcf").string()},
         "Lecture de « absent.vcf » impossible : No such file or directory"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of(c.source), c.expected) << c.name;

    // An empty file reads as an empty table; the commit then refuses it.
    const SourceTable empty = load(csv(fixture("empty.csv")));
    // Nothing is read, not even a header, so the table has a width of 0 and no mapping with
    // entries can fit it. The delimiter still has a value, the semicolon.
    EXPECT_TRUE(empty.headers.empty());
    EXPECT_TRUE(empty.rows.empty());
    EXPECT_FALSE(empty.header);
    EXPECT_EQ(empty.delimiter, U';');
}

// Each reader given a file of another kind answers a sentence of the program, in the user's language; a
// library's own words come only after it, where the sentence gives the reason.
TEST_F(ImportTableTest, FilesOfTheWrongKindGetTheProgramsSentence) {
    test_support::TempFolder folder("plumet_import_kind");
    // Puts real workbook content under an extension that says something else, so that content and
    // name disagree.
    const auto copy = [&](const std::string& from, const std::string& name) {
        std::filesystem::copy_file(from, folder / name);
        return (folder / name).string();
    };
    // The same readable CSV text is written under whatever name a case needs, so a refusal comes
    // from the kind of reader and not from broken text.
    const auto text = [&](const std::string& name) {
        std::ofstream(folder / name) << "Nom;Téléphone\nDupont;0612345678\n";
        return (folder / name).string();
    };
    const std::string workbook = fixture("workbooks/contacts.xlsx");
    // The length 16 is given because the SQLite signature ends with a NUL byte, which a string
    // built from the literal alone would lose. The file then passes for a database by its first
    // bytes, and the 4096 letters after them make it fail later, with another sentence than plain
    // text gets.
    const auto sqlite_garbage = [&](const std::string& name) {
        std::ofstream(folder / name, std::ios::binary) << std::string("SQLite format 3\0", 16) << std::string(4096, 'x');
        return (folder / name).string();
    };
    const std::string not_this_kind =
        "le fichier n'est pas un classeur de ce type (son contenu ne correspond pas à son extension)";
    struct Case {
        std::string_view name;
        Source source;
        std::string expected;
    };
    // The extension chooses the workbook reader: a sound .xlsx renamed .xls is refused just like
    // text. Only a name without a known extension has every reader tried, and there the library's
    // own words follow the program's.
    const Case cases[] = {
        {"a workbook read as CSV", csv(copy(workbook, "contacts.csv")),
         "« contacts.csv » n'est pas un fichier de texte : choisissez un fichier CSV ou texte."},
        {"text named .xlsx", SourceExcel{text("liste.xlsx"), std::nullopt, std::nullopt},
         "Lecture de « liste.xlsx » impossible : " + not_this_kind},
        {"text named .xlsb", SourceExcel{text("liste.xlsb"), std::nullopt, std::nullopt},
         "Lecture de « liste.xlsb » impossible : " + not_this_kind},
        {"text named .ods", SourceExcel{text("liste.ods"), std::nullopt, std::nullopt},
         "Lecture de « liste.ods » impossible : " + not_this_kind},
        {"text named .xls", SourceExcel{text("liste.xls"), std::nullopt, std::nullopt},
         "Lecture de « liste.xls » impossible : " + not_this_kind},
        {"an .xlsx named .xls", SourceExcel{copy(workbook, "contacts.xls"), std::nullopt, std::nullopt},
         "Lecture de « contacts.xls » impossible : " + not_this_kind},
        // No extension that names a format: every reader tried, and the sentence the reading table gives.
        {"text named .dat", SourceExcel{text("liste.dat"), std::nullopt, std::nullopt},
         "Lecture de « liste.dat » impossible : Cannot detect file format"},
        {"text read as a campaign", SourceCampaign{text("liste.plumet")},
         "« liste.plumet » n'est pas un fichier de campagne."},
        {"a damaged database read as a campaign", SourceCampaign{sqlite_garbage("abimee.plumet")},
         "Ce fichier n'est pas un fichier de campagne Plumet."},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of(c.source), c.expected) << c.name;

    // A text file that holds no card reads as a table of no row.
    const SourceTable cards = load(SourceVcard{text("liste.vcf")});
    // The columns of a card table do not depend on the cards found, so Téléphone is there even
    // without a row.
    EXPECT_EQ(cards.headers[0], "Téléphone");
    EXPECT_TRUE(cards.rows.empty());
}

// A named pipe given as any file source is refused as not a regular file, at once: no reader waits on it. A writer
// that comes whenever someone opens the pipe keeps a reader that did open it from waiting forever, so that such a
// reader shows up as a wrong answer rather than a hang.
TEST_F(ImportTableTest, NamedPipesAreRefusedWithoutWaiting) {
    test_support::TempFolder folder("plumet_import_pipe");
    // The pipe is created while the table of cases is being filled, so every pipe exists before
    // the first source is read.
    const auto pipe_named = [&](const std::string& name) {
        const std::string path = (folder / name).string();
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << name;
        return path;
    };
    struct Case {
        std::string_view name;
        Source source;
        std::string label;
    };
    const Case cases[] = {
        {"csv", csv(pipe_named("liste.csv")), "liste.csv"},
        {"vCard", SourceVcard{pipe_named("cartes.vcf")}, "cartes.vcf"},
        {"xlsx", SourceExcel{pipe_named("classeur.xlsx"), std::nullopt, std::nullopt}, "classeur.xlsx"},
        {"xls", SourceExcel{pipe_named("classeur.xls"), std::nullopt, std::nullopt}, "classeur.xls"},
        {"ods", SourceExcel{pipe_named("classeur.ods"), std::nullopt, std::nullopt}, "classeur.ods"},
        {"xlsb", SourceExcel{pipe_named("classeur.xlsb"), std::nullopt, std::nullopt}, "classeur.xlsb"},
        {"workbook without extension", SourceExcel{pipe_named("classeur"), std::nullopt, std::nullopt}, "classeur"},
        {"campaign", SourceCampaign{pipe_named("autre.plumet")}, "autre.plumet"},
    };
    for (const Case& c : cases) {
        const std::string path = (folder / c.label).string();
        // Shared by the two threads, so it is atomic; the writer looks at it before each attempt.
        std::atomic<bool> done = false;
        std::thread writer([&] {
            while (!done) {
                // Opening a pipe for writing with O_NONBLOCK fails at once while nobody reads it,
                // so the writer itself cannot hang. If a reader has opened the pipe, the open
                // succeeds, and closing it straight away gives that reader an end of file.
                if (const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0) ::close(fd);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        const std::string error = error_of(c.source);
        // The flag has to be set before join, or the writer would loop forever. Nothing between
        // starting the thread and joining it may leave the test, since destroying a thread that
        // can still be joined ends the program; the check therefore comes after.
        done = true;
        writer.join();
        EXPECT_EQ(error, "Lecture de « " + c.label + " » impossible : ce n'est pas un fichier ordinaire") << c.name;
    }
}

// A NUL byte is no text in a card any more than in a CSV file, wherever it comes from: the raw bytes, a UTF-16 file
// or a quoted-printable value.
TEST_F(ImportTableTest, CardsHoldingNulBytesAreNotText) {
    test_support::TempFolder folder("plumet_import_nul");
    // The bytes come as a std::string with its own length, so NUL bytes are written too, and the
    // binary mode keeps line endings as they are.
    const auto file = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(folder / name, std::ios::binary) << bytes;
        return (folder / name).string();
    };
    // FF FE is the byte order mark of little-endian UTF-16. Each ASCII character is then followed
    // by a zero byte, B becoming 42 00. Those zeros belong to the encoding; only the pair 00 00
    // after TEL:06 decodes to a NUL character.
    std::string utf16 = "\xFF\xFE";
    for (char c : std::string("BEGIN:VCARD\r\nTEL:06") + std::string(1, '\0') + " 12345678\r\nEND:VCARD\r\n")
        utf16 += {c, '\0'};
    struct Case {
        std::string_view name;
        std::string file;
    };
    // The raw card gives its length, 49 bytes, because the literal would otherwise end at its NUL.
    // The space after \0 also matters: with the digits directly behind it, the escape would read
    // as \012, a line feed. In the last card =00 becomes a NUL only once the value is decoded, so
    // looking at the raw bytes would not find it.
    const Case cases[] = {
        {"raw", file("brut.vcf", std::string("BEGIN:VCARD\nFN:Dupont\nTEL:06\0 12345678\nEND:VCARD\n", 49))},
        {"UTF-16", file("utf16.vcf", utf16)},
        {"quoted-printable", file("qp.vcf", "BEGIN:VCARD\nFN;ENCODING=QUOTED-PRINTABLE:Du=00pont\nTEL:0612345678\nEND:VCARD\n")},
    };
    for (const Case& c : cases) {
        const std::string label = std::filesystem::path(c.file).filename().string();
        EXPECT_EQ(error_of(SourceVcard{c.file}),
                  "« " + label + " » n'est pas un fichier de texte : choisissez un fichier de cartes de visite (vCard).")
            << c.name;
    }
}

TEST_F(ImportTableTest, VcardAndStagedSources) {
    // The phone comes first among the columns of cards, and its text is kept as written, spaces
    // included.
    const SourceTable cards = load(SourceVcard{fixture("cards_30.vcf")});
    EXPECT_EQ(cards.label, "cards_30.vcf");
    EXPECT_EQ(cards.headers.size(), 11u);
    EXPECT_EQ(cards.headers[0], "Téléphone");
    EXPECT_EQ(cards.headers[6], "E-mail");
    EXPECT_TRUE(cards.header);
    ASSERT_EQ(cards.rows.size(), 1u);
    EXPECT_EQ(cards.cell(0, 0), "07 98 76 54 32");

    // The second header is blank and becomes Colonne 2; the last row has three cells, so a third
    // column is added as Colonne 3 and the first row is filled up to three cells. The rows are
    // passed by pointer beside an empty SourceStaged, which is why load, passing none, cannot be
    // used here.
    const StagedImport staged{"Liste du compte", {"Tel", ""}, {{"0612345678"}, {"0698765432", "x", "extra"}}};
    auto t = load_import_table(SourceStaged{}, &staged);
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(t->label, "Liste du compte");
    EXPECT_EQ(t->headers, (std::vector<std::string>{"Tel", "Colonne 2", "Colonne 3"}));
    EXPECT_EQ(rows_of(*t), (Rows{{"0612345678", "", ""}, {"0698765432", "x", "extra"}}));
    // The headers of staged rows are given apart from the rows, so the table counts as having a
    // header without any detection, and both rows stay data.
    EXPECT_TRUE(t->header);
}

}  // namespace
}  // namespace plumet
