// Another campaign file read as import rows: a campaign made by the store, its column order and empty cells,
// and the files refused before any query (hostile schema objects, damaged cells, files of other kinds).
#include "campaign/import/campaign_source.h"

#include <gtest/gtest.h>

#include <fstream>

#include "campaign/store/columns.h"
#include "campaign/store/edits.h"
#include "i18n/i18n.h"
#include "support/campaign_files.h"

namespace plumet {
namespace {

using Rows = std::vector<std::vector<std::string>>;

Rows rows_of(const FileTable& t) {
    Rows out;
    for (std::size_t r = 0; r < t.rows.size(); ++r) out.push_back(t.rows.row_texts(r, t.headers.size()));
    return out;
}

class CampaignSourceTest : public ::testing::Test {
protected:
    void SetUp() override { set_interface_language(Language::French); }

    // A campaign with the columns Nom, Ville and Code, shown as Code, Nom, Ville (Ville moved to the position
    // of Nom: the two tie and come in id order), and three recipients.
    std::filesystem::path make_campaign(const std::string& name) {
        const auto path = folder_ / name;
        auto store = create_store(path, {"Nom", "Ville", "Code"});
        EXPECT_TRUE(store) << store.error();
        EXPECT_TRUE(store->conn.exec(
            "UPDATE columns SET position = -1 WHERE label = 'Code'; "
            "UPDATE columns SET position = (SELECT position FROM columns WHERE label = 'Nom') WHERE label = 'Ville';"));
        const std::vector<RowIn> rows = {{"06 12 34 56 78", {{1, "Dupont"}, {2, "Paris"}, {3, "007"}}},
                                         {"0798765432", {{1, "Martin"}}},
                                         {"", {{2, "Lyon"}}}};
        auto ids = insert_recipients(*store, rows, "test");
        EXPECT_TRUE(ids) << ids.error();
        return path;
    }
    void exec_on(const std::filesystem::path& path, const std::string& sql) {
        auto conn = sql::Connection::open(path.string(), sql::Connection::kReadWrite);
        ASSERT_TRUE(conn);
        ASSERT_TRUE(conn->exec(sql)) << sql;
    }

    test_support::TempFolder folder_{"plumet_campaign_source"};
};

TEST_F(CampaignSourceTest, RowsOfACampaignMadeByTheStore) {
    auto table = read_campaign_source(make_campaign("autre.plumet"));
    ASSERT_TRUE(table) << table.error();
    EXPECT_EQ(table->label, "autre.plumet");
    EXPECT_EQ(table->headers, (std::vector<std::string>{"Téléphone", "Code", "Nom", "Ville"}));
    EXPECT_EQ(rows_of(*table), (Rows{{"06 12 34 56 78", "007", "Dupont", "Paris"},
                                     {"0798765432", "", "Martin", ""},
                                     {"", "", "", "Lyon"}}));

    // Without columns or rows, and whatever the file's extension.
    const auto bare = folder_ / "nue.txt";
    ASSERT_TRUE(create_store(bare, {}));
    auto empty = read_campaign_source(bare);
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_EQ(empty->headers, std::vector<std::string>{"Téléphone"});
    EXPECT_TRUE(empty->rows.empty());
}

TEST_F(CampaignSourceTest, HostileOrDamagedFilesAreRefused) {
    struct Case {
        std::string_view name;
        std::string sql;
        std::string expected;
    };
    const Case cases[] = {
        {"a trigger",
         "CREATE TRIGGER steal AFTER INSERT ON recipients BEGIN UPDATE recipients SET phone = 'x'; END;",
         "Ce fichier de campagne contient un élément inattendu (« steal ») : ouverture refusée."},
        {"recipients as a view", "DROP TABLE recipients; CREATE VIEW recipients AS SELECT 1 AS phone;",
         "Ce fichier de campagne contient un élément inattendu (« recipients ») : ouverture refusée."},
        {"an undecodable label", "UPDATE columns SET label = CAST(x'ff41' AS TEXT) WHERE id = 1;",
         "Ce fichier de campagne est endommagé ou a été modifié (une valeur n'y est pas du type attendu) : ouverture "
         "refusée."},
        {"another kind of database", "PRAGMA application_id = 7;",
         "Ce fichier n'est pas un fichier de campagne Plumet."},
    };
    int n = 0;
    for (const Case& c : cases) {
        const auto path = make_campaign("c" + std::to_string(n++) + ".plumet");
        exec_on(path, c.sql);
        auto table = read_campaign_source(path);
        EXPECT_FALSE(table) << c.name;
        if (!table) {
            EXPECT_EQ(table.error(), c.expected) << c.name;
        }
    }

    // A column of the columns table missing from the recipients table: refused by the format check.
    const auto broken = make_campaign("broken.plumet");
    exec_on(broken, "ALTER TABLE recipients DROP COLUMN c3;");
    auto missing = read_campaign_source(broken);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), build_message("Ce fichier de campagne est endommagé ou a été modifié (colonne « {bad} » "
                                             "absente ou changée) : ouverture refusée.",
                                             {{"bad", "c3"}}));
}

TEST_F(CampaignSourceTest, FilesThatAreNoDatabase) {
    const auto text = folder_ / "ancienne.sms";
    std::ofstream(text) << "PK not a real archive";
    auto refused = read_campaign_source(text);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "« ancienne.sms » n'est pas un fichier de campagne.");

    // The previous generation's reader gets the file and its answer stands, with the file's label.
    LegacyRowsReader legacy = [&](const std::filesystem::path& path) -> std::expected<FileTable, std::string> {
        EXPECT_EQ(path, text);
        FileTable t;
        t.headers = {"Téléphone"};
        t.rows.add_row({std::string_view("0612345678")});
        return t;
    };
    auto converted = read_campaign_source(text, legacy);
    ASSERT_TRUE(converted) << converted.error();
    EXPECT_EQ(converted->label, "ancienne.sms");
    EXPECT_EQ(converted->rows.size(), 1u);

    auto folder = read_campaign_source(folder_.path() / "..");
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), "Lecture de «  » impossible : Is a directory");
}

}  // namespace
}  // namespace plumet
