// The import commit on a campaign made by the store: the refusals that leave the campaign as it was, the rows
// and counts it adds, the new columns and the resolved mapping, and a commit past the bulk threshold.
#include "campaign/import/import_commit.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "campaign/store/columns.h"
#include "campaign/store/edits.h"
#include "campaign/store/undo.h"
#include "i18n/i18n.h"
#include "support/campaign_files.h"
#include "support/store_fixture.h"

namespace plumet {
namespace {

// One target stands for each column of the source, in source order, so the place of an entry in
// the braces is what ties it to a column of the pasted text.
const MappingTarget kPhone = MappingPhone{};
const MappingTarget kIgnore = MappingIgnore{};
MappingTarget created(std::string label) { return MappingNewColumn{std::move(label)}; }
// The id is that of a row of the columns table and not a rank in the source: existing(1) is Nom
// wherever Nom stands in the pasted text.
MappingTarget existing(std::int64_t id) { return MappingColumn{id}; }

class ImportCommitTest : public test_support::CampaignTest {
protected:
    // The refusals are compared word for word in French, so the language is set for each test.
    // This override replaces the one of CampaignTest, which therefore has to be called by hand.
    void SetUp() override {
        set_interface_language(Language::French);
        CampaignTest::SetUp();
    }
    std::vector<std::string> labels() const override { return {"Nom", "Ville"}; }  // ids 1 and 2

    // Text and mapping are passed separately and nothing here keeps them in step; the tests use
    // this to hand over a mapping that no longer fits its source. The result holds either the
    // outcome or the sentence of the refusal.
    std::expected<CommitOutcome, std::string> commit(const std::string& pasted, std::vector<MappingTarget> mapping) {
        return commit_import(store_, SourcePaste{pasted}, nullptr, mapping);
    }
    std::int64_t count(const std::string& sql) { return test_support::scalar(store_.conn, sql); }
};

TEST_F(ImportCommitTest, RefusalsLeaveTheCampaignUnchanged) {
    // Four columns, so a mapping needs four targets to get past the first check. The single row is
    // importable, which means that the recipients stay at 0 only because of the refusal.
    const std::string text = "Tel\tNom\tA\tB\n0612345678\tDupont\tx\ty\n";
    struct Case {
        std::string_view name;
        std::vector<MappingTarget> mapping;
        std::string expected;
    };
    // Each mapping breaks one rule and is otherwise valid, so the sentence can only come from that
    // rule. New columns are compared by folded label but quoted trimmed: created(" REGION ")
    // collides with « Région » and appears as « REGION ».
    const Case cases[] = {
        {"one entry short", {kPhone, created("Nom2"), created("A")},
         "La source a changé depuis l'aperçu : relancez l'import."},
        {"no phone", {kIgnore, existing(1), created("A"), created("B")},
         "Indiquez quelle colonne contient le numéro de téléphone."},
        {"two phones", {kPhone, kPhone, created("A"), created("B")},
         "Une seule colonne de la source peut donner le numéro de téléphone."},
        {"two new columns with one key", {kPhone, kIgnore, created("Région"), created(" REGION ")},
         "Deux colonnes à créer portent le même nom : « Région » et « REGION ». Renommez l'une ou associez-la à une "
         "colonne existante."},
        {"a new column named like an existing one", {kPhone, kIgnore, created("ville"), created("B")},
         "« ville » désigne le même champ de fusion que la colonne « Ville » (majuscules, accents et ponctuation ne "
         "comptent pas)."},
        {"the reserved name", {kPhone, kIgnore, created("Phone"), created("B")},
         "« Phone » est un nom réservé : {{phone}} est le numéro du destinataire, rempli automatiquement."},
    };
    // The cases share one store, so each relies on the refusals before it having changed nothing.
    // When several counts fail, the first name printed is the case that wrote something.
    for (const Case& c : cases) {
        auto refused = commit(text, c.mapping);
        ASSERT_FALSE(refused) << c.name;
        EXPECT_EQ(refused.error(), c.expected) << c.name;
        // The 2 columns are Nom and Ville from labels(); a new column made before the refusal
        // would give 3 or more.
        EXPECT_EQ(count("SELECT count(*) FROM columns"), 2) << c.name;
        EXPECT_EQ(count("SELECT count(*) FROM recipients"), 0) << c.name;
    }
}

// A source whose rows are all blank is checked like any other, then imports nothing and counts its blank rows.
TEST_F(ImportCommitTest, BlankRowsOnlyAreCountedAfterTheChecks) {
    // Under the header come two rows of two cells, " " and "" then "" and two spaces. Cells
    // holding only spaces count as blank, so both rows are skipped.
    const std::string blank = "Tel\tNom\n \t\n\t  \n";
    // One target for two columns: the size of the mapping is checked even though no row would be
    // imported.
    auto changed = commit(blank, {kPhone});
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error(), "La source a changé depuis l'aperçu : relancez l'import.");
    auto no_phone = commit(blank, {kIgnore, existing(1)});
    ASSERT_FALSE(no_phone);
    EXPECT_EQ(no_phone.error(), "Indiquez quelle colonne contient le numéro de téléphone.");

    // With a valid mapping the same text is a success that adds nothing, not an error.
    auto done = commit(blank, {kPhone, existing(1)});
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(done->report.added, 0u);
    EXPECT_EQ(done->report.skipped_empty, 2u);
    EXPECT_EQ(done->report.zero_added, 0u);
    EXPECT_EQ(count("SELECT count(*) FROM recipients"), 0);

    // Pasted text without a number: a table of no row.
    auto none = commit("\n \n", {kPhone});
    // Without a TAB the text is read as a list of numbers, a table of the single column Téléphone,
    // which is why a mapping of one entry fits. Its blank lines never become rows, so
    // skipped_empty is 0 here and not 2.
    ASSERT_TRUE(none) << none.error();
    EXPECT_EQ(none->report.added, 0u);
    EXPECT_EQ(none->report.skipped_empty, 0u);
}

// A file that cannot be imported gives its sentence and leaves the campaign as it was, columns included.
TEST_F(ImportCommitTest, BadFilesImportNothing) {
    test_support::TempFolder folder("plumet_import_commit");
    const std::string large = (folder / "large.csv").string();
    {
        // The temporary stream is closed at the end of this statement, so the file exists and is
        // no longer open when truncate sets its size.
        std::ofstream(large).put('x');
        // One byte over kMaxImportFileBytes is the smallest size that has to be refused.
        ASSERT_EQ(::truncate(large.c_str(), static_cast<off_t>(kMaxImportFileBytes) + 1), 0);  // sparse
    }
    // PLUMET_SOURCE_DIR comes from the build, so the fixtures are found whatever folder the tests
    // are run from.
    const auto fixture = [](const char* name) {
        return std::string(PLUMET_SOURCE_DIR) + "/tests/fixtures/import/" + name;
    };
    struct Case {
        std::string path;
        std::string expected;
    };
    // The failures come from different stages: opening the file, telling text from binary,
    // recognising the character set, splitting the rows, and fitting the mapping to the columns
    // found.
    const Case cases[] = {
        {(folder / "absent.csv").string(), "Lecture de « absent.csv » impossible : No such file or directory"},
        {fixture("binary.csv"), "« binary.csv » n'est pas un fichier de texte : choisissez un fichier CSV ou texte."},
        {fixture("unknown_charset.csv"),
         "Le jeu de caractères du fichier n'a pas pu être reconnu : choisissez son encodage."},
        {fixture("row_longer_than_header.csv"),
         "La ligne 2 de « row_longer_than_header.csv » compte 3 champs, plus que les 2 de l'en-tête : vérifiez le "
         "séparateur et les guillemets. Rien n'a été importé."},
        // An empty file has no column: the mapping of two entries no longer fits it.
        {fixture("empty.csv"), "La source a changé depuis l'aperçu : relancez l'import."},
        {large, "« large.csv » est trop volumineux pour être importé (plus de 2 Go)."},
    };
    for (const Case& c : cases) {
        // Empty choices leave the delimiter, the character set and the header to detection;
        // unknown_charset.csv gets its sentence only because no encoding is given.
        const Source source = SourceCsv{.path = c.path, .delimiter = {}, .encoding = {}, .header = {}};
        // The mapping asks for a new column on purpose: a commit that created Nouvelle before
        // failing on the file would leave 3 columns and be caught by the count below.
        auto refused = commit_import(store_, source, nullptr, {kPhone, created("Nouvelle")});
        ASSERT_FALSE(refused) << c.path;
        EXPECT_EQ(refused.error(), c.expected);
        EXPECT_EQ(count("SELECT count(*) FROM columns"), 2) << c.path;
        EXPECT_EQ(count("SELECT count(*) FROM recipients"), 0) << c.path;
    }
}

TEST_F(ImportCommitTest, RowsCountsAndNewColumns) {
    // Already in the campaign: the first number; the import brings it again and an unreadable one.
    ASSERT_TRUE(insert_recipients(store_, {RowIn{"0612345678", {}}}, std::nullopt));
    // Five lines follow the header. The first repeats a number of the campaign, the second is
    // blank and skipped, the third lost its leading zero, the fourth has a name but no number and
    // the fifth has a number too short. A row without a usable number is still imported as long as
    // one cell is filled, hence 5 - 1 = 4 rows added.
    const std::string text =
        "Tel\tNom\tRégion\tVide\n"
        "0612345678\tDupont\tBretagne\t\n"
        " \t\t\t\n"
        "612345679\t\tNormandie\t\n"
        "\tSans numéro\t\t\n"
        "12\tCourt\t\t\n";
    auto done = commit(text, {kPhone, existing(1), created("Région"), kIgnore});
    ASSERT_TRUE(done) << done.error();
    const ImportResult& r = done->report;
    EXPECT_EQ(r.added, 4u);
    EXPECT_EQ(r.skipped_empty, 1u);
    // Only 612345679 gets its zero back, as 0612345679; the short 12 is left as it is.
    EXPECT_EQ(r.zero_added, 1u);
    EXPECT_EQ(r.new_columns, std::vector<std::string>{"Région"});
    // Two rows now hold 0612345678, and the pair counts as one duplicate more, not two.
    EXPECT_EQ(r.duplicate, 1);  // increases over the whole campaign
    EXPECT_EQ(r.invalid, 2);    // the empty and the short number
    EXPECT_EQ(done->label, "Copier / coller");

    // The id is looked up rather than assumed because the name of the column in recipients is
    // built from it further down.
    const std::int64_t region = count("SELECT id FROM columns WHERE label = 'Région'");
    // The mapping returned is the resolved one: created("Région") comes back as the id of the
    // column just made, while the other targets are unchanged. Each entry carries its source
    // header.
    EXPECT_EQ(done->mapping, (std::vector<MappingEntry>{{"Tel", kPhone},
                                                        {"Nom", existing(1)},
                                                        {"Région", existing(region)},
                                                        {"Vide", kIgnore}}));
    // The row inserted first has id 1 and is left out. SQLite's group_concat skips NULL, so the
    // two bars in a row show that the missing number is stored as an empty text. The inner ORDER
    // BY makes the list follow the order of the source.
    EXPECT_EQ(test_support::scalar_text(store_.conn, "SELECT group_concat(phone, '|') FROM (SELECT phone FROM recipients "
                                                     "WHERE id > 1 ORDER BY id)"),
              "0612345678|0612345679||12");
    EXPECT_EQ(test_support::scalar_text(store_.conn, "SELECT source FROM recipients WHERE id = 2"), "Copier / coller");
    // A blank cell of a mapped column leaves the cell unset.
    EXPECT_EQ(count("SELECT count(*) FROM recipients WHERE c1 IS NULL"), 2);
    // The row with Normandie is the one whose Nom is blank, so a blank cell does not shift the
    // cells after it.
    EXPECT_EQ(count("SELECT count(*) FROM recipients WHERE c" + std::to_string(region) + " = 'Normandie'"), 1);
    // One recipient from before and four imported: the commit brings the list of ids in view up to
    // date by itself.
    EXPECT_EQ(store_.view_ids.size(), 5u);

    // Nothing changed in any state: the differences are 0.
    auto again = commit("Tel\n0798765432\n", {kPhone});
    ASSERT_TRUE(again) << again.error();
    // The campaign still holds 1 duplicate and 2 invalid numbers from the import above, so a
    // report giving totals would show them here.
    EXPECT_EQ(again->report.invalid, 0);
    EXPECT_EQ(again->report.duplicate, 0);
}

TEST_F(ImportCommitTest, ThousandAndOneRowsInOneUndoEntry) {
    std::string text = "Tel\tNom\n";
    // Adding i to 10000000 keeps eight digits, so the numbers run from 0610000000 to 0610001000,
    // all valid and distinct, and the names from N0 to N1000.
    for (int i = 0; i < 1001; ++i) text += "06" + std::to_string(10000000 + i) + "\tN" + std::to_string(i) + "\n";
    ASSERT_TRUE(record_undo_step(store_));
    // Counted after the undo step is recorded, so that the difference below holds only what the
    // commit logs.
    const auto log_before = count("SELECT count(*) FROM temp.undolog");
    auto done = commit(text, {kPhone, existing(1)});
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(done->report.added, 1001u);
    EXPECT_EQ(count("SELECT count(*) FROM recipients"), 1001);
    EXPECT_EQ(count("SELECT count(*) FROM recipients WHERE number_ok = 1"), 1001);
    EXPECT_EQ(count("SELECT count(*) FROM temp.undolog") - log_before, 1);  // one range for the new rows
    // The highest id has the last name of the text: the order of the source is kept for a large
    // import too.
    EXPECT_EQ(test_support::scalar_text(store_.conn, "SELECT c1 FROM recipients ORDER BY id DESC LIMIT 1"), "N1000");
}

// A source as wide as the room left in the campaign is imported whole, saved and opened again, and undone
// with its columns; one new column more is refused before anything is written.
TEST_F(ImportCommitTest, ImportsUpToTheColumnLimitAndRefusesOneColumnMore) {
    // Builds a source of one phone column plus the given number of new columns, with the mapping
    // that creates them all. For 2 the row is 0612345678, v1, v2. The labels differ only by their
    // number and are over 100 characters long, so the limit is reached with long names as well.
    const auto wide = [](std::size_t columns) {
        std::string header = "Tel", row = "0612345678";
        for (std::size_t k = 1; k <= columns; ++k) {
            header += "\tChamp « " + std::to_string(k) + " » " + std::string(100, 'x');
            row += "\tv" + std::to_string(k);
        }
        std::vector<MappingTarget> mapping{kPhone};
        for (std::size_t k = 1; k <= columns; ++k)
            mapping.push_back(created("Champ « " + std::to_string(k) + " » " + std::string(100, 'x')));
        return std::pair{header + "\n" + row + "\n", mapping};
    };
    // Counts the real columns of the recipients table, which the rows of the columns table alone
    // would not show: a refusal must not leave a cell column behind.
    const auto width = [&] { return count("SELECT count(*) FROM pragma_table_info('recipients')"); };
    const std::int64_t table_before = width();
    // Nom and Ville already take two places. Tel goes to the phone and takes none, so room new
    // columns fill the campaign exactly and room + 1 is one too many.
    const std::size_t room = kMaxColumns - 2;

    const auto [too_wide, too_wide_mapping] = wide(room + 1);
    auto refused = commit(too_wide, too_wide_mapping);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Une campagne ne peut pas avoir plus de " + std::to_string(kMaxColumns) + " colonnes.");
    EXPECT_EQ(count("SELECT count(*) FROM columns"), 2);
    EXPECT_EQ(count("SELECT count(*) FROM recipients"), 0);
    EXPECT_EQ(width(), table_before);

    // The two calls to record_undo_step enclose the commit, and the label is set between them, so
    // the import is a step of its own that replay_undo_log takes back and names.
    ASSERT_TRUE(record_undo_step(store_));
    const auto [fits, fits_mapping] = wide(room);
    set_pending_undo_label(store_, "l'import");
    auto done = commit(fits, fits_mapping);
    ASSERT_TRUE(done) << done.error();
    ASSERT_TRUE(record_undo_step(store_));
    EXPECT_EQ(count("SELECT count(*) FROM columns"), static_cast<std::int64_t>(kMaxColumns));
    // Ids go on from Nom and Ville without a gap, so the new column k has the id k + 2 and the
    // last one, with the value v followed by room, has the id kMaxColumns.
    EXPECT_EQ(test_support::scalar_text(store_.conn, "SELECT " + cell_column_name(kMaxColumns) + " FROM recipients"),
              "v" + std::to_string(room));

    const std::filesystem::path copy = path_.string() + ".copy.plumet";
    ASSERT_TRUE(save_store_to(store_, copy));
    {
        // The inner block closes the reopened copy before its file is removed; the same path is
        // saved to again after the undo.
        auto reopened = open_store(copy);
        ASSERT_TRUE(reopened) << reopened.error();
        auto columns = load_columns(*reopened);
        ASSERT_TRUE(columns);
        EXPECT_EQ(columns->size(), kMaxColumns);
    }
    std::filesystem::remove(copy);

    auto undone = replay_undo_log(store_, false);
    ASSERT_TRUE(undone) << undone.error();
    EXPECT_EQ(*undone, std::optional<std::string>("l'import"));
    // The undo takes back the columns as well as the recipient, leaving Nom and Ville.
    EXPECT_EQ(count("SELECT count(*) FROM columns"), 2);
    EXPECT_EQ(count("SELECT count(*) FROM recipients"), 0);
    // The counts alone would not show a columns table and a recipients table that disagree, so the
    // campaign is saved once more and has to pass the checks made on opening.
    ASSERT_TRUE(save_store_to(store_, copy));
    EXPECT_TRUE(open_store(copy)) << "the campaign opens again after the undo";
    // SQLite may leave -wal and -shm files beside the database. Removing a file that does not
    // exist is no error for std::filesystem::remove.
    for (const char* ext : {"", "-wal", "-shm"}) std::filesystem::remove(copy.string() + ext);
}

}  // namespace
}  // namespace plumet
