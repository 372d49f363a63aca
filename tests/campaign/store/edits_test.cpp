/*
 * Checks the functions that insert, update, highlight, duplicate, delete and purge recipients, on
 * a campaign file with two columns. A test inserts rows, runs an edit, then compares raw SQL
 * reads, the store's view_ids or the temporary undo log with what is expected. The undo tests
 * bracket an operation with record_undo_step and compare text dumps of the table before it, after
 * it, after the undo and after the redo. The failure tests install a temporary trigger that
 * refuses one row, and check that the insert leaves nothing behind.
 */
#include "campaign/store/edits.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "campaign/store/replace.h"
#include "campaign/store/rows.h"
#include "support/store_fixture.h"
#include "campaign/store/undo.h"
#include "campaign/store/view.h"

namespace plumet {
namespace {

// Columns "Nom" (c1) and "Ville" (c2).
class EditsTest : public test_support::CampaignTest {
protected:
    std::vector<std::string> labels() const override { return {"Nom", "Ville"}; }

    std::vector<std::int64_t> insert(const std::vector<RowIn>& rows,
                                     const std::optional<std::string>& source = std::nullopt) {
        // A failed insert is recorded without stopping the test, and the caller then gets an empty
        // list.
        auto ids = insert_recipients(store_, rows, source);
        EXPECT_TRUE(ids.has_value()) << ids.error();
        return ids.value_or(std::vector<std::int64_t>{});
    }
    // n rows "+3361000000k" with a name, inserted directly.
    std::vector<std::int64_t> insert_numbered(int n) {
        // The numbering starts at 0 on each call, so a second call repeats the phones of the
        // first. For k = 12 the row is "+33610000012" with the name "n12".
        std::vector<RowIn> rows;
        for (int k = 0; k < n; ++k) rows.push_back(RowIn{"+336" + std::to_string(10000000 + k), {{1, "n" + std::to_string(k)}}});
        return insert(rows);
    }
    // The id must exist. If it does not, the failure is recorded and a default row is returned so
    // that the test can go on.
    RecipientRow row(std::int64_t id) {
        auto rows = read_recipient_rows(store_, {id});
        EXPECT_TRUE(rows && rows->size() == 1) << "row " << id;
        return rows && rows->size() == 1 ? rows->front() : RecipientRow{};
    }
    std::int64_t undo_entries() { return std::stoll(query("SELECT COUNT(*) FROM temp.undolog")); }
    bool insert_trigger_exists() {
        return query("SELECT COUNT(*) FROM sqlite_temp_master WHERE type = 'trigger' AND name = 'undo_ins'") == "1";
    }
    // Everything a row holds, every row in id order.
    std::string dump() {
        // The COALESCE calls matter: joining a NULL with || gives NULL, and group_concat skips
        // NULLs, so a row with one unset cell would vanish from the dump. Only the columns named
        // here are compared; a new column takes part once it is added to this text.
        return query(
            "SELECT COALESCE(group_concat(x, '|'), '') FROM (SELECT id || ':' || token || ':' || phone || ':' || msisdn "
            "|| ':' || number_ok || ':' || COALESCE(c1, '-') || ':' || COALESCE(c2, '-') || ':' || COALESCE(highlight, "
            "'-') || ':' || COALESCE(block_reason, '-') || ':' || updated_at AS x FROM recipients ORDER BY id)");
    }
    // Runs an undoable operation the way the operation runner brackets it.
    template <class F>
    void undoable(F&& operation) {
        // The first call settles what was logged before the operation, so that the step recorded
        // at the end covers the operation alone. The label set in between is the one
        // replay_undo_log returns later. A fatal assertion inside the operation leaves only the
        // lambda, not this function.
        ASSERT_TRUE(record_undo_step(store_).has_value());
        set_pending_undo_label(store_, "l'opération");
        operation();
        ASSERT_TRUE(record_undo_step(store_).has_value());
    }
};

TEST_F(EditsTest, InsertTrimsNormalisesAndTokensEveryRow) {
    // Starts from an empty view, so that after the insert the view must equal the new ids exactly.
    store_.view_ids = {};
    const auto ids = insert({{"  +33 6 12 34 56 78 ", {}}, {"", {}}, {"06.12.34.56.78", {}}}, "import.csv");
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(store_.view_ids, ids) << "new rows are appended to the view";

    struct Case {
        std::int64_t id;
        std::string phone, msisdn, country;
        RecipientState state;
    };
    // Only the outer spaces of a phone are removed; the inner ones stay in phone and disappear in
    // msisdn. Rows 0 and 2 write the same number in two ways and both give 33612345678, so the
    // earlier one is ok and the later one is the duplicate.
    for (const Case& c : {Case{ids[0], "+33 6 12 34 56 78", "33612345678", "FR", RecipientState::ok},
                          Case{ids[1], "", "", "", RecipientState::invalid},
                          Case{ids[2], "06.12.34.56.78", "33612345678", "FR", RecipientState::duplicate}}) {
        const RecipientRow r = row(c.id);
        EXPECT_EQ(r.phone, c.phone);
        EXPECT_EQ(r.msisdn, c.msisdn);
        EXPECT_EQ(r.country, c.country);
        EXPECT_EQ(r.state, c.state) << c.phone;
    }
    EXPECT_TRUE(row(ids[1]).problem.has_value()) << "an empty phone says why it is invalid";
    EXPECT_EQ(query("SELECT mobile FROM recipients WHERE id = " + std::to_string(ids[0])), "1");
    // A token is 21 characters long and begins with "d"; counting distinct ones shows that the
    // three rows got different tokens.
    EXPECT_EQ(query("SELECT COUNT(DISTINCT token) FROM recipients WHERE length(token) = 21 AND token LIKE 'd%'"), "3");
    // The pattern asks for a UTC time with milliseconds, such as 2026-09-01T10:20:30.123Z, and a
    // new row has the same time in both columns.
    EXPECT_EQ(query("SELECT COUNT(*) FROM recipients WHERE source = 'import.csv' AND created_at = updated_at AND "
                    "created_at GLOB '20[0-9][0-9]-[01][0-9]-[0-3][0-9]T*.[0-9][0-9][0-9]Z'"),
              "3");
    EXPECT_TRUE(insert({}).empty());
}

TEST_F(EditsTest, InsertKeepsTheLastTextOfAColumnAndIgnoresUnknownColumns) {
    // Column 2 is given twice and its last text, "Brest", wins; column 9 does not exist and is
    // passed over without an error. A column that is not given stays NULL, while one given as ""
    // is stored as the empty text.
    const auto ids = insert({{"0612345678", {{2, "Lyon"}, {9, "nowhere"}, {2, "Brest"}}}, {"0612345679", {{1, ""}}}});
    const std::string first = std::to_string(ids[0]), second = std::to_string(ids[1]);
    EXPECT_EQ(query("SELECT COALESCE(c1, 'NULL') || '/' || c2 FROM recipients WHERE id = " + first), "NULL/Brest");
    EXPECT_EQ(query("SELECT quote(c1) || '/' || quote(c2) FROM recipients WHERE id = " + second), "''/NULL")
        << "an empty text is stored as the empty text";
    EXPECT_EQ(query("SELECT source IS NULL FROM recipients WHERE id = " + first), "1");
}

TEST_F(EditsTest, LargeInsertsLogOneRangeAndGetTheirTriggerBack) {
    struct Case {
        int rows;
        std::int64_t entries;
    };
    // The two sizes stand on either side of the limit: 1000 rows log one entry each, 1001 rows log
    // a single DELETE over a range of ids. That range undoes the right rows only because the new
    // ids follow one another without a gap.
    for (const Case c : {Case{1000, 1000}, Case{1001, 1}}) {
        // Empties the log so that the count below covers this insert alone.
        exec("DELETE FROM temp.undolog");
        const auto ids = insert_numbered(c.rows);
        ASSERT_EQ(ids.size(), static_cast<std::size_t>(c.rows));
        EXPECT_EQ(undo_entries(), c.entries) << c.rows << " rows";
        // Checked for both sizes, because an insert made while undo_ins is missing would not be
        // logged row by row.
        EXPECT_TRUE(insert_trigger_exists());
        if (c.entries == 1) {
            EXPECT_EQ(query("SELECT sql FROM temp.undolog"), "DELETE FROM recipients WHERE id BETWEEN " +
                                                                 std::to_string(ids.front()) + " AND " +
                                                                 std::to_string(ids.back()));
        }
    }
}

TEST_F(EditsTest, ABulkInsertIsOneUndoStep) {
    // Three rows are there beforehand, so the undo must remove the 1500 new ones and keep these.
    // 1500 is over the 1000-row limit and takes the path that logs one range.
    insert_numbered(3);
    ASSERT_TRUE(record_undo_step(store_).has_value());
    const std::string before = dump();
    undoable([&] { insert_numbered(1500); });
    EXPECT_EQ(query("SELECT COUNT(*) FROM recipients"), "1503");
    ASSERT_EQ(store_.undo_steps.size(), 1u);
    // false undoes and true redoes; both return the label of the step. The redo has to bring back
    // 1500 whole rows although the insert itself logged only a range to delete.
    EXPECT_EQ(*replay_undo_log(store_, false), std::optional<std::string>("l'opération"));
    EXPECT_EQ(dump(), before);
    EXPECT_EQ(*replay_undo_log(store_, true), std::optional<std::string>("l'opération"));
    EXPECT_EQ(query("SELECT COUNT(*) FROM recipients"), "1503");
}

TEST_F(EditsTest, AFailedInsertLeavesNothingAndTheTriggersInPlace) {
    // 5 rows are logged one by one and 1005 as one range, so both ways of logging meet a failure.
    for (int n : {5, 1005}) {
        insert_numbered(2);
        const std::string before = dump();
        const auto view = store_.view_ids;
        const std::int64_t entries = undo_entries();
        // RAISE(ABORT) makes the INSERT fail with this message, which must come back behind the
        // French prefix. The trigger compares with 'refused' while the row below holds " refused
        // ", so it fires only if the phone is trimmed before it is written.
        exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON main.recipients WHEN new.phone = 'refused' BEGIN SELECT "
             "RAISE(ABORT, 'refused row'); END");
        std::vector<RowIn> rows(static_cast<std::size_t>(n), RowIn{"0612345678", {}});
        // The refused row sits in the middle, at index 2 of 5 or 502 of 1005, so there are good
        // rows on both sides of it that must not stay.
        rows[static_cast<std::size_t>(n) / 2].phone = " refused ";
        auto ids = insert_recipients(store_, rows, std::nullopt);
        // Dropped before the assertions, since the next round creates a trigger of the same name.
        exec("DROP TRIGGER temp.refuse");
        ASSERT_FALSE(ids.has_value()) << n;
        EXPECT_EQ(ids.error(), "Erreur du fichier de campagne : refused row");
        EXPECT_EQ(dump(), before) << n << " rows: none of them stays";
        EXPECT_EQ(store_.view_ids, view);
        EXPECT_EQ(undo_entries(), entries);
        EXPECT_TRUE(insert_trigger_exists()) << n;
        EXPECT_EQ(query("SELECT COUNT(*) FROM sqlite_temp_master WHERE type = 'trigger' AND name LIKE 'undo%'"), "3");
    }
}

// An insertion that at least doubles the list builds the number indexes again, and writes the file through the
// rollback journal: the indexes are back, whole, and the write-ahead log and its sync setting too, and a failure
// half way leaves them as they were.
TEST_F(EditsTest, AnInsertThatDoublesTheListBuildsTheIndexesAgain) {
    // SQLite keeps no SQL text for the indexes it makes itself for constraints, so those are left
    // out. Ordering by name makes the two readings comparable whatever the order in which the
    // indexes were built again.
    const auto indexes = [&] {
        return query("SELECT group_concat(name || ':' || sql, '|') FROM (SELECT name, sql FROM sqlite_schema WHERE "
                     "type = 'index' AND sql IS NOT NULL ORDER BY name)");
    };
    // Gives the journal mode, the sync setting and whether a "-journal" file is left beside the
    // database, as one text. The expected "wal 1 no journal" means write-ahead logging with
    // synchronous at NORMAL.
    const auto journal = [&] {
        return query("PRAGMA main.journal_mode") + " " + query("PRAGMA main.synchronous") + " " +
               (std::filesystem::exists(path_.string() + "-journal") ? "journal left" : "no journal");
    };
    const std::string before = indexes();
    const std::string before_journal = journal();
    ASSERT_EQ(before_journal, "wal 1 no journal");
    std::vector<RowIn> rows;
    for (int i = 0; i < 50'000; ++i) rows.push_back(RowIn{"06" + std::to_string(10'000'000 + i), {}});
    // The refused row is the very last, so 49,999 good rows come before it in the input.
    rows[49'999].phone = " refused ";
    exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON main.recipients WHEN new.phone = 'refused' BEGIN SELECT "
         "RAISE(ABORT, 'refused row'); END");
    ASSERT_FALSE(insert_recipients(store_, rows, std::nullopt).has_value());
    exec("DROP TRIGGER temp.refuse");
    EXPECT_EQ(indexes(), before);
    EXPECT_EQ(journal(), before_journal);

    // The same rows go in once the trigger is gone. " refused " is then just a phone that is not a
    // number, and its row is stored like the others, which is why 50,000 ids are expected.
    auto ids = insert_recipients(store_, rows, std::nullopt);
    ASSERT_TRUE(ids.has_value()) << ids.error();
    EXPECT_EQ(ids->size(), 50'000u);
    EXPECT_EQ(indexes(), before);
    EXPECT_EQ(journal(), before_journal);
    // integrity_check also compares the indexes with the table, so an index that lacks entries
    // after being built again would show here.
    EXPECT_EQ(query("PRAGMA integrity_check"), "ok");
    // INDEXED BY makes the statement fail if recipients_msisdn is missing or cannot serve the
    // query. Row 12,345 has the phone 06 followed by 10,012,345, hence the msisdn 33610012345.
    EXPECT_EQ(query("SELECT id FROM recipients INDEXED BY recipients_msisdn WHERE msisdn = '33610012345'"),
              std::to_string(ids->at(12'345)));
}

// Rows are written many at a time: each id is its own row's, in input order, also when the list holds the
// largest id and the engine draws the new ids at random.
TEST_F(EditsTest, EveryIdIsItsOwnRowsInInputOrder) {
    for (const bool largest_taken : {false, true}) {
        exec("DELETE FROM recipients");
        // 9223372036854775807 is the largest id SQLite can give, so it cannot take the next one up
        // and picks free ids at random.
        if (largest_taken)
            exec("INSERT INTO recipients (id, token, phone, msisdn, country, number_ok, created_at, updated_at) VALUES "
                 "(9223372036854775807, 'dtop', '0600000000', '33600000000', 'FR', 1, 't', 't')");
        std::vector<RowIn> rows;
        for (int i = 0; i < 77; ++i)
            rows.push_back(RowIn{"06" + std::to_string(20'000'000 + i), {{1, "n" + std::to_string(i)}}});
        const auto ids = insert(rows);
        ASSERT_EQ(ids.size(), rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // Each row has a phone and a name of its own, so an id handed to the wrong row shows
            // at once, even when the ids are in no order.
            EXPECT_EQ(query("SELECT phone || ' ' || c1 FROM recipients WHERE id = " + std::to_string(ids[i])),
                      rows[i].phone + " n" + std::to_string(i))
                << (largest_taken ? "ids drawn, row " : "row ") << i;
            // Ids follow one another only while the engine can count up, so this is not asked of
            // the drawn ones.
            if (!largest_taken && i > 0) {
                EXPECT_EQ(ids[i], ids[i - 1] + 1);
            }
        }
    }
}

// The phones of a block are normalised while the block before is written, the first blocks small and each
// next one larger: every row gets its own number's parts, and a failure in the first block leaves nothing, the
// block under way included.
TEST_F(EditsTest, BlocksNormalisedAheadLandOnTheirOwnRows) {
    struct Case {
        std::size_t block;  // the largest block
        std::size_t rows;
    };
    // Neither row count is a multiple of a block size, so the last block is not full. With blocks
    // of at most 1000, 2005 rows need at least three of them.
    for (const Case c : {Case{1000, 2005}, Case{kInsertBlockRows, 4096 + 8192 + 5}}) {
        exec("DELETE FROM recipients");
        std::vector<RowIn> rows;
        rows.reserve(c.rows);
        for (std::size_t i = 0; i < c.rows; ++i) rows.push_back(RowIn{"06" + std::to_string(10'000'000 + i), {}});
        rows[7].phone = " refused ";
        exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON main.recipients WHEN new.phone = 'refused' BEGIN SELECT "
             "RAISE(ABORT, 'refused row'); END");
        ASSERT_FALSE(insert_recipients(store_, rows, std::nullopt, c.block).has_value());
        exec("DROP TRIGGER temp.refuse");
        EXPECT_EQ(query("SELECT COUNT(*) FROM recipients"), "0");

        // Puts back the number the loop had given to row 7, so that every row now holds a valid
        // one.
        rows[7].phone = "0610000007";
        auto ids = insert_recipients(store_, rows, std::nullopt, c.block);
        ASSERT_TRUE(ids.has_value()) << ids.error();
        EXPECT_EQ(ids->size(), c.rows);
        // Each row is checked against its own phone: "0610000007" without its first digit and with
        // 33 in front must be the msisdn 33610000007. Parts that landed on a neighbouring row
        // would lower the count.
        EXPECT_EQ(query("SELECT COUNT(*) FROM recipients WHERE number_ok = 1 AND msisdn = '33' || substr(phone, 2)"),
                  std::to_string(c.rows))
            << c.rows << " rows";
    }
}

TEST_F(EditsTest, UpdateOneField) {
    const auto ids = insert({{"0612345678", {{1, "Dupont"}}}});
    const std::int64_t id = ids[0];
    ASSERT_TRUE(update_recipient_field(store_, id, FieldColumn{1}, "").has_value());
    // Emptying a cell by an update stores NULL, unlike an insert, which keeps an empty text as it
    // is given.
    EXPECT_EQ(query("SELECT quote(c1) FROM recipients WHERE id = " + std::to_string(id)), "NULL");
    ASSERT_TRUE(update_recipient_field(store_, id, FieldColumn{2}, " Lyon ").has_value());
    // values starts at 0, so index 1 is column c2.
    EXPECT_EQ(row(id).values[1], " Lyon ") << "a cell is not trimmed";
    ASSERT_TRUE(update_recipient_field(store_, id, FieldPhone{}, " 07 12 34 56 78 ").has_value());
    // A phone, unlike a cell, is trimmed, and its msisdn and state are worked out again with it:
    // the emptied phone below makes the row invalid.
    EXPECT_EQ(row(id).phone, "07 12 34 56 78");
    EXPECT_EQ(row(id).msisdn, "33712345678");
    ASSERT_TRUE(update_recipient_field(store_, id, FieldPhone{}, "").has_value());
    EXPECT_EQ(row(id).state, RecipientState::invalid);

    EXPECT_EQ(update_recipient_field(store_, id, FieldColumn{7}, "x").error(), "Colonne introuvable.");
    // The table holds one row, so id + 1 names none. Both kinds of field must report the missing
    // row, also when the new phone is too short to be a number.
    EXPECT_EQ(update_recipient_field(store_, id + 1, FieldColumn{1}, "x").error(), "Ce destinataire n'existe plus.");
    EXPECT_EQ(update_recipient_field(store_, id + 1, FieldPhone{}, "0612").error(), "Ce destinataire n'existe plus.");
}

TEST_F(EditsTest, SetCellValuesTouchesOnlyRowsThatChange) {
    const auto ids = insert({{"0612345678", {{2, "Lyon"}}}, {"0612345679", {}}, {"0612345670", {{2, "Brest"}}}});
    // A marker that no real time can equal: a row that loses it has been written to.
    exec("UPDATE recipients SET updated_at = 'before'");
    auto changed = set_cell_values(store_, TargetIds{ids}, 2, "Lyon");
    ASSERT_TRUE(changed.has_value()) << changed.error();
    // The first row already holds "Lyon" and is neither counted nor given a new time. The second
    // had no city and the third had "Brest", which makes 2.
    EXPECT_EQ(*changed, 2);
    EXPECT_EQ(query("SELECT group_concat(updated_at = 'before', ',') FROM recipients ORDER BY id"), "1,0,0");
    exec("UPDATE recipients SET updated_at = 'before'");
    EXPECT_EQ(*set_cell_values(store_, TargetIds{ids}, 2, "Lyon"), 0);
    EXPECT_EQ(query("SELECT COUNT(*) FROM recipients WHERE updated_at = 'before'"), "3");
    // An empty text clears the cell to NULL, and all three rows held "Lyon" by then, so all three
    // change.
    EXPECT_EQ(*set_cell_values(store_, TargetIds{ids}, 2, ""), 3);
    EXPECT_EQ(query("SELECT COUNT(*) FROM recipients WHERE c2 IS NULL"), "3");
    EXPECT_EQ(set_cell_values(store_, TargetIds{ids}, 5, "x").error(), "Colonne introuvable.");
}

TEST_F(EditsTest, HighlightCodesAndLabels) {
    const auto ids = insert({{"0612345678", {}}, {"0612345679", {}}});
    // Both codes are refused before the rows are considered: the list is TargetAll, and still the
    // answer is an error and not a count.
    for (std::int64_t bad : {0, 11})
        EXPECT_EQ(set_highlight(store_, TargetAll{}, bad).error(), "Couleur de surlignage inconnue.");
    EXPECT_EQ(*set_highlight(store_, TargetIds{ids}, 4), 2);
    exec("UPDATE recipients SET updated_at = 'before'");
    EXPECT_EQ(*set_highlight(store_, TargetIds{ids}, 4), 2) << "counted whether or not it changed";
    EXPECT_EQ(row(ids[0]).highlight, std::optional<std::int64_t>(4));
    // The count is that of the ids asked for, not of the rows found: 999 does not exist and still
    // makes 2. std::nullopt removes the highlight.
    EXPECT_EQ(*set_highlight(store_, TargetIds{{ids[1], 999}}, std::nullopt), 2);
    EXPECT_EQ(row(ids[1]).highlight, std::nullopt);
    EXPECT_EQ(query("SELECT COUNT(*) FROM recipients WHERE updated_at = 'before'"), "2") << "times stay";

    ASSERT_TRUE(set_highlight_label(store_, 3, "  VIP ").has_value());
    ASSERT_TRUE(set_highlight_label(store_, 5, "Relance").has_value());
    // A second label for the same code replaces the first, and a blank label, as for code 3 below,
    // removes the entry.
    ASSERT_TRUE(set_highlight_label(store_, 5, "Rappel").has_value());
    EXPECT_EQ(*load_highlight_labels(store_), (std::map<std::int64_t, std::string>{{3, "VIP"}, {5, "Rappel"}}));
    ASSERT_TRUE(set_highlight_label(store_, 3, " ").has_value());
    EXPECT_EQ(*load_highlight_labels(store_), (std::map<std::int64_t, std::string>{{5, "Rappel"}}));
    // Here the refusal carries the prefix of a database error, where set_highlight answers with a
    // message of its own for the same code.
    auto bad = set_highlight_label(store_, 11, "x");
    ASSERT_FALSE(bad.has_value());
    EXPECT_TRUE(bad.error().starts_with("Erreur du fichier de campagne : ")) << bad.error();
}

TEST_F(EditsTest, DeleteCountsDistinctTargetIdsAndLeavesTheView) {
    const auto ids = insert_numbered(4);
    // The same id given twice counts once and the unknown 999 counts too, so the answer is 2
    // although one row goes and three stay.
    auto deleted = delete_recipients(store_, TargetIds{{ids[2], ids[2], 999}});
    ASSERT_TRUE(deleted.has_value()) << deleted.error();
    EXPECT_EQ(*deleted, 2);
    EXPECT_EQ(store_.view_ids, (std::vector<std::int64_t>{ids[0], ids[1], ids[3]}));
    EXPECT_EQ(query("SELECT COUNT(*) FROM recipients"), "3");
}

TEST_F(EditsTest, ACopyOfABlockedSentRowIsNeitherAndReadsAsDuplicate) {
    const auto ids = insert({{"0612345678", {{1, "Dupont"}, {2, "Lyon"}}}}, "import.csv");
    const std::string id = std::to_string(ids[0]);
    // Gives the original every mark a copy might wrongly take over: the block, the sent mark and
    // the reset. The highlight is set as well, and that one must be copied.
    exec("UPDATE recipients SET highlight = 2, block_reason = 'blacklist', block_seen_at = 't', sent_marked_at = 't', "
         "sent_reset = 3 WHERE id = " + id);
    auto copies = duplicate_recipients(store_, TargetIds{{ids[0], 999}});
    ASSERT_TRUE(copies.has_value()) << copies.error();
    ASSERT_EQ(copies->size(), 1u) << "a missing row gives no copy";
    EXPECT_EQ(store_.view_ids.back(), copies->front());
    const RecipientRow copy = row(copies->front());
    // The copy has the number of a row that comes before it, so it reads as a duplicate and not as
    // blocked or sent.
    EXPECT_EQ(copy.state, RecipientState::duplicate);
    EXPECT_EQ(copy.sent_at, std::nullopt);
    EXPECT_EQ(copy.highlight, std::optional<std::int64_t>(2));
    EXPECT_EQ(copy.values, (std::vector<std::string>{"Dupont", "Lyon"}));
    EXPECT_EQ(copy.phone, "0612345678");
    const std::string c = std::to_string(copies->front());
    EXPECT_EQ(query("SELECT (SELECT token FROM recipients WHERE id = " + c + ") <> (SELECT token FROM recipients "
                    "WHERE id = " + id + ")"), "1");
    // Each IS NULL adds a 1 to the text, so "import.csv111" says that the source was copied and
    // the three other columns are unset.
    EXPECT_EQ(query("SELECT source || (block_reason IS NULL) || (block_seen_at IS NULL) || (sent_reset IS NULL) "
                    "FROM recipients WHERE id = " + c),
              "import.csv111");
}

TEST_F(EditsTest, PurgeOfDuplicatesKeepsTheFirstOfEachNumber) {
    // The first three rows are one number written in three ways, so two of them are purged. The
    // fourth has no phone and is the one invalid row.
    const auto ids = insert({{"0612345678", {}}, {"+33612345678", {}}, {"0033 6 12 34 56 78", {}}, {"", {}},
                             {"0699999999", {}}});
    // A view in an odd order that lacks ids[3]. Taking the purged rows out of it would leave
    // ids[4], ids[0]; the expected ids[0], ids[3], ids[4] can only come from a view built afresh.
    store_.view_ids = {ids[4], ids[2], ids[0]};
    auto deleted = purge_recipients(store_, "duplicate");
    ASSERT_TRUE(deleted.has_value()) << deleted.error();
    EXPECT_EQ(*deleted, 2);
    EXPECT_EQ(store_.view_ids, (std::vector<std::int64_t>{ids[0], ids[3], ids[4]})) << "the view is built again";
    EXPECT_EQ(*purge_recipients(store_, "invalid"), 1);
    EXPECT_EQ(*purge_recipients(store_, "duplicate"), 0);
}

TEST_F(EditsTest, AViewTargetActsOnTheRowsShown) {
    const auto ids = insert({{"0612345678", {{1, "Dupont"}}}, {"0612345679", {{1, "Durand"}}}, {"0612345670", {{1, "Duroc"}}}});
    ViewSpec spec;
    // "dur" is found in Durand and Duroc but not in Dupont, so a view target covers the last two
    // rows.
    spec.search = "dur";
    ASSERT_EQ(*apply_view_spec(store_, spec), 2u);
    EXPECT_EQ(*set_highlight(store_, TargetView{}, 5), 2);
    EXPECT_EQ(query("SELECT group_concat(COALESCE(highlight, '-'), ',') FROM (SELECT highlight FROM recipients ORDER BY id)"),
              "-,5,5");
    const auto copies = duplicate_recipients(store_, TargetView{});
    ASSERT_TRUE(copies.has_value()) << copies.error();
    EXPECT_EQ(store_.view_ids, (std::vector<std::int64_t>{ids[1], ids[2], (*copies)[0], (*copies)[1]}));
    // The two copies joined the view after the two originals, so four rows go.
    EXPECT_EQ(*delete_recipients(store_, TargetView{}), 4);
    EXPECT_TRUE(store_.view_ids.empty());
    // Only Dupont is left and the view is empty, yet TargetAll still reaches that row.
    EXPECT_EQ(*set_highlight(store_, TargetAll{}, 1), 1) << "all rows, whatever the search";
}

TEST_F(EditsTest, UndoRestoresIdsTokensCellsAndHighlight) {
    struct Case {
        std::string name;
        std::function<void(Store&, const std::vector<std::int64_t>&)> operation;
    };
    const std::vector<Case> cases = {
        {"delete",
         [](Store& store, const auto& ids) {
             ASSERT_TRUE(delete_recipients(store, TargetIds{{ids[0], ids[2]}}).has_value());
         }},
        {"duplicate",
         [](Store& store, const auto& ids) {
             ASSERT_EQ(duplicate_recipients(store, TargetIds{ids})->size(), ids.size());
         }},
        {"replace",
         [](Store& store, const auto&) {
             // A 6 stands in all three phones and in the cells "Dupont 6" and "Brest 6". More than
             // 3 changed cells therefore means that both phones and columns were changed, so the
             // undo has both to restore.
             auto r = replace_in_cells(store, TargetAll{}, Replace{std::nullopt, "6", "7", false, false}, true);
             ASSERT_TRUE(r.has_value()) << r.error();
             ASSERT_GT(r->cells, 3u);
         }},
        {"highlight", [](Store& store, const auto& ids) { ASSERT_TRUE(set_highlight(store, TargetIds{ids}, 9)); }},
    };
    for (const Case& c : cases) {
        exec("DELETE FROM recipients");
        const auto ids = insert({{"0612345678", {{1, "Dupont 6"}, {2, "Lyon"}}}, {"0612345679", {{1, "Durand"}}},
                                 {"+33 6 12 34 56 70", {{2, "Brest 6"}}}});
        // Gives the first row values that an insert would not produce, above all the time 'then',
        // so that the undo must bring back the old values and not make new ones.
        exec("UPDATE recipients SET highlight = 3, block_reason = 'bouncelist', updated_at = 'then' WHERE id = " +
             std::to_string(ids[0]));
        // Closes what the DELETE, the insert and the UPDATE above have logged, so that undoing the
        // case stops at this state.
        ASSERT_TRUE(record_undo_step(store_).has_value());
        const std::string before = dump();
        undoable([&] { c.operation(store_, ids); });
        const std::string after = dump();
        // If the operation changed nothing, the comparisons after the undo and the redo would
        // prove nothing.
        EXPECT_NE(after, before) << c.name;
        EXPECT_EQ(*replay_undo_log(store_, false), std::optional<std::string>("l'opération")) << c.name;
        EXPECT_EQ(dump(), before) << c.name;
        EXPECT_EQ(*replay_undo_log(store_, true), std::optional<std::string>("l'opération")) << c.name;
        EXPECT_EQ(dump(), after) << c.name;
    }
}

}  // namespace
}  // namespace plumet
