// Reading the tables of an old campaign's Access database: names, column order, every value kind decoded
// from its stored bytes, the three text forms, long texts, unreadable rows.
#include "campaign/legacy/legacy_database.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/campaign_files.h"
#include "support/legacy_fixtures.h"

namespace plumet {
namespace {

namespace fs = std::filesystem;
using test_support::TempFolder;

class LegacyDatabaseTest : public ::testing::Test {
protected:
    // Unpacks the fixture's edb.edb into the temporary folder under the fixture's own name, so a
    // test that opens two fixtures gets two separate files.
    LegacyDatabase open(const std::string& fixture) {
        const fs::path path = dir_ / (fixture + ".edb");
        test_support::extract_fixture_entry(fixture, "edb.edb", path);
        auto db = LegacyDatabase::open(path);
        if (!db) ADD_FAILURE() << db.error();
        return std::move(*db);
    }
    // read_legacy_table answers on two levels: an error when the table cannot be read, an empty
    // optional when no table has that name. Both become a recorded failure and an empty table
    // here, so a caller that asserts the row count stops there instead of indexing rows that do
    // not exist.
    static LegacyTable table(LegacyDatabase& db, const std::string& name) {
        auto t = read_legacy_table(db, name);
        if (!t || !*t) {
            ADD_FAILURE() << name << ": " << (t ? "absent" : t.error());
            return {};
        }
        // The first dereference opens the result, the second the optional inside it.
        return std::move(**t);
    }
    // The texts of one column, row by row.
    static std::vector<std::string> column_texts(const LegacyTable& t, const std::string& lower_name) {
        // The name is passed in lower case, accented letters included: the column Œuvre is asked
        // for as "œuvre". "<missing>" keeps a value that was not found apart from a cell whose
        // text is empty.
        std::vector<std::string> out;
        for (std::size_t r = 0; r < t.row_count(); ++r) {
            const LegacyValue* v = t.row(r).find(lower_name);
            out.push_back(v ? format_legacy_value(*v) : "<missing>");
        }
        return out;
    }

    // A member of the fixture, so it outlives the databases, which the test bodies hold as locals.
    TempFolder dir_{"plumet_legacy_db"};
};

// Compares one table, stored in two file formats, with a single list of expected texts, then
// checks the value kinds that formatting loses.
TEST_F(LegacyDatabaseTest, EveryValueKindOfBothFormatsReadsAsStored) {
    using Texts = std::vector<std::string>;
    // Stands in the list for the long note of the second row, whose length is checked separately.
    const std::string notes_b_marker = "<5075 characters>";
    // Each entry is a lower-case column name and its six cells in row order. Floating-point
    // numbers use a decimal comma and show the digits of the widened value, so a single-precision
    // 0.1 reads 0,10000000149011612. Amounts keep a point and four decimals; the largest,
    // 922337203685477.5807, is the 64-bit maximum divided by 10000.
    const std::pair<const char*, Texts> expected[] = {
        {"__recipientid", {" 3 ", "1", "+2", "4 2", "99999999999999999999", ""}},
        {"__phone", {"639980303", "639980301", "639980302", "639980304,5", "1000000000000000", ""}},
        {"ouinon", {"VRAI", "FAUX", "VRAI", "FAUX", "VRAI", "FAUX"}},
        {"octet", {"200", "0", "255", "", "1", ""}},
        {"entier", {"-32768", "12", "32767", "", "-1", ""}},
        {"entierlong", {"-2147483648", "612345678", "2147483647", "", "-1", ""}},
        {"simple", {"0,10000000149011612", "2,9000000953674316", "-2,9000000953674316", "", "NaN", ""}},
        {"double", {"612345678", "3,75", "10000000000000000", "-2,9", "12,5", ""}},
        {"date", {"15/03/2023 12:00", "15/03/2023", "15/03/2023 00:00", "28/12/1899 18:00", "", ""}},
        {"montant", {"12.5000", "-0.0100", "0.0000", "", "922337203685477.5807", ""}},
        {"identifiant",
         {"{0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F0}", "{00000000-0000-0000-0000-000000000000}", "", "", "", ""}},
        {"notes", {"Note courte", notes_b_marker, "", "", "   ", ""}},
        {"piecejointe", {"", "", "", "", "", ""}},
        {"binaire", {"", "", "", "", "", ""}},
        {"texte", {" 42 ", "4 2", "42.0", "+", "   ", ""}},
    };
    for (const char* fixture : {"kinds.sms", "kinds-accdb2016.sms"}) {
        SCOPED_TRACE(fixture);
        LegacyDatabase db = open(fixture);
        const LegacyTable t = table(db, "ADDRESSES");  // stored as "Addresses"
        // Must stop the test on failure, because the kind checks below index rows 0, 1 and 3
        // directly.
        ASSERT_EQ(t.row_count(), 6u);
        std::vector<std::string> columns = {"__RecipientId", "__Phone", "__HighlightColor", "__Sended", "__Blacklist",
                                            "__NPAI", "OuiNon", "Octet", "Entier", "EntierLong", "Simple", "Double",
                                            "Date", "Montant", "Décimal", "Identifiant", "Notes", "PieceJointe",
                                            "Binaire", "Texte"};
        // The sole difference in layout between the two fixtures; its values have a test of their
        // own.
        if (std::string(fixture) == "kinds-accdb2016.sms") columns.push_back("GrandNombre");
        EXPECT_EQ(t.columns, columns);
        for (const auto& [column, texts] : expected) {
            Texts got = column_texts(t, column);
            if (column == std::string("notes")) got[1] = notes_b_marker;  // counted below
            EXPECT_EQ(got, texts) << column;
        }
        // Kinds that the texts alone do not tell.
        EXPECT_EQ(t.row(3).find("octet")->kind, LegacyKind::null) << "a Null fixed cell, whatever its bytes";
        // Décimal has no entry in the list above, so its kind is what this test holds it to.
        EXPECT_EQ(t.row(0).find("décimal")->kind, LegacyKind::decimal);
        // A binary cell formats as an empty text, just like a Null one; the kind is what separates
        // row 0 from row 1.
        EXPECT_EQ(t.row(0).find("piecejointe")->kind, LegacyKind::binary);
        EXPECT_EQ(t.row(1).find("piecejointe")->kind, LegacyKind::null);
        // The colour is stored as a double here, while the campaign model gives it as a whole
        // number.
        EXPECT_EQ(t.row(0).find("__highlightcolor")->kind, LegacyKind::double_number);
        const std::string long_note = format_legacy_value(*t.row(1).find("notes"));
        std::size_t characters = 0;
        // Counts characters, not bytes: UTF-8 continuation bytes have the form 10xxxxxx and are
        // passed over, so "é" (C3 A9) adds one.
        for (unsigned char c : long_note) characters += (c & 0xC0) != 0x80;
        EXPECT_EQ(characters, 5075u) << "a long text over several pages, whole";
        EXPECT_EQ(db.skipped_rows(), 0u);
    }
}

// 9007199254740993 is 2^53 + 1, which a double cannot hold, and the next two are the limits of a
// signed 64-bit integer. A reader that went through floating point would change the digits.
TEST_F(LegacyDatabaseTest, LargeNumbersKeepAllTheirDigits) {
    LegacyDatabase db = open("kinds-accdb2016.sms");
    const LegacyTable t = table(db, "addresses");
    EXPECT_EQ(column_texts(t, "grandnombre"),
              (std::vector<std::string>{"9007199254740993", "-9223372036854775808", "9223372036854775807", "", "",
                                        ""}));
}

TEST_F(LegacyDatabaseTest, TextsWithAndWithoutCompressionAndOutsideTheBasicPlane) {
    LegacyDatabase db = open("encodings.sms");
    const LegacyTable t = table(db, "ADDRESSES");
    // Guards remarks[3] below.
    ASSERT_EQ(t.row_count(), 4u);
    EXPECT_EQ(column_texts(t, "prénom"), (std::vector<std::string>{"Éloïse", "Françoise", "Jérôme", "Zoë"}));
    EXPECT_EQ(column_texts(t, "ville"),
              (std::vector<std::string>{"Saint-Étienne", "Besançon", "Châlons-en-Champagne", "Orléans"}));
    // Œ, Ÿ and the letters of the last row lie outside Latin-1, so taking one stored byte per
    // character would not give these texts.
    EXPECT_EQ(column_texts(t, "œuvre"),
              (std::vector<std::string>{"Ça, c'est l'été", "ÀÂÄÇÉÈÊËÎÏÔÖÙÛÜŸÆŒ", "àâäçéèêëîïôöùûüÿæœ",
                                        "ĀčĘł (hors Latin-1)"}));
    // The emoji of the last row lies beyond the basic plane: a surrogate pair in UTF-16, which
    // must become one four-byte UTF-8 sequence.
    const auto remarks = column_texts(t, "remarque");
    EXPECT_EQ(remarks[0], "Crème brûlée & œufs");
    EXPECT_EQ(remarks[3], "Merci 😀 ✓ → ok");
    // The line break inside the cell stays CR LF.
    EXPECT_EQ(column_texts(t, "adresse")[0], "12, rue de l'Église\r\n2e étage, porte à droite");
    EXPECT_TRUE(std::ranges::any_of(column_texts(t, "société"),
                                    [](const std::string& s) { return s == "Cœur d'Artichaut SARL"; }));
}

TEST_F(LegacyDatabaseTest, DeletedRowsAreLeftOutAndUnreadableOnesCounted) {
    LegacyDatabase db = open("damaged-row.sms");
    const LegacyTable t = table(db, "ADDRESSES");
    EXPECT_EQ(column_texts(t, "__recipientid"), (std::vector<std::string>{"1", "3", "4"}));
    // The count belongs to the database, not to the table, and is asked for after the read. It is
    // 1 because a deleted row does not add to it.
    EXPECT_EQ(db.skipped_rows(), 1u);
}

TEST_F(LegacyDatabaseTest, TablesAreFoundIgnoringAsciiCaseOnly) {
    LegacyDatabase db = open("kinds.sms");
    for (const auto& name : db.table_names()) EXPECT_FALSE(name.starts_with("MSys")) << name;
    // The iterator is compared with the end of a second call, so table_names() must give the same
    // list each time, not a fresh copy.
    EXPECT_TRUE(std::ranges::find(db.table_names(), "Edb_Mailings") != db.table_names().end());
    auto found = read_legacy_table(db, "EDB_LOGS");  // stored as edb_logs
    ASSERT_TRUE(found.has_value() && found->has_value());
    EXPECT_EQ((*found)->row_count(), 5u);
    auto absent = read_legacy_table(db, "EDB_NOTHING");
    // An absent table is no error: the outer result holds a value and the inner optional is empty.
    // Callers rely on this to treat a table as optional.
    ASSERT_TRUE(absent.has_value());
    EXPECT_FALSE(absent->has_value());
}

// Damages the extracted copy before it is opened. The catalogue stays intact, so the table is
// still found by name and the fault shows when its definition is read.
TEST_F(LegacyDatabaseTest, AnUnreadableTableIsNamedAsStored) {
    const fs::path path = dir_ / "kinds.edb";
    test_support::extract_fixture_entry("kinds.sms", "edb.edb", path);
    // Pages are 4096 bytes and the first byte of each gives its type, so page 3 starts at byte
    // 12288.
    std::string bytes = test_support::file_bytes(path);
    // Every table definition page but the catalogue's (page 2) loses its page type.
    for (std::size_t page = 3; page * 4096 < bytes.size(); ++page)
        if (bytes[page * 4096] == 0x02) bytes[page * 4096] = 0x07;
    test_support::write_file(path, bytes);
    auto db = LegacyDatabase::open(path);
    // Opening succeeds although the definitions are damaged, so a caller must also check the
    // result of each table read.
    ASSERT_TRUE(db.has_value()) << db.error();
    auto t = read_legacy_table(*db, "ADDRESSES");
    ASSERT_FALSE(t.has_value());
    // The request said ADDRESSES; the message uses the stored spelling.
    EXPECT_EQ(t.error(), "Lecture de la table Addresses impossible : sa définition est illisible");
}

TEST_F(LegacyDatabaseTest, FilesTheReaderCannotOpenAreRefused) {
    const fs::path empty = dir_ / "empty.sms";
    const fs::path text = dir_ / "text.edb";
    test_support::write_file(empty, "");
    // 3000 bytes is less than one page of 4096, so this file, like the empty one, ends before its
    // first page does.
    test_support::write_file(text, std::string(3000, 'x'));
    for (const fs::path& path : {empty, text}) {
        auto db = LegacyDatabase::open(path);
        ASSERT_FALSE(db.has_value());
        EXPECT_EQ(db.error(), "Ce fichier n'est pas une campagne Plumet lisible : ce n'est pas une base de données Access");
    }
}

}  // namespace
}  // namespace plumet
