/*
 * Checks replace_in_cells on a campaign with two labelled columns, through real rows in the
 * fixture's store. The last argument decides whether it only counts (false) or also writes (true),
 * so the tests run both on the same data and expect equal results. Rows go in through
 * insert_recipients and are read back with plain SQL, which keeps the check apart from the code
 * under test. The tests cover the matching rules, the recomputing of a changed phone, large row
 * sets, and refusals or failures that must leave the cells as they were.
 */
#include "campaign/store/replace.h"

#include <gtest/gtest.h>

#include "campaign/store/edits.h"
#include "campaign/store/rows.h"
#include "support/store_fixture.h"

namespace plumet {
namespace {

// Columns "Nom" (c1) and "Ville" (c2).
class ReplaceTest : public test_support::CampaignTest {
protected:
    std::vector<std::string> labels() const override { return {"Nom", "Ville"}; }
    // The expectation is not fatal: after a failed insertion the caller goes on with an empty id
    // list.
    std::vector<std::int64_t> insert(const std::vector<RowIn>& rows) {
        auto ids = insert_recipients(store_, rows, std::nullopt);
        EXPECT_TRUE(ids.has_value()) << ids.error();
        return ids.value_or(std::vector<std::int64_t>{});
    }
    // phone|c1|c2 of every row in id order, NULL cells as "∅".
    std::string cells() {
        // COALESCE is needed because || with a NULL gives NULL, and group_concat skips NULLs, so a
        // row with an unset cell would vanish from the text. The inner SELECT fixes the order of
        // the rows.
        return query("SELECT group_concat(phone || '|' || COALESCE(c1, '∅') || '|' || COALESCE(c2, '∅'), ' ; ') FROM "
                     "(SELECT * FROM recipients ORDER BY id)");
    }
    // Row count and highest seq in one text, "0:0" for an empty table, since MAX alone would be
    // NULL there. Two equal texts around a call show that it logged nothing.
    std::string undo_log() { return query("SELECT COUNT(*) || ':' || COALESCE(MAX(seq), 0) FROM temp.undolog"); }
};

TEST_F(ReplaceTest, CasesOfFindingAndReplacing) {
    struct Case {
        std::string name;
        // nullopt searches every field, the phone included.
        std::optional<Field> field;
        std::string find, replace;
        bool match_case, whole_cell;
        std::vector<RowIn> rows;
        std::string after;
        // Cells changed, then rows changed. Matches inside a cell are not counted: "Aa" to "bb" is
        // two matches but {1, 1}, while three cells filled over two rows give {3, 2}.
        ReplaceResult result;
    };
    const std::vector<Case> cases = {
        {"two matches, one cell", FieldColumn{1}, "a", "b", false, false, {{"1", {{1, "Aa"}, {2, "Aa"}}}},
         "1|bb|Aa", {1, 1}},
        {"case kept", FieldColumn{1}, "a", "b", true, false, {{"1", {{1, "Aa"}}}}, "1|Ab|∅", {1, 1}},
        {"the find text is literal", std::nullopt, "a.c", "x", false, false,
         {{"abc", {{1, "abc"}, {2, "a.c!"}}}}, "abc|abc|x!", {1, 1}},
        {"the replacement is literal", FieldColumn{2}, "b", "$1\\0", false, false, {{"1", {{2, "abc"}}}},
         "1|∅|a$1\\0c", {1, 1}},
        {"whole cell: empty cells, NULL ones too", std::nullopt, "", "N/A", false, true,
         {{"1", {{1, ""}, {2, "Lyon"}}}, {"2", {}}}, "1|N/A|Lyon ; 2|N/A|N/A", {3, 2}},
        {"whole cell without case: a cell already right is not counted", FieldColumn{2}, "paris", "Paris", false, true,
         {{"1", {{2, "PARIS"}}}, {"2", {{2, "Paris"}}}, {"3", {{2, "Paris 15"}}}}, "1|∅|Paris ; 2|∅|Paris ; 3|∅|Paris 15",
         {1, 1}},
        {"whole cell with case", FieldColumn{2}, "paris", "Paris", true, true, {{"1", {{2, "PARIS"}}}, {"2", {{2, "paris"}}}},
         "1|∅|PARIS ; 2|∅|Paris", {1, 1}},
        {"Unicode case folding", std::nullopt, "élan", "x", false, false, {{"1", {{1, "ÉLAN"}, {2, "Élan vital"}}}},
         "1|x|x vital", {2, 1}},
        {"Unicode lower case for whole cells", FieldColumn{1}, "ÉCOLE", "École", false, true, {{"1", {{1, "école"}}}},
         "1|École|∅", {1, 1}},
        {"accents are not folded", std::nullopt, "elan", "x", false, false, {{"1", {{1, "élan"}}}}, "1|élan|∅", {0, 0}},
        {"a match replaced by itself changes nothing", FieldColumn{1}, "a", "a", true, false, {{"1", {{1, "banana"}}}},
         "1|banana|∅", {0, 0}},
        {"every field: phone and columns", std::nullopt, "06", "07", false, false,
         {{"0612345678", {{1, "06"}}}, {"0712345678", {{2, "x"}}}}, "0712345678|07|∅ ; 0712345678|∅|x", {2, 1}},
    };
    for (const Case& c : cases) {
        // cells() reads the whole table, so rows left by the previous case would show up in this
        // one's text.
        exec("DELETE FROM recipients");
        const auto ids = insert(c.rows);
        const Replace spec{c.field, c.find, c.replace, c.match_case, c.whole_cell};
        const std::string before = cells();
        // The preview has to run before the apply, while the cells still hold the text to find.
        auto preview = replace_in_cells(store_, TargetIds{ids}, spec, false);
        ASSERT_TRUE(preview.has_value()) << c.name << ": " << preview.error();
        EXPECT_EQ(*preview, c.result) << c.name;
        EXPECT_EQ(cells(), before) << c.name << ": a preview writes nothing";
        auto applied = replace_in_cells(store_, TargetIds{ids}, spec, true);
        ASSERT_TRUE(applied.has_value()) << c.name << ": " << applied.error();
        EXPECT_EQ(*applied, *preview) << c.name << ": preview and apply agree";
        EXPECT_EQ(cells(), c.after) << c.name;
    }
}

TEST_F(ReplaceTest, APhoneReplacedIsTrimmedAndNormalisedAgain) {
    const auto ids = insert({{"0612345678", {}}, {"0612345679", {}}});
    ASSERT_EQ(read_recipient_rows(store_, {ids[1]})->front().state, RecipientState::ok);
    // "0612345678" becomes " 0698345678", is stored without the leading space, and its derived
    // columns follow: msisdn 33698345678, then FR, number_ok 1 and mobile 1, read below as "FR11".
    auto r = replace_in_cells(store_, TargetIds{{ids[0]}}, Replace{FieldPhone{}, "0612", " 0698", false, false}, true);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, (ReplaceResult{1, 1}));
    EXPECT_EQ(query("SELECT phone || '/' || msisdn || '/' || country || number_ok || mobile FROM recipients WHERE id = " +
                    std::to_string(ids[0])),
              "0698345678/33698345678/FR11");
    // A whole-cell find matches only if the stored phone is exactly "0698345678", so this also
    // depends on the space having been trimmed. "tel" is no number: msisdn is emptied and
    // number_ok drops to 0.
    r = replace_in_cells(store_, TargetIds{{ids[0]}}, Replace{FieldPhone{}, "0698345678", "tel", false, true}, true);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(query("SELECT msisdn || '/' || number_ok FROM recipients WHERE id = " + std::to_string(ids[0])), "/0");
    // Written with spaces, this is the same number as the second row's. That row was ok at the
    // start and turns duplicate without being edited, because the first row precedes it.
    r = replace_in_cells(store_, TargetIds{{ids[0]}}, Replace{FieldPhone{}, "tel", "06 12 34 56 79", false, true}, true);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(read_recipient_rows(store_, {ids[1]})->front().state, RecipientState::duplicate)
        << "the replaced number now comes first";
}

TEST_F(ReplaceTest, MoreThanOneChunkOfRowsIsReplacedCompletely) {
    std::vector<RowIn> rows;
    // Numbers run from +33610000000 to +33610001200, all distinct. Without case, "st " matches the
    // start of "St Malo", which becomes "Saint-Malo".
    for (int k = 0; k < 1201; ++k) rows.push_back(RowIn{"+336" + std::to_string(10000000 + k), {{2, "St Malo"}}});
    const auto ids = insert(rows);
    const std::string log_before = undo_log();
    const Replace spec{FieldColumn{2}, "st ", "Saint-", false, false};
    auto preview = replace_in_cells(store_, TargetAll{}, spec, false);
    ASSERT_TRUE(preview.has_value()) << preview.error();
    EXPECT_EQ(*preview, (ReplaceResult{1201, 1201}));
    EXPECT_EQ(undo_log(), log_before) << "a preview logs nothing";
    // The preview took TargetAll and this takes the explicit ids; both cover the same 1201 rows,
    // so the counts must agree.
    auto applied = replace_in_cells(store_, TargetIds{ids}, spec, true);
    ASSERT_TRUE(applied.has_value()) << applied.error();
    EXPECT_EQ(*applied, *preview);
    EXPECT_EQ(query("SELECT COUNT(*) FROM recipients WHERE c2 = 'Saint-Malo'"), "1201");
    // An empty id list is a success with zero counts, not an error.
    EXPECT_EQ(*replace_in_cells(store_, TargetIds{{}}, spec, true), (ReplaceResult{0, 0}));
}

TEST_F(ReplaceTest, RefusalsAndFailuresChangeNothing) {
    const auto ids = insert({{"0612345678", {{1, "Dupont 0"}}}});
    // An empty find text is refused here because whole_cell is false; with whole_cell it is
    // accepted and finds empty cells.
    EXPECT_EQ(replace_in_cells(store_, TargetAll{}, Replace{std::nullopt, "", "x", false, false}, true).error(),
              "Indiquez le texte à rechercher.");
    EXPECT_EQ(replace_in_cells(store_, TargetAll{}, Replace{FieldColumn{9}, "a", "x", false, false}, true).error(),
              "Colonne introuvable.");
    auto bad = replace_in_cells(store_, TargetAll{}, Replace{std::nullopt, "\xff\xfe", "x", false, false}, true);
    ASSERT_FALSE(bad.has_value()) << "a find text that is not UTF-8 gives the engine's message";
    EXPECT_NE(bad.error().find("UTF-8"), std::string::npos) << bad.error();
    bad = replace_in_cells(store_, TargetAll{}, Replace{std::nullopt, std::string(100'000, 'x'), "", false, false}, true);
    ASSERT_FALSE(bad.has_value()) << "a very long find text is refused by the engine";
    EXPECT_NE(bad.error().find("too large"), std::string::npos) << bad.error();

    // A failure on the second cell of the row rolls back the first.
    const std::string before = cells();
    // RAISE(ABORT) undoes only the statement that fired it, so the phone already changed to
    // "9612345678" stays unless the call rolls back its whole transaction.
    exec("CREATE TEMP TRIGGER refuse BEFORE UPDATE OF c1 ON main.recipients BEGIN SELECT RAISE(ABORT, 'no'); END");
    auto failed = replace_in_cells(store_, TargetIds{ids}, Replace{std::nullopt, "0", "9", false, false}, true);
    // Dropped before the assertions, since a fatal one would leave the test with the trigger still
    // in place.
    exec("DROP TRIGGER temp.refuse");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "Erreur du fichier de campagne : no");
    EXPECT_EQ(cells(), before);
    // A transaction left open would take in whatever is written next on this connection.
    EXPECT_FALSE(store_.conn.in_transaction());
}

}  // namespace
}  // namespace plumet
