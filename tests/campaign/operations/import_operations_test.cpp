// import_preview and import_commit driven through the runner as the page calls them: a CSV previewed and
// committed with a link, the commit undone as one step, pasted text that never links, staged rows used once,
// another campaign whose hostile schema is refused, and an old campaign's rows.
#include "campaign/operations/import_operations.h"

#include <gtest/gtest.h>

#include <fstream>

#include "campaign/store/linked_settings.h"
#include "common/utc_time.h"
#include "support/campaign_files.h"
#include "support/time_zone.h"
#include "support/work_folder_fixture.h"

namespace plumet {
namespace {

// Builds on the source directory fixed at compile time, so the tests find the files from any
// working directory. The name may include a subfolder, as in workbooks/contacts.xlsx.
std::string fixture(const std::string& name) { return std::string(PLUMET_SOURCE_DIR) + "/tests/fixtures/import/" + name; }

class ImportOperationsTest : public test_support::WorkFolderTest {};

TEST_F(ImportOperationsTest, CsvPreviewCommitLinkAndUndo) {
    // In POSIX time zone strings the offset is what is added to local time to reach UTC, so -1:30
    // means one hour thirty ahead of UTC. The half hour makes a time written in UTC or in whole
    // hours stand out. The zone must be in place before the commit writes the link's time.
    const test_support::LocalTimeZone zone("<+0130>-1:30");
    const std::time_t before = std::time(nullptr);
    // Gives nothing but the path, so the encoding and the delimiter expected below have to be
    // detected from the file itself.
    const json::Value source{{"kind", "csv"}, {"path", fixture("windows1252.csv")}};
    const json::Value preview = ok("import_preview", json::Value{{"source", source}});
    EXPECT_EQ(preview["headers"], json::Value::array({"Nom", "Prénom", "Téléphone", "Note"}));
    EXPECT_EQ(preview["encoding"], "windows-1252");
    EXPECT_EQ(preview["delimiter"], ";");
    EXPECT_EQ(preview["totalRows"], 2);
    // A new campaign has the columns Nom (1) and Prénom (2).
    EXPECT_EQ(preview["mapping"], json::Value::array({json::Value{{"kind", "column"}, {"id", 1}},
                                                      json::Value{{"kind", "column"}, {"id", 2}},
                                                      json::Value{{"kind", "phone"}},
                                                      json::Value{{"kind", "newColumn"}, {"label", "Note"}}}));

    // The mapping goes back exactly as the preview proposed it, one entry per header and in the
    // same order.
    const json::Value done =
        ok("import_commit", json::Value{{"source", source}, {"mapping", preview["mapping"]}, {"link", true}});
    EXPECT_EQ(done["report"]["added"], 2);
    EXPECT_EQ(done["report"]["newColumns"], json::Value::array({"Note"}));
    EXPECT_EQ(done["info"]["undo"], "l'import");
    EXPECT_EQ(done["info"]["counts"]["total"], 2);
    EXPECT_EQ(done["info"]["listSource"]["label"], "windows1252.csv");
    EXPECT_TRUE(done["info"]["dirty"].get<bool>());

    // The result has two levels: the outer one tells whether the setting could be read, the inner
    // one whether a link exists. Both are checked before the link is used.
    const auto link = with_document([](OpenDocument& d) { return get_list_source(d.store); });
    ASSERT_TRUE(link && *link);
    // The request said nothing of missing rows, so true is the default of a new link. The import
    // itself does not count as a synchronisation, hence no last_sync.
    EXPECT_TRUE((*link)->remove_missing);
    EXPECT_FALSE((*link)->last_sync);
    // The link's time is local, with the offset of the zone.
    EXPECT_TRUE((*link)->linked_at.ends_with("+01:30")) << (*link)->linked_at;
    // The text is turned into an instant before it is compared, which takes the offset out:
    // 10:00:00+01:30 and 08:30:00Z are the same second.
    const auto linked_at = parse_rfc3339((*link)->linked_at);
    ASSERT_TRUE(linked_at) << (*link)->linked_at;
    EXPECT_GE(linked_at->utc_seconds(), before);
    EXPECT_LE(linked_at->utc_seconds(), std::time(nullptr));
    // The workstation's identifier is kept in the work folder and becomes the link's owner. The
    // whole file is compared, so a line ending after the identifier would break the equality.
    std::ifstream id_file(root_ / "poste.id");
    const std::string owner((std::istreambuf_iterator<char>(id_file)), {});
    EXPECT_EQ((*link)->owner, owner);
    EXPECT_EQ(owner.size(), 21u);
    // The link keeps the source as it was requested. The delimiter and the encoding found by the
    // preview are not copied into it: those fields stay empty.
    EXPECT_EQ(std::get<FileOrigin>((*link)->origin).source, (Source{SourceCsv{.path = fixture("windows1252.csv"), .delimiter = {}, .encoding = {}, .header = {}}}));

    // One undo takes the rows and the new column away together.
    ok("undo", json::Value::object());
    EXPECT_EQ(scalar("SELECT count(*) FROM recipients"), 0);
    EXPECT_EQ(scalar("SELECT count(*) FROM columns"), 2);
    // And one redo brings both back.
    ok("redo", json::Value::object());
    // Columns 1 and 2 existed before the import, so Note became column 3 and its values are in c3.
    // The accents also show that the windows-1252 bytes were converted before they were stored.
    EXPECT_EQ(scalar("SELECT count(*) FROM recipients WHERE c3 = 'déjà prêt'"), 1);
    EXPECT_EQ(scalar("SELECT count(*) FROM columns WHERE id = 3 AND label = 'Note'"), 1);
}

TEST_F(ImportOperationsTest, PastedTextNeverLinks) {
    // A link is stored beforehand so that the last check can tell a link left alone from one that
    // was replaced or cleared.
    with_document([](OpenDocument& d) {
        ListSource link;
        link.label = "avant";
        link.origin = FileOrigin{SourceVcard{"/x.vcf"}};
        link.linked_at = "2026-01-01T00:00:00Z";
        // A fatal assertion returns from the function it is in, here the lambda, so the test
        // itself would go on after a failure.
        ASSERT_TRUE(set_list_source(d.store, link));
    });
    // The request does ask for a link. Pasted text has no place to be read from again, so the rows
    // are added and the flag has no effect.
    const json::Value done = ok("import_commit", json::Value{{"source", {{"kind", "paste"}, {"text", "0612345678"}}},
                                                            {"mapping", json::Value::array({{{"kind", "phone"}}})},
                                                            {"link", true}});
    EXPECT_EQ(done["report"]["added"], 1);
    EXPECT_EQ(done["info"]["listSource"]["label"], "avant");
}

TEST_F(ImportOperationsTest, StagedRowsServeOneCommit) {
    with_document([](OpenDocument& d) {
        // Puts the label, the headers and one row straight into the document, in place of a call
        // to a staging operation.
        d.staged = StagedImport{"Liste", {"Mobile", "Nom"}, {{"0612345678", "Anne"}}};
        d.last_stage_call = StageCall{"import_stage_list", json::Value{{"listId", 3}}};
    });
    const json::Value source{{"kind", "staged"}};
    const json::Value preview = ok("import_preview", json::Value{{"source", source}});
    EXPECT_EQ(preview["mapping"][0], (json::Value{{"kind", "phone"}}));
    // The preview has not used up the staged rows, so the commit still finds them. The link
    // argument can be left out.
    const json::Value done = ok("import_commit", json::Value{{"source", source}, {"mapping", preview["mapping"]}});
    EXPECT_EQ(done["report"]["added"], 1);
    // The commit drops the rows together with the record of the call that staged them. Were the
    // rows kept, the same request sent twice would import them twice.
    EXPECT_FALSE(with_document([](OpenDocument& d) { return d.staged.has_value() || d.last_stage_call.has_value(); }));
    EXPECT_EQ(error_of("import_commit", json::Value{{"source", source}, {"mapping", preview["mapping"]}}),
              "Les données à importer ne sont plus disponibles : relancez l'import.");
}

TEST_F(ImportOperationsTest, AnotherCampaignWithAHostileTriggerIsRefused) {
    const auto other = root_ / "autre.plumet";
    {
        // The inner block destroys the store before the operation opens the same file by its path.
        auto store = create_store(other, {"Nom"});
        ASSERT_TRUE(store);
        ASSERT_TRUE(insert_recipients(*store, {RowIn{"0612345678", {{1, "Anne"}}}}, "x"));
    }
    const json::Value source{{"kind", "campaign"}, {"path", other.string()}};
    // The file is accepted while its schema is intact, so the refusals further down can come from
    // nothing but the trigger.
    EXPECT_EQ(ok("import_preview", json::Value{{"source", source}})["totalRows"], 1);
    {
        auto conn = sql::Connection::open(other.string(), sql::Connection::kReadWrite);
        ASSERT_TRUE(conn);
        // The trigger never fires, since the test updates no row of that file: its presence in the
        // schema is enough for a refusal, and the message gives its name, t.
        ASSERT_TRUE(conn->exec("CREATE TRIGGER t AFTER UPDATE ON recipients BEGIN DELETE FROM columns; END;"));
    }
    EXPECT_EQ(error_of("import_preview", json::Value{{"source", source}}),
              "Ce fichier de campagne contient un élément inattendu (« t ») : ouverture refusée.");
    // The commit opens the file again and makes its own check, without relying on an earlier
    // preview. The mapping is written by hand because the refused preview returned none: one entry
    // for the phone, one for Nom.
    EXPECT_EQ(error_of("import_commit", json::Value{{"source", source},
                                                    {"mapping", json::Value::array({{{"kind", "phone"}}, {{"kind", "ignore"}}})}}),
              "Ce fichier de campagne contient un élément inattendu (« t ») : ouverture refusée.");
    EXPECT_EQ(scalar("SELECT count(*) FROM recipients"), 0);
}

TEST_F(ImportOperationsTest, AnOldCampaignGivesItsColumnsAndRows) {
    const json::Value source{{"kind", "campaign"},
                             {"path", std::string(PLUMET_SOURCE_DIR) + "/tests/fixtures/legacy/minimal.sms"}};
    const json::Value preview = ok("import_preview", json::Value{{"source", source}});
    EXPECT_EQ(preview["headers"], json::Value::array({"Téléphone", "Prénom", "Nom"}));
    EXPECT_EQ(preview["totalRows"], 3);
    const json::Value done = ok("import_commit", json::Value{{"source", source}, {"mapping", preview["mapping"]}});
    EXPECT_EQ(done["report"]["added"], 3);
    // The file has Prénom before Nom, the campaign has Nom as column 1 and Prénom as column 2.
    // Finding Anaïs in c2 shows that the proposed mapping goes by label and not by position.
    EXPECT_EQ(scalar("SELECT count(*) FROM recipients WHERE phone = '+33 6 39 98 00 03' AND c2 = 'Anaïs'"), 1);
}

// Files of other kinds given as another campaign, read as the page asks: each refused with the program's own
// sentence.
TEST_F(ImportOperationsTest, FilesOfTheWrongKindAsAnotherCampaign) {
    // CSV text under the extension of an old campaign: the extension alone does not get it
    // accepted. The temporary stream is closed at the end of the statement, so the file is
    // complete when it is read.
    const auto text = root_ / "liste.sms";
    std::ofstream(text) << "Nom;Téléphone\nDupont;0612345678\n";
    // An xlsx workbook is a zip archive, so it gets as far as the search for the database inside
    // and fails there, with a different sentence.
    const auto workbook = root_ / "contacts.sms";
    std::filesystem::copy_file(fixture("workbooks/contacts.xlsx"), workbook);
    const auto damaged = root_ / "abimee.plumet";
    // The length of 16 is needed because the SQLite signature ends with a null byte, where a plain
    // C string would stop at 15. What follows is no database page, so the signature is right and
    // the content is not.
    std::ofstream(damaged, std::ios::binary) << std::string("SQLite format 3\0", 16) << std::string(4096, 'x');
    const struct {
        std::filesystem::path path;
        std::string expected;
    } cases[] = {
        {text, "Ce fichier n'est pas une campagne Plumet lisible : ce n'est pas une base de données Access"},
        {workbook, "Cette archive ne contient pas de base de campagne (edb.edb)."},
        {damaged, "Ce fichier n'est pas un fichier de campagne Plumet."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of("import_preview", json::Value{{"source", {{"kind", "campaign"}, {"path", c.path.string()}}}}),
                  c.expected)
            << c.path;
}

TEST_F(ImportOperationsTest, WithoutACampaign) {
    close_campaign();
    EXPECT_EQ(error_of("import_preview", json::Value{{"source", {{"kind", "paste"}, {"text", "x"}}}}),
              "Aucune campagne ouverte.");
    // Kinds are case sensitive. The same closed campaign now gives an error about the arguments,
    // so these are checked before the campaign is looked for. Comparing rfind at position 0 with 0
    // tests the start of the message.
    EXPECT_EQ(error_of("import_preview", json::Value{{"source", {{"kind", "CSV"}, {"path", "x"}}}}).rfind(
                  "Paramètres invalides", 0),
              0u);
}

}  // namespace
}  // namespace plumet
