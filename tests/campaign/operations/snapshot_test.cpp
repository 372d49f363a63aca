// The document snapshot on a new, an edited and a saved campaign, and what building it does to the document.
#include <gtest/gtest.h>

#include <functional>

#include "campaign/store/columns.h"
#include "campaign/store/document_data.h"
#include "campaign/store/edits.h"
#include "campaign/store/linked_settings.h"
#include "campaign/store/merge_document.h"
#include "campaign/store/rows.h"
#include "campaign/operations/snapshot.h"
#include "campaign/store/undo.h"
#include "support/store_fixture.h"
#include "i18n/i18n.h"

namespace plumet {

// A snapshot in a failure message, as the page receives it.
void PrintTo(const DocInfo& info, std::ostream* os) { *os << doc_info_to_json(info).value().dump(); }

namespace {

// Holds the document under test, which is built lazily out of the base fixture's store. Helpers
// that write through store_, such as add_row and add_sending, have to run before the first call of
// document() or info(), since that call moves the store away; from then on a test reaches the
// tables through exec_doc or doc.store.
class SnapshotTest : public test_support::CampaignTest {
protected:
    // Two starting columns. The tests address them by the ids 1 and 2, and the SQL writes the
    // first one as c1, so changing this list changes what those numbers mean.
    std::vector<std::string> labels() const override { return {"Nom", "Ville"}; }
    void SetUp() override {
        test_support::CampaignTest::SetUp();
        // The expected titles and error texts below are French, and the language is a global
        // setting, so it is fixed here rather than inherited.
        set_interface_language(Language::French);
    }
    void TearDown() override {
        // Some tests switch to English midway, even when they stop at a failed assertion. Putting
        // French back here keeps that from reaching later tests in the same process.
        set_interface_language(Language::French);
        // The document owns the store once document() has run, so it is destroyed before the base
        // fixture tears down what it set up.
        document_.reset();
        test_support::CampaignTest::TearDown();
    }
    // The first call moves store_ into a new OpenDocument and gives it the working path; later
    // calls return that same object. References to the result stay valid until TearDown.
    OpenDocument& document() {
        if (!document_) {
            document_.emplace();
            document_->store = std::move(store_);
            document_->work_path = path_;
        }
        return *document_;
    }
    // A failed ASSERT in a helper returns from the helper only, so the calling test carries on
    // after a bad statement and may report follow-up failures.
    void exec_doc(const std::string& sql) { ASSERT_TRUE(document().store.conn.exec(sql).has_value()) << sql; }
    // Calling this is not a pure read: building a snapshot closes the pending undo step, takes the
    // one-time warning out of the document and uses up a revision number. On failure the test is
    // marked failed and goes on with an empty DocInfo. The error text is evaluated only when the
    // expectation fails, which matters because error() is not valid on a result that holds a
    // value.
    DocInfo info() {
        auto built = build_doc_info(document());
        EXPECT_TRUE(built.has_value()) << built.error();
        return built.value_or(DocInfo{});
    }

    // Empty until document() is first called, which leaves store_ usable by the base fixture's
    // helpers until then.
    std::optional<OpenDocument> document_;
};

TEST_F(SnapshotTest, NewDocument) {
    const DocInfo i = info();
    EXPECT_EQ(i.file_name, "Sans titre.plumet");
    // Each of these is an optional, so a single one that is set makes the whole chain true and
    // fails the check.
    EXPECT_FALSE(i.path || i.suggested_path || i.warning || i.undo || i.redo || i.list_source);
    EXPECT_FALSE(i.dirty);
    EXPECT_FALSE(i.has_sendings);
    ASSERT_EQ(i.columns.size(), 2u);
    EXPECT_EQ(i.columns[0].label, "Nom");
    EXPECT_EQ(i.counts, RecipientCounts{});
    EXPECT_EQ(i.view_len, 0u);
    EXPECT_EQ(i.message.encoding, "auto");
    EXPECT_TRUE(i.highlight_labels.empty());
    EXPECT_TRUE(i.functions.empty());
    EXPECT_EQ(i.date_fields.size(), 6u);

    auto written = doc_info_to_json(i);
    ASSERT_TRUE(written.has_value());
    std::vector<std::string> keys;
    // The whole key list is compared, so a key added, dropped or renamed fails here. Iteration
    // yields the keys alphabetically, which is why the expected list is in that order and not in
    // the order of the struct.
    for (auto it = written->begin(); it != written->end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"columns", "counts", "dateFields", "dirty", "fileName", "functions",
                                              "hasSendings", "highlightLabels", "listSource", "message", "path",
                                              "redo", "revision", "suggestedPath", "undo", "view", "viewLen",
                                              "warning"}));
    // An absent value is written as an explicit null and keeps its key, so the page finds the same
    // set of keys in each case.
    EXPECT_TRUE((*written)["path"].is_null());
    EXPECT_EQ((*written)["columns"][0]["mergeKey"], "nom");

    // Nothing in the document changes between the two snapshots except the language: the title of
    // an unnamed campaign is worked out when the snapshot is built and is not stored.
    set_interface_language(Language::English);
    EXPECT_EQ(info().file_name, "Untitled.plumet");
}

TEST_F(SnapshotTest, EditedThenSaved) {
    OpenDocument& doc = document();
    // The label is set before the write, so that the step which the next snapshot closes carries
    // it.
    set_pending_undo_label(doc.store, "la suppression");
    // One row for each of three states: d1 is the first holder of its number and counts as ok, d2
    // repeats the number and is a duplicate, and d3 has number_ok 0 and is invalid. That gives 1 +
    // 1 + 1 = 3 in total.
    exec_doc("INSERT INTO recipients (token, phone, msisdn, country, number_ok, created_at, updated_at) VALUES "
             "('d1', '0612345678', '33612345678', 'FR', 1, 't', 't'), ('d2', '0612345678', '33612345678', 'FR', 1, "
             "'t', 't'), ('d3', 'x', '', '', 0, 't', 't')");
    DocInfo dirty = info();
    EXPECT_TRUE(dirty.dirty);
    EXPECT_EQ(dirty.undo, std::optional<std::string>("la suppression")) << "the pending step is closed first";
    EXPECT_EQ(dirty.counts.total, 3);
    EXPECT_EQ(dirty.counts.ok, 1);
    EXPECT_EQ(dirty.counts.duplicate, 1);
    EXPECT_EQ(dirty.counts.invalid, 1);

    // Saving is imitated in two parts: mark_saved clears the dirty state of the store, and the
    // path set by hand supplies the title. No file is written at that path, and the counts must
    // come through unchanged.
    mark_saved(doc.store);
    doc.path = "/srv/campagnes/offre.plumet";
    DocInfo saved = info();
    EXPECT_FALSE(saved.dirty);
    EXPECT_EQ(saved.file_name, "offre.plumet");
    EXPECT_EQ(saved.path, std::optional<std::string>("/srv/campagnes/offre.plumet"));
    EXPECT_EQ(saved.counts, dirty.counts);

    // The cached counts follow the next change.
    exec_doc("UPDATE recipients SET block_reason = 'blacklist' WHERE token = 'd1'");
    DocInfo again = info();
    EXPECT_TRUE(again.dirty);
    // Each snapshot is numbered after the ones built before it: the later state wins on the page.
    EXPECT_GT(dirty.revision, 0u);
    // Comparing revisions with "greater than" and not with fixed numbers keeps the test
    // independent of how many snapshots were built earlier in the process.
    EXPECT_GT(saved.revision, dirty.revision);
    EXPECT_GT(again.revision, saved.revision);
    // Blocking d1 moves it from ok to blacklist, so ok falls from 1 to 0. d2 remains a duplicate:
    // a blocked row still counts as the first holder of its number.
    EXPECT_EQ(again.counts.blacklist, 1);
    EXPECT_EQ(again.counts.ok, 0);
    EXPECT_EQ(again.counts.duplicate, 1);
    EXPECT_EQ(again.counts.total, 3);


    set_interface_language(Language::English);
    // The label was stored in French as "la suppression"; the snapshot translates it on the way
    // out, so an old step follows a later change of language.
    EXPECT_EQ(info().undo, std::optional<std::string>("deleting"));
    // False replays the log backwards (undo) and true replays it forwards (redo). The label then
    // turns up on the redo side.
    auto undone = replay_undo_log(doc.store, false);
    ASSERT_TRUE(undone.has_value()) << undone.error();
    EXPECT_EQ(info().redo, std::optional<std::string>("deleting"));
}

// Snapshots are taken between the writes on purpose: each one leaves figures that could be reused,
// and the next write must either keep them valid or cause them to be counted again.
TEST_F(SnapshotTest, CachedFiguresFollowEveryChangeThatMovesThem) {
    OpenDocument& doc = document();
    exec_doc("INSERT INTO recipients (token, phone, msisdn, country, number_ok, created_at, updated_at) VALUES "
             "('d1', '0612345678', '33612345678', 'FR', 1, 't', 't'), ('d2', '0612345678', '33612345678', 'FR', 1, "
             "'t', 't'), ('d3', 'x', '', '', 0, 't', 't')");
    EXPECT_EQ(info().counts.duplicate, 1);
    exec_doc("UPDATE recipients SET c1 = 'Ana'");
    EXPECT_EQ(info().counts.total, 3) << "a cell edit keeps the figures";
    exec_doc("DELETE FROM recipients WHERE token = 'd3'");
    EXPECT_EQ(info().counts.total, 2);
    // d2 gets a number of its own, so the pair it formed with d1 is gone and the duplicate count
    // falls from 1 to 0.
    exec_doc("UPDATE recipients SET msisdn = '33699999999' WHERE token = 'd2'");
    EXPECT_EQ(info().counts.duplicate, 0);
    EXPECT_FALSE(info().has_sendings);
    exec_doc("INSERT INTO sendings (id, kind, campaign_name, status, requested_at, nb_requested) VALUES (1, 'real', "
             "'n', 'sent', '2026-01-01T10:00:00Z', 1)");
    // The result row, not the recipient row, is what changes here. The filtered figure therefore
    // depends on writes to sending_recipients as well as on those to recipients.
    exec_doc("INSERT INTO sending_recipients (sending_id, token, phone, result) VALUES (1, 'd2', 'p', 'filtered')");
    EXPECT_EQ(info().counts.filtered, 1);
    exec_doc("UPDATE sending_recipients SET result = 'ok'");
    const DocInfo sent = info();
    EXPECT_TRUE(sent.has_sendings);
    EXPECT_EQ(sent.counts.filtered, 0);
    // Compares the snapshot's figures with a direct count on the same store, which covers the
    // states not checked one by one above.
    EXPECT_EQ(sent.counts, *count_recipients_by_state(doc.store));

    // Column changes still work beside the snapshot's triggers.
    auto added = add_column(doc.store, "Code");
    ASSERT_TRUE(added.has_value()) << added.error();
    // The new column is removed by the id that add_column returned; the next line removes an
    // original column, so both an added and an initial column go through deletion while the
    // snapshot's triggers exist.
    ASSERT_TRUE(delete_column(doc.store, added->id).has_value());
    ASSERT_TRUE(delete_column(doc.store, 1).has_value());
    // A row deletion after the column deletions shows that the counting still works on the changed
    // table: d3 went earlier and d1 goes now, which leaves d2 alone.
    exec_doc("DELETE FROM recipients WHERE token = 'd1'");
    EXPECT_EQ(info().counts.total, 1);
    EXPECT_EQ(info().columns.size(), 1u);
}

// The parts of a snapshot that only the columns, the settings, the message and the highlight labels move.
DocInfo document_parts(const DocInfo& info) {
    // The fields that are not copied keep their defaults, so comparing two results ignores the
    // revision, the counts, the undo labels and the dirty flag, which differ between snapshots for
    // other reasons.
    DocInfo parts;
    parts.columns = info.columns;
    parts.message = info.message;
    parts.highlight_labels = info.highlight_labels;
    parts.list_source = info.list_source;
    parts.functions = info.functions;
    return parts;
}

// The same parts read from the tables themselves.
DocInfo stored_parts(Store& store) {
    // Built without build_doc_info, so that a stale value kept by the snapshot cannot appear on
    // both sides of a comparison. A failed load throws from value() and fails the test.
    DocInfo parts;
    parts.columns = load_columns(store).value();
    parts.message = load_message(store).value();
    auto labels = store.conn.prepare("SELECT code, label FROM highlight_labels");
    while (labels->step().value_or(false)) parts.highlight_labels[labels->int64(0)] = labels->text(1);
    // The load can succeed and still yield no link; list_source then stays empty, as in a snapshot
    // of an unlinked campaign. The origin of the link is left out because ListLink does not carry
    // it.
    if (auto link = get_list_source(store).value())
        parts.list_source = ListLink{link->label, link->last_sync, link->linked_at};
    const std::vector<MergeFunction> functions = read_functions_setting(store).value();
    // Only the names go into a snapshot, in their stored order.
    for (const MergeFunction& f : functions) parts.functions.push_back(f.name);
    return parts;
}

TEST_F(SnapshotTest, FollowsEveryChangeOfColumnsSettingsMessageAndLabels) {
    OpenDocument& doc = document();
    Store& store = doc.store;
    // Shared by the entries below, which capture it by reference; it has no last_sync, so linking
    // and synchronising give two different states.
    ListSource link;
    link.label = "Adhérents";
    link.origin = FileOrigin{};
    link.linked_at = "2026-01-02T03:04:05Z";
    Message message;
    message.text = "Bonjour {nom}";
    message.strategy = "notification";
    using Change = std::function<std::expected<void, std::string>(Store&)>;
    // Brings results of different types to the one that Change returns: the value is dropped and
    // the error becomes text. The choice has to be made at compile time, because an error that is
    // already a string must not be passed to describe_store_error.
    auto done = [](auto r) -> std::expected<void, std::string> {
        if (!r) {
            if constexpr (std::is_same_v<std::decay_t<decltype(r.error())>, std::string>) return std::unexpected(r.error());
            else return std::unexpected(describe_store_error(r.error()));
        }
        return {};
    };
    // Each change after a snapshot, in turn: the snapshot that follows shows it, as the tables hold it.
    const std::vector<std::pair<std::string, Change>> changes = {
        {"a column added", [&](Store& s) { return done(add_column(s, "Code")); }},
        {"a column added in an undoable step", [&](Store& s) { return done(add_column_in_step(s, "Remise")); }},
        {"a column renamed", [&](Store& s) { return done(rename_column(s, 1, "Prénom")); }},
        {"the columns reordered", [&](Store& s) { return reorder_columns(s, {2, 1, 3, 4}); }},
        {"a column width", [&](Store& s) { return set_column_width(s, 2, 180); }},
        {"a column deleted", [&](Store& s) { return delete_column(s, 3); }},
        {"the message saved", [&](Store& s) { return save_message(s, message); }},
        {"the message written by hand", [&](Store& s) { return done(s.conn.exec("UPDATE message SET sender = 'Club'")); }},
        {"a highlight label named", [&](Store& s) { return set_highlight_label(s, 3, "VIP"); }},
        {"a highlight label renamed", [&](Store& s) { return set_highlight_label(s, 3, "Relance"); }},
        {"a highlight label removed", [&](Store& s) { return set_highlight_label(s, 3, ""); }},
        {"the list source linked", [&](Store& s) { return set_list_source(s, link); }},
        {"the list source synchronised",
         [&](Store& s) {
             // Works on a copy so that the shared link stays unsynchronised. Only last_sync
             // differs from the state left by the previous entry, so that field alone has to make
             // the snapshot change.
             ListSource synced = link;
             synced.last_sync = "2026-02-03T04:05:06Z";
             return set_list_source(s, synced);
         }},
        {"the list source unlinked", [&](Store& s) { return set_list_source(s, std::nullopt); }},
        {"merge functions stored",
         [&](Store& s) {
             StoreMergeDocument merge(s);
             return merge.store_functions_setting(json::Value::array({json::Value{{"name", "civilite"}}}));
         }},
        {"a merge function added by hand",
         [&](Store& s) {
             // Relies on the row stored by the previous entry: without it the UPDATE would touch
             // nothing and the check that the change shows would fail.
             return done(s.conn.exec(
                 "UPDATE settings SET value = '[{\"name\":\"civilite\"},{\"name\":\"b\"}]' WHERE key = 'functions'"));
         }},
        {"the merge functions removed",
         [&](Store& s) { return done(s.conn.exec("DELETE FROM settings WHERE key = 'functions'")); }},
    };
    // The entries run in order on one campaign and build on each other. The two columns added
    // first take the ids 3 and 4 after the initial 1 and 2, so the reordering can name all four
    // and the deletion of 3 removes "Code". Moving or removing an entry can break those after it.
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        // Taken just before the change, so that anything the snapshot keeps for reuse is filled
        // with the old state.
        const DocInfo before = document_parts(info());
        set_pending_undo_label(store, "la modification");
        ASSERT_TRUE(change(store).has_value()) << what;
        const DocInfo after = document_parts(info());
        // Two checks are needed. Equality with the tables catches a snapshot that is out of date;
        // the difference from the earlier one catches a change that did nothing, for which the
        // equality would hold trivially.
        EXPECT_EQ(after, stored_parts(store));
        EXPECT_NE(after, before) << "the change must show";
    }

    // An undo and a redo that take a column out of the list and put it back.
    set_pending_undo_label(store, "l'ajout de la colonne");
    auto added = add_column_in_step(store, "Parrain");
    ASSERT_TRUE(added.has_value()) << added.error();
    // Besides giving the reference for the redo, this snapshot closes the step that adds the
    // column, so the undo below has a finished step to replay.
    const DocInfo with = document_parts(info());
    ASSERT_TRUE(replay_undo_log(store, false).has_value());
    const DocInfo undone = document_parts(info());
    EXPECT_EQ(undone, stored_parts(store));
    EXPECT_NE(undone.columns, with.columns);
    ASSERT_TRUE(replay_undo_log(store, true).has_value());
    // After the redo the parts equal those seen before the undo, including the columns, their
    // order and their settings.
    EXPECT_EQ(document_parts(info()), with);
}

TEST_F(SnapshotTest, ChangesRolledBackLeaveTheSnapshotAsTheTablesAre) {
    OpenDocument& doc = document();
    Store& store = doc.store;
    const DocInfo before = document_parts(info());
    {
        // Never committed: the transaction object rolls back when it goes out of scope, which is
        // why the block has its own braces.
        auto tx = sql::Transaction::begin(store.conn);
        ASSERT_TRUE(tx.has_value());
        ASSERT_TRUE(set_highlight_label(store, 2, "VIP").has_value());
        ASSERT_TRUE(rename_column(store, 2, "Commune").has_value());
        // Built while the writes are still pending, so whatever the snapshot keeps for reuse now
        // holds values that are about to disappear. Keeping them past the rollback would show
        // "VIP" and "Commune" below.
        const DocInfo inside = document_parts(info());
        EXPECT_EQ(inside.highlight_labels.at(2), "VIP");
        EXPECT_EQ(inside.columns.at(1).label, "Commune");
    }  // rolled back
    // Checked against both the earlier snapshot and the tables: the first shows that nothing of
    // the transaction survived, the second that the result is what is stored now.
    EXPECT_EQ(document_parts(info()), before);
    EXPECT_EQ(document_parts(info()), stored_parts(store));
}

TEST_F(SnapshotTest, OneTimeWarningSuggestedPathAndRestoredCopy) {
    OpenDocument& doc = document();
    const std::string warning = "Ce fichier est ouvert par Ana (poste d1), 42.";
    doc.warning = warning;
    doc.suggested_path = "/home/ana/ancienne.plumet";
    // No row is edited in this test, so this flag alone accounts for the dirty state expected
    // below.
    doc.restored = true;
    const DocInfo first = info();
    EXPECT_EQ(first.warning, std::optional<std::string>(warning));
    // The snapshot takes the warning out of the document instead of copying it. A caller that
    // builds a snapshot and discards it therefore loses the warning.
    EXPECT_FALSE(doc.warning.has_value());
    EXPECT_EQ(first.file_name, "ancienne.plumet");
    // The suggested path gives the title but is not reported as the path, so the page can tell a
    // proposed name from a file the campaign is tied to.
    EXPECT_FALSE(first.path);
    EXPECT_EQ(first.suggested_path, std::optional<std::string>("/home/ana/ancienne.plumet"));
    EXPECT_TRUE(first.dirty) << "a recovered copy counts as unsaved";
    EXPECT_FALSE(info().warning.has_value()) << "the warning is handed out once";
}

TEST_F(SnapshotTest, TitlesFromUnusualPaths) {
    OpenDocument& doc = document();
    // The byte E9 is not valid UTF-8 in this position. JSON text must be UTF-8, so the snapshot
    // puts the replacement character U+FFFD, bytes EF BF BD, in its place in both the title and
    // the path.
    doc.path = std::filesystem::path("/tmp/caf\xe9.plumet");
    EXPECT_EQ(info().file_name, "caf\xef\xbf\xbd.plumet");
    EXPECT_EQ(info().path, std::optional<std::string>("/tmp/caf\xef\xbf\xbd.plumet"));
    // A path that ends with a slash has an empty file name, so the title falls back to that of an
    // unnamed campaign.
    doc.path = std::filesystem::path("/tmp/");
    EXPECT_EQ(info().file_name, "Sans titre.plumet");
}

TEST_F(SnapshotTest, LabelsLinkFunctionsAndSendings) {
    // The codes 1 and 10 are integer keys in the snapshot but become the strings "1" and "10" in
    // the JSON, where object keys have to be text.
    exec_doc("INSERT INTO highlight_labels (code, label) VALUES (1, 'VIP'), (10, 'Relance')");
    exec_doc("INSERT INTO settings (key, value) VALUES ('functions', '[{\"name\":\"civilite\"},{\"name\":\"b\"}]')");
    ListSource link;
    link.label = "Adhérents";
    link.origin = FileOrigin{};
    link.linked_at = "2026-01-02T03:04:05Z";
    ASSERT_TRUE(set_list_source(document().store, link).has_value());
    exec_doc("INSERT INTO recipients (token, phone, msisdn, country, number_ok, created_at, updated_at) VALUES "
             "('d1', '0612345678', '33612345678', 'FR', 1, 't', 't')");
    exec_doc("INSERT INTO sendings (id, kind, campaign_name, status, requested_at, nb_requested) VALUES (1, 'real', "
             "'n', 'sent', '2026-01-01T10:00:00Z', 1)");
    exec_doc("INSERT INTO sending_recipients (sending_id, token, phone, result) VALUES (1, 'd1', 'p', 'ok')");

    const DocInfo i = info();
    EXPECT_EQ(i.highlight_labels, (std::map<std::int64_t, std::string>{{1, "VIP"}, {10, "Relance"}}));
    EXPECT_EQ(i.functions, (std::vector<std::string>{"civilite", "b"}));
    ASSERT_TRUE(i.list_source.has_value());
    // The link was never synchronised, so last_sync is empty here and is written as null in the
    // JSON below.
    EXPECT_EQ(*i.list_source, (ListLink{"Adhérents", std::nullopt, "2026-01-02T03:04:05Z"}));
    EXPECT_TRUE(i.has_sendings);

    auto written = doc_info_to_json(i);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ((*written)["highlightLabels"], (json::Value{{"1", "VIP"}, {"10", "Relance"}}));
    EXPECT_EQ((*written)["listSource"],
              (json::Value{{"label", "Adhérents"}, {"lastSync", nullptr}, {"linkedAt", "2026-01-02T03:04:05Z"}}));
}

TEST_F(SnapshotTest, ViewIndexOfNewRows) {
    OpenDocument& doc = document();
    // The view is set directly, with no matching rows in the table: the position and viewLen come
    // from this list alone.
    doc.store.view_ids = {4, 9, 12};
    auto found = view_index_result(doc, {9, 12});
    ASSERT_TRUE(found.has_value());
    // Positions count from zero and concern the first id asked for: 9 stands second in {4, 9, 12},
    // hence 1.
    EXPECT_EQ((*found)["index"], 1);
    EXPECT_EQ((*found)["ids"], json::Value::array({9, 12}));
    EXPECT_EQ((*found)["info"]["viewLen"], 3);
    // With no id at all, or with one outside the view such as 5, the call still succeeds and the
    // index is null.
    EXPECT_TRUE((*view_index_result(doc, {}))["index"].is_null());
    EXPECT_TRUE((*view_index_result(doc, {5}))["index"].is_null());
}

// All rows go in through the base fixture's helpers, so this part has to come before the first use
// of the document.
TEST_F(SnapshotTest, CountsAgreeWithTheStateQueryAfterOpening) {
    add_row(1, "33611111111");
    add_row(2, "33611111111");                                          // duplicate
    add_row(3, "33622222222", true, ", block_reason", ", 'blacklist'");  // blocked first row
    add_row(4, "33622222222");                                          // duplicate of a blocked row
    add_row(5, "", false);
    add_row(6, "", false);                                              // invalid twice, no duplicate
    add_row(7, "33633333333", true, ", block_reason", ", 'bouncelist'");
    const std::string filtered = add_row(8, "33644444444");
    const std::string filtered_then_ok = add_row(9, "33655555555");
    const std::string filtered_cancelled = add_row(10, "33666666666");
    add_row(11, "33644444444");                                         // same number as a filtered row
    add_row(12, "33611111111", false);                                  // invalid beats duplicate
    add_sending(1, "real", "sent");
    add_sending(2, "real", "sent");
    add_sending(3, "real", "cancelled");
    add_sending(4, "test", "sent");
    // Rows 8, 9, 10 and 13 each receive a filtered result, yet the count expected below is 1. Row
    // 9 has an ok from a second sending, row 10 belongs to a cancelled sending and row 13 to a
    // test.
    add_result(1, filtered, "filtered");
    add_result(1, filtered_then_ok, "filtered");
    add_result(2, filtered_then_ok, "ok");
    add_result(3, filtered_cancelled, "filtered");
    add_result(4, add_row(13, "33677777777"), "filtered");             // a test sending filters nothing
    exec("INSERT INTO recipients (id, token, phone, msisdn, country, number_ok, created_at, updated_at) VALUES "
         "(14, 'd14', 'x', '33611111111', 'FR', 2, 't', 't'), (15, 'd15', 'x', '33611111111', 'FR', 2, 't', 't')");

    // The counts of the whole-list state query, then those of the snapshot of the document opened again (its
    // states filled in one pass).
    RecipientCounts reference;
    auto stmt = store_.conn.prepare("SELECT state, COUNT(*) FROM (" + std::string(kStateQuerySql) + ") GROUP BY state");
    ASSERT_TRUE(stmt.has_value());
    // Maps each state name to the counter it feeds. A state missing from this table makes at()
    // throw, so a new state fails the test instead of being left out of the total.
    const std::map<std::string, std::int64_t RecipientCounts::*> fields = {
        {"ok", &RecipientCounts::ok},           {"invalid", &RecipientCounts::invalid},
        {"duplicate", &RecipientCounts::duplicate}, {"blacklist", &RecipientCounts::blacklist},
        {"bouncelist", &RecipientCounts::bouncelist}, {"filtered", &RecipientCounts::filtered}};
    while (stmt->step().value_or(false)) {
        reference.*fields.at(stmt->text(0)) += stmt->int64(1);
        reference.total += stmt->int64(1);
    }
    *stmt = {};
    // The statement is emptied and the store replaced before the file is opened again, so that
    // neither the old connection nor a statement on it is still alive at that point.
    store_ = Store{};
    auto reopened = open_store(path_);
    ASSERT_TRUE(reopened.has_value()) << reopened.error();
    // Put back into store_ because document() takes its store from there; the first snapshot below
    // is then built on the reopened campaign.
    store_ = std::move(*reopened);
    const RecipientCounts counts = info().counts;
    // The comparison alone would accept an error common to both ways of counting, so three figures
    // are also stated by hand. The total is the 13 rows added by add_row plus the 2 inserted
    // directly.
    EXPECT_EQ(counts, reference);
    EXPECT_EQ(counts.filtered, 1);
    EXPECT_EQ(counts.duplicate, 4);
    EXPECT_EQ(counts.total, 15);
}

TEST_F(SnapshotTest, DatabaseFailureGivesNoSnapshot) {
    // The table is dropped before the first snapshot, so no earlier labels can stand in for it.
    // One unreadable part is enough to refuse the whole snapshot.
    exec_doc("DROP TABLE highlight_labels");
    auto built = build_doc_info(document());
    ASSERT_FALSE(built.has_value());
    // Calling rfind with position 0 tests for a prefix; the rest of the message comes from the
    // database and is left open.
    EXPECT_EQ(built.error().rfind("Erreur du fichier de campagne : ", 0), 0u) << built.error();
}

}  // namespace
}  // namespace plumet
