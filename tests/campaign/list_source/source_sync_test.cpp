// The comparison of a list with its source read again: the keys rows are matched by, the counts and samples
// of the report, the refusals of a mapping that no longer fits, and an applied merge written whole or not at
// all.
#include "campaign/list_source/source_sync.h"

#include <gtest/gtest.h>

#include "campaign/store/edits.h"
#include "campaign/store/linked_settings.h"
#include "common/utc_time.h"
#include "i18n/i18n.h"
#include "support/store_fixture.h"
#include "support/time_zone.h"

namespace plumet {
namespace {

CellTable table_of(const std::vector<std::vector<std::string>>& rows) {
    CellTable table;
    for (const auto& row : rows) table.add_row(row);
    return table;
}

class SourceSyncTest : public test_support::CampaignTest {
protected:
    std::vector<std::string> labels() const override { return {"Nom", "Ville"}; }
    void SetUp() override {
        set_interface_language(Language::French);
        CampaignTest::SetUp();
        link_.label = "clients.csv";
        link_.origin = FileOrigin{SourceCsv{"/x/clients.csv", {}, {}, {}}};
        link_.mapping = {{"Tél", MappingPhone{}}, {"Nom", MappingColumn{1}}, {"Ville", MappingColumn{2}},
                         {"Note", MappingIgnore{}}};
        link_.remove_missing = true;
        link_.linked_at = "2026-01-01T00:00:00Z";
        link_.owner = "poste";
    }
    void insert(const std::vector<RowIn>& rows) {
        auto ids = insert_recipients(store_, rows, std::string("clients.csv"));
        ASSERT_TRUE(ids.has_value()) << ids.error();
    }
    std::expected<SyncReport, std::string> sync(const std::vector<std::vector<std::string>>& rows, bool apply,
                                                const SyncCheck& check = {}) {
        return sync_list_source(store_, link_, "clients.csv", headers_, table_of(rows), apply, check);
    }
    std::string dump() {
        auto s = store_.conn.prepare("SELECT phone, COALESCE(c1, 'NULL'), COALESCE(c2, 'NULL') FROM recipients ORDER BY id");
        std::string out;
        while (*s->step()) out += s->text(0) + "|" + s->text(1) + "|" + s->text(2) + "\n";
        return out;
    }
    ListSource link_;
    std::vector<std::string> headers_ = {" tél ", "NOM", "Ville", "Note"};
};

TEST_F(SourceSyncTest, ReportMatchesRowsByTheirNumber) {
    insert({{"06 12 34 56 78", {{1, "Anne"}, {2, "Lyon"}}},  // matched by a number that lost its zero
            {"0698765432", {{1, "Bruno"}}},                   // Ville NULL equals an empty cell
            {"0611111111", {{1, "Chloé"}, {2, "Paris"}}},     // gone from the source
            {"", {{1, "Sans numéro"}}}});                     // no key at all: missing
    const auto report = sync({{"6 12 34 56 78", "Anne", "Nice", "x"},
                              {"+33698765432", "Bruno", "", ""},
                              {"0698765432", "Doublon", "", ""},    // same key again: skipped
                              {"", "Vide", "", ""},                 // no number: skipped
                              {"07 00 00 00 01", " Denis ", "Metz", ""},
                              {"0700000002"}},                      // a short row
                             false);
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_EQ(report->source_rows, 6u);
    EXPECT_EQ(report->added, 2u);
    EXPECT_EQ(report->updated, 1u);
    EXPECT_EQ(report->unchanged, 1u);
    EXPECT_EQ(report->missing, 2u);
    EXPECT_EQ(report->skipped, 2u);
    EXPECT_EQ(report->added_sample, (std::vector<std::string>{"07 00 00 00 01", "0700000002"}));
    EXPECT_EQ(report->missing_sample, (std::vector<std::string>{"0611111111", ""}));
    // A preview writes nothing.
    EXPECT_EQ(query("SELECT count(*) FROM recipients"), "4");
    EXPECT_EQ(query("SELECT c2 FROM recipients WHERE c1 = 'Anne'"), "Lyon");
}

TEST_F(SourceSyncTest, AppliedMergeUpdatesRemovesAddsAndStampsTheLink) {
    const test_support::LocalTimeZone zone("<-0330>3:30");
    const std::time_t before = std::time(nullptr);
    insert({{"0612345678", {{1, "Anne"}, {2, "Lyon"}}}, {"0611111111", {{1, "Chloé"}}}});
    ASSERT_TRUE(set_list_source(store_, link_));
    const auto report = sync({{"0612345678", "Anne", "", ""}, {"0700000001", " Denis ", "Metz", ""}}, true);
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_EQ(report->updated, 1u);
    EXPECT_EQ(report->missing, 1u);
    // An emptied cell is stored as NULL; the added row's cells are trimmed; Chloé is gone.
    EXPECT_EQ(dump(), "0612345678|Anne|NULL\n0700000001|Denis|Metz\n");
    EXPECT_EQ(query("SELECT source FROM recipients WHERE c1 = 'Denis'"), "clients.csv");
    auto stored = get_list_source(store_);
    ASSERT_TRUE(stored && *stored);
    ASSERT_TRUE((*stored)->last_sync.has_value());
    // Local time with the zone's offset; the link made before, in UTC, is kept as it was written.
    EXPECT_TRUE((*stored)->last_sync->ends_with("-03:30")) << *(*stored)->last_sync;
    const auto synced = parse_rfc3339(*(*stored)->last_sync);
    ASSERT_TRUE(synced) << *(*stored)->last_sync;
    EXPECT_GE(synced->utc_seconds(), before);
    EXPECT_LE(synced->utc_seconds(), std::time(nullptr));
    EXPECT_EQ((*stored)->linked_at, "2026-01-01T00:00:00Z");

    // Without removeMissing the missing rows stay.
    link_.remove_missing = false;
    ASSERT_TRUE(sync({{"0700000001", "Denis", "Metz", ""}}, true));
    EXPECT_EQ(query("SELECT count(*) FROM recipients"), "2");
}

TEST_F(SourceSyncTest, AFailedWriteLeavesTheCampaignAsItWas) {
    insert({{"0612345678", {{1, "Anne"}}}, {"0611111111", {{1, "Chloé"}}}});
    ASSERT_TRUE(set_list_source(store_, link_));
    const std::string before = dump();
    // The updates and the removal go through; the addition is refused by the database.
    exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON main.recipients BEGIN SELECT RAISE(ABORT, 'disque plein'); END");
    const auto report = sync({{"0612345678", "Anne-Marie", "Lyon", ""}, {"0700000001", "Denis", "", ""}}, true);
    ASSERT_FALSE(report.has_value());
    EXPECT_NE(report.error().find("disque plein"), std::string::npos) << report.error();
    EXPECT_EQ(dump(), before);
    EXPECT_FALSE((*get_list_source(store_))->last_sync.has_value());
    EXPECT_FALSE(store_.conn.in_transaction());
}

TEST_F(SourceSyncTest, ACheckRefusesBeforeAnythingIsWritten) {
    insert({{"0612345678", {{1, "Anne"}}}});
    const auto report = sync({{"0700000001", "Denis", "", ""}}, true, [](const SyncReport& plan) -> std::expected<void, std::string> {
        if (plan.added == 1 && plan.missing == 1) return std::unexpected(std::string("refusé"));
        return {};
    });
    EXPECT_EQ(report.error(), "refusé");
    EXPECT_EQ(query("SELECT count(*) FROM recipients"), "1");
}

TEST_F(SourceSyncTest, MappingThatNoLongerFits) {
    insert({{"0612345678", {{1, "Anne"}}}});
    headers_ = {"Tél", "Nom"};  // "Ville" is gone
    EXPECT_EQ(sync({{"0612345678", "Anne"}}, false).error(),
              "La source n'a plus la colonne « Ville » : importez-la de nouveau pour refaire la correspondance.");

    // A deleted column's entry is dropped; a mapping with the phone alone leaves every match unchanged.
    link_.mapping = {{"Tél", MappingPhone{}}, {"Nom", MappingColumn{42}}};
    auto report = sync({{"0612345678", "Autre"}}, false);
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_EQ(report->unchanged, 1u);

    link_.mapping = {{"Nom", MappingColumn{1}}, {"Tél", MappingIgnore{}}};
    EXPECT_EQ(sync({{"0612345678", "Anne"}}, false).error(),
              "La correspondance ne désigne plus la colonne des numéros de téléphone.");
    link_.mapping = {};
    EXPECT_EQ(sync({{"0612345678", "Anne"}}, false).error(),
              "La correspondance ne désigne plus la colonne des numéros de téléphone.");
}

TEST(SyncKey, KeysOfPhoneTexts) {
    EXPECT_EQ(sync_key(" 6 12 34 56 78 "), "33612345678");
    EXPECT_EQ(sync_key("+33 6 12 34 56 78"), "33612345678");
    EXPECT_EQ(sync_key("12-34"), "1234");  // not a number: its digits
    EXPECT_EQ(sync_key("inconnu"), "");
}

}  // namespace
}  // namespace plumet
