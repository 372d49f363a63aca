// The link operations driven through the runner as the page calls them: a CSV list linked, read back,
// synchronised (preview, then applied and undone as one step), refused when foreign without trust, when the
// source changed since the preview or when it would empty the list, and unlinked; a MySQL list imported with
// its connection saved in the real Secret Service, linked without its password and synchronised again from
// the real MariaDB server.
#include "campaign/operations/list_source_operations.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "campaign/connectors/saved_connectors.h"
#include "campaign/store/columns.h"
#include "campaign/store/linked_settings.h"
#include "auth/session_store.h"
#include "support/campaign_files.h"
#include "support/mariadb_fixture.h"
#include "support/work_folder_fixture.h"
#include "system/secrets.h"

namespace plumet {
namespace {

class LinkOperationsTest : public test_support::WorkFolderTest {};

// Starts each test with a campaign already linked to a CSV of two rows, Anne and Bruno, made by a
// real preview and commit. Tests then rewrite the file at the same path, which is how the linked
// source changes under the campaign.
class ListSourceOperationsTest : public LinkOperationsTest {
protected:
    void SetUp() override {
        LinkOperationsTest::SetUp();
        csv_ = root_ / "clients.csv";
        write_csv("Tél;Nom\n0612345678;Anne\n0698765432;Bruno\n");
        source_ = json::Value{{"kind", "csv"}, {"path", csv_.string()}};
        const json::Value preview = ok("import_preview", json::Value{{"source", source_}});
        ok("import_commit", json::Value{{"source", source_}, {"mapping", preview["mapping"]}, {"link", true}});
    }
    // Replaces the whole file. The temporary stream closes at the end of the statement, so an
    // operation called next reads the complete text.
    void write_csv(const std::string& text) { std::ofstream(csv_, std::ios::binary | std::ios::trunc) << text; }
    // With apply false the call works out the plan without changing the rows; with trust false it
    // refuses a link owned by another workstation. Tests add the optional keys expected and
    // removeMissing themselves.
    static json::Value sync_args(bool apply) { return json::Value{{"apply", apply}, {"trust", false}}; }

    std::filesystem::path csv_;
    json::Value source_;
};

TEST_F(ListSourceOperationsTest, LinkReadSyncUndoAndUnlink) {
    const json::Value link = ok("source_get");
    EXPECT_EQ(link["label"], "clients.csv");
    EXPECT_EQ(link["origin"]["kind"], "file");
    EXPECT_EQ(link["lastSync"], nullptr);

    // Anne's number is now written without its leading zero and with spaces, yet it must match the
    // stored 0612345678. She therefore counts as updated and not as one row added and one missing.
    // Denis is the addition and Bruno's number is the missing one.
    write_csv("Tél;Nom\n6 12 34 56 78;Anne-Marie\n0700000001;Denis\n");
    const json::Value preview = ok("source_sync", sync_args(false));
    EXPECT_EQ(preview["plan"], json::Value::parse(R"({"sourceRows":2,"added":1,"updated":1,"unchanged":0,"missing":1,
        "skipped":0,"addedSample":["0700000001"],"missingSample":["0698765432"]})"));
    EXPECT_EQ(preview["source"]["lastSync"], nullptr);
    // Bruno is the row the plan would remove, so his presence shows that the preview left the list
    // as it was.
    EXPECT_EQ(scalar("SELECT count(*) FROM recipients WHERE c1 = 'Bruno'"), 1);

    json::Value apply = sync_args(true);
    // The counts seen in the preview go back with the apply, the rows to add first. They let the
    // operation refuse when the source has moved on in between.
    apply["expected"] = json::Value::array({1, 1});
    const json::Value applied = ok("source_sync", apply);
    EXPECT_TRUE(applied["source"]["lastSync"].is_string());
    EXPECT_EQ(applied["info"]["undo"], "la mise à jour depuis la source");
    // Two rows less Bruno plus Denis is two again. The total cannot show that the merge took
    // place, so the names are checked as well.
    EXPECT_EQ(applied["info"]["counts"]["total"], 2);
    EXPECT_EQ(scalar("SELECT count(*) FROM recipients WHERE c1 IN ('Anne-Marie', 'Denis')"), 2);

    // One undo takes the whole merge of the rows back: the update, the removal and the addition.
    ok("undo");
    EXPECT_EQ(scalar("SELECT count(*) FROM recipients"), 2);
    EXPECT_EQ(scalar("SELECT count(*) FROM recipients WHERE c1 IN ('Anne', 'Bruno')"), 2);
    ok("redo");
    EXPECT_EQ(scalar("SELECT count(*) FROM recipients WHERE c1 IN ('Anne-Marie', 'Denis')"), 2);

    // Answers with the campaign's information, where the link is now null. The recipients are not
    // part of what this removes from view: the link alone is read back below.
    const json::Value info = ok("source_unlink");
    EXPECT_EQ(info["listSource"], nullptr);
    EXPECT_EQ(ok("source_get"), nullptr);
    EXPECT_EQ(error_of("source_sync", sync_args(false)), "Cette liste n'est reliée à aucune source.");
}

TEST_F(ListSourceOperationsTest, RefusalsChangeNothing) {
    // Denis and Eva are both new, so the plan now adds two rows while the request below expects
    // one.
    write_csv("Tél;Nom\n0612345678;Anne\n0698765432;Bruno\n0700000001;Denis\n0700000002;Eva\n");
    json::Value apply = sync_args(true);
    apply["expected"] = json::Value::array({1, 0});  // the preview the user saw had one row to add
    EXPECT_EQ(error_of("source_sync", apply),
              "La source a changé depuis l'aperçu : vérifiez de nouveau avant de mettre à jour.");
    EXPECT_EQ(scalar("SELECT count(*) FROM recipients"), 2);

    // A source left with rows but no number would empty the list.
    write_csv("Tél;Nom\n;Anne\nabc;Bruno\n");
    // No expected counts are sent, so this refusal does not come from the comparison with a
    // preview. One row has an empty number and the other has letters: no row gives a number, and
    // with removal on both recipients would go.
    EXPECT_EQ(error_of("source_sync", sync_args(true)),
              "La source ne renvoie aucun numéro : mise à jour refusée (elle aurait vidé la liste). Vérifiez la "
              "source.");
    EXPECT_EQ(scalar("SELECT count(*) FROM recipients"), 2);
    // Kept rows make the same source harmless: the plan removes nothing.
    json::Value keep = sync_args(true);
    // Overrides the link's own choice for this call, and the answer's source then carries the new
    // value.
    keep["removeMissing"] = false;
    const json::Value kept = ok("source_sync", keep);
    // The two recipients are still reported as missing from the source, although the plan removes
    // neither.
    EXPECT_EQ(kept["plan"]["missing"], 2);
    EXPECT_EQ(kept["source"]["removeMissing"], false);
    EXPECT_EQ(scalar("SELECT count(*) FROM recipients"), 2);

    // The link outlives its file. The check looks for the file name alone and leaves the rest of
    // the message free.
    std::filesystem::remove(csv_);
    EXPECT_NE(error_of("source_sync", sync_args(false)).find("clients.csv"), std::string::npos);
}

// A source wider than a campaign can be is refused by the preview, the import and the update from the linked
// source, each with the same sentence, and nothing changes; one column fewer is read.
TEST_F(ListSourceOperationsTest, ASourceWiderThanTheColumnLimitIsRefusedEverywhere) {
    // Writes a CSV with exactly the given number of columns. Tél and Nom are the first two, so the
    // loop starts at 3: for 4 columns the header is Tél;Nom;Champ 3;Champ 4. Bruno's row keeps two
    // cells, which also covers rows shorter than the header.
    const auto write_wide = [&](std::size_t columns) {
        std::string header = "Tél;Nom", row = "0612345678;Anne";
        for (std::size_t k = 3; k <= columns; ++k) {
            header += ";Champ " + std::to_string(k);
            row += ";v";
        }
        write_csv(header + "\n" + row + "\n0698765432;Bruno\n");
    };
    const std::string sentence = "« clients.csv » a plus de " + std::to_string(kMaxColumns) +
                                 " colonnes, plus qu'une campagne ne peut en avoir. Rien n'a été importé.";
    write_wide(kMaxColumns + 1);
    EXPECT_EQ(error_of("import_preview", json::Value{{"source", source_}}), sentence);
    // One phone entry, then one ignored entry for each column from 2 to kMaxColumns + 1, makes as
    // many entries as the file has columns. The refusal then cannot be blamed on a mapping of the
    // wrong length, and ignoring the extra columns does not avoid it.
    json::Value mapping = json::Value::array({json::Value{{"kind", "phone"}}});
    for (std::size_t k = 2; k <= kMaxColumns + 1; ++k) mapping.push_back(json::Value{{"kind", "ignore"}});
    EXPECT_EQ(error_of("import_commit", json::Value{{"source", source_}, {"mapping", mapping}}), sentence);
    EXPECT_EQ(error_of("source_sync", sync_args(false)), sentence);
    // Applying meets the same limit as previewing, so a caller that skips the preview gets no
    // further.
    EXPECT_EQ(error_of("source_sync", sync_args(true)), sentence);
    EXPECT_EQ(scalar("SELECT count(*) FROM recipients"), 2);
    EXPECT_EQ(scalar("SELECT count(*) FROM columns"), 2);

    // The boundary itself: a source of exactly kMaxColumns columns is accepted, and the phone
    // column is counted among them.
    write_wide(kMaxColumns);
    EXPECT_EQ(ok("import_preview", json::Value{{"source", source_}})["headers"].size(), kMaxColumns);
    // Both rows are read, the short one included.
    EXPECT_EQ(ok("source_sync", sync_args(false))["plan"]["sourceRows"], 2);
}

TEST_F(ListSourceOperationsTest, AForeignLinkIsTakenOverOnlyWithTrust) {
    // Rewrites the stored link with another owner, as if the campaign had been linked on a
    // different workstation. Nothing else in the link changes, so the refusal depends on the owner
    // alone.
    with_document([](OpenDocument& d) {
        auto link = get_list_source(d.store);
        (*link)->owner = "dautreposte000000000";
        ASSERT_TRUE(set_list_source(d.store, **link));
    });
    // A fixed code and a colon come first, then a description of the source with its full path.
    // The other refusals in these tests are plain sentences. Even a preview is refused, since it
    // would already read the file.
    EXPECT_EQ(error_of("source_sync", sync_args(false)), "SOURCE_FOREIGN:le fichier " + csv_.string());
    json::Value trusted = sync_args(false);
    trusted["trust"] = true;
    // A trusted preview changes nothing, not even the owner.
    ok("source_sync", trusted);
    EXPECT_EQ(ok("source_get")["owner"], "dautreposte000000000");
    // Trust and apply together hand the link over: the owner becomes the identifier in this work
    // folder's poste.id, and later calls no longer need trust.
    trusted["apply"] = true;
    const json::Value applied = ok("source_sync", trusted);
    std::ifstream id_file(root_ / "poste.id");
    const std::string here((std::istreambuf_iterator<char>(id_file)), {});
    EXPECT_EQ(applied["source"]["owner"], here);
    ok("source_sync", sync_args(false));  // now this workstation's
}

TEST_F(ListSourceOperationsTest, ALinkWrittenWithNumberedSourceTagsReads) {
    // Changes just the tag inside the stored JSON, from its name to the number 1. The link must
    // read as a CSV source and be reported with the name, and the synchronisation must still find
    // both rows unchanged.
    exec("UPDATE settings SET value = json_set(value, '$.origin.source.kind', 1) WHERE key = 'listSource'");
    const json::Value link = ok("source_get");
    ASSERT_TRUE(link.is_object()) << link.dump();
    EXPECT_EQ(link["origin"]["source"]["kind"], "csv");
    EXPECT_EQ(ok("source_sync", sync_args(false))["plan"]["unchanged"], 2);
    // No source answers to the number 6. The link then reads as absent, a null answer and not an
    // error.
    exec("UPDATE settings SET value = json_set(value, '$.origin.source.kind', 6) WHERE key = 'listSource'");
    EXPECT_EQ(ok("source_get"), nullptr);
}

TEST_F(ListSourceOperationsTest, TheCampaignMustStayTheSame) {
    // Both operations look for an open campaign first, so they give the same sentence and say
    // nothing of the link that was in the closed one.
    close_campaign();
    EXPECT_EQ(error_of("source_sync", sync_args(false)), "Aucune campagne ouverte.");
    EXPECT_EQ(error_of("source_get"), "Aucune campagne ouverte.");
}

// Runs against a real MariaDB server and the real Secret Service, neither of which is reset with
// the work folder. The saved connection is therefore removed before and after each test, and the
// table is built anew.
class MysqlLinkTest : public LinkOperationsTest {
protected:
    void SetUp() override {
        LinkOperationsTest::SetUp();
        (void)SecretEntry::open(kConnectorsAccount)->remove();
        delete_stored_session();
        admin_.connect();
        // The table outlives a test and the tests change its rows or drop it, so each one starts
        // from a new table with the same two members.
        admin_.sql("DROP TABLE IF EXISTS members");
        admin_.sql("CREATE TABLE members (phone VARCHAR(20), nom VARCHAR(20))");
        admin_.sql("INSERT INTO members VALUES ('0612345678', 'Anne'), ('0698765432', 'Bruno')");
        const Connection c = test_support::mariadb_connection();
        // The spaces around the host are deliberate: the operations must connect all the same, and
        // the saved connection must come back trimmed.
        connection_ = json::Value{{"host", " " + c.host + " "}, {"port", *c.port}, {"database", c.database},
                                  {"user", c.user}, {"password", c.password}, {"tls", false}};
    }
    void TearDown() override {
        (void)SecretEntry::open(kConnectorsAccount)->remove();
        LinkOperationsTest::TearDown();
    }
    // Stages the table's rows on the server's side of the import, then commits them from the
    // staged source. The staging call answers with headers and a mapping, so no separate preview
    // is needed. A later source_sync also needs the connection to have been saved through
    // mysql_tables.
    void import_members() {
        const json::Value preview =
            ok("import_stage_mysql", json::Value{{"connection", connection_}, {"table", "members"}, {"query", nullptr}});
        EXPECT_EQ(preview["headers"], json::Value::array({"phone", "nom"}));
        ok("import_commit", json::Value{{"source", json::Value{{"kind", "staged"}}}, {"mapping", preview["mapping"]},
                                        {"link", true}});
    }
    test_support::MariadbAdmin admin_;
    json::Value connection_;
};

TEST_F(MysqlLinkTest, SavedConnectionLinkedWithoutItsPasswordAndSynchronised) {
    const json::Value tables = ok("mysql_tables", json::Value{{"connection", connection_}, {"save", true}});
    // Searching the text for one entry leaves the database free to hold other tables.
    EXPECT_NE(tables.dump().find(R"({"kind":"table","name":"members"})"), std::string::npos) << tables.dump();
    const json::Value saved = ok("connector_saved", json::Value{{"connector", "mysql"}});
    EXPECT_EQ(saved["host"], test_support::mariadb_connection().host);  // trimmed
    EXPECT_EQ(saved["password"], test_support::mariadb_connection().password);
    // Each connector has its own saved entry: storing the MySQL one must not make another appear.
    EXPECT_EQ(ok("connector_saved", json::Value{{"connector", "edeal"}}), nullptr);

    import_members();
    const json::Value link = ok("source_get");
    EXPECT_EQ(link["label"], "MySQL (members)");
    // The link records which command staged the rows and the names of the fields held back as
    // secret, not their values. The synchronisation has to take those from the saved connection.
    EXPECT_EQ(link["origin"]["command"], "import_stage_mysql");
    EXPECT_EQ(link["origin"]["secrets"], json::Value::array({"password"}));
    // Reads the raw setting instead of the answer of source_get, which might leave something out.
    // The password must appear nowhere in the stored text.
    const std::string stored = with_document(
        [](OpenDocument& d) { return test_support::scalar_text(d.store.conn, "SELECT value FROM settings WHERE key = 'listSource'"); });
    EXPECT_EQ(stored.find(test_support::mariadb_connection().password), std::string::npos) << stored;

    // One change of each sort: Anne's name is altered, Bruno is deleted and Denis is inserted,
    // which gives the counts of one updated, one missing and one added below.
    admin_.sql("UPDATE members SET nom = 'Anne-Marie' WHERE phone = '0612345678'");
    admin_.sql("DELETE FROM members WHERE nom = 'Bruno'");
    admin_.sql("INSERT INTO members VALUES ('0700000001', 'Denis')");
    // No password is passed here, nor the trust argument. The plan can be worked out only because
    // the connection was saved earlier.
    const json::Value plan = ok("source_sync", json::Value{{"apply", false}})["plan"];
    EXPECT_EQ(plan["added"], 1);
    EXPECT_EQ(plan["updated"], 1);
    EXPECT_EQ(plan["missing"], 1);
    ok("source_sync", json::Value{{"apply", true}, {"expected", json::Value::array({1, 1})}});
    EXPECT_EQ(scalar("SELECT count(*) FROM recipients"), 2);
    EXPECT_EQ(scalar("SELECT count(*) FROM recipients WHERE c1 = 'Anne-Marie'"), 1);
}

TEST_F(MysqlLinkTest, WithoutSavedCredentialsNothingIsTried) {
    ok("mysql_tables", json::Value{{"connection", connection_}, {"save", true}});
    import_members();
    // Listing again without the box ticked forgets the saved connection.
    ok("mysql_tables", json::Value{{"connection", connection_}, {"save", false}});
    EXPECT_EQ(ok("connector_saved", json::Value{{"connector", "mysql"}}), nullptr);
    admin_.sql("DROP TABLE members");  // a connection attempt would now fail otherwise
    // The exact sentence matters: with the table gone, any attempt to read it would have ended in
    // a different error. It names the source by the link's label and tells the user how to save
    // the connection.
    EXPECT_EQ(error_of("source_sync", json::Value{{"apply", false}}),
              "Les informations de connexion de « MySQL (members) » ne sont pas enregistrées sur ce poste. Importez de "
              "nouveau depuis cette source en cochant « Enregistrer ces informations », puis relancez la mise à jour.");
    // A failed listing neither saves nor forgets.
    admin_.sql("CREATE TABLE members (phone VARCHAR(20), nom VARCHAR(20))");
    ok("mysql_tables", json::Value{{"connection", connection_}, {"save", true}});
    json::Value wrong = connection_;
    // With save false a successful listing would forget the saved connection, as above. This one
    // fails at the connection, so the entry must survive with the right password.
    wrong["password"] = "faux";
    EXPECT_EQ(error_of("mysql_tables", json::Value{{"connection", wrong}, {"save", false}}).rfind("Impossible de se connecter", 0), 0u);
    EXPECT_EQ(ok("connector_saved", json::Value{{"connector", "mysql"}})["password"], connection_["password"]);
}

TEST_F(MysqlLinkTest, ACampaignOpenedDuringTheReadIsNeverChanged) {
    // Each call sleeps for two seconds, so a query that filters with it stays busy long enough for
    // the campaign to be replaced meanwhile.
    admin_.sql("CREATE OR REPLACE FUNCTION slow_true() RETURNS INT NO SQL BEGIN DO SLEEP(2); RETURN 1; END");
    ok("mysql_tables", json::Value{{"connection", connection_}, {"save", true}});
    // The query takes the place of the table name, which is null. It becomes part of the link, so
    // the synchronisation is as slow as this first read.
    const json::Value preview = ok("import_stage_mysql", json::Value{{"connection", connection_}, {"table", nullptr},
                                                                     {"query", "SELECT phone, nom FROM members WHERE slow_true()"}});
    ok("import_commit", json::Value{{"source", json::Value{{"kind", "staged"}}}, {"mapping", preview["mapping"]}, {"link", true}});
    // Gives the source a row the campaign lacks, so the synchronisation would have something to
    // write if it went ahead.
    admin_.sql("INSERT INTO members VALUES ('0700000001', 'Denis')");

    // While the source is read, the user opens a new campaign.
    std::thread other([this] {
        // The synchronisation starts on the main thread in the meantime. 300 milliseconds is well
        // below the two seconds of a single slow call, so the swap falls within the read.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        close_campaign();
        auto fresh = new_document(context_.work_dir);
        ASSERT_TRUE(fresh.has_value()) << fresh.error();
        // Swaps the document under its lock. This can happen during the read only if the
        // synchronisation does not hold the lock while it waits for the server; otherwise the swap
        // would come too late to be noticed.
        DocGuard guard = context_.doc.lock();
        guard.document() = std::move(*fresh);
    });
    const std::string error = error_of("source_sync", json::Value{{"apply", true}});
    // The thread must be joined before it is destroyed, or the program would be terminated. The
    // error is kept in a variable and checked once the swap is known to be over.
    other.join();
    EXPECT_EQ(error, "La campagne a changé pendant la lecture de la source : rien n'a été modifié.");
    // These checks look at the new campaign: it received neither the rows read for the old one nor
    // its link.
    EXPECT_EQ(scalar("SELECT count(*) FROM recipients"), 0);
    EXPECT_EQ(ok("source_get"), nullptr);
}

}  // namespace
}  // namespace plumet
