/*
 * Checks the merge columns of a campaign: how they are named, ordered and removed, and what else
 * in the store has to follow. A column with identifier N keeps its cells in a field cN of the
 * recipients table, so adding or deleting one changes the table itself. That is why the tests mix
 * the column functions with direct SQL, and why they also look at the undo history, the linked
 * list and the merge functions, which refer to columns by identifier. Identifiers start from 1 in
 * a fresh store, and the tests count on this.
 */
#include "campaign/store/columns.h"

#include <gtest/gtest.h>

#include "campaign/store/document_data.h"
#include "campaign/store/linked_settings.h"
#include "campaign/store/undo.h"
#include "support/store_fixture.h"

namespace plumet {
namespace {

using ColumnsTest = test_support::CampaignTest;

// The label keeps its accents and loses only the spaces around it, while the merge key is reduced
// to plain lower-case letters: "  Prénom " gives "Prénom" and prenom. Two labels that reduce to
// the same key are refused, as a field in a message could not tell them apart.
TEST_F(ColumnsTest, LabelsAndMergeKeys) {
    auto first = add_column(store_, "  Prénom ");
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_EQ(first->label, "Prénom");
    EXPECT_EQ(first->merge_key, "prenom");
    EXPECT_EQ(first->position, 1);
    EXPECT_FALSE(first->width.has_value());

    struct Case {
        std::string label, outcome;
    };
    const std::vector<Case> cases = {
        {"PRENOM", "« PRENOM » désigne le même champ de fusion que la colonne « Prénom » (majuscules, accents et "
                   "ponctuation ne comptent pas)."},
        {"phone", "« phone » est un nom réservé : {{phone}} est le numéro du destinataire, rempli automatiquement."},
        {"Phone", "« Phone » est un nom réservé : {{phone}} est le numéro du destinataire, rempli automatiquement."},
        {"phone!", "« phone! » est un nom réservé : {{phone}} est le numéro du destinataire, rempli automatiquement."},
        {" \t ", "Le nom de la colonne est vide."},
        {"Téléphone", "ok"},
        {"N° client", "ok"},
    };
    // The cases share one store and run in order: PRENOM is refused because Prénom is already
    // there. "phone!" is caught because the reserved name is compared with the key, not with the
    // label.
    for (const auto& c : cases) {
        auto r = add_column(store_, c.label);
        EXPECT_EQ(r ? "ok" : r.error(), c.outcome) << c.label;
    }
    // Refused labels use up no identifier: Prénom is 1, Téléphone 2 and N° client 3. The run of
    // symbol and space in the label becomes a single underscore.
    EXPECT_EQ(find_column(store_, 3)->merge_key, "n_client");
    // The column may change its own label to one with the same key.
    auto renamed = rename_column(store_, first->id, "prénom");
    ASSERT_TRUE(renamed.has_value()) << renamed.error();
    EXPECT_EQ(renamed->label, "prénom");
    EXPECT_EQ(rename_column(store_, 99, "Autre").error(), "Colonne introuvable.");
    EXPECT_EQ(find_column(store_, 99).error(), "Colonne introuvable.");
}

// After B is deleted, D goes behind C at position 4, although only two columns were left. Filling
// the gap by counting columns would give 3 and clash with C.
TEST_F(ColumnsTest, PositionsAndIds) {
    for (const char* label : {"A", "B", "C"}) ASSERT_TRUE(add_column(store_, label).has_value());
    ASSERT_TRUE(delete_column(store_, 2).has_value());
    auto d = add_column(store_, "D");
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->position, 4) << "positions may have gaps";

    // The listed columns are numbered from 1, so 4 gets position 1 and 3 gets position 2. Column 1
    // is not listed and keeps its 1, which ties with column 4 and comes first by identifier.
    ASSERT_TRUE(reorder_columns(store_, {4, 3}).has_value());
    auto columns = load_columns(store_);
    ASSERT_TRUE(columns.has_value());
    std::vector<std::pair<std::int64_t, std::int64_t>> got;
    for (const auto& c : *columns) got.emplace_back(c.id, c.position);
    EXPECT_EQ(got, (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 1}, {4, 1}, {3, 2}}))
        << "columns missing from the list keep their position; ties go by id";

    // A deleted column's id never comes back, even when it was the largest.
    exec("INSERT INTO recipients (token, phone, msisdn, country, number_ok, created_at, updated_at, c4) VALUES "
         "('dx', 'p', 'm', 'FR', 1, 't', 't', 'old')");
    ASSERT_TRUE(delete_column(store_, 4).has_value());
    auto again = add_column(store_, "E");
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->id, 5);
    // The recipient had "old" in c4; the new column must start empty for recipients that already
    // exist.
    EXPECT_EQ(query("SELECT c5 FROM recipients"), "NULL");
    EXPECT_EQ(delete_column(store_, 42).error(), "Colonne introuvable.");
}

TEST_F(ColumnsTest, AddingOrDeletingAColumnEmptiesTheUndoHistory) {
    ASSERT_TRUE(add_column(store_, "A").has_value());
    exec("INSERT INTO recipients (token, phone, msisdn, country, number_ok, created_at, updated_at) VALUES "
         "('d1', 'p', 'm', 'FR', 1, 't', 't')");
    // The insert was made without a label and leaves no step behind: after the labelled update
    // below the history holds exactly one.
    ASSERT_TRUE(record_undo_step(store_).has_value());
    set_pending_undo_label(store_, "la modification");
    exec("UPDATE recipients SET c1 = 'x'");
    ASSERT_TRUE(record_undo_step(store_).has_value());
    ASSERT_EQ(store_.undo_steps.size(), 1u);
    ASSERT_TRUE(add_column(store_, "B").has_value());
    EXPECT_TRUE(store_.undo_steps.empty());
    // The call itself succeeds and returns an empty value, which is how it says that there was
    // nothing to undo.
    EXPECT_FALSE(replay_undo_log(store_, false)->has_value());
    // The new triggers cover the new cell column.
    set_pending_undo_label(store_, "la modification");
    exec("UPDATE recipients SET c2 = 'y'");
    ASSERT_TRUE(record_undo_step(store_).has_value());
    EXPECT_TRUE(replay_undo_log(store_, false)->has_value());
    EXPECT_EQ(query("SELECT c2 FROM recipients"), "NULL");
}

// The link and the functions hold column identifiers outside the recipients table, so a deletion
// has to reach them too. Column 2 is used in both, column 1 serves as the control that must stay.
TEST_F(ColumnsTest, DeletingAColumnClearsItFromTheLinkAndTheFunctions) {
    ASSERT_TRUE(add_column(store_, "Nom").has_value());
    ASSERT_TRUE(add_column(store_, "Ville").has_value());
    ListSource link;
    link.label = "clients.csv";
    link.mapping = {{"nom", MappingColumn{1}}, {"ville", MappingColumn{2}}, {"tel", MappingPhone{}}};
    link.linked_at = "2026-12-01T10:00:00Z";
    ASSERT_TRUE(set_list_source(store_, link).has_value());
    MergeFunction f;
    f.name = "civilite";
    f.rules = {Rule{"c2", "eq", "Lyon"}, Rule{"c1", "eq", "x"}};
    ASSERT_TRUE(set_setting(store_, "functions", json::to_value(std::vector<MergeFunction>{f})).has_value());

    ASSERT_TRUE(delete_column(store_, 2).has_value());
    auto stored = get_list_source(store_);
    ASSERT_TRUE(stored && *stored);
    // The entry for "ville" goes away whole; "nom" and the phone entry remain, in their order.
    EXPECT_EQ((*stored)->mapping.size(), 2u);
    EXPECT_EQ((*stored)->mapping[0].first, "nom");
    auto functions = read_functions_setting(store_);
    ASSERT_TRUE(functions.has_value());
    ASSERT_EQ(functions->size(), 1u);
    // A rule on the deleted column stays in its place with an empty field, so the rules after it
    // keep their positions.
    EXPECT_EQ((*functions)[0].rules[0].field, "");
    EXPECT_EQ((*functions)[0].rules[1].field, "c1");
}

// The labels returned here are those the base fixture creates the document with, so the test finds
// its columns without adding them.
class NewDocumentTest : public test_support::CampaignTest {
    std::vector<std::string> labels() const override { return {"Nom", "Prénom"}; }
};

// Creating the columns is part of making the document and must not count as a change to save. The
// last query reads the table's real structure, to make sure that both cell fields exist and not
// just the column records.
TEST_F(NewDocumentTest, StartsWithItsColumnsAndClean) {
    auto columns = load_columns(store_);
    ASSERT_TRUE(columns.has_value());
    ASSERT_EQ(columns->size(), 2u);
    EXPECT_EQ((*columns)[0].label, "Nom");
    EXPECT_EQ((*columns)[1].merge_key, "prenom");
    EXPECT_EQ(query("SELECT COUNT(*) FROM meta"), "3");
    EXPECT_FALSE(has_unsaved_changes(store_));
    EXPECT_EQ(query("SELECT COUNT(*) FROM pragma_table_info('recipients') WHERE name IN ('c1', 'c2')"), "2");
}

}  // namespace
}  // namespace plumet
