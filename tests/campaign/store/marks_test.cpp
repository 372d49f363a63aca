/*
 * Checks the store operations around a sending: marking recipients as sent or not sent, collecting
 * the numbers of a target, listing the values of a column, keeping test numbers, and anonymising a
 * document. Each test fills the store of the fixture, mostly with direct SQL or the fixture's
 * helpers, calls the operation, then compares its returned count or list with what the tables
 * hold. Whether a recipient counts as sent is read through row(), since it comes from both the
 * recipient's own mark and the results of sendings. The anonymisation tests go further and read
 * the undo log and the raw bytes of the files.
 */
#include "campaign/store/marks.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "campaign/store/edits.h"
#include "campaign/store/rows.h"
#include "support/store_fixture.h"
#include "campaign/store/undo.h"

namespace plumet {
namespace {

// Column "Ville" (c1).
class MarksTest : public test_support::CampaignTest {
protected:
    std::vector<std::string> labels() const override { return {"Ville"}; }
    // The expectation does not stop the test, so a failed read or a missing row yields a default
    // RecipientRow instead of a dereference of an empty list.
    RecipientRow row(std::int64_t id) {
        auto rows = read_recipient_rows(store_, {id});
        EXPECT_TRUE(rows && rows->size() == 1) << "row " << id;
        return rows && rows->size() == 1 ? rows->front() : RecipientRow{};
    }
    // Whether the bytes occur in the file, or in its write-ahead log.
    bool file_holds(const std::filesystem::path& path, const std::string& bytes) {
        // A log that does not exist opens as a failed stream and reads as empty, so it counts as
        // not holding the bytes.
        for (const std::string& name : {path.string(), path.string() + "-wal"}) {
            std::ifstream in(name, std::ios::binary);
            const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (content.find(bytes) != std::string::npos) return true;
        }
        return false;
    }
};

// Clearing the state has to outlive the results that caused it. Sendings 4 and 6 both reached the
// row, so the clearing records 6 in sent_reset; results up to that sending no longer count, while
// sending 7 makes the row sent again with its own time.
TEST_F(MarksTest, UnmarkStopsEarlierSendingsFromCountingAndALaterOneCountsAgain) {
    const std::string token = add_row(1, "33612345678");
    add_sending(4, "real", "sent", "2026-01-04T10:00:00Z");
    add_sending(6, "real", "sent", "2026-01-06T10:00:00Z");
    add_result(4, token, "ok");
    add_result(6, token, "ok");
    ASSERT_EQ(row(1).sent_at, std::optional<std::string>("2026-01-06T10:00:00Z"));

    auto changed = set_recipients_sent(store_, TargetIds{{1}}, false);
    ASSERT_TRUE(changed.has_value()) << changed.error();
    EXPECT_EQ(*changed, 1);
    EXPECT_EQ(row(1).sent_at, std::nullopt);
    EXPECT_EQ(query("SELECT sent_reset FROM recipients WHERE id = 1"), "6");
    EXPECT_EQ(*set_recipients_sent(store_, TargetIds{{1}}, false), 0) << "no longer sent: nothing to clear";

    add_sending(7, "real", "sent", "2026-01-07T10:00:00Z");
    add_result(7, token, "ok");
    EXPECT_EQ(row(1).sent_at, std::optional<std::string>("2026-01-07T10:00:00Z"));
}

// Row 1 is sent through a result and has no mark of its own; row 2 is not sent at all. Marking
// both must count 1 and write row 2 alone.
TEST_F(MarksTest, MarkingTouchesOnlyRowsNotSentYet) {
    const std::string sent = add_row(1, "33612345678");
    add_row(2, "33612345679");
    add_sending(1, "real", "sent");
    add_result(1, sent, "ok");
    // A sentinel that a write to row 1 would replace, which shows that the row was skipped and not
    // merely given the same values.
    exec("UPDATE recipients SET updated_at = 'before'");
    auto marked = set_recipients_sent(store_, TargetIds{{1, 2}}, true);
    ASSERT_TRUE(marked.has_value()) << marked.error();
    EXPECT_EQ(*marked, 1);
    EXPECT_EQ(query("SELECT updated_at || '/' || quote(sent_marked_at) FROM recipients WHERE id = 1"), "before/NULL");
    const std::string mark = query("SELECT sent_marked_at FROM recipients WHERE id = 2");
    // The mark comes from the clock, so its outer form is checked here, and the next expectation
    // requires row() to report exactly that text.
    EXPECT_TRUE(mark.starts_with("20") && mark.ends_with("Z")) << mark;
    EXPECT_EQ(row(2).sent_at, std::optional<std::string>(mark));

    EXPECT_EQ(*mark_recipients_sent(store_, {"nobody", sent, "d2"}), 0) << "both count as sent already";
    exec("UPDATE recipients SET sent_marked_at = NULL WHERE id = 2");
    // A token given twice marks its row once, and the count is of rows: 1, not 2.
    EXPECT_EQ(*mark_recipients_sent(store_, {"d2", "d2"}), 1);
}

// Rows 1 and 3 share a number, row 4 has none and row 5 is flagged invalid, so five targets give
// two numbers, in the order they first appear.
TEST_F(MarksTest, NumbersOfTheTargetOnceEachWithoutInvalidOrEmpty) {
    add_row(1, "33611111111");
    add_row(2, "33622222222");
    add_row(3, "33611111111");
    add_row(4, "");
    add_row(5, "33633333333", false);
    auto numbers = list_target_numbers(store_, TargetIds{{1, 2, 3, 4, 5}});
    ASSERT_TRUE(numbers.has_value()) << numbers.error();
    EXPECT_EQ(*numbers, (std::vector<std::string>{"33611111111", "33622222222"}));
}

TEST_F(MarksTest, NumbersOfMoreThanOneSlice) {
    std::vector<RowIn> rows;
    // The last 400 of the 2500 rows repeat the numbers of the first 400, each 2100 rows after its
    // first use. Removing duplicates must therefore work over the whole list: 2500 - 400 = 2100
    // numbers, from 33620000000 to 33620002099.
    for (int k = 0; k < 2500; ++k) rows.push_back(RowIn{"+336" + std::to_string(20000000 + k % 2100), {}});
    auto ids = insert_recipients(store_, rows, std::nullopt);
    ASSERT_TRUE(ids.has_value());
    auto numbers = list_target_numbers(store_, TargetIds{*ids});
    ASSERT_TRUE(numbers.has_value()) << numbers.error();
    ASSERT_EQ(numbers->size(), 2100u);
    EXPECT_EQ(numbers->front(), "33620000000");
    EXPECT_EQ(numbers->back(), "33620002099");
}

TEST_F(MarksTest, ColumnValuesMostFrequentFirstThenInByteOrder) {
    int id = 1;
    // Paris occurs three times, Brest and Lyon twice each, so the tie is settled by bytes and
    // Brest comes first although Lyon was added earlier. The empty cell and the NULL one below
    // give no value.
    for (const char* city : {"Paris", "Lyon", "Paris", "Brest", "", "Lyon", "Paris", "Brest"}) {
        add_row(id, "3361111111" + std::to_string(id), true, ", c1", std::string(", '") + city + "'");
        ++id;
    }
    add_row(id, "33622222222");  // NULL
    EXPECT_EQ(*list_column_values(store_, 1, 200), (std::vector<std::string>{"Paris", "Brest", "Lyon"}));
    // The limit cuts after the ordering: Lyon drops out although it is as frequent as Brest.
    EXPECT_EQ(*list_column_values(store_, 1, 2), (std::vector<std::string>{"Paris", "Brest"}));
    EXPECT_EQ(list_column_values(store_, 2, 200).error(), "Colonne introuvable.");
}

TEST_F(MarksTest, TestNumbersAreStoredTrimmedOnce) {
    // The spaces go before the comparison with what is stored, so the second insertion finds its
    // number already there and still succeeds.
    ASSERT_TRUE(insert_test_numbers(store_, {" 0612345678 ", "0699999999"}).has_value());
    ASSERT_TRUE(insert_test_numbers(store_, {"0612345678"}).has_value());
    EXPECT_EQ(query("SELECT group_concat(phone, ',') FROM (SELECT phone FROM test_numbers ORDER BY rowid)"),
              "0612345678,0699999999");
}

TEST_F(MarksTest, AnonymisationKeepsTheSendingsAndBlanksEveryNumber) {
    auto ids = insert_recipients(store_, {{"0612345678", {{1, "Lyon"}}}, {"0612345679", {}}}, std::nullopt);
    ASSERT_TRUE(ids.has_value());
    const std::string token = query("SELECT token FROM recipients WHERE id = " + std::to_string(ids->front()));
    add_sending(1, "real", "sent");
    exec("UPDATE sendings SET nb_ok = 1, total_cost = 0.07 WHERE id = 1");
    exec("INSERT INTO sending_recipients (sending_id, token, phone, result) VALUES (1, '" + token +
         "', '+33612345678', 'ok')");
    exec("INSERT INTO replies (sending_id, token, from_number, message, received_at) VALUES (1, '" + token +
         "', '+33612345678', 'STOP merci', 't')");
    ASSERT_TRUE(insert_test_numbers(store_, {"0611111111"}).has_value());

    auto removed = anonymize_document(store_);
    ASSERT_TRUE(removed.has_value()) << removed.error();
    // The count is of recipients; the test number erased with them is not included.
    EXPECT_EQ(*removed, 2);
    EXPECT_EQ(query("SELECT COUNT(*) FROM recipients") + query("SELECT COUNT(*) FROM test_numbers"), "00");
    EXPECT_EQ(query("SELECT kind || status || nb_ok || total_cost FROM sendings"), "realsent10.07");
    // The token and the result stay, so the history of the sending still adds up, while the phone
    // becomes an empty string. In a reply the message is blanked as well as the number, since its
    // free text can identify someone.
    EXPECT_EQ(query("SELECT token || '/' || phone || '/' || result FROM sending_recipients"), token + "//ok");
    EXPECT_EQ(query("SELECT from_number || '/' || message FROM replies"), "/");
    EXPECT_EQ(query("SELECT value GLOB '20*Z' FROM meta WHERE key = 'anonymized_at'"), "1");
    EXPECT_EQ(query("SELECT COUNT(*) FROM columns"), "1");
    // The ids of the current view name rows that are gone, so the list has to be emptied with
    // them.
    EXPECT_TRUE(store_.view_ids.empty());
}

// The erased values are really gone: neither the undo log nor the file (its free pages, its log) keeps them.
TEST_F(MarksTest, AnonymisedNumbersLeaveNoTraceInTheUndoLogOrTheFile) {
    // As with an engine built without secure deletion: what is deleted before the anonymisation stays in free
    // space.
    exec("PRAGMA secure_delete = 0");
    // Three ways for a value to linger: one still in a row when the anonymisation starts, one in a
    // row deleted earlier, and one overwritten by an edit, which the undo log keeps in order to
    // put it back.
    const std::string erased = "33687654321", deleted_before = "33687650000", edited_before = "Rue des Lilas";
    std::vector<RowIn> rows = {{"+" + erased, {{1, "Quimper"}}}, {"+" + deleted_before, {}}, {"0612345678", {{1, edited_before}}}};
    for (int k = 0; k < 300; ++k) rows.push_back(RowIn{"+336" + std::to_string(30000000 + k), {{1, "Ville " + std::to_string(k)}}});
    auto ids = insert_recipients(store_, rows, std::nullopt);
    ASSERT_TRUE(ids.has_value());
    // Changes kept in the undo history and in free pages before the anonymisation.
    set_pending_undo_label(store_, "la suppression");
    ASSERT_TRUE(delete_recipients(store_, TargetIds{{(*ids)[1]}}).has_value());
    ASSERT_TRUE(record_undo_step(store_).has_value());
    set_pending_undo_label(store_, "la modification");
    ASSERT_TRUE(update_recipient_field(store_, (*ids)[2], FieldColumn{1}, "Autre").has_value());
    ASSERT_TRUE(record_undo_step(store_).has_value());
    // Moves the logged pages into the database file and empties the log, so the scan reads the
    // file as it stands on disk.
    ASSERT_TRUE(store_.conn.exec("PRAGMA wal_checkpoint(TRUNCATE)").has_value());
    // Without this control the absence checked at the end would prove nothing, as a scan unable to
    // find the bytes would pass too.
    ASSERT_TRUE(file_holds(path_, erased) && file_holds(path_, deleted_before)) << "the scan finds what is there";
    ASSERT_EQ(query("SELECT COUNT(*) FROM temp.undolog WHERE sql LIKE '%" + edited_before + "%'"), "1");

    ASSERT_TRUE(anonymize_document(store_).has_value());
    EXPECT_EQ(query("PRAGMA secure_delete"), "0") << "the connection's setting is put back";
    EXPECT_EQ(query("SELECT COUNT(*) FROM temp.undolog"), "0");
    EXPECT_TRUE(store_.undo_steps.empty() && store_.redo_steps.empty());
    EXPECT_FALSE(store_.saved_position.has_value());
    // The call succeeds with no label, which is how an empty history answers, rather than with an
    // error.
    EXPECT_EQ(*replay_undo_log(store_, false), std::nullopt) << "an anonymisation cannot be undone";
    EXPECT_EQ(query("SELECT COUNT(*) FROM recipients"), "0");

    // The pages written by the anonymisation must reach the main file before it is scanned again.
    // The saved copy is scanned too, as it is a file of its own.
    ASSERT_TRUE(store_.conn.exec("PRAGMA wal_checkpoint(TRUNCATE)").has_value());
    const auto saved = std::filesystem::path(path_.string() + ".saved");
    ASSERT_TRUE(save_store_to(store_, saved).has_value());
    for (const auto& file : {path_, saved})
        for (const std::string& value : {erased, deleted_before, edited_before, std::string("Quimper")})
            EXPECT_FALSE(file_holds(file, value)) << file << " still holds " << value;
    std::filesystem::remove(saved);

    // The document goes on working with a fresh history.
    set_pending_undo_label(store_, "l'ajout");
    ASSERT_TRUE(insert_recipients(store_, {{"0612345678", {}}}, std::nullopt).has_value());
    ASSERT_TRUE(record_undo_step(store_).has_value());
    EXPECT_EQ(store_.undo_steps.size(), 1u);
    EXPECT_EQ(*replay_undo_log(store_, false), std::optional<std::string>("l'ajout"));
    EXPECT_EQ(query("SELECT COUNT(*) FROM recipients"), "0");
}

}  // namespace
}  // namespace plumet
