// The preview's guessed mapping: the phone column by header rank or by values, existing columns by folded
// label (each taken once), empty new columns left out; the sample and the row count.
#include "campaign/import/import_preview.h"

#include <gtest/gtest.h>

#include "campaign/import/phone_cells.h"
#include "support/store_fixture.h"

namespace plumet {
namespace {

// Cells go in exactly as given, so a row may be shorter than the headers, which
// SampleCountsAndChoices relies on. The delimiter, encoding and header choice keep their defaults
// unless a test sets them.
SourceTable table(std::vector<std::string> headers, const std::vector<std::vector<std::string>>& rows) {
    SourceTable t;
    t.headers = std::move(headers);
    for (const auto& r : rows) t.rows.add_row(std::span<const std::string>(r));
    return t;
}

const MappingTarget kPhone = MappingPhone{};
const MappingTarget kIgnore = MappingIgnore{};
MappingTarget created(std::string label) { return MappingNewColumn{std::move(label)}; }
MappingTarget existing(std::int64_t id) { return MappingColumn{id}; }

TEST(ImportPreview, MappingGuesses) {
    // The third value is the folded label that headers are matched against: " PRÉNOM " in a source
    // meets Prénom through prenom. The existing columns are given directly, so these guesses need
    // no store.
    const std::vector<Column> columns = {{1, "Prénom", "prenom", 0, {}}, {2, "Ville", "ville", 1, {}}};
    struct Case {
        std::string_view name;
        SourceTable source;
        std::vector<MappingTarget> expected;
    };
    // Headers decide first, and the cells count only when no header names a phone. A mobile cell
    // scores 2 and a landline 1, so in the case by values B beats C. A phone header that is not
    // chosen becomes a new column like any other, while VILLE, whose column is already taken by
    // Ville, is ignored rather than created.
    const std::vector<Case> cases = {
        {"a mobile header beats an earlier phone header",
         table({"Nom", "Téléphone", "Portable"}, {{"a", "0123456789", "0612345678"}}),
         {created("Nom"), created("Téléphone"), kPhone}},
        {"the first phone header", table({"Tel", "Téléphone"}, {{"1", "2"}}), {kPhone, created("Téléphone")}},
        {"N° tél. folds to n_tel", table({"x", "N° tél."}, {{"1", "2"}}), {created("x"), kPhone}},
        {"Numéro", table({"Numéro"}, {{"1"}}), {kPhone}},
        {"by values: mobiles beat landlines",
         table({"A", "B", "C"}, {{"x", "0612345678", "0123456789"}, {"y", "0798765432", "0145454545"}}),
         {created("A"), kPhone, created("C")}},
        {"equal scores: the later column",
         table({"A", "B"}, {{"0612345678", "0798765432"}}), {created("A"), kPhone}},
        {"lost leading zeros score like full numbers",
         table({"A", "B"}, {{"612345678", "0123456789"}, {"6 12 34 56 79", "0123456780"}}), {kPhone, created("B")}},
        {"7-digit numbers score nothing: no phone", table({"A"}, {{"1234567"}}), {created("A")}},
        {"existing columns by folded label; the second use is left out",
         table({"Tel", " PRÉNOM ", "Ville", "VILLE"}, {{"1", "a", "b", "c"}}),
         {kPhone, existing(1), existing(2), kIgnore}},
        {"a blank column becomes ignore, an existing one stays",
         table({"Tel", "Vide", "Ville"}, {{"1", " ", ""}}), {kPhone, kIgnore, existing(2)}},
        {"no rows: every new column ignored", table({"Tel", "Nom"}, {}), {kPhone, kIgnore}},
    };
    for (const Case& c : cases) EXPECT_EQ(preview_table(c.source, columns).mapping, c.expected) << c.name;
}

TEST(ImportPreview, SampleCountsAndChoices) {
    std::vector<std::vector<std::string>> rows;
    // Rows 4, 9, 14, 19 and 24 are blank, 5 of the 25. The others have one cell for two headers,
    // and adding i to 10 keeps two digits, so the numbers run from 0612345610 to 0612345633.
    for (int i = 0; i < 25; ++i) rows.push_back(i % 5 == 4 ? std::vector<std::string>{" ", ""} : std::vector<std::string>{"06123456" + std::to_string(10 + i)});
    SourceTable t = table({"Tel", "Note"}, rows);
    // The choices made while reading are set by hand here, since the preview has to hand them on
    // unchanged.
    t.delimiter = U';';
    t.encoding = "windows-1252";
    t.header = true;
    const ImportPreview p = preview_table(t, {});
    ASSERT_EQ(p.sample.size(), 20u);
    EXPECT_EQ(p.sample[0], (std::vector<std::string>{"0612345610", ""}));  // padded to the headers
    EXPECT_EQ(p.total_rows, 20u);                                            // 25 less the 5 blank rows
    EXPECT_EQ(p.delimiter, U';');
    EXPECT_EQ(p.encoding, "windows-1252");
    EXPECT_TRUE(p.header);
    EXPECT_FALSE(p.phones_only);
}

TEST(ImportPreview, PhoneCells) {
    struct Case {
        std::string_view cell;
        bool lacks_zero;
        int score;  // -1: not checked (the number reads under another country's plan)
    };
    // A leading zero is missing only when the cell comes down to nine digits without a plus sign,
    // separators aside: 61234567 has eight and 6123456789 has ten, so both are left alone. The
    // score is that of the number once completed: 123456789 reads as 0123456789, a landline, and
    // scores 1.
    const Case cases[] = {
        {"612345678", true, 2},      {" 6 12 34 56 78 ", true, 2}, {"6.12.34.56.78", true, 2},
        {"612-345-678", true, 2},    {"+612345678", false, -1},    {"0612345678", false, 2},
        {"123456789", true, 1},      {"61234567", false, -1},      {"6123456789", false, -1},
        {"6 12 34 56 7a", false, 0}, {"Nom", false, 0},            {"", false, 0},
        {"+33 1 23 45 67 89", false, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lacks_leading_zero(c.cell), c.lacks_zero) << c.cell;
        // Rows marked -1 still have their leading zero checked; only the score is passed over.
        if (c.score >= 0) {
            EXPECT_EQ(phone_score(c.cell), c.score) << c.cell;
        }
    }
    // The text kept for the phone is both trimmed and completed, which lacks_leading_zero and
    // phone_score only report on.
    EXPECT_EQ(phone_cell_text(" 612345678 "), "0612345678");
}

class ImportPreviewStoreTest : public test_support::CampaignTest {
protected:
    // A single column, which gets the id 1 that existing(1) refers to in the last check.
    std::vector<std::string> labels() const override { return {"Prénom"}; }
};

TEST_F(ImportPreviewStoreTest, PastedNumbersMapToThePhone) {
    // The text has no header, so Téléphone is the name given by the reader; it leads to the phone
    // like a header typed by the user.
    auto preview = build_import_preview(store_, SourcePaste{"06 12 34 56 78\n"}, nullptr);
    ASSERT_TRUE(preview) << preview.error();
    EXPECT_EQ(preview->headers, std::vector<std::string>{"Téléphone"});
    EXPECT_EQ(preview->mapping, std::vector<MappingTarget>{kPhone});
    EXPECT_TRUE(preview->phones_only);

    // A TAB in the first line makes the text a table. The header prénom finds the campaign's
    // Prénom despite its case, and gsm is known as a phone header.
    auto with_column = build_import_preview(store_, SourcePaste{"prénom\tgsm\nAnne\t0612345678\n"}, nullptr);
    ASSERT_TRUE(with_column) << with_column.error();
    EXPECT_EQ(with_column->mapping, (std::vector<MappingTarget>{existing(1), kPhone}));
}

}  // namespace
}  // namespace plumet
