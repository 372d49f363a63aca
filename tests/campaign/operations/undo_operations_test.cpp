// Undo and redo through the runner, and the anonymisation check and run, on a real campaign in a temporary
// work folder.
#include "campaign/operations/undo_operations.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "campaign/files/files.h"
#include "campaign/operations/snapshot.h"
#include "campaign/store/view.h"
#include "support/work_folder_fixture.h"
#include "support/campaign_files.h"

namespace plumet {
namespace {

using Nanos = std::chrono::sys_time<std::chrono::nanoseconds>;
using std::chrono::seconds;

// A month is a fixed 30 days in these tests, 2,592,000 seconds, whatever the calendar says.
constexpr std::int64_t kMonth = 30 * 24 * 3600;

// Operations are called by command name through answer or error_of, as a request would be, while
// the starting state is written straight into the tables or the options.
class HistoryOperationsTest : public test_support::WorkFolderTest {
protected:
    // A cell edit of row `id`, bracketed by the runner under the label of row_update.
    void edit_name(std::int64_t id, const std::string& name) {
        // Going through run_operation and not straight to the store is what gives the edit a
        // labelled undo step, which the undo tests then look for.
        OpResult r = run_operation(context_, "row_update", json::Value::object(),
                                   [&](const OperationContext& c, std::string_view, json::Value) -> OpResult {
                                       // The guard holds the document for the length of this
                                       // callback and releases it on return, before the runner's
                                       // result is checked.
                                       auto guard = lock_open_document(c.doc);
                                       if (!guard) return std::unexpected(OpError(guard.error()));
                                       auto done = update_recipient_field(guard->document()->store, id,
                                                                          FieldColumn{1}, name);
                                       if (!done) return std::unexpected(OpError(done.error()));
                                       return json::Value(nullptr);
                                   });
        ASSERT_TRUE(r.has_value()) << r.error().message();
    }
    std::string name_of(std::int64_t id) {
        return with_document([&](OpenDocument& doc) {
            return test_support::scalar_text(doc.store.conn, "SELECT c1 FROM recipients WHERE id = " + std::to_string(id));
        });
    }
    // A real sending requested `ago` before now, its time written without offset.
    void add_sending_at(seconds ago) {
        // The time is cut to whole seconds and converted to UTC. The text has no offset, and
        // AnonymizationDue shows that such a time is read as UTC; using local time here would
        // shift the delay by the zone's offset.
        const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - ago);
        std::tm utc{};
        gmtime_r(&t, &utc);
        char text[32];
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
        add_sending_text(text);
    }
    // The text is stored as given, so a test can also record a date that cannot be read.
    void add_sending_text(const std::string& requested_at) {
        exec("INSERT INTO sendings (kind, campaign_name, status, requested_at, nb_requested) VALUES ('real', 'n', "
             "'sent', '" + requested_at + "', 1)");
    }
    void set_anonymize(bool enabled, std::uint32_t months, bool ask) {
        // Starts from default options, so a call also resets any other option that a test has
        // changed.
        AppOptions options;
        options.anonymize = Anonymize{enabled, months, ask};
        replace_options(options);
    }
};

TEST_F(HistoryOperationsTest, UndoThenRedoOfACellEdit) {
    const std::vector<std::int64_t> ids = add_rows({{"0612345678", "Martin"}});
    ASSERT_EQ(ids.size(), 1u);
    // Makes the state before the edit the saved one. Without this, undoing the edit would not
    // bring the campaign back to a clean state.
    save_to_file();
    edit_name(ids[0], "Dupont");
    ASSERT_EQ(name_of(ids[0]), "Dupont");

    // The argument is there to show that undo does not look at it.
    const json::Value undone = answer("undo", json::Value("ignored"));
    EXPECT_EQ(undone["label"], "la modification de la cellule");
    EXPECT_EQ(name_of(ids[0]), "Martin");
    // The single step has moved from the undo side to the redo side; the redo below moves it back
    // and makes the campaign dirty again.
    EXPECT_TRUE(undone["info"]["undo"].is_null());
    EXPECT_EQ(undone["info"]["redo"], "la modification de la cellule");
    EXPECT_EQ(undone["info"]["dirty"], false) << "back at the saved state";

    const json::Value redone = answer("redo", nullptr);
    EXPECT_EQ(redone["label"], "la modification de la cellule");
    EXPECT_EQ(name_of(ids[0]), "Dupont");
    EXPECT_EQ(redone["info"]["undo"], "la modification de la cellule");
    EXPECT_TRUE(redone["info"]["redo"].is_null());
    EXPECT_EQ(redone["info"]["dirty"], true);

    set_interface_language(Language::English);
    const json::Value again = answer("undo");
    // The two labels of one answer differ on purpose: the outer one is the stored text, and only
    // the snapshot in info is translated.
    EXPECT_EQ(again["label"], "la modification de la cellule") << "the label as stored";
    EXPECT_EQ(again["info"]["redo"], "editing the cell") << "the snapshot translates it";
}

// An empty history is not an error: the answer has a null label and still carries a snapshot.
TEST_F(HistoryOperationsTest, NothingToUndoOrRedo) {
    for (const char* cmd : {"undo", "redo"}) {
        const json::Value r = answer(cmd);
        EXPECT_TRUE(r["label"].is_null()) << cmd << ": " << r.dump();
        EXPECT_TRUE(r["info"]["undo"].is_null() && r["info"]["redo"].is_null()) << cmd;
        EXPECT_EQ(r["info"]["fileName"], "Sans titre.plumet");
    }
}

TEST_F(HistoryOperationsTest, OperationsNeedAnOpenCampaign) {
    close_campaign();
    // The list mixes commands with and without arguments, and each must fail with the same message
    // once the campaign is closed.
    const std::vector<std::pair<std::string, json::Value>> calls = {
        {"undo", nullptr},
        {"redo", nullptr},
        {"anonymize_check", nullptr},
        {"anonymize_run", nullptr},
        {"message_set", json::Value{{"message", json::Value::object()}}},
        {"setting_set", json::Value{{"key", "theme"}, {"value", 1}}},
        {"functions_get", nullptr},
        {"functions_count", json::Value{{"rules", json::Value::array()}}},
    };
    for (const auto& [cmd, args] : calls) EXPECT_EQ(error_of(cmd, args), "Aucune campagne ouverte.") << cmd;
}

// Needs no campaign, because the settings, the presence of rows, the last date and the current
// time are all passed in. That allows checks to the nanosecond.
TEST(AnonymizationDue, DelayAndDates) {
    const Nanos base = Nanos(seconds(1767261600));  // 2026-01-01T10:00:00Z
    const Anonymize on{true, 2, true};
    // Two months of 30 days, 5,184,000 seconds.
    const seconds delay(2 * kMonth);
    struct Case {
        Anonymize settings;
        bool rows;
        std::optional<std::string> last;
        Nanos now;
        bool due;
    };
    // The limit is strict: exactly 60 days after the last sending is not due, one nanosecond more
    // is. 12:00+02:00 is the same instant as 10:00Z, and a time without offset counts as UTC. A
    // space instead of the T, a fraction without offset, a plain word or no date is never due,
    // even past the delay. The last two rows check the same limit at 120 months, 3,600 days.
    const std::vector<Case> cases = {
        {on, true, "2026-01-01T10:00:00Z", base + delay, false},
        {on, true, "2026-01-01T10:00:00Z", base + delay + std::chrono::nanoseconds(1), true},
        {on, true, "2026-01-01T10:00:00.500Z", base + delay + std::chrono::milliseconds(500), false},
        {on, true, "2026-01-01T10:00:00.500Z", base + delay + std::chrono::milliseconds(501), true},
        {on, true, "2026-01-01T12:00:00+02:00", base + delay, false},
        {on, true, "2026-01-01T12:00:00+02:00", base + delay + seconds(1), true},
        {on, true, "2026-01-01T10:00:00", base + delay, false},
        {on, true, "2026-01-01T10:00:00", base + delay + seconds(1), true},
        {on, true, "2026-01-01 10:00:00", base + delay + seconds(1), false},
        {on, true, "2026-01-01T10:00:00.5", base + delay + seconds(1), false},
        {on, true, "hier", base + delay + seconds(1), false},
        {on, true, std::nullopt, base + delay + seconds(1), false},
        {on, false, "2026-01-01T10:00:00Z", base + delay + seconds(1), false},
        {Anonymize{false, 2, true}, true, "2026-01-01T10:00:00Z", base + 10 * delay, false},
        {Anonymize{true, 120, true}, true, "2026-01-01T10:00:00Z", base + seconds(120 * kMonth), false},
        {Anonymize{true, 120, true}, true, "2026-01-01T10:00:00Z", base + seconds(120 * kMonth + 1), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(anonymization_due(c.settings, c.rows, c.last, c.now), c.due)
            << c.last.value_or("(none)") << " months " << c.settings.months << " rows " << c.rows << " at +"
            << (c.now - base).count() << "ns";
}

TEST_F(HistoryOperationsTest, AnonymizeCheck) {
    set_anonymize(true, 1, false);
    add_rows({{"0612345678", "Martin"}, {"0698765432", "Durand"}});
    const json::Value nothing_sent = answer("anonymize_check", json::Value("ignored"));
    EXPECT_EQ(nothing_sent, (json::Value{{"due", false}, {"ask", false}, {"months", 1}, {"lastSendingAt", nullptr},
                                         {"rows", 2}}));

    // An hour on either side of the limit is far more than the test takes to run, so the real
    // clock cannot tip the result.
    add_sending_at(seconds(kMonth - 3600));
    EXPECT_EQ(answer("anonymize_check")["due"], false) << "not a month yet";

    // Leaves a single sending in the table, so there is no doubt which one counts as the last.
    exec("DELETE FROM sendings");
    add_sending_at(seconds(kMonth + 3600));
    const json::Value due = answer("anonymize_check");
    EXPECT_EQ(due["due"], true) << due.dump();
    // 19 characters is the length of a date and time to the second with no offset: nothing was
    // added when it was read back.
    EXPECT_EQ(due["lastSendingAt"].get<std::string>().size(), 19u) << "the stored text unchanged";

    // The sending past the delay is still there, so the switched-off setting alone makes due
    // false. The ask value is reported all the same.
    set_anonymize(false, 1, true);
    const json::Value off = answer("anonymize_check");
    EXPECT_EQ(off["due"], false);
    EXPECT_EQ(off["ask"], true);
    // Switched on again so that the empty view is the only reason left for the next answer to be
    // negative.
    set_anonymize(true, 1, true);

    with_document([](OpenDocument& doc) {
        ViewSpec hide_all;
        // Neither name contains this word, so the view becomes empty while both recipients stay in
        // the table.
        hide_all.search = "personne";
        ASSERT_TRUE(apply_view_spec(doc.store, hide_all).has_value());
    });
    const json::Value hidden = answer("anonymize_check");
    EXPECT_EQ(hidden["due"], false) << "the view shows no row";
    EXPECT_EQ(hidden["rows"], 2) << "rows counts every recipient";

    // The default view shows the rows again; otherwise the unreadable date below would not be what
    // keeps due false.
    with_document([](OpenDocument& doc) { ASSERT_TRUE(apply_view_spec(doc.store, ViewSpec{}).has_value()); });
    exec("DELETE FROM sendings");
    add_sending_text("autrefois");
    const json::Value unreadable = answer("anonymize_check");
    EXPECT_EQ(unreadable["due"], false);
    EXPECT_EQ(unreadable["lastSendingAt"], "autrefois");
}

TEST_F(HistoryOperationsTest, AnonymizeRunOnAnUntitledCampaign) {
    const std::vector<std::int64_t> ids = add_rows({{"0612345678", "Martin"}, {"0698765432", "Durand"}});
    ASSERT_EQ(ids.size(), 2u);
    // Creates an undo step that the anonymisation has to discard, since undoing it would bring a
    // name back.
    edit_name(ids[0], "Dupont");
    add_sending_text("2026-01-01T10:00:00Z");
    // Names the sending by id 1, which holds because it is the first one inserted in this new
    // campaign.
    exec("INSERT INTO sending_recipients (sending_id, token, phone, result) VALUES (1, 'd1', '33612345678', 'ok')");
    exec("INSERT INTO test_numbers (phone) VALUES ('0611111111')");

    const json::Value r = answer("anonymize_run", json::Value::array());
    EXPECT_EQ(r["removed"], 2) << r.dump();
    EXPECT_EQ(r["info"]["counts"]["total"], 0);
    EXPECT_EQ(r["info"]["viewLen"], 0);
    EXPECT_TRUE(r["info"]["undo"].is_null()) << "an anonymisation cannot be undone";
    EXPECT_EQ(r["info"]["dirty"], true) << "an untitled campaign is not saved";
    EXPECT_TRUE(answer("undo")["label"].is_null());
    with_document([](OpenDocument& doc) {
        // The added dot tells three cases apart: one remaining row with an empty phone gives ".",
        // a kept number would show before the dot, and no row at all would give NULL. So the
        // result row stays and its number is erased.
        EXPECT_EQ(test_support::scalar_text(doc.store.conn, "SELECT group_concat(phone, ',') || '.' FROM sending_recipients"),
                  ".");
        EXPECT_EQ(test_support::scalar(doc.store.conn, "SELECT COUNT(*) FROM test_numbers"), 0);
        // The sending itself is kept as history, while the test numbers are deleted and the run is
        // recorded in meta.
        EXPECT_EQ(test_support::scalar(doc.store.conn, "SELECT COUNT(*) FROM sendings"), 1);
        EXPECT_EQ(test_support::scalar(doc.store.conn, "SELECT COUNT(*) FROM meta WHERE key = 'anonymized_at'"), 1);
    });
}

TEST_F(HistoryOperationsTest, AnonymizeRunSavesACampaignThatHasAFile) {
    add_rows({{"0612345678", "Martin"}});
    // Writes a file that contains the recipient, so the empty table found later can only come from
    // a second save.
    const std::filesystem::path file = save_to_file();
    const json::Value r = answer("anonymize_run");
    EXPECT_EQ(r["removed"], 1) << r.dump();
    EXPECT_EQ(r["info"]["dirty"], false);
    // Reads through a separate connection to the saved file, not through the open campaign, whose
    // working copy would look anonymised even if nothing had been saved.
    auto on_disk = open_read_only(file);
    ASSERT_TRUE(on_disk.has_value());
    EXPECT_EQ(test_support::scalar(*on_disk, "SELECT COUNT(*) FROM recipients"), 0) << "the file is rewritten at once";
    EXPECT_EQ(test_support::scalar(*on_disk, "SELECT COUNT(*) FROM meta WHERE key = 'anonymized_at'"), 1);
}

}  // namespace
}  // namespace plumet
