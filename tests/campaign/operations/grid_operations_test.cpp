// The grid, row and column operations driven through the runner as the page calls them, on a new campaign in a
// temporary work folder: the windows of the view, positions, new rows, the answers with counts, highlight labels,
// column widths and values, the undo labels, and the refusal without an open campaign.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "campaign/store/columns.h"
#include "campaign/files/documents.h"
#include "campaign/operations/runner.h"
#include "i18n/i18n.h"
#include "support/campaign_files.h"
#include "support/work_folder_fixture.h"

namespace plumet {
namespace {

// The ids travel in the order given, and a test may list them out of view order, as the
// duplication test does with ids[2] before ids[0].
json::Value ids_target(std::vector<std::int64_t> ids) { return json::Value{{"kind", "ids"}, {"ids", ids}}; }
// Every use with a campaign open comes while no search narrows the view, so these tests do not
// tell apart "all rows of the view" and "all rows of the campaign".
const json::Value kAll{{"kind", "all"}};

// Most steps go through ok() and error_of(), which take an operation name and JSON arguments. The
// helpers below read the open document directly instead, so an expected value does not come from
// the operation under test; insert() is the exception, since it needs rows created the ordinary
// way.
class GridOperationsTest : public test_support::WorkFolderTest {
protected:
    void SetUp() override {
        WorkFolderTest::SetUp();
        // Comes after the base set-up and empties the cached blocklist, so row states and counts
        // do not depend on a list cached earlier in the same process.
        store_blocklist_cache(std::nullopt);
    }

    // The lambda returns the vector by value, so the result is a snapshot: a test that changes the
    // rows must call this again to see the new order.
    std::vector<std::int64_t> view() {
        return with_document([](OpenDocument& d) { return d.store.view_ids; });
    }
    // Statuses are stored against a recipient's token, not its id, so tests that write statuses by
    // hand need this translation.
    std::string token_of(std::int64_t id) {
        return with_document([&](OpenDocument& d) {
            return test_support::scalar_text(d.store.conn, "SELECT token FROM recipients WHERE id = " + std::to_string(id));
        });
    }
    // The ids of the user columns in their order (a new campaign has "Nom" and "Prénom").
    std::vector<std::int64_t> column_ids() {
        return with_document([](OpenDocument& d) {
            std::vector<std::int64_t> ids;
            // A failed load is recorded as a test failure and then treated as an empty list.
            // Callers index with at(), which throws on that empty list instead of reading past its
            // end.
            const auto columns = load_columns(d.store);
            EXPECT_TRUE(columns.has_value());
            for (const Column& c : columns.value_or(std::vector<Column>{})) ids.push_back(c.id);
            return ids;
        });
    }
    // Inserts the rows (phone, first-column cell) and answers their ids.
    std::vector<std::int64_t> insert(const std::vector<std::pair<std::string, std::string>>& rows) {
        const std::int64_t column = column_ids().at(0);
        json::Value list = json::Value::array();
        for (const auto& [phone, cell] : rows) {
            json::Value values = json::Value::array();
            // An empty cell is left out rather than sent as "", so {"12", ""} becomes a row with
            // an empty "values" list. Each value sent is a pair of column id and text.
            if (!cell.empty()) values.push_back(json::Value::array({column, cell}));
            list.push_back(json::Value{{"phone", phone}, {"values", values}});
        }
        // Tests rely on the ids coming back in the order of the rows given: ids[0] is the first
        // pair, ids[1] the second.
        return ok("rows_insert", json::Value{{"rows", list}, {"source", "test"}})["ids"].get<std::vector<std::int64_t>>();
    }
};

TEST_F(GridOperationsTest, RowWindowIsCappedIdWindowIsNot) {
    // 3000 rows is three times the 1000-row cap, so the cap shows while windows near the end still
    // fall short of it.
    with_document([](OpenDocument& d) { test_support::add_recipients(d.store.conn, 3000); });
    // Sorted by number, descending: the view runs from the last id down to the first.
    auto set = ok("view_set", json::Value{{"spec", {{"search", ""}, {"state", nullptr}, {"highlight", nullptr},
                                                    {"sortBy", "phone"}, {"sortAsc", false}, {"finder", nullptr}}}});
    ASSERT_EQ(set["viewLen"], 3000);
    const std::vector<std::int64_t> order = view();
    ASSERT_EQ(order.size(), 3000u);
    // Confirms that the sort took effect; without it the position checks could pass on an unsorted
    // view.
    ASSERT_GT(order.front(), order.back());

    // An offset of 2990 plus this limit wraps round to 2989, below the offset itself. The case
    // expects the last 10 ids, so the end of the window must not come from a plain unsigned
    // addition.
    constexpr auto kHuge = std::numeric_limits<std::uint64_t>::max();
    // The view has 3000 positions: offset 2500 leaves 500 rows whatever the limit, and offset 3000
    // is just past the end and gives an empty list, not an error. Where the expected count is 0,
    // the first position is a filler that is never read.
    const std::vector<std::tuple<std::string, std::uint64_t, std::uint64_t, std::size_t, std::size_t>> cases = {
        // operation, offset, limit, first view position expected, count expected
        {"view_rows", 0, 5000, 0, 1000},   {"view_rows", 2500, 5000, 2500, 500}, {"view_rows", 10, 3, 10, 3},
        {"view_rows", 3000, 10, 0, 0},     {"view_rows", 3500, 10, 0, 0},        {"view_rows", 0, 0, 0, 0},
        {"view_ids", 0, 5000, 0, 3000},    {"view_ids", 2990, kHuge, 2990, 10},  {"view_ids", 3000, 1, 0, 0},
        {"view_ids", 3001, 1, 0, 0},       {"view_ids", 5, 0, 0, 0},
    };
    for (const auto& [cmd, offset, limit, first, count] : cases) {
        SCOPED_TRACE(cmd + " " + std::to_string(offset) + "+" + std::to_string(limit));
        const json::Value answer = ok(cmd, json::Value{{"offset", offset}, {"limit", limit}});
        // An empty window must still be an array; the size check alone would not tell it from a
        // null answer.
        ASSERT_TRUE(answer.is_array());
        ASSERT_EQ(answer.size(), count);
        for (std::size_t i = 0; i < count; ++i) {
            // view_rows answers one object per row, view_ids bare ids; both are brought down to an
            // id for the same comparison.
            const json::Value& id = cmd == "view_rows" ? answer[i]["id"] : answer[i];
            ASSERT_EQ(id, order[first + i]) << "position " << first + i;
        }
    }
    // Under the descending sort the first row is the one with the highest number, hence the ending
    // 3000. Its "values" hold one entry per user column, with "" where nothing is stored.
    const json::Value row = ok("view_rows", json::Value{{"offset", 0}, {"limit", 1}})[0];
    EXPECT_EQ(row["msisdn"], "33600003000");
    EXPECT_EQ(row["state"], "ok");
    EXPECT_EQ(row["values"], json::Value::array({"", ""}));
    // Only the presence of the keys is checked, so a field without a value must still be sent.
    for (const char* key : {"phone", "country", "highlight", "sentAt", "sentMarkedAt", "problem"})
        EXPECT_TRUE(row.contains(key)) << key;
}

TEST_F(GridOperationsTest, NewRowsAndTheirViewPosition) {
    const std::vector<std::int64_t> ids = insert({{"0612345678", "Ana"}, {"0612345679", "Bruno"}, {"0612345680", "Anaïs"}});
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(ok("view_rows", json::Value{{"offset", 0}, {"limit", 10}})[2]["values"][0], "Anaïs");

    // "ana" finds "Ana" and "Anaïs" but not "Bruno", so case is ignored and the view becomes
    // ids[0], ids[2].
    const json::Value filtered = ok("view_set", json::Value{{"spec", {{"search", "ana"}, {"state", nullptr},
                                                                      {"highlight", nullptr}, {"sortBy", nullptr}}}});
    EXPECT_EQ(filtered["viewLen"], 2);
    // A row hidden by the search and an id that does not exist both answer null; the caller cannot
    // tell them apart. ids[2] moves up to position 1 because ids[1] is filtered out.
    const std::vector<std::pair<std::int64_t, json::Value>> positions = {
        {ids[0], 0}, {ids[2], 1}, {ids[1], nullptr}, {999, nullptr}};
    for (const auto& [id, position] : positions) EXPECT_EQ(ok("view_index", json::Value{{"id", id}}), position) << id;

    // A new row goes at the end of the view even though the search would not show it.
    const json::Value added = ok("row_add");
    ASSERT_EQ(added["ids"].size(), 1u);
    // The filtered view held positions 0 and 1, so the new row takes position 2 although the
    // campaign now has four rows.
    EXPECT_EQ(added["index"], 2);
    EXPECT_EQ(added["info"]["viewLen"], 3);
    EXPECT_EQ(view().back(), added["ids"][0]);
    const json::Value added_row = ok("view_rows", json::Value{{"offset", 2}, {"limit", 1}})[0];
    EXPECT_EQ(added_row["phone"], "");
    EXPECT_EQ(added_row["values"], json::Value::array({"", ""}));

    // Inserting nothing succeeds: the index is null as there is no first new row, and the total
    // stays at 4, the three inserted rows plus the one from row_add.
    const json::Value none = ok("rows_insert", json::Value{{"rows", json::Value::array()}});
    EXPECT_EQ(none["ids"], json::Value::array());
    EXPECT_TRUE(none["index"].is_null());
    EXPECT_EQ(none["info"]["counts"]["total"], 4);

    // The view holds three rows at this point, so the first copy lands at position 3, past the end
    // and not next to its source.
    const json::Value copies = ok("rows_duplicate", json::Value{{"target", ids_target({ids[2], ids[0]})}});
    ASSERT_EQ(copies["ids"].size(), 2u);
    EXPECT_EQ(copies["index"], 3);
    // Two numbers now appear twice each, yet the count is 2, not 4: only the extra occurrence of
    // each number counts as a duplicate.
    EXPECT_EQ(copies["info"]["counts"]["duplicate"], 2);

    // Removing the row at position 0 shifts ids[2] from position 1 to 0, which shows that
    // positions follow the view after a deletion.
    ok("rows_delete", json::Value{{"target", ids_target({ids[0]})}});
    EXPECT_TRUE(ok("view_index", json::Value{{"id", ids[0]}}).is_null()) << "a deleted row";
    EXPECT_EQ(ok("view_index", json::Value{{"id", ids[2]}}), 0);
}

TEST_F(GridOperationsTest, EditsAnswerTheirCounts) {
    // The number "12" is there to be invalid: it is corrected, spoilt again and finally purged
    // further down, so the order of these steps matters.
    const std::vector<std::int64_t> ids = insert({{"0612345678", "x1"}, {"0612345679", "x2"}, {"12", ""}});
    const std::int64_t second_column = column_ids().at(1);

    const json::Value set = ok("rows_set_value", json::Value{{"target", kAll}, {"column", second_column}, {"value", "Paris"}});
    EXPECT_EQ(set["changed"], 3);
    EXPECT_EQ(ok("rows_set_value", json::Value{{"target", kAll}, {"column", second_column}, {"value", "Paris"}})["changed"], 0)
        << "cells already holding the value do not count";

    // "x1" and "x2" give two cells in two rows. With "apply" false the report is computed in full,
    // but the cells keep their text.
    const json::Value preview = ok("rows_replace", json::Value{{"target", kAll},
                                                               {"spec", {{"field", nullptr}, {"find", "x"}, {"replace", "y"}}},
                                                               {"apply", false}});
    EXPECT_EQ(preview["report"], (json::Value{{"cells", 2}, {"rows", 2}}));
    EXPECT_TRUE(preview["info"].contains("counts"));
    EXPECT_EQ(ok("view_rows", json::Value{{"offset", 0}, {"limit", 1}})[0]["values"][0], "x1") << "a preview changes nothing";
    // The capital "X" finds "x2" because matchCase is false, and the target keeps the replacement
    // away from "x1", hence one cell in one row.
    const json::Value applied = ok("rows_replace", json::Value{{"target", ids_target({ids[1]})},
                                                               {"spec", {{"find", "X"}, {"replace", "y"}, {"matchCase", false}}},
                                                               {"apply", true}});
    EXPECT_EQ(applied["report"], (json::Value{{"cells", 1}, {"rows", 1}}));
    EXPECT_EQ(ok("view_rows", json::Value{{"offset", 1}, {"limit", 1}})[0]["values"][0], "y2");

    const json::Value sent = ok("rows_set_sent", json::Value{{"target", ids_target({ids[0], ids[1]})}, {"sent", true}});
    EXPECT_EQ(sent["changed"], 2);
    EXPECT_FALSE(ok("view_rows", json::Value{{"offset", 0}, {"limit", 1}})[0]["sentMarkedAt"].is_null());
    // Only ids[0] is unmarked, so ids[1] keeps its mark and the count is 1.
    EXPECT_EQ(ok("rows_set_sent", json::Value{{"target", ids_target({ids[0]})}, {"sent", false}})["changed"], 1);

    // The spaces are tolerated and the leading 0 becomes 33, giving 33611223344. This operation
    // answers the counts at the top level, not under "info" as rows_insert and rows_replace do.
    const json::Value updated = ok("row_update", json::Value{{"id", ids[2]}, {"field", {{"kind", "phone"}}}, {"value", " 06 11 22 33 44 "}});
    EXPECT_EQ(updated["counts"]["invalid"], 0);
    EXPECT_EQ(ok("view_rows", json::Value{{"offset", 2}, {"limit", 1}})[0]["msisdn"], "33611223344");
    EXPECT_EQ(error_of("row_update", json::Value{{"id", 999}, {"field", {{"kind", "phone"}}}, {"value", "1"}}),
              "Ce destinataire n'existe plus.");
    // The code is refused with a message of its own, whereas highlight_label_set reports the same
    // code 11 as an error of the campaign file.
    EXPECT_EQ(error_of("rows_highlight", json::Value{{"target", kAll}, {"code", 11}}), "Couleur de surlignage inconnue.");

    // Makes the row invalid again so that the purge has exactly one row to remove, leaving 2 of
    // the 3.
    ok("row_update", json::Value{{"id", ids[2]}, {"field", {{"kind", "phone"}}}, {"value", "12"}});
    const json::Value purged = ok("rows_purge", json::Value{{"stateName", "invalid"}});
    EXPECT_EQ(purged["removed"], 1);
    EXPECT_EQ(purged["info"]["counts"]["total"], 2);
    // A purge that finds nothing is a success with a count of 0, not an error.
    EXPECT_EQ(ok("rows_purge", json::Value{{"stateName", "invalid"}})["removed"], 0);
}

TEST_F(GridOperationsTest, ReadingRowsAndColumns) {
    EXPECT_EQ(ok("countries_list"), json::Value::array()) << "no rows";
    // The first and fourth rows share a number to exercise repeats, and "xyz" gives neither a
    // number nor a country.
    const std::vector<std::int64_t> ids = insert({{"0612345678", "a"}, {"+32470123456", "a"}, {"0612345679", "b"},
                                                  {"0612345678", "a"}, {"xyz", "c"}});
    // Rows are counted, not distinct numbers, so the repeated French number makes FR 3. The
    // largest count comes first, and on the tie at 1 the empty country of "xyz" precedes BE.
    EXPECT_EQ(ok("countries_list"), json::Value::parse(R"([["FR", 3], ["", 1], ["BE", 1]])"));
    // Five rows give three numbers: the repeat is listed once, at its first place, and "xyz" is
    // dropped.
    EXPECT_EQ(ok("rows_numbers", json::Value{{"target", kAll}}),
              json::Value::array({"33612345678", "32470123456", "33612345679"}));
    EXPECT_EQ(ok("rows_numbers", json::Value{{"target", ids_target({ids[4], ids[2]})}}), json::Value::array({"33612345679"}));

    // The newest real sending that stored a status for the row gives its state; test sendings do not count.
    exec("INSERT INTO sendings (id, kind, campaign_name, status, requested_at, nb_requested) VALUES "
         "(1, 'real', 'n', 'sent', 't', 1), (2, 'test', 'n', 'sent', 't', 1), (3, 'real', 'n', 'sent', 't', 1), "
         "(4, 'real', 'n', 'sent', 't', 1)");
    // ids[0] has "failed" in sending 1 and "delivered" in sending 3, so the later one wins.
    // Sending 4 is newer still but holds nothing for that row and must not hide its state. ids[1]
    // has a status only in the test sending.
    exec("INSERT INTO statuses (sending_id, token, state) VALUES (1, '" + token_of(ids[0]) + "', 'failed'), (3, '" +
         token_of(ids[0]) + "', 'delivered'), (2, '" + token_of(ids[1]) + "', 'delivered'), (4, '" + token_of(ids[2]) +
         "', 'pending')");
    // JSON keys are text, so the ids are converted. ids[1] and ids[3] are absent rather than null;
    // ids[3] shares its number with ids[0] but does not inherit its state.
    json::Value expected = json::Value::object();
    expected[std::to_string(ids[0])] = "delivered";
    expected[std::to_string(ids[2])] = "pending";
    EXPECT_EQ(ok("rows_statuses", json::Value{{"ids", {ids[0], ids[1], ids[2], ids[3]}}}), expected);
    EXPECT_EQ(ok("rows_statuses", json::Value{{"ids", json::Value::array()}}), json::Value::object());
    EXPECT_EQ(error_of("rows_statuses", json::Value{{"ids", {ids[0], 999}}}),
              "Erreur du fichier de campagne : query returned no rows")
        << "an id that names no recipient fails the whole call with the store's message";
}

TEST_F(GridOperationsTest, ColumnValuesAreLimited) {
    std::vector<std::pair<std::string, std::string>> rows;
    // Starting at 1000 keeps every value at four digits, so text order and numeric order agree
    // from v1000 to v1249.
    for (int i = 0; i < 250; ++i) rows.emplace_back("0612345678", "v" + std::to_string(1000 + i));
    for (int i = 0; i < 3; ++i) rows.emplace_back("0612345678", "fréquent");
    rows.emplace_back("0612345678", "");
    insert(rows);
    const json::Value values = ok("column_values", json::Value{{"column", column_ids().at(0)}});
    // There are 251 distinct non-empty values, 250 used once and "fréquent" used three times. The
    // answer stops at 200, with the most used value first even though it was inserted last.
    ASSERT_EQ(values.size(), 200u);
    EXPECT_EQ(values[0], "fréquent");
    EXPECT_EQ(values[1], "v1000");
    for (const json::Value& v : values) EXPECT_NE(v, "");
    // No row was given a cell in the second column, so its list is empty and does not contain "".
    EXPECT_EQ(ok("column_values", json::Value{{"column", column_ids().at(1)}}), json::Value::array());
}

TEST_F(GridOperationsTest, ColumnWidthIsBounded) {
    const std::int64_t first = column_ids().at(0);
    // Widths are clamped to 40–1200 instead of refused: 41 and 1200 pass unchanged, 1201 becomes
    // 1200 and -5 becomes 40. The last case must leave 40 behind, as the unknown-column check
    // below expects it.
    const std::vector<std::pair<std::int64_t, std::int64_t>> cases = {
        {10, 40}, {40, 40}, {41, 41}, {1200, 1200}, {1201, 1200}, {5000, 1200}, {-5, 40}};
    for (const auto& [asked, stored] : cases) {
        const json::Value info = ok("column_width", json::Value{{"id", first}, {"width", asked}});
        EXPECT_EQ(info["columns"][0]["width"], stored) << asked;
        // The table is read as well as the answer, so a width clamped only in the reply would be
        // caught.
        EXPECT_EQ(scalar("SELECT width FROM columns WHERE id = " + std::to_string(first)), stored) << asked;
    }
    const json::Value unknown = ok("column_width", json::Value{{"id", 9999}, {"width", 300}});
    EXPECT_EQ(unknown["columns"][0]["width"], 40) << "an unknown column changes nothing";
    // The second column was never given a width, and null keeps that apart from a stored value.
    EXPECT_TRUE(unknown["columns"][1]["width"].is_null());
}

TEST_F(GridOperationsTest, ColumnChangesAnswerTheSnapshot) {
    // The label is trimmed before it is stored, and the new column goes after the two a campaign
    // starts with, at index 2.
    const json::Value added = ok("column_add", json::Value{{"label", " Ville "}});
    ASSERT_EQ(added["columns"].size(), 3u);
    EXPECT_EQ(added["columns"][2]["label"], "Ville");
    const std::int64_t city = added["columns"][2]["id"].get<std::int64_t>();
    // Trimming leaves nothing of "  ", so it is refused; the column count does not grow, as the
    // rename below still finds the city at index 2.
    EXPECT_EQ(error_of("column_add", json::Value{{"label", "  "}}), "Le nom de la colonne est vide.");

    EXPECT_EQ(ok("column_rename", json::Value{{"id", city}, {"label", "Commune"}})["columns"][2]["label"], "Commune");
    std::vector<std::int64_t> order = column_ids();
    // Reversing puts the city, last until now, in front, so an ignored reorder could not pass.
    std::reverse(order.begin(), order.end());
    const json::Value reordered = ok("columns_reorder", json::Value{{"order", order}});
    EXPECT_EQ(reordered["columns"][0]["id"], city);
    const json::Value deleted = ok("column_delete", json::Value{{"id", city}});
    EXPECT_EQ(deleted["columns"].size(), 2u);
    // Deleting twice is an error, unlike column_width, which accepts an unknown id without a
    // change.
    EXPECT_EQ(error_of("column_delete", json::Value{{"id", city}}), "Colonne introuvable.");
}

TEST_F(GridOperationsTest, HighlightLabelUpsert) {
    // A second label under another code, checked after each case so that an update or removal
    // touching more than code 2 is noticed.
    ok("highlight_label_set", json::Value{{"code", 5}, {"label", "Autre"}});
    // The cases share one stored label and run in order: the third needs trimming beyond ASCII
    // spaces (U+2003, U+00A0), the fourth removes an existing label, and the last shows that
    // removing an absent one also succeeds.
    const std::vector<std::pair<std::string, json::Value>> cases = {
        {"  VIP  ", "VIP"},
        {"Clients", "Clients"},
        {"\u2003Chef d'équipe\u00a0\n", "Chef d'équipe"},
        {" \t ", nullptr},
        {"", nullptr},
    };
    for (const auto& [label, stored] : cases) {
        const json::Value labels = ok("highlight_label_set", json::Value{{"code", 2}, {"label", label}})["highlightLabels"];
        if (stored.is_null()) EXPECT_FALSE(labels.contains("2")) << label;
        else EXPECT_EQ(labels["2"], stored) << label;
        EXPECT_EQ(labels["5"], "Autre") << "another code keeps its label";
    }
    // rfind with position 0 can match only at the start, so this checks the prefix and leaves the
    // rest of the store's message free.
    EXPECT_EQ(error_of("highlight_label_set", json::Value{{"code", 11}, {"label", "X"}}).rfind("Erreur du fichier de campagne : ", 0),
              0u);
}

TEST_F(GridOperationsTest, UndoableOperationsRecordTheirLabel) {
    const std::vector<std::int64_t> ids = insert({{"0612345678", "x1"}, {"12", ""}});
    const std::int64_t column = column_ids().at(0);
    // The calls run in order on the same campaign: rows_set_value writes the "x" that rows_replace
    // looks for, rows_purge needs the "12" row, and the deletion of ids[0] comes last because
    // earlier calls target it.
    const std::vector<std::pair<std::string, json::Value>> undoable = {
        {"row_add", json::Value::object()},
        {"rows_insert", json::Value{{"rows", {{{"phone", "0611111111"}}}}}},
        {"row_update", json::Value{{"id", ids[0]}, {"field", {{"kind", "column"}, {"id", column}}}, {"value", "x3"}}},
        {"rows_highlight", json::Value{{"target", ids_target({ids[0]})}, {"code", 3}}},
        {"rows_set_value", json::Value{{"target", kAll}, {"column", column}, {"value", "x"}}},
        {"rows_set_sent", json::Value{{"target", ids_target({ids[0]})}, {"sent", true}}},
        {"rows_replace", json::Value{{"target", kAll}, {"spec", {{"find", "x"}, {"replace", "y"}}}, {"apply", true}}},
        {"rows_duplicate", json::Value{{"target", ids_target({ids[0]})}}},
        {"rows_purge", json::Value{{"stateName", "invalid"}}},
        {"rows_delete", json::Value{{"target", ids_target({ids[0]})}}},
    };
    std::string last;
    for (const auto& [cmd, args] : undoable) {
        // The label is asked for before the call, from the name and arguments alone, then compared
        // with what the answer reports after the change.
        const auto label = undo_label(cmd, args);
        ASSERT_TRUE(label.has_value()) << cmd;
        const json::Value answer = ok(cmd, args);
        // Some operations wrap the snapshot in "info" and others answer it directly; both shapes
        // are accepted here.
        const json::Value& info = answer.contains("info") ? answer["info"] : answer;
        EXPECT_EQ(info["undo"], std::string(*label)) << cmd;
        last = *label;
    }
    // Ten calls plus the insertion at the top make 11 steps, so no call may record two steps or
    // merge with the previous one.
    EXPECT_EQ(with_document([](OpenDocument& d) { return d.store.undo_steps.size(); }), undoable.size() + 1)
        << "one step per call, after the first insertion";

    // rows_replace is in both lists: with "apply" false it has no label, so undoability depends on
    // the arguments and not only on the operation name.
    const std::vector<std::pair<std::string, json::Value>> not_undoable = {
        {"rows_replace", json::Value{{"target", kAll}, {"spec", {{"find", "y"}, {"replace", "z"}}}, {"apply", false}}},
        {"column_width", json::Value{{"id", column}, {"width", 90}}},
        {"highlight_label_set", json::Value{{"code", 1}, {"label", "A"}}},
        {"view_set", json::Value{{"spec", {{"state", nullptr}, {"highlight", nullptr}, {"sortBy", nullptr}}}}},
    };
    for (const auto& [cmd, args] : not_undoable) {
        EXPECT_FALSE(undo_label(cmd, args).has_value()) << cmd;
        const json::Value answer = ok(cmd, args);
        const json::Value& info = answer.contains("info") ? answer["info"] : answer;
        // The label on offer must still be that of the final rows_delete; a call that recorded or
        // cleared a step would change it.
        EXPECT_EQ(info["undo"], last) << cmd;
    }
}

TEST_F(GridOperationsTest, EveryOperationNeedsAnOpenCampaign) {
    close_campaign();
    const json::Value target{{"target", kAll}};
    // The arguments have the usual shape, so the missing campaign is what gets reported. Ids such
    // as 1 need not exist, because that refusal must come before any lookup.
    const std::vector<std::pair<std::string, json::Value>> cases = {
        {"view_set", json::Value{{"spec", {{"state", nullptr}, {"highlight", nullptr}, {"sortBy", nullptr}}}}},
        {"view_rows", json::Value{{"offset", 0}, {"limit", 100}}},
        {"view_ids", json::Value{{"offset", 0}, {"limit", 100}}},
        {"view_index", json::Value{{"id", 1}}},
        {"countries_list", nullptr},
        {"column_values", json::Value{{"column", 1}}},
        {"rows_numbers", target},
        {"rows_statuses", json::Value{{"ids", {1}}}},
        {"row_add", nullptr},
        {"rows_insert", json::Value{{"rows", json::Value::array()}}},
        {"row_update", json::Value{{"id", 1}, {"field", {{"kind", "phone"}}}, {"value", ""}}},
        {"rows_delete", target},
        {"rows_duplicate", target},
        {"rows_highlight", json::Value{{"target", kAll}, {"code", nullptr}}},
        {"rows_purge", json::Value{{"stateName", "duplicate"}}},
        {"rows_set_value", json::Value{{"target", kAll}, {"column", 1}, {"value", ""}}},
        {"rows_set_sent", json::Value{{"target", kAll}, {"sent", false}}},
        {"rows_replace", json::Value{{"target", kAll}, {"spec", json::Value::object()}, {"apply", false}}},
        {"highlight_label_set", json::Value{{"code", 1}, {"label", "A"}}},
        {"column_add", json::Value{{"label", "A"}}},
        {"column_rename", json::Value{{"id", 1}, {"label", "A"}}},
        {"column_delete", json::Value{{"id", 1}}},
        {"columns_reorder", json::Value{{"order", json::Value::array()}}},
        {"column_width", json::Value{{"id", 1}, {"width", 100}}},
    };
    for (const auto& [cmd, args] : cases) EXPECT_EQ(error_of(cmd, args), "Aucune campagne ouverte.") << cmd;
    set_interface_language(Language::English);
    EXPECT_EQ(error_of("view_rows", json::Value{{"offset", 0}, {"limit", 1}}), "No campaign open.");
    // Back to French, since other tests compare messages in that language. The check above is an
    // EXPECT, so this line still runs when it fails.
    set_interface_language(Language::French);
}

}  // namespace
}  // namespace plumet
