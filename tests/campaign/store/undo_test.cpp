/*
 * Tests the undo and redo history of the recipients table, which triggers write into temp.undolog
 * as SQL statements that take each change back. The fixture installs the triggers on a new store;
 * operation() then plays a labelled change between two calls of record_undo_step, and
 * replay_undo_log takes the step back or makes it again. A step is a range of sequence numbers in
 * the log, kept in undo_steps or redo_steps, and a replay logs its own changes for the way back.
 * Many tests compare snapshots of the rows before and after each replay. A change recorded without
 * a label clears the history, which tests use after filling the table.
 */
#include "campaign/store/undo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace plumet {
namespace {

namespace fs = std::filesystem;

class UndoTest : public ::testing::Test {
protected:
    // The order matters: c1 has to exist before the triggers are installed, because they are made
    // for the columns of that moment, and mark_saved comes last so that the preparation does not
    // count as an unsaved change.
    void SetUp() override {
        path_ = fs::temp_directory_path() / ("plumet_undo_" + random_token() + ".plumet");
        auto store = create_store(path_);
        ASSERT_TRUE(store.has_value()) << store.error();
        store_ = std::move(*store);
        ASSERT_TRUE(store_.conn.exec("ALTER TABLE recipients ADD COLUMN c1 TEXT").has_value());
        ASSERT_TRUE(install_undo_triggers(store_).has_value());
        mark_saved(store_);
    }
    // The store is closed first, then the database goes with the -wal and -shm files that SQLite
    // may keep next to it. fs::remove returns false for a file that is not there, so missing ones
    // do no harm.
    void TearDown() override {
        store_ = Store{};
        for (const char* ext : {"", "-wal", "-shm"}) fs::remove(path_.string() + ext);
    }

    // Runs an undoable operation as the operation runner does.
    void operation(const std::string& label, const std::string& sql) {
        // Closes whatever was logged before, so that earlier changes do not end up in the step
        // about to be labelled. If such changes are waiting without a label, this call is also
        // what clears the history.
        ASSERT_TRUE(record_undo_step(store_).has_value());
        set_pending_undo_label(store_, label);
        ASSERT_TRUE(store_.conn.exec(sql).has_value()) << sql;
        // Closes the step: the entries logged since the first call now belong to it, under the
        // label set above.
        ASSERT_TRUE(record_undo_step(store_).has_value());
    }
    // Adds rows whose values follow from the id: row 2 has token d2, phone "06 2", msisdn 3362 and
    // c1 v2, with highlight 3 and a block reason. The ids go on across calls. The triggers log
    // these inserts too, but no label is set, so the next record_undo_step treats them as an
    // outside change.
    void add_rows(int n) {
        for (int i = 0; i < n; ++i) {
            const std::string id = std::to_string(next_id_++);
            ASSERT_TRUE(store_.conn
                            .exec("INSERT INTO recipients (id, token, phone, msisdn, country, number_ok, created_at, "
                                  "updated_at, c1, highlight, block_reason) VALUES (" +
                                  id + ", 'd" + id + "', '06 " + id + "', '336" + id + "', 'FR', 1, 't0', 't0', 'v" +
                                  id + "', 3, 'blacklist')")
                            .has_value());
        }
    }
    // A short view for rows without NULL in the columns it joins: in SQL a NULL makes the whole
    // joined text NULL, and group_concat would skip that row. Only block_reason is covered by
    // COALESCE; tests with NULL elsewhere use everything() instead.
    std::string dump() {
        auto s = store_.conn.prepare(
            "SELECT group_concat(id || ':' || token || ':' || phone || ':' || c1 || ':' || highlight || ':' || "
            "COALESCE(block_reason, '-') || ':' || updated_at, '|') FROM (SELECT * FROM recipients ORDER BY id)");
        EXPECT_TRUE(s && *s->step());
        return s->text(0);
    }
    // Every column of every row, each value's type and bytes (quote() would end a text at a NUL byte), in the
    // order of the ids.
    std::string everything() {
        std::string row;
        auto cols = store_.conn.prepare("SELECT name FROM pragma_table_info('recipients') ORDER BY cid");
        EXPECT_TRUE(cols.has_value());
        // Builds the expression from the table's own list of columns, so columns added by a test
        // are compared too. For id and token it reads typeof(id) || hex(id) || ':' ||
        // typeof(token) || hex(token). A NULL gives "null" and an empty text gives "text", so the
        // two stay apart although both have an empty hex.
        while (cols && cols->step().value_or(false))
            row += (row.empty() ? "" : " || ':' || ") + ("typeof(" + cols->text(0) + ") || hex(" + cols->text(0) + ")");
        auto s = store_.conn.prepare("SELECT group_concat(" + row + ", '|') FROM (SELECT * FROM recipients ORDER BY id)");
        EXPECT_TRUE(s && *s->step());
        return s ? s->text(0) : std::string();
    }
    // The entries of the latest step of the history (or of the redo history), sorted.
    std::vector<std::string> step_entries(bool redo = false) {
        std::vector<std::string> entries;
        const auto& steps = redo ? store_.redo_steps : store_.undo_steps;
        // A step holds the entries after from_seq up to and including to_seq. Sorting by the
        // statement makes two steps equal when they log the same statements, whatever order these
        // were written in.
        auto s = store_.conn.prepare("SELECT sql FROM temp.undolog WHERE seq > ?1 AND seq <= ?2 ORDER BY sql");
        EXPECT_TRUE(s.has_value() && !steps.empty());
        if (!s || steps.empty()) return entries;
        s->bind_all(steps.back().from_seq, steps.back().to_seq);
        while (s->step().value_or(false)) entries.push_back(s->text(0));
        return entries;
    }
    // The whole log with its sequence numbers, so a comparison also notices entries that were
    // removed and written again. group_concat over no rows is NULL, hence the COALESCE.
    std::string log() {
        auto s = store_.conn.prepare("SELECT COALESCE(group_concat(seq || ' ' || sql, '|'), '') FROM temp.undolog");
        EXPECT_TRUE(s && *s->step());
        return s ? s->text(0) : std::string();
    }
    std::optional<std::string> undo() { return replay(false); }
    std::optional<std::string> redo() { return replay(true); }
    // Tells two outcomes apart: a replay that fails marks the test as failed, while an empty
    // optional means that there was nothing to replay. On success the label of the step comes
    // back.
    std::optional<std::string> replay(bool redoing) {
        auto r = replay_undo_log(store_, redoing);
        EXPECT_TRUE(r.has_value()) << r.error();
        return r ? *r : std::nullopt;
    }
    bool clean() const { return !has_unsaved_changes(store_); }
    // `change` made as one step from the rows `before`, then undone, redone and undone again: each time the rows
    // as they were, and the redone step logging what the change logged.
    void expect_exact_round(const char* name, const std::string& change, const std::string& before) {
        operation("le remplacement", change);
        const std::string after = everything();
        // Taken now, while the step is the latest of undo_steps; the undo below moves it away and
        // the redo puts a newly logged one in its place.
        const std::vector<std::string> logged = step_entries();
        // Without a real change the comparisons that follow would hold even if the replay did
        // nothing.
        ASSERT_NE(after, before) << name;
        EXPECT_EQ(undo(), std::optional<std::string>("le remplacement")) << name;
        EXPECT_EQ(everything(), before) << name;
        EXPECT_EQ(redo(), std::optional<std::string>("le remplacement")) << name;
        EXPECT_EQ(everything(), after) << name;
        EXPECT_EQ(step_entries(), logged) << name << ": the redone step logs what the change logged";
        // The second undo runs on the entries that the redo logged, not on those of the first
        // change. It also brings the rows back to `before`, so the next case can start from the
        // same state.
        EXPECT_EQ(undo(), std::optional<std::string>("le remplacement")) << name;
        EXPECT_EQ(everything(), before) << name;
    }

    fs::path path_;
    Store store_;
    int next_id_ = 1;
};

TEST_F(UndoTest, DeletedRowsComeBackWithEverythingAndGoAgainOnRedo) {
    add_rows(5);
    ASSERT_TRUE(record_undo_step(store_).has_value());  // unlabelled: clears history
    const std::string before = dump();
    // Takes rows out of the middle, so the first and the last stay as neighbours that must not
    // change. The dump has the highlight and the block reason in it, so a row put back with only
    // its main columns would show.
    operation("la suppression", "DELETE FROM recipients WHERE id IN (2, 3, 4)");
    const std::string after = dump();
    EXPECT_NE(before, after);
    EXPECT_EQ(undo(), std::optional<std::string>("la suppression"));
    EXPECT_EQ(dump(), before);
    EXPECT_EQ(redo(), std::optional<std::string>("la suppression"));
    EXPECT_EQ(dump(), after);
    EXPECT_EQ(undo(), std::optional<std::string>("la suppression"));
    EXPECT_EQ(dump(), before);
}

// Values whose written form in the log looks like the log's own syntax, or like another type, each come back
// with their type and bytes through the undo and the redo of a change and of a deletion.
TEST_F(UndoTest, AwkwardValuesComeBackExactlyThroughUndoAndRedo) {
    struct Case {
        std::optional<std::string> cell;
        std::optional<std::int64_t> sent_reset;
    };
    // The cells hold what could upset a statement built from text: quotes, commas, pieces of
    // INSERT and UPDATE syntax, a comment sign, and texts such as 007 that would change if read as
    // numbers. The integers include both ends of the 64-bit range. Strings with a NUL byte give
    // their length, 12 for the one with "avant", since building from a C string would stop at the
    // NUL.
    const std::vector<Case> cases = {
        {"it's", INT64_MIN},
        {"''", -1},
        {"a,b", 0},
        {") VALUES (1", INT64_MAX},
        {" WHERE id=1", std::nullopt},
        {"x' WHERE id=2 --", 7},
        {"NULL", 12},
        {"007", std::nullopt},
        {"-5", 3},
        {"1.5", 4},
        {"", 5},
        {std::nullopt, 6},
        {"ligne\nsuivante", 8},
        {std::string("\xc3\xa9\xff\xfe", 4), 9},
        {"X'00'", 10},
        {std::string("avant\0apr\xc3\xa8s", 12), 11},
        {std::string("\0", 1), 13},
    };
    add_rows(static_cast<int>(cases.size()));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The values are bound and not written into the SQL, so the bytes reach the cells as they
        // are and the only quoting under test is that of the log.
        auto set = store_.conn.prepare("UPDATE recipients SET c1 = ?1, sent_reset = ?2 WHERE id = ?3");
        ASSERT_TRUE(set.has_value());
        ASSERT_TRUE(set->bind_all(cases[i].cell, cases[i].sent_reset, static_cast<std::int64_t>(i + 1)).run());
    }
    ASSERT_TRUE(record_undo_step(store_).has_value());  // unlabelled: clears history
    // typeof and hex tell a NULL from an empty text and show bytes past a NUL. quote() turns a
    // NULL in sent_reset into the word NULL, which keeps it from blanking the whole row in the
    // join.
    auto exact = [&] {
        auto s = store_.conn.prepare(
            "SELECT group_concat(id || ':' || typeof(c1) || ':' || hex(c1) || ':' || quote(sent_reset) || ':' || "
            "hex(phone), '|') FROM (SELECT * FROM recipients ORDER BY id)");
        EXPECT_TRUE(s && *s->step());
        return s->text(0);
    };
    const std::string before = exact();
    // The two changes need opposite entries: the update is taken back by updates, the deletion by
    // inserts that must carry every value again. The final undo of the first round gives the
    // second one its starting rows.
    for (const std::string change :
         {"UPDATE recipients SET c1 = 'plain', sent_reset = 1, phone = phone || ','", "DELETE FROM recipients"}) {
        operation("la modification", change);
        const std::string after = exact();
        ASSERT_NE(after, before) << change;
        EXPECT_EQ(undo(), std::optional<std::string>("la modification"));
        EXPECT_EQ(exact(), before) << change;
        EXPECT_EQ(redo(), std::optional<std::string>("la modification"));
        EXPECT_EQ(exact(), after) << change;
        EXPECT_EQ(undo(), std::optional<std::string>("la modification"));
        EXPECT_EQ(exact(), before) << change;
    }
}

// A step whose rows change different sets of columns, or the same rows more than once, comes back exactly, with
// NULL, empty and log-like values in the changed columns and in those left alone.
TEST_F(UndoTest, RowsChangingDifferentColumnsComeBackExactly) {
    add_rows(30);
    // Spreads the starting values by id: row 5 gets a NULL in c1, row 6 an empty text, row 7 a
    // text that looks like the end of an entry, and row 3 keeps v3. The second CASE has no ELSE,
    // so sent_reset is -id for odd rows and NULL for even ones.
    ASSERT_TRUE(store_.conn
                    .exec("UPDATE recipients SET c1 = CASE id % 5 WHEN 0 THEN NULL WHEN 1 THEN '' WHEN 2 THEN "
                          "'it''s, X''00'' WHERE id=3' ELSE c1 END, sent_reset = CASE WHEN id % 2 = 1 THEN -id END")
                    .has_value());
    ASSERT_TRUE(record_undo_step(store_).has_value());  // unlabelled: clears history
    struct Case {
        const char* name;
        const char* change;
    };
    // The remainders give neighbouring rows different sets of changed columns. In the first case
    // row 12 changes c1, phone, sent_reset and updated_at, row 14 changes c1 alone, and row 7
    // changes nothing. In the case of rows changed twice, row 6 has c1 go from an empty text to
    // 'a' and then 'b', so the undo must end on the empty text and not on 'a'.
    const std::vector<Case> cases = {
        {"interleaved column sets",
         "UPDATE recipients SET c1 = CASE WHEN id % 2 = 0 THEN COALESCE(c1, '') || 'x' ELSE c1 END, phone = CASE "
         "WHEN id % 3 = 0 THEN '' ELSE phone END, sent_reset = CASE WHEN id % 4 = 0 THEN id ELSE sent_reset END, "
         "updated_at = CASE WHEN id % 7 = 0 THEN updated_at ELSE 't1' END"},
        {"NULL and empty values",
         "UPDATE recipients SET c1 = CASE id % 3 WHEN 0 THEN NULL WHEN 1 THEN '' ELSE c1 END, highlight = CASE "
         "WHEN id % 2 = 1 THEN NULL ELSE highlight END, sent_reset = CASE WHEN id % 5 = 0 THEN NULL ELSE "
         "sent_reset END"},
        {"values like the log's own syntax",
         "UPDATE recipients SET c1 = CASE id % 4 WHEN 0 THEN ''' WHERE id=1 --' WHEN 1 THEN 'a,b=c' WHEN 2 THEN "
         "'NULL' ELSE c1 END, token = CASE WHEN id % 3 = 0 THEN token || ''',phone=''' ELSE token END, phone = "
         "CASE WHEN id % 5 = 0 THEN ') VALUES (' ELSE phone END"},
        {"the same rows changed twice",
         "UPDATE recipients SET c1 = 'a' WHERE id % 2 = 0; UPDATE recipients SET c1 = 'b', phone = phone || '+' "
         "WHERE id % 3 = 0; UPDATE recipients SET highlight = 9 WHERE id % 6 <> 1; UPDATE recipients SET c1 = 'c' "
         "WHERE id = 1"},
        {"one column at a time, the time of the row with some",
         "UPDATE recipients SET c1 = COALESCE(c1, '') || 'a', updated_at = 't5' WHERE id % 2 = 0; UPDATE recipients "
         "SET highlight = 7 WHERE id % 3 = 0; UPDATE recipients SET sent_reset = id, updated_at = 't6' WHERE id % 5 "
         "= 0; UPDATE recipients SET highlight = NULL WHERE id % 7 = 0"},
        {"ten columns of each row one after the other",
         "UPDATE recipients SET c1 = 'k'; UPDATE recipients SET phone = phone || '1'; UPDATE recipients SET msisdn = "
         "msisdn || '2'; UPDATE recipients SET country = 'BE' WHERE id % 2 = 0; UPDATE recipients SET source = "
         "'s'; UPDATE recipients SET created_at = 't7'; UPDATE recipients SET sent_marked_at = 't8' WHERE id % 3 = "
         "0; UPDATE recipients SET highlight = 2; UPDATE recipients SET sent_reset = 0; UPDATE recipients SET "
         "mobile = 1"},
    };
    const std::string before = everything();
    // Each round ends with an undo, which is why one `before` serves all the cases.
    for (const Case& c : cases) expect_exact_round(c.name, c.change, before);
}

// A step of many rows, replayed as one large update (the update trigger away meanwhile), logs for the way back
// exactly what the trigger logged of the change, whatever the values; and the trigger logs again afterwards,
// also after a replay that failed.
TEST_F(UndoTest, ManyRowsReplayedLogWhatTheTriggerLogged) {
    add_rows(1500);
    struct Value {
        const char* cell;  // as SQL
        const char* sent_reset;
    };
    const std::vector<Value> values = {
        {"'it''s'", "-9223372036854775808"}, {"''''''", "9223372036854775807"}, {"'a,b=c'", "NULL"},
        {"'NULL'", "0"}, {"'X''00'''", "-1"}, {"''", "12"}, {"NULL", "7"}, {"' WHERE id=1 --'", "NULL"},
        {"'ligne' || char(10) || 'suivante'", "3"}, {"CAST(X'C3A9FFFE' AS TEXT)", "4"}, {"'1.5'", "5"},
        {"CAST(X'6100270062' AS TEXT)", "6"},
    };
    // `reset` is copied while `cell` holds only the head of the expression, so both become a CASE
    // over id % 12, one branch for each entry of `values`. Row 14, for example, has remainder 2
    // and gets 'a,b=c' with a NULL sent_reset.
    std::string cell = "CASE id % " + std::to_string(values.size()), reset = cell;
    for (std::size_t i = 0; i < values.size(); ++i) {
        cell += " WHEN " + std::to_string(i) + " THEN " + values[i].cell;
        reset += " WHEN " + std::to_string(i) + " THEN " + values[i].sent_reset;
    }
    ASSERT_TRUE(store_.conn.exec("UPDATE recipients SET c1 = " + cell + " END, sent_reset = " + reset + " END").has_value());
    ASSERT_TRUE(record_undo_step(store_).has_value());  // unlabelled: clears history
    const std::string before = everything();
    struct Case {
        const char* name;
        const char* change;
    };
    const std::vector<Case> cases = {
        {"every row, the same columns", "UPDATE recipients SET c1 = 'plain', sent_reset = 1, updated_at = 't9'"},
        {"different columns from row to row",
         "UPDATE recipients SET c1 = CASE WHEN id % 2 = 0 THEN 'e' ELSE c1 END, sent_reset = CASE WHEN id % 3 = 0 "
         "THEN NULL ELSE sent_reset END, phone = CASE WHEN id % 5 = 0 THEN phone || '''' ELSE phone END"},
        {"the same rows twice",
         "UPDATE recipients SET c1 = 'a', updated_at = 't1'; UPDATE recipients SET c1 = 'b', updated_at = 't2' WHERE "
         "id % 2 = 0"},
    };
    for (const Case& c : cases) expect_exact_round(c.name, c.change, before);
    // A replay stopped midway leaves the rows, the log and the trigger as they were, and can be made again.
    operation("la modification", "UPDATE recipients SET c1 = 'z', updated_at = 't3'");
    // The state between the change and the failed replay. The log is kept along with the rows, as
    // a failure must not leave entries for updates that were rolled back.
    const std::string rows = everything(), logged = log();
    // A temporary trigger that aborts when row 1400 of 1500 is about to be updated, so the replay
    // is stopped with much of its work done. ABORT takes back only the statement that hit it; the
    // rest of the replay's work has to be taken back by replay_undo_log.
    ASSERT_TRUE(store_.conn
                    .exec("CREATE TRIGGER temp.stop BEFORE UPDATE ON main.recipients WHEN old.id = 1400 BEGIN SELECT "
                          "RAISE(ABORT, 'stopped'); END;")
                    .has_value());
    EXPECT_FALSE(replay_undo_log(store_, false).has_value());
    ASSERT_TRUE(store_.conn.exec("DROP TRIGGER temp.stop").has_value());
    EXPECT_EQ(everything(), rows);
    EXPECT_EQ(log(), logged);
    // With the obstacle gone the same step is undone in full, so the failure neither used it up
    // nor removed it from the history.
    EXPECT_EQ(undo(), std::optional<std::string>("la modification"));
    EXPECT_EQ(everything(), before);
    // A large replay works with the update trigger away, so after one failed and one successful
    // replay it must be there again, exactly once.
    auto trigger = store_.conn.prepare("SELECT COUNT(*) FROM temp.sqlite_schema WHERE type = 'trigger' AND name = 'undo_upd'");
    ASSERT_TRUE(trigger && *trigger->step());
    EXPECT_EQ(trigger->int64(0), 1);
    trigger = {};
    operation("la modification", "UPDATE recipients SET c1 = 'last' WHERE id = 2");
    // Row 2 is back at its starting value 'a,b=c', and the entry names only c1, the one column
    // that this change touched.
    EXPECT_EQ(step_entries(), std::vector<std::string>{"UPDATE recipients SET c1='a,b=c' WHERE id=2"})
        << "the update trigger logs again";
}

// Steps whose rows change many columns at once (more than one word of flags, more than one call of the native
// writer of the entries takes), or a few columns far apart, come back exactly and log for the way back what the
// trigger logged.
TEST_F(UndoTest, WideChangesComeBackExactly) {
    // More than twice 64, so flags kept one bit per column need a third 64-bit word.
    constexpr int kColumns = 130;
    // Starts at 2 because SetUp has already added c1.
    for (int c = 2; c <= kColumns; ++c)
        ASSERT_TRUE(store_.conn.exec("ALTER TABLE recipients ADD COLUMN c" + std::to_string(c) + " TEXT").has_value());
    // The triggers know only the columns that were there when they were installed. Without this
    // second call, changes in c2 to c130 would not be logged.
    ASSERT_TRUE(install_undo_triggers(store_).has_value());
    add_rows(40);
    // Writes the same assignment for a run of columns: from 2 to 4 with 's' in quotes gives c2 =
    // 's', c3 = 's', c4 = 's'. The separator is left out before the first one.
    const auto set_columns = [](int from, int to, const std::string& value) {
        std::string set;
        for (int c = from; c <= to; ++c) set += (set.empty() ? "c" : ", c") + std::to_string(c) + " = " + value;
        return set;
    };
    // Within a row c2 to c130 all hold one value: NULL in every third row and otherwise 'a' with
    // the id. The first case below relies on this.
    ASSERT_TRUE(store_.conn
                    .exec("UPDATE recipients SET " +
                          set_columns(2, kColumns, "CASE WHEN id % 3 = 0 THEN NULL ELSE 'a' || id END"))
                    .has_value());
    ASSERT_TRUE(record_undo_step(store_).has_value());  // unlabelled: clears history
    struct Case {
        const char* name;
        std::string change;
    };
    // In the first case row 4 changes c1 and the seventy columns c2 to c71. For row 5 the ELSE
    // writes c2 into columns that already hold the same 'a5', so only c1 changes. In the third
    // case odd rows have c3 set to 'x' and then 'z'. In the last one c90 lies inside c60 to c120,
    // so every third row has it changed twice while the other sixty columns change once.
    const std::vector<Case> cases = {
        {"seventy columns of some rows, one of the others",
         "UPDATE recipients SET " + set_columns(2, 71, "CASE WHEN id % 2 = 0 THEN 'w' || id ELSE c2 END") +
             ", c1 = 'n' || id"},
        {"every column of every row", "UPDATE recipients SET " + set_columns(1, kColumns, "'e' || id") +
                                          ", updated_at = 't2'"},
        {"columns far apart, the same rows twice",
         "UPDATE recipients SET c3 = 'x', c64 = 'y' WHERE id % 2 = 1; UPDATE recipients SET c3 = 'z', c125 = 'q'"},
        {"one column of some rows, sixty others of every row",
         "UPDATE recipients SET c90 = 'h' WHERE id % 3 = 1; UPDATE recipients SET " + set_columns(60, 120, "'s'")},
    };
    const std::string before = everything();
    for (const Case& c : cases) expect_exact_round(c.name, c.change, before);
}

// The entries replayed next to a large update, which is made with the update trigger away, are logged for the way
// back by the trigger as ever: one written as it stands, one update left alone in its part.
TEST_F(UndoTest, EntriesNextToALargeUpdateAreLoggedByTheTrigger) {
    // Enough rows for the updates of the whole table below to count as large, with single entries
    // before or after them in the same step.
    add_rows(1200);
    // A value with a NUL byte: the entry that puts it back is run as it stands.
    ASSERT_TRUE(store_.conn.exec("UPDATE recipients SET c1 = CAST(X'610062' AS TEXT) WHERE id = 3").has_value());
    ASSERT_TRUE(record_undo_step(store_).has_value());  // unlabelled: clears history
    struct Case {
        const char* name;
        const char* change;
    };
    // An undo goes from the latest change back. In the first case it therefore meets the large
    // update of highlight first and then the single entry for row 3. In the second it meets row 5
    // first, which goes from 'again' to 'big' and only then, with the rest, to v5. In the other
    // order row 5 would end on 'big'.
    const std::vector<Case> cases = {
        {"an entry run as it stands after a large update",
         "UPDATE recipients SET c1 = 'x' WHERE id = 3; UPDATE recipients SET highlight = 5"},
        {"a row changed again after a large update",
         "UPDATE recipients SET c1 = 'big', updated_at = 't4'; UPDATE recipients SET c1 = 'again' WHERE id = 5"},
    };
    const std::string before = everything();
    for (const Case& c : cases) expect_exact_round(c.name, c.change, before);
}

// The rows that an undo puts back are logged for the redo one by one, as the insertion trigger logs them.
TEST_F(UndoTest, RowsPutBackAreLoggedForTheRedo) {
    add_rows(12);
    // Deletes eight of the twelve rows: 1, 2, 4, 5, 7, 8, 10 and 11.
    operation("la suppression", "DELETE FROM recipients WHERE id % 3 <> 0");
    ASSERT_EQ(undo(), std::optional<std::string>("la suppression"));
    std::vector<std::string> expected;
    for (int id = 1; id <= 12; ++id)
        if (id % 3 != 0) expected.push_back("DELETE FROM recipients WHERE id=" + std::to_string(id));
    // step_entries sorts by the text of the statement, where id=10 comes before id=2, so the
    // expected list needs the same order of text and not that of the ids.
    std::sort(expected.begin(), expected.end());
    // The undo inserted the rows, and the way back from an insert is a DELETE by id, one entry for
    // each row.
    EXPECT_EQ(step_entries(true), expected);
    // A plain insert outside any operation, to see whether the trigger still logs after the
    // replay.
    ASSERT_TRUE(store_.conn.exec("INSERT INTO recipients (id, token, phone, msisdn, country, number_ok, created_at, "
                                 "updated_at) VALUES (50, 'd50', '06 50', '33650', 'FR', 1, 't0', 't0')")
                    .has_value());
    auto last = store_.conn.prepare("SELECT sql FROM temp.undolog ORDER BY seq DESC LIMIT 1");
    ASSERT_TRUE(last && *last->step());
    EXPECT_EQ(last->text(0), "DELETE FROM recipients WHERE id=50") << "the insertion trigger logs again";
}

// An undo or a redo that fails midway leaves the rows and the log as they were, and the step can be undone or
// redone once the cause is gone.
TEST_F(UndoTest, AReplayFailingMidwayLeavesNothingHalfDone) {
    add_rows(30);
    ASSERT_TRUE(record_undo_step(store_).has_value());  // unlabelled: clears history
    struct Case {
        const char* name;
        const char* change;
        int stop;  // the row at which triggers stop the replay
    };
    // Each row named by `stop` is one that the step touches. Row 18 is even and divisible by 3, so
    // both of its columns change. Row 17 is among the deleted ones, and 117 is the copy of row 17.
    const std::vector<Case> cases = {
        {"changes of different columns",
         "UPDATE recipients SET c1 = CASE WHEN id % 2 = 0 THEN 'x' ELSE c1 END, phone = CASE WHEN id % 3 = 0 "
         "THEN 'y' ELSE phone END",
         18},
        {"deleted rows", "DELETE FROM recipients WHERE id > 4", 17},
        {"inserted rows",
         "INSERT INTO recipients (id, token, phone, msisdn, country, number_ok, created_at, updated_at, c1) SELECT "
         "id + 100, 'n' || id, phone, msisdn, country, number_ok, 't2', 't2', c1 FROM recipients",
         117},
    };
    const std::string before = everything();
    for (const Case& c : cases) {
        operation("la modification", c.change);
        const std::string after = everything();
        ASSERT_NE(after, before) << c.name;
        // First the undo fails and is then made, after that the redo, each from the state the one
        // before it left.
        for (const bool redoing : {false, true}) {
            const std::string rows = everything(), logged = log();
            std::string stop, unstop;
            // The replay of one step uses other statements in each direction: a deletion is undone
            // by inserts and redone by deletes. Stopping all three events covers both ways without
            // working out which one applies.
            for (const std::string event : {"INSERT", "UPDATE", "DELETE"}) {
                // An insert has no old row and a delete no new one, so the condition has to read
                // the id from the side that exists.
                const std::string name = "temp.stop_" + event, row = event == "INSERT" ? "new" : "old";
                stop += "CREATE TRIGGER " + name + " BEFORE " + event + " ON main.recipients WHEN " + row +
                        ".id = " + std::to_string(c.stop) + " BEGIN SELECT RAISE(ABORT, 'stopped'); END;";
                unstop += "DROP TRIGGER " + name + ";";
            }
            ASSERT_TRUE(store_.conn.exec(stop).has_value());
            auto failed = replay_undo_log(store_, redoing);
            // The triggers are dropped before the checks, so that the second attempt meets no
            // obstacle.
            ASSERT_TRUE(store_.conn.exec(unstop).has_value());
            EXPECT_FALSE(failed.has_value()) << c.name;
            EXPECT_EQ(everything(), rows) << c.name;
            EXPECT_EQ(log(), logged) << c.name;
            auto again = replay_undo_log(store_, redoing);
            ASSERT_TRUE(again.has_value()) << c.name << ": " << again.error();
            EXPECT_EQ(*again, std::optional<std::string>("la modification")) << c.name;
            EXPECT_EQ(everything(), redoing ? after : before) << c.name;
        }
        // The loop ends after a redo, so this brings the rows back to `before` for the next case.
        EXPECT_EQ(undo(), std::optional<std::string>("la modification")) << c.name;
        EXPECT_EQ(everything(), before) << c.name;
    }
}

TEST_F(UndoTest, CellEditUndoRestoresTheCellAndItsTimeOnly) {
    add_rows(2);
    // Clears the entries of the added rows, so that the first row read from the log below is the
    // entry of the cell edit.
    ASSERT_TRUE(record_undo_step(store_).has_value());
    const std::string before = dump();
    operation("la modification", "UPDATE recipients SET c1 = 'nouveau', updated_at = 't1' WHERE id = 1");
    auto log = store_.conn.prepare("SELECT sql FROM temp.undolog");
    ASSERT_TRUE(log && *log->step());
    // The entry holds the old values of the two changed columns and no others, in the order of the
    // table, where c1 comes last because it was added later.
    EXPECT_EQ(log->text(0), "UPDATE recipients SET updated_at='t0',c1='v1' WHERE id=1");
    // Lets go of the statement, which was stepped but not run to its end, before the undo works on
    // the same log table.
    log = {};
    EXPECT_TRUE(undo().has_value());
    EXPECT_EQ(dump(), before);
}

TEST_F(UndoTest, BlockReasonRefreshLogsNothing) {
    add_rows(2);
    operation("l'import", "UPDATE recipients SET c1 = 'x' WHERE id = 2");
    // Touches both rows without a label. Had the triggers logged it, the record_undo_step below
    // would find an unlabelled change and clear the history.
    ASSERT_TRUE(store_.conn.exec("UPDATE recipients SET block_reason = NULL, block_seen_at = 'now'").has_value());
    ASSERT_TRUE(record_undo_step(store_).has_value());
    EXPECT_EQ(store_.undo_steps.size(), 1u) << "the history survives a refresh of block reasons";
}

TEST_F(UndoTest, AtMostOneHundredSteps) {
    add_rows(1);
    // Edits 0 to 100, one more than the history holds. Every value differs from the one before it,
    // so each edit logs an entry.
    for (int i = 0; i < 101; ++i) operation("edit " + std::to_string(i), "UPDATE recipients SET c1 = 'v" + std::to_string(i) + "x'");
    ASSERT_EQ(store_.undo_steps.size(), 100u);
    EXPECT_EQ(store_.undo_steps.front().label, "edit 1");
    int undone = 0;
    while (undo()) ++undone;
    EXPECT_EQ(undone, 100);
    // Edit 0 fell off the front, so undoing edits 100 down to 1 stops at what edit 0 wrote, v0x,
    // and the first value v1 is out of reach.
    EXPECT_NE(dump().find(":v0x:"), std::string::npos) << "the oldest edit can no longer be undone";
}

// The entries of the steps that fell off a full history do not pile up in the log, and what is left undoes.
TEST_F(UndoTest, EntriesOfStepsFallenOffTheHistoryGo) {
    auto query = [&](const std::string& sql) {
        auto s = store_.conn.prepare(sql);
        EXPECT_TRUE(s && *s->step()) << sql;
        return s ? s->text(0) : std::string();
    };
    add_rows(40);
    // 300 edits of 40 rows log 12000 entries, of which the hundred steps kept need only 4000.
    for (int i = 0; i < 300; ++i) operation("edit " + std::to_string(i), "UPDATE recipients SET c1 = 'v" + std::to_string(i) + "x'");
    ASSERT_EQ(store_.undo_steps.size(), 100u);
    std::int64_t kept = 0;
    for (const UndoStep& step : store_.undo_steps) kept += step.to_seq - step.from_seq;
    // The width of a step's range equals its number of entries, here one for each of the 40 rows.
    EXPECT_EQ(kept, 100 * 40);
    // The bound is twice what is needed, 8000 entries, so the log may be trimmed from time to time
    // and need not shrink at every step.
    EXPECT_LT(std::stoll(query("SELECT COUNT(*) FROM temp.undolog")), 2 * kept);
    int undone = 0;
    while (undo()) ++undone;
    EXPECT_EQ(undone, 100);
    // Edits 200 to 299 were left to undo, so all rows hold what edit 199 wrote; a count of one
    // distinct value shows that none was missed.
    EXPECT_EQ(query("SELECT COUNT(DISTINCT c1) || ':' || MIN(c1) FROM recipients"), "1:v199x");
}

TEST_F(UndoTest, ANewChangeEndsTheRedoHistory) {
    add_rows(3);
    operation("a", "UPDATE recipients SET c1 = 'A'");
    operation("b", "UPDATE recipients SET c1 = 'B'");
    EXPECT_TRUE(undo().has_value());
    operation("c", "UPDATE recipients SET c1 = 'C'");
    // The undone step "b" was dropped when "c" was recorded, so the next undos give "c" and then
    // "a" and never "b".
    EXPECT_FALSE(redo().has_value());
    EXPECT_EQ(undo(), std::optional<std::string>("c"));
    EXPECT_EQ(undo(), std::optional<std::string>("a"));
    EXPECT_FALSE(undo().has_value());
}

TEST_F(UndoTest, SavedStateIsReachedAgainByUndoAndRedo) {
    add_rows(2);
    ASSERT_TRUE(record_undo_step(store_).has_value());
    operation("a", "UPDATE recipients SET c1 = 'A'");
    // The saved state is now the place in the history after "a". The undo leaves that place and
    // the redo comes back to it, which makes the store clean again without a save.
    mark_saved(store_);
    EXPECT_TRUE(clean());
    EXPECT_TRUE(undo().has_value());
    EXPECT_FALSE(clean());
    EXPECT_TRUE(redo().has_value());
    EXPECT_TRUE(clean());

    // Save, undo, then a new change: the saved state cannot be reached any more.
    mark_saved(store_);
    EXPECT_TRUE(undo().has_value());
    operation("b", "UPDATE recipients SET c1 = 'B'");
    // The saved state lay in the redo part, which the new change "b" has thrown away, so no place
    // in the history stands for it any more. Undoing "b" gives the rows from before "a", which
    // were not the saved ones.
    EXPECT_FALSE(store_.saved_position.has_value());
    EXPECT_TRUE(undo().has_value());
    EXPECT_FALSE(clean());
}

TEST_F(UndoTest, ReinstallingAndUnlabelledChangesClearTheHistory) {
    add_rows(2);
    operation("a", "UPDATE recipients SET c1 = 'A'");
    operation("b", "UPDATE recipients SET c1 = 'B'");
    // Leaves one step on each side, so that the check after the new installation covers both lists
    // and not an already empty one.
    EXPECT_TRUE(undo().has_value());
    ASSERT_TRUE(store_.conn.exec("ALTER TABLE recipients ADD COLUMN c2 TEXT").has_value());
    ASSERT_TRUE(install_undo_triggers(store_).has_value());
    EXPECT_TRUE(store_.undo_steps.empty() && store_.redo_steps.empty());
    EXPECT_FALSE(undo().has_value());

    operation("c", "UPDATE recipients SET c2 = 'C'");
    // A change made outside operation(), with no label. The log now holds a change that no step
    // describes, so the record that follows empties the history and forgets the saved place
    // instead of letting an undo run across it.
    ASSERT_TRUE(store_.conn.exec("UPDATE recipients SET c1 = 'outside'").has_value());
    ASSERT_TRUE(record_undo_step(store_).has_value());
    EXPECT_TRUE(store_.undo_steps.empty());
    EXPECT_FALSE(store_.saved_position.has_value());
}

TEST_F(UndoTest, NothingToUndoChangesNothing) {
    // The running count of rows changed on this connection; if it stays equal, the two empty
    // replays wrote nothing, not even to the log.
    const auto changes = store_.conn.total_changes();
    EXPECT_FALSE(undo().has_value());
    EXPECT_FALSE(redo().has_value());
    EXPECT_EQ(store_.conn.total_changes(), changes);
    EXPECT_TRUE(clean());
}

TEST_F(UndoTest, AnUnexpectedColumnLeavesTheTriggersDropped) {
    // The name is neither part of the format nor a c with digits, so the triggers cannot be made
    // for this table.
    ASSERT_TRUE(store_.conn.exec("ALTER TABLE recipients ADD COLUMN extra TEXT").has_value());
    auto r = install_undo_triggers(store_);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Colonne inattendue dans la liste : « extra ».");
    // SetUp had installed the triggers, so a count of 0 shows that the failed call also removed
    // the old ones, which were made for the earlier columns.
    auto n = store_.conn.prepare("SELECT COUNT(*) FROM temp.sqlite_schema WHERE type = 'trigger' AND name LIKE 'undo%'");
    ASSERT_TRUE(n && *n->step());
    EXPECT_EQ(n->int64(0), 0);
}

}  // namespace
}  // namespace plumet
