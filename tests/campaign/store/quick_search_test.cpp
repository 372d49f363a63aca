// The quick search on the kept search texts against the condition it stands for (instr() of the folded
// phone and cells, U+0001 between them, or of the msisdn digits), on rows that each test one rule and through
// a seeded sequence of edits, column changes, undo, redo and rolled-back changes; and the kept texts are no
// change of the document.
#include "campaign/store/quick_search.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "campaign/message/phone_numbers.h"
#include "campaign/store/columns.h"
#include "campaign/store/edits.h"
#include "campaign/store/fold.h"
#include "campaign/store/replace.h"
#include "campaign/store/undo.h"
#include "campaign/store/view.h"
#include "common/text.h"
#include "support/store_fixture.h"

namespace plumet {
namespace {

using Ids = std::vector<std::int64_t>;

// Answers each search twice: searched() goes through build_view and the kept texts, reference()
// evaluates the whole condition on the current rows. A kept text left out of date by some change
// shows up as a difference between the two lists.
class QuickSearchTest : public test_support::CampaignTest {
protected:
    std::vector<std::string> labels() const override { return {"Prénom", "Ville"}; }

    // The rows the search selects by the condition worked out afresh on every row, in id order.
    Ids reference(const std::string& search) {
        // The columns are loaded at each call, so the condition follows those added, deleted or
        // reordered since. COALESCE is needed because joining a NULL cell with || would make the
        // whole text NULL and hide the row's other cells.
        auto columns = load_columns(store_);
        EXPECT_TRUE(columns.has_value());
        std::string haystack = "r.phone";
        for (const Column& c : *columns) haystack += " || char(1) || COALESCE(r." + cell_column_name(c.id) + ", '')";
        const std::string_view trimmed = trim_white_space(search);
        // A search that is no number leaves this empty, and the msisdn half of the condition must
        // then select nothing; otherwise "elodie" would bring back rows on their number alone.
        const std::optional<std::string> digits = parse_phone_lenient(trimmed);
        auto stmt = store_.conn.prepare("SELECT r.id FROM recipients r WHERE instr(plumet_fold(" + haystack +
                                        "), ?1) > 0 OR instr(r.msisdn, ?2) > 0 ORDER BY r.id");
        EXPECT_TRUE(stmt.has_value());
        // The search is folded like the text it is looked up in, so case and accents are ignored
        // on both sides.
        stmt->bind_all(fold_text(trimmed), digits);
        Ids ids;
        while (stmt->step().value_or(false)) ids.push_back(stmt->int64(0));
        return ids;
    }
    Ids searched(const std::string& search) {
        ViewSpec spec;
        spec.search = search;
        auto ids = build_view(store_, spec);
        EXPECT_TRUE(ids.has_value()) << ids.error();
        // A failed search gives a list that cannot equal an expected empty one, so it is not
        // mistaken for a search without matches.
        return ids.value_or(Ids{-1});
    }
    std::int64_t column_id(std::size_t position) {
        auto columns = load_columns(store_);
        // A position past the last column gives 0 instead of reading outside the list; the random
        // edits below can ask for the second column when one is left.
        return columns && columns->size() > position ? (*columns)[position].id : 0;
    }
};

// Each search is compared with a list written by hand, for the kept texts and for the reference
// alike, so the reference the other tests lean on is itself checked.
TEST_F(QuickSearchTest, SelectsTheRowsOfTheFoldedTextCondition) {
    const std::int64_t first = column_id(0);
    const std::int64_t town = column_id(1);
    auto ids = insert_recipients(store_,
                                 {{"06 12 34 56 78", {{first, "ÉLODIE"}, {town, "Paris"}}},
                                  {"0698765432", {{first, "ab"}, {town, "cd"}}},
                                  {"0611111111", {{first, "Œuvre"}, {town, "Straße"}}},
                                  {"pas un numéro", {{first, "ЖУК"}, {town, "©"}}},
                                  {"0633333333", {{first, "Marc"}}}},
                                 std::nullopt);
    ASSERT_TRUE(ids.has_value()) << ids.error();
    // Written with SQL because the cast puts the lone byte FF into a text cell. The row's other
    // cell, "Marc", is well formed, yet it can no longer be found.
    exec("UPDATE recipients SET c" + std::to_string(town) + " = CAST(x'ff' AS TEXT) WHERE id = " +
         std::to_string((*ids)[4]));
    struct Case {
        std::string search;
        Ids rows;  // positions among the inserted rows
    };
    // The literal holding the separator is split in two because \x01c would be read as one longer
    // escape. The sign © is the bytes C2 A9, so a plain byte comparison would find A9 in row 3,
    // where the expected list is empty.
    const std::vector<Case> cases = {
        {"elodie", {0}},
        {"  Élo  ", {0}},
        {"bc", {}},           // only across two cells
        {"b\x01" "c", {1}},  // the separator itself
        {"oeuvre", {2}},
        {"strasse", {2}},
        {"жук", {3}},
        {"\xa9", {}},  // starts inside a character
        {"06 12", {0}},
        {"0698", {1}},  // the msisdn digits of a number read leniently
        {"numero", {3}},
        {"marc", {}},  // a cell that is not UTF-8 empties the row's text
    };
    for (const Case& c : cases) {
        Ids expected;
        // The cases give positions; the ids are those handed out by the insertion.
        for (std::int64_t p : c.rows) expected.push_back((*ids)[static_cast<std::size_t>(p)]);
        EXPECT_EQ(searched(c.search), expected) << c.search;
        EXPECT_EQ(reference(c.search), expected) << c.search << " (worked out afresh)";
    }
    EXPECT_EQ(searched("   ").size(), ids->size()) << "a blank search selects every row";
}

// Applies 120 random changes, one kind per step, and compares both answers after each. The seed is
// fixed, so a failure comes back at the same step when the same build runs again.
TEST_F(QuickSearchTest, KeptTextsFollowEveryChange) {
    static const char* const kWords[] = {"Élodie", "Marc", "Anne", "Paris", "Lyon", "Nîmes", ""};
    static const char* const kSearches[] = {"elo", "an", "lyon", "nimes", "06 12", "3361", "ar"};
    std::mt19937_64 rng(7);
    const auto word = [&] { return std::string(kWords[rng() % 7]); };
    // The random part runs from 10 to 89, which keeps it at two digits and the number at its full
    // length.
    const auto phone = [&] { return "06 12 34 " + std::to_string(10 + rng() % 80) + " 00"; };
    std::vector<RowIn> rows;
    for (int i = 0; i < 60; ++i) rows.push_back({phone(), {{column_id(0), word()}, {column_id(1), word()}}});
    ASSERT_TRUE(insert_recipients(store_, rows, std::nullopt).has_value());
    for (int step = 0; step < 120; ++step) {
        // Earlier steps may have inserted, deleted or restored rows, so the ids to pick from are
        // read again at each step.
        auto all = build_view(store_, ViewSpec{});
        ASSERT_TRUE(all.has_value());
        // With no row left the pick falls back to id 1, which may not exist; the edit then has
        // nothing to change.
        const auto pick = [&] { return all->empty() ? std::int64_t{1} : (*all)[rng() % all->size()]; };
        // The label comes before the change and record_undo_step() after it, so that each step can
        // be undone separately.
        set_pending_undo_label(store_, "l'étape");
        std::string what;
        // Cases 0 to 7 and the default, which takes 8, are equally likely. The results of the
        // edits are dropped on purpose: a refused change is a valid step too, since both answers
        // must agree whatever it did.
        switch (rng() % 9) {
            case 0:
                (void)update_recipient_field(store_, pick(), FieldColumn{column_id(rng() % 2)}, word());
                what = "cell edit";
                break;
            case 1:
                (void)update_recipient_field(store_, pick(), FieldPhone{}, phone());
                what = "phone edit";
                break;
            case 2:
                (void)insert_recipients(store_, {{phone(), {{column_id(0), word()}}}}, std::nullopt);
                what = "insertion";
                break;
            case 3:
                (void)delete_recipients(store_, TargetIds{{pick(), pick()}});
                what = "deletion";
                break;
            case 4:
                (void)replace_in_cells(store_, TargetAll{}, Replace{std::nullopt, "a", "à", false, false}, true);
                what = "replace in every row";
                break;
            case 5: {
                auto columns = load_columns(store_);
                // Four columns or more lead to a deletion, fewer to an even chance of either, so
                // additions stop at four. The last remaining column is kept, and the step then
                // changes nothing.
                if (columns->size() > 3 || rng() % 2) {
                    if (columns->size() > 1) (void)delete_column(store_, columns->back().id);
                    what = "column deleted";
                } else {
                    auto added = add_column(store_, "Colonne " + std::to_string(step));
                    // Filling the new column gives it text to find; an empty one could be missed
                    // by the kept texts without any search showing it.
                    if (added) (void)set_cell_values(store_, TargetAll{}, added->id, word());
                    what = "column added";
                }
                break;
            }
            case 6: {
                auto columns = load_columns(store_);
                Ids order;
                // The reversed order changes which cells are neighbours in the joined text without
                // changing any cell.
                for (auto it = columns->rbegin(); it != columns->rend(); ++it) order.push_back(it->id);
                (void)reorder_columns(store_, order);
                what = "columns reordered";
                break;
            }
            // One draw in three redoes and the others undo, so the history goes back more often
            // than forward; having nothing to replay is accepted.
            case 7:
                (void)replay_undo_log(store_, rng() % 3 == 0);
                what = "undo or redo";
                break;
            default:
                exec("BEGIN");
                (void)update_recipient_field(store_, pick(), FieldColumn{column_id(0)}, "Élodie");
                (void)searched("elo");  // the texts made inside the transaction go back with it
                // Both the edit and the texts refreshed by the search above are undone here. A
                // record kept outside the transaction that those texts are up to date would make
                // the next comparison fail.
                exec("ROLLBACK");
                what = "rolled back";
        }
        ASSERT_TRUE(record_undo_step(store_).has_value());
        for (int s = 0; s < 2; ++s) {
            const std::string search = kSearches[rng() % 7];
            // Stops at the first difference, as later steps would build on the same stale texts;
            // the message names the step and the last change.
            ASSERT_EQ(searched(search), reference(search)) << "step " << step << " (" << what << "), " << search;
        }
    }
}

// A search right after an edit, an undo or a redo finds the new text and no longer the old one, with the
// accents and case folded and the number typed with spaces, a leading + or its national zero.
TEST_F(QuickSearchTest, SearchesFollowEditsUndoAndRedo) {
    const std::int64_t first = column_id(0);
    const std::int64_t town = column_id(1);
    auto ids = insert_recipients(store_,
                                 {{"06 12 34 56 78", {{first, "Élodie"}, {town, "Saint-Étienne"}}},
                                  {"+32 470 12 34 56", {{first, "ZOÉ"}, {town, "Liège"}}}},
                                 std::nullopt);
    ASSERT_TRUE(ids.has_value()) << ids.error();
    // Recorded apart from the edits, so that the two undos below take back the number and then the
    // town, and leave the rows in place.
    ASSERT_TRUE(record_undo_step(store_).has_value());
    const std::int64_t a = (*ids)[0];
    const std::int64_t b = (*ids)[1];
    enum class Step { None, EditTown, EditPhone, Undo, Redo };
    struct Case {
        Step step;  // made before the searches of the case
        std::vector<std::pair<std::string, Ids>> searches;
    };
    // The cases run in order on the same two rows, each starting from the state the previous one
    // left. The first undo restores the number while "nimes" still matches, the second restores
    // the town, and the redo brings back the town edit alone, so "470 12" still finds b. "saint
    // etienne" finds nothing because folding leaves the hyphen as it is.
    const std::vector<Case> cases = {
        {Step::None,
         {{"ÉLODIE", {a}},
          {"elodie", {a}},
          {"SAINT-ÉTIENNE", {a}},
          {"saint etienne", {}},
          {"zoé", {b}},
          {"Zoe", {b}},
          {"LIEGE", {b}},
          {"+33 6 12 34 56 78", {a}},
          {"+33612345678", {a}},
          {"06 12 34 56 78", {a}},
          {"0612345678", {a}},
          {"+32 470 12 34 56", {b}},
          {"+32470123456", {b}},
          {"470 12", {b}}}},
        {Step::EditTown, {{"nimes", {a}}, {"NÎMES", {a}}, {"étienne", {}}, {"saint", {}}}},
        {Step::EditPhone, {{"07 00 00 00 01", {b}}, {"+33 7 00 00 00 01", {b}}, {"470 12", {}}, {"+32 470", {}}}},
        {Step::Undo, {{"470 12", {b}}, {"+32 470 12 34 56", {b}}, {"07 00 00 00 01", {}}, {"nimes", {a}}}},
        {Step::Undo, {{"etienne", {a}}, {"nimes", {}}}},
        {Step::Redo, {{"nimes", {a}}, {"etienne", {}}, {"470 12", {b}}}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        switch (cases[i].step) {
            case Step::None:
                break;
            case Step::EditTown:
                set_pending_undo_label(store_, "la ville");
                ASSERT_TRUE(update_recipient_field(store_, a, FieldColumn{town}, "Nîmes").has_value());
                ASSERT_TRUE(record_undo_step(store_).has_value());
                break;
            case Step::EditPhone:
                set_pending_undo_label(store_, "le numéro");
                ASSERT_TRUE(update_recipient_field(store_, b, FieldPhone{}, "07 00 00 00 01").has_value());
                ASSERT_TRUE(record_undo_step(store_).has_value());
                break;
            case Step::Undo:
            case Step::Redo:
                // The flag is true for a redo and false for an undo.
                ASSERT_TRUE(replay_undo_log(store_, cases[i].step == Step::Redo).has_value());
                break;
        }
        for (const auto& [search, rows] : cases[i].searches) {
            EXPECT_EQ(searched(search), rows) << "case " << i << ", " << search;
            EXPECT_EQ(reference(search), rows) << "case " << i << ", " << search << " (worked out afresh)";
        }
    }
}

// A campaign with more columns than a database function takes arguments: every cell is searched, the
// separator between any two neighbouring cells included, and a cell that is not UTF-8 empties its row's text.
TEST_F(QuickSearchTest, SearchesEveryCellOfAWideCampaign) {
    // Starts from the two columns of the fixture and stops at 250, so the valid positions are 0 to
    // 249.
    while (load_columns(store_)->size() < 250)
        ASSERT_TRUE(add_column(store_, "Colonne " + std::to_string(load_columns(store_)->size())).has_value());
    auto columns = load_columns(store_);
    ASSERT_TRUE(columns.has_value());
    auto ids = insert_recipients(store_, {{"0612345678", {}}, {"0698765432", {}}}, std::nullopt);
    ASSERT_TRUE(ids.has_value()) << ids.error();
    // The text is pasted in as an SQL expression, not bound as a value: callers quote their
    // strings themselves and can also pass NULL or a cast.
    const auto cell = [&](std::size_t row, std::size_t position, const std::string& text) {
        exec("UPDATE recipients SET " + cell_column_name((*columns)[position].id) + " = " + text +
             " WHERE id = " + std::to_string((*ids)[row]));
    };
    // The closing w keeps a search to one cell: "v1w" does not match "v10w" or "v119w", as "v1"
    // would.
    for (std::size_t k = 0; k < columns->size(); ++k) cell(0, k, "'v" + std::to_string(k) + "w'");
    cell(1, 249, "'Dernière'");
    cell(1, 120, "CAST(x'ff' AS TEXT)");
    struct Case {
        std::string search;
        Ids rows;  // positions among the inserted rows
    };
    // The pairs joined by the separator hold for neighbouring columns, at the start and around
    // position 120, whereas "v3w" and "v5w" have a cell between them and must not match.
    // "derniere" is in the last cell of row 1, but the malformed cell 120 hides it.
    const std::vector<Case> cases = {
        {"v0w", {0}},       {"v249w", {0}},     {"v119w\x01v120w", {0}}, {"v120w\x01v121w", {0}},
        {"v1w\x01v2w", {0}}, {"v2w\x01v3w", {0}}, {"v3w\x01v5w", {}},    {"derniere", {}},
    };
    for (const Case& c : cases) {
        Ids expected;
        for (std::int64_t p : c.rows) expected.push_back((*ids)[static_cast<std::size_t>(p)]);
        EXPECT_EQ(searched(c.search), expected) << c.search;
        EXPECT_EQ(reference(c.search), expected) << c.search << " (worked out afresh)";
    }
    // Removing the malformed cell is enough to make the row searchable again, and NULL counts as
    // an empty cell there.
    cell(1, 120, "NULL");
    EXPECT_EQ(searched("derniere"), Ids{(*ids)[1]}) << "an empty cell";
}

// Making or refreshing the kept texts changes nothing in the document: the modified mark, the saved position
// that undo comes back to, and the saved file stay as they were.
TEST_F(QuickSearchTest, KeptTextsAreNoChangeOfTheDocument) {
    ASSERT_TRUE(insert_recipients(store_, {{"0612345678", {{column_id(0), "Élodie"}}}}, std::nullopt).has_value());
    ASSERT_TRUE(record_undo_step(store_).has_value());
    // The insertion is recorded before the save mark is set, so the undo further down takes back
    // the edit and lands exactly on the saved state.
    mark_saved(store_);
    const std::int64_t saved = document_changes(store_);
    // The first search has to make the kept texts, which are writes on the same store; the count
    // of changes and the modified mark must both ignore them.
    EXPECT_EQ(searched("elo").size(), 1u);
    EXPECT_FALSE(has_unsaved_changes(store_)) << "the first search";
    EXPECT_EQ(document_changes(store_), saved);

    set_pending_undo_label(store_, "la modification");
    ASSERT_TRUE(update_recipient_field(store_, 1, FieldColumn{column_id(0)}, "Anne").has_value());
    ASSERT_TRUE(record_undo_step(store_).has_value());
    EXPECT_TRUE(has_unsaved_changes(store_));
    // Taken after the edit and before the search, so the difference measured is that of refreshing
    // one row's text alone.
    const std::int64_t edited = document_changes(store_);
    EXPECT_EQ(searched("anne").size(), 1u) << "the edited row read again";
    EXPECT_EQ(document_changes(store_), edited) << "reading the edited row again is no change";
    ASSERT_TRUE(replay_undo_log(store_, false).has_value());
    EXPECT_FALSE(has_unsaved_changes(store_)) << "undo back to the saved state";
    // The reference shows that the undo put "Élodie" back in the row itself; the search after it
    // shows that the kept text, last refreshed for "Anne", followed.
    EXPECT_EQ(reference("elo").size(), 1u);
    EXPECT_EQ(searched("elo").size(), 1u);
}

}  // namespace
}  // namespace plumet
