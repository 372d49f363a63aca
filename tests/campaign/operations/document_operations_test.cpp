// The document, recents and working-copy operations, driven through the runner with the arguments the page
// sends, on a throw-away data folder.
#include "campaign/operations/document_operations.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "campaign/files/files.h"
#include "campaign/files/recents.h"
#include "campaign/operations/runner.h"
#include "i18n/i18n.h"
#include "support/campaign_files.h"
#include "support/legacy_fixtures.h"

namespace plumet {
namespace {

namespace fs = std::filesystem;
using test_support::TempFolder;

// Compared with the answers of the operations and with the error of install_document, which must
// use the same sentence.
const std::string kSending =
    "Un envoi est en cours : attendez qu'il se termine avant de fermer ou de changer de campagne.";

// Runs each operation against a context whose folders lie in a temporary directory. The helpers
// either go through the runner, as the page does, or reach into the open document under its guard
// to set up a state that no single operation gives, such as a running sending or a crash.
class DocumentOperationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("USERNAME", "moi", 1);
        set_interface_language(Language::French);
        fs::create_directories(context_.work_dir);
    }
    // The flag is lowered first because doc_close is refused while a sending runs. The inner block
    // releases the guard before the close, whose result is ignored since a test may end with no
    // campaign open.
    void TearDown() override {
        {
            DocGuard guard = context_.doc.lock();
            if (guard.has_document()) guard.document()->sending = false;
        }
        (void)run_doc_call(context_, "doc_close", nullptr);
    }

    OpResult call(std::string_view cmd, json::Value args) { return run_doc_call(context_, cmd, std::move(args)); }
    json::Value ok(std::string_view cmd, json::Value args) {
        auto r = call(cmd, std::move(args));
        EXPECT_TRUE(r.has_value()) << cmd << ": " << r.error().message();
        return r ? *r : json::Value();
    }
    // An unexpected success is returned as "(answered ...)", so the comparison with the expected
    // sentence fails and shows what came back.
    std::string error_of(std::string_view cmd, json::Value args) {
        auto r = call(cmd, std::move(args));
        return r ? "(answered " + r->dump() + ")" : r.error().message();
    }
    // Reads the recents file itself, in its own order, so the tests check what was written and not
    // what an operation reports.
    std::vector<std::string> recent_paths() const {
        std::vector<std::string> out;
        for (const Recent& r : read_recents(context_.recents_file)) out.push_back(r.path);
        return out;
    }
    // The open campaign's working copy, empty when none is open.
    fs::path open_work_path() {
        DocGuard guard = context_.doc.lock();
        return guard.has_document() ? guard.document()->work_path : fs::path();
    }
    // Raises the flag alone: nothing is sent, and the operations just see a campaign marked as
    // sending.
    void set_sending(bool on) {
        DocGuard guard = context_.doc.lock();
        ASSERT_TRUE(guard.has_document());
        guard.document()->sending = on;
    }
    // Writes straight into the working copy, past the operations.
    void exec_on_open(const std::string& sql) {
        DocGuard guard = context_.doc.lock();
        ASSERT_TRUE(guard.has_document());
        ASSERT_TRUE(guard.document()->store.conn.exec(sql).has_value()) << sql;
    }
    // Keeps the .db entries alone, so the side files lying beside the copies are not counted.
    std::vector<fs::path> working_copies() const {
        std::vector<fs::path> out;
        for (const std::string& name : test_support::entries(context_.work_dir))
            if (name.ends_with(".db")) out.push_back(context_.work_dir / name);
        return out;
    }
    // The program ends without closing its campaign: the working copy stays, its side file is unlocked.
    void crash() {
        // Destroys the document without passing through doc_close. A campaign must be open.
        DocGuard guard = context_.doc.lock();
        guard.document().reset();
    }
    // Creates a campaign file on disk without opening it, and returns its path as the text the
    // operations expect.
    std::string campaign(const std::string& name, int recipients) {
        const fs::path path = dir_ / name;
        test_support::make_campaign(path, recipients, "Bonjour");
        return path.string();
    }

    // Declared before the context, whose paths are built from it; members are destroyed in reverse
    // order, so the folder also outlives the open document.
    TempFolder dir_{"plumet_docops"};
    OperationContext context_{dir_ / "data" / "work", dir_ / "config" / "recents.json", std::nullopt, DocState()};
};

// A campaign that was never saved has no file to leave behind, so saving it under a name keeps its
// working copy and clears nothing.
TEST_F(DocumentOperationsTest, SaveAsOfANeverSavedCampaignSavesInPlaceWithTheExtensionRule) {
    // A name without an extension receives .plumet, and another extension is kept. The leading dot
    // of ".cache" starts no extension for std::filesystem, so that name is completed too.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"offre", "offre.plumet"}, {"offre.txt", "offre.txt"}, {".cache", ".cache.plumet"}};
    for (const auto& [given, saved] : cases) {
        ok("doc_new", nullptr);
        // Taken before saving, to show below that the campaign was not reopened from the file.
        const fs::path work = open_work_path();
        const std::string expected = (dir_ / saved).string();
        json::Value answer = ok("doc_save_as", json::Value{{"path", (dir_ / given).string()}});
        EXPECT_EQ(answer["cleared"], false) << given;
        EXPECT_EQ(answer["info"]["path"], expected) << given;
        EXPECT_EQ(answer["info"]["fileName"], saved) << given;
        EXPECT_EQ(answer["info"]["dirty"], false) << given;
        EXPECT_TRUE(fs::is_regular_file(expected)) << given;
        // For "offre" this would be offre.plumet.plumet, the result of applying the rule twice.
        EXPECT_FALSE(fs::exists(dir_ / (given + ".plumet.plumet"))) << given;
        EXPECT_EQ(open_work_path(), work) << given << ": the same working copy stays open";
        // The lock file must belong to the completed name, not to the name as given.
        EXPECT_TRUE(fs::exists(*lock_file_path(fs::path(expected)))) << given;
        ASSERT_FALSE(recent_paths().empty());
        EXPECT_EQ(recent_paths().front(), expected) << given;
        EXPECT_EQ(ok("doc_info", nullptr)["path"], expected) << given;
    }
}

TEST_F(DocumentOperationsTest, SaveAsToAnotherFileSwitchesToACopyWithoutResults) {
    const std::string first = campaign("premiere.plumet", 2);
    ok("doc_open", json::Value{{"path", first}});
    // Gives the campaign one sending, so that there is a result for the copy to drop.
    exec_on_open(
        "INSERT INTO sendings (id, kind, campaign_name, status, requested_at, nb_requested) "
        "VALUES (1, 'real', 'n', 'sent', '2026-01-01T10:00:00Z', 2)");
    // Saves the sending into the first file before the switch.
    ok("doc_save", json::Value::object());
    const fs::path old_work = open_work_path();

    const std::string second = (dir_ / "seconde.plumet").string();
    json::Value answer = ok("doc_save_as", json::Value{{"path", (dir_ / "seconde").string()}});
    // cleared tells that results were dropped: the two recipients follow into the copy, the
    // sending does not.
    EXPECT_EQ(answer["cleared"], true);
    EXPECT_EQ(answer["info"]["path"], second);
    EXPECT_EQ(answer["info"]["hasSendings"], false);
    EXPECT_EQ(answer["info"]["counts"]["total"], 2);
    // Unlike a first save, saving to another file opens a new working copy, so the previous one
    // and its lock must go.
    EXPECT_NE(open_work_path(), old_work);
    EXPECT_FALSE(fs::exists(old_work)) << "the previous working copy is closed";
    EXPECT_FALSE(fs::exists(*lock_file_path(first))) << "the previous lock file is removed";
    EXPECT_TRUE(fs::exists(*lock_file_path(second)));
    EXPECT_EQ(recent_paths(), (std::vector<std::string>{second, first}));
}

// The commands that would replace or close the open campaign must fail without touching it, its
// recents or the work folder; saving to its own file stays allowed.
TEST_F(DocumentOperationsTest, WhileASendingRunsTheCampaignCannotBeReplacedButCanBeSaved) {
    const std::string path = campaign("envoi.plumet", 3);
    const std::string other = campaign("autre.plumet", 1);
    ok("doc_open", json::Value{{"path", path}});
    const fs::path work = open_work_path();
    set_sending(true);
    const std::vector<std::string> recents_before = recent_paths();
    // The arguments are ones that would otherwise be accepted, so the running sending is the
    // reason for each refusal.
    const std::vector<std::pair<std::string, json::Value>> refused = {
        {"doc_save_as", json::Value{{"path", (dir_ / "copie.plumet").string()}}},
        {"doc_open", json::Value{{"path", other}}},
        {"doc_new", json::Value{{"sender", "Boutique"}}},
        {"doc_close", nullptr},
        {"legacy_import", json::Value{{"path", test_support::legacy_fixture("minimal.sms").string()}}},
    };
    for (const auto& [cmd, args] : refused) {
        EXPECT_EQ(error_of(cmd, args), kSending) << cmd;
        EXPECT_EQ(open_work_path(), work) << cmd;
        EXPECT_EQ(recent_paths(), recents_before) << cmd;
    }
    EXPECT_FALSE(fs::exists(dir_ / "copie.plumet"));
    // An operation that prepared a new store before noticing the sending would leave a second .db
    // here.
    EXPECT_EQ(working_copies(), std::vector<fs::path>{work}) << "no copy was left behind";

    EXPECT_EQ(ok("doc_save", json::Value::object())["path"], path);
    // Its own path names the file already open, so this is an ordinary save that drops no results,
    // and the sending does not prevent it.
    json::Value in_place = ok("doc_save_as", json::Value{{"path", path}});
    EXPECT_EQ(in_place["cleared"], false);
    EXPECT_EQ(ok("doc_info", "ignored")["counts"]["total"], 3);
    EXPECT_EQ(open_work_path(), work);
}

TEST_F(DocumentOperationsTest, LegacyImportInstallsAnUntitledConvertedCampaignWithItsReport) {
    const std::string path = campaign("ouverte.plumet", 2);
    ok("doc_open", json::Value{{"path", path}});
    const fs::path previous = open_work_path();
    // The conversion comes before the replacement: an archive without its database fails while the
    // open campaign is still in place, and no partial copy remains.
    EXPECT_EQ(error_of("legacy_import", json::Value{{"path", test_support::legacy_fixture("broken-nodb.sms").string()}}),
              "Cette archive ne contient pas de base de campagne (edb.edb).");
    EXPECT_EQ(open_work_path(), previous) << "a failed conversion leaves the open campaign";
    EXPECT_EQ(working_copies(), std::vector<fs::path>{previous});

    const fs::path legacy = test_support::legacy_fixture("minimal.sms");
    json::Value answer = ok("legacy_import", json::Value{{"path", legacy.string()}});
    // The converted campaign has no file yet. It proposes one beside the archive, with .plumet in
    // place of .sms, and shows that name as its own.
    EXPECT_EQ(answer["info"]["path"], nullptr);
    EXPECT_EQ(answer["info"]["suggestedPath"], (legacy.parent_path() / "minimal.plumet").string());
    EXPECT_EQ(answer["info"]["fileName"], "minimal.plumet");
    EXPECT_EQ(answer["info"]["counts"]["total"], 3);
    EXPECT_EQ(answer["info"]["undo"], nullptr) << "the conversion is no step to undo";
    EXPECT_EQ(answer["report"]["rows"], 3);
    EXPECT_EQ(answer["report"]["columns"], json::Value::parse(R"(["Prénom", "Nom"])"));
    // Pins the number of entries in the report: adding or removing one must change this count as
    // well.
    EXPECT_EQ(answer["report"].size(), 18u) << answer["report"].dump();
    EXPECT_NE(open_work_path(), previous);
    EXPECT_FALSE(fs::exists(previous)) << "the campaign it replaces is closed";
    EXPECT_FALSE(fs::exists(*lock_file_path(path)));
    // An untitled campaign has no path to record, so the list still holds just the campaign opened
    // first.
    EXPECT_EQ(recent_paths(), std::vector<std::string>{path}) << "the recents are not touched";
}

// Calls install_document directly, as an operation would after its own first check, with a sending
// already marked. This reproduces one that starts while the new store is being built.
TEST_F(DocumentOperationsTest, InstallRefusesASendingThatStartedAfterTheFirstCheck) {
    const std::string path = campaign("course.plumet", 1);
    ok("doc_open", json::Value{{"path", path}});
    const fs::path work = open_work_path();
    set_sending(true);
    // With the same file, the new store and the open campaign share one lock file, so discarding
    // the new one must not remove it. With a new campaign there is no file in common.
    for (bool same_file : {true, false}) {
        auto fresh = same_file ? open_document(context_.work_dir, path) : new_document(context_.work_dir);
        ASSERT_TRUE(fresh.has_value()) << fresh.error();
        // Read before the move, after which the local document can no longer be relied on.
        const fs::path fresh_work = fresh->work_path;
        auto installed = install_document(context_.doc, std::move(*fresh));
        ASSERT_FALSE(installed.has_value());
        EXPECT_EQ(installed.error(), kSending);
        EXPECT_FALSE(fs::exists(fresh_work)) << "the new store is discarded";
        EXPECT_EQ(open_work_path(), work);
        EXPECT_TRUE(fs::exists(*lock_file_path(path))) << "the open campaign keeps its lock file";
    }
}

TEST_F(DocumentOperationsTest, NewCampaignWithOrWithoutASender) {
    // The sender may be missing, blank, named or given by position in an array. Absent arguments,
    // an empty object and blanks alike give a campaign with a null sender.
    const std::vector<std::tuple<json::Value, json::Value>> cases = {
        {nullptr, nullptr},
        {json::Value::object(), nullptr},
        {json::Value{{"sender", "   "}}, nullptr},
        {json::Value{{"sender", "Boutique"}}, "Boutique"},
        {json::Value::array({"Mairie"}), "Mairie"},
    };
    for (const auto& [args, sender] : cases) {
        json::Value info = ok("doc_new", args);
        EXPECT_EQ(info["message"]["sender"], sender) << args.dump();
        EXPECT_EQ(info["dirty"], false) << args.dump();
        EXPECT_EQ(info["path"], nullptr) << args.dump();
        EXPECT_EQ(info["fileName"], "Sans titre.plumet") << args.dump();
        // Exactly one copy after each round: the new campaign's own, with nothing left from the
        // round before.
        EXPECT_EQ(working_copies(), std::vector<fs::path>{open_work_path()}) << "the previous new campaign was closed";
    }
    // None of these campaigns was saved, so there was no path to remember.
    EXPECT_TRUE(recent_paths().empty());
}

// A successful opening sets the reference; each failure after it must leave both the working copy
// and the recents as they were.
TEST_F(DocumentOperationsTest, OpeningAndItsFailures) {
    const std::string path = campaign("ouvrir.plumet", 2);
    const std::string missing = (dir_ / "absent.plumet").string();
    const std::string not_a_campaign = (dir_ / "notes.plumet").string();
    // The file exists but has other content, which separates this refusal from that of a missing
    // file.
    test_support::write_file(not_a_campaign, "pas une campagne");

    json::Value info = ok("doc_open", json::Value::array({path}));
    EXPECT_EQ(info["path"], path);
    EXPECT_EQ(info["counts"]["total"], 2);
    const fs::path work = open_work_path();
    const std::vector<std::string> recents = recent_paths();
    EXPECT_EQ(recents, std::vector<std::string>{path});

    EXPECT_EQ(error_of("doc_open", json::Value{{"path", missing}}), "Le fichier « " + missing + " » est introuvable.");
    EXPECT_EQ(error_of("doc_open", json::Value{{"path", not_a_campaign}}),
              "Ce fichier n'est pas un fichier de campagne Plumet.");
    // Checks just the start of the sentence; what follows the colon describes the argument error
    // and is not fixed here.
    EXPECT_EQ(error_of("doc_open", nullptr).rfind("Paramètres invalides : ", 0), 0u);
    EXPECT_EQ(recent_paths(), recents);
    EXPECT_EQ(open_work_path(), work);

    // Opening the file that is already open replaces the campaign all the same: a new working copy
    // is made and the old one removed. Both use one lock file, which closing the old copy must not
    // delete.
    ok("doc_open", json::Value{{"path", path}});
    EXPECT_NE(open_work_path(), work);
    EXPECT_FALSE(fs::exists(work)) << "the old copy of the same file is closed";
    EXPECT_TRUE(fs::exists(*lock_file_path(path))) << "the lock file stays for the new copy";
}

// A setting nested far too deep (100 000 brackets) cannot be copied or written without overflowing the stack:
// it reads as an unreadable setting, in the file opened and again in its working copy after a crash.
TEST_F(DocumentOperationsTest, ASettingNestedTooDeepReadsAsNoneAtOpeningAndRecovery) {
    const std::string path = campaign("profonde.plumet", 2);
    {
        // The setting is written into the file directly, and the connection closes with the block
        // before the campaign is opened.
        auto conn = sql::Connection::open(path, sql::Connection::kReadWrite);
        ASSERT_TRUE(conn.has_value());
        auto stmt = conn->prepare(
            "INSERT INTO settings (key, value) VALUES ('listSource', ?1), ('functions', ?1), ('campaignName', ?1)");
        ASSERT_TRUE(stmt.has_value());
        // One parameter fills three settings with the same text of 200,000 characters, an array
        // nested 100,000 levels deep.
        ASSERT_TRUE(stmt->bind(1, std::string(100'000, '[') + std::string(100'000, ']')).run().has_value());
    }
    json::Value info = ok("doc_open", json::Value{{"path", path}});
    // An unreadable setting falls back to its own default: null for the list source, an empty
    // array for the functions. The recipients are still read.
    EXPECT_EQ(info["listSource"], nullptr);
    EXPECT_EQ(info["functions"], json::Value::array());
    EXPECT_EQ(info["counts"]["total"], 2);
    // The recovery id is the file name of the working copy without its extension. It must be taken
    // now, as no document is left to ask after the crash.
    const std::string id = open_work_path().stem().string();

    crash();
    json::Value recovered = ok("work_recover", json::Value{{"id", id}});
    EXPECT_EQ(recovered["listSource"], nullptr);
    EXPECT_EQ(recovered["counts"]["total"], 2);
    // A recovered campaign counts as unsaved even though nothing was edited in this test.
    EXPECT_EQ(recovered["dirty"], true);
    // Writing a setting over one compares with the stored value first: that one reads as none.
    EXPECT_EQ(ok("setting_set", json::Value{{"key", "campaignName"}, {"value", "Soldes"}})["dirty"], true);
}

// Text that is not UTF-8 (a label or a cell written by another program) is shown with U+FFFD in its place, so
// that every answer can be written; the stored bytes stay as they are until the user changes that value.
TEST_F(DocumentOperationsTest, TextThatIsNotUtf8OpensEditsAndSavesWithItsBytesKept) {
    const std::string path = campaign("latin1.plumet", 1);
    // The second literal is split because a hex escape takes as many hex digits as follow: "\xE9e"
    // would be read as one escape. The "n" after the first is no hex digit, so that label needs no
    // split.
    const std::string latin1_label = "Pr\xE9nom", latin1_cell = "Ren\xE9" "e";
    {
        auto conn = sql::Connection::open(path, sql::Connection::kReadWrite);
        ASSERT_TRUE(conn.has_value());
        // The cells of column id N are stored in the field cN of recipients, so ids 1 and 2 need
        // c1 and c2.
        ASSERT_TRUE(conn->exec("ALTER TABLE recipients ADD COLUMN c1 TEXT; ALTER TABLE recipients ADD COLUMN c2 TEXT;"
                               "INSERT INTO columns (id, label, merge_key, position) VALUES (1, 'Nom', 'nom', 1);")
                        .has_value());
        auto label = conn->prepare("INSERT INTO columns (id, label, merge_key, position) VALUES (2, ?1, 'prenom', 2)");
        ASSERT_TRUE(label && label->bind(1, latin1_label).run().has_value());
        auto cell = conn->prepare("UPDATE recipients SET c2 = ?1");
        ASSERT_TRUE(cell && cell->bind(1, latin1_cell).run().has_value());
    }
    ok("doc_new", nullptr);
    const fs::path replaced = open_work_path();

    json::Value info = ok("doc_open", json::Value{{"path", path}});
    ASSERT_EQ(info["columns"].size(), 2u);
    EXPECT_EQ(info["columns"][1]["label"], "Pr\uFFFDnom");
    EXPECT_FALSE(fs::exists(replaced)) << "the campaign it replaced was closed";
    json::Value rows = ok("view_rows", json::Value{{"offset", 0}, {"limit", 10}});
    ASSERT_EQ(rows.size(), 1u);
    // c1 was never filled and is shown as an empty text; in c2 the single byte E9 becomes one
    // U+FFFD and the letters around it remain.
    EXPECT_EQ(rows[0]["values"], json::Value::array({"", "Ren\uFFFDe"}));
    const std::int64_t row = rows[0]["id"].get<std::int64_t>();

    // Editing another value answers and leaves these bytes alone, in the working copy and in the file saved.
    json::Value edited = ok("row_update", json::Value{{"id", row}, {"field", {{"kind", "column"}, {"id", 1}}},
                                                      {"value", "Martin"}});
    EXPECT_EQ(edited["dirty"], true);
    const std::string copy = (dir_ / "copie.plumet").string();
    // The copy becomes the open campaign, so the later doc_save writes to it and not to the first
    // file.
    json::Value saved = ok("doc_save_as", json::Value{{"path", copy}});
    EXPECT_EQ(saved["info"]["path"], copy);
    // Opens the saved file anew for each query and reads its raw text, past the replacement made
    // for display.
    auto stored = [&](const std::string& query) {
        auto conn = open_read_only(copy);
        EXPECT_TRUE(conn.has_value());
        return conn ? test_support::scalar_text(*conn, query) : std::string();
    };
    EXPECT_EQ(stored("SELECT label FROM columns WHERE id = 2"), latin1_label);
    EXPECT_EQ(stored("SELECT c2 FROM recipients"), latin1_cell);
    EXPECT_EQ(stored("SELECT c1 FROM recipients"), "Martin");

    // Changing the value itself stores the new text.
    ok("row_update", json::Value{{"id", row}, {"field", {{"kind", "column"}, {"id", 2}}}, {"value", "Renée"}});
    ok("doc_save", json::Value::object());
    EXPECT_EQ(stored("SELECT c2 FROM recipients"), "Renée");
}

// A snapshot that cannot be written as JSON fails the replacement before the swap: the open campaign stays,
// the new store is discarded; an answer that reports a failure never comes after the campaign changed.
TEST_F(DocumentOperationsTest, AReplacementThatCannotAnswerInstallsNothing) {
    // Without a sending, the refusal can come only from the answer that cannot be written.
    const std::string path = campaign("reste.plumet", 1);
    ok("doc_open", json::Value{{"path", path}});
    const fs::path work = open_work_path();
    auto fresh = new_document(context_.work_dir);
    ASSERT_TRUE(fresh.has_value()) << fresh.error();
    fresh->warning = "d\xE9j\xE0 ouvert";  // no text of the program is built so; it stands for any unwritable one
    const fs::path fresh_work = fresh->work_path;
    auto installed = install_document(context_.doc, std::move(*fresh));
    ASSERT_FALSE(installed.has_value()) << installed->dump();
    // Compares the start of the sentence and leaves the detail of the JSON error open.
    EXPECT_EQ(installed.error().rfind("Erreur interne : ", 0), 0u) << installed.error();
    EXPECT_EQ(open_work_path(), work);
    EXPECT_FALSE(fs::exists(fresh_work)) << "the new store is discarded";
    EXPECT_EQ(ok("doc_info", nullptr)["path"], path);
}

// A file whose tables were altered is refused with the format's sentence at opening, before anything is
// copied: the open campaign stays and the work folder holds nothing new.
TEST_F(DocumentOperationsTest, AFileWithAlteredColumnsIsRefusedAtOpening) {
    const std::string open = campaign("ouverte.plumet", 1);
    ok("doc_open", json::Value{{"path", open}});
    const fs::path work = open_work_path();
    // Lists the whole folder and not just the .db files, so a side file left behind would show as
    // well.
    const auto before = test_support::entries(context_.work_dir);
    const std::string altered = campaign("modifiee.plumet", 2);
    {
        auto conn = sql::Connection::open(altered, sql::Connection::kReadWrite);
        ASSERT_TRUE(conn.has_value());
        // The column is created properly and then given the id -1, so its cells would be in a
        // field c-1 that recipients does not have. This is the name the refusal quotes.
        ASSERT_TRUE(conn->exec("ALTER TABLE recipients ADD COLUMN c1 TEXT;"
                               "INSERT INTO columns (id, label, merge_key, position) VALUES (1, 'Nom', 'nom', 1);"
                               "UPDATE columns SET id = -1 WHERE id = 1;")
                        .has_value());
    }
    EXPECT_EQ(error_of("doc_open", json::Value{{"path", altered}}),
              "Ce fichier de campagne est endommagé ou a été modifié (colonne « c-1 » absente ou changée) : "
              "ouverture refusée.");
    EXPECT_EQ(open_work_path(), work);
    EXPECT_EQ(test_support::entries(context_.work_dir), before);
    // A refused file is not added to the recents.
    EXPECT_EQ(recent_paths(), std::vector<std::string>{open});
}

TEST_F(DocumentOperationsTest, PathsThatCanNameNoCampaignFileAreRefusedBeforeAnythingIsWritten) {
    const std::string a = campaign("a.plumet", 1);
    const std::string unsupported = "Chemin de fichier non pris en charge.";
    // The length 2 keeps the NUL byte in the string. A system call would stop reading at that byte
    // and open a.plumet, a real campaign, under a name that differs from the one given.
    EXPECT_EQ(error_of("doc_open", json::Value{{"path", a + std::string("\0x", 2)}}), unsupported);
    EXPECT_TRUE(recent_paths().empty()) << "the text is never recorded";
    EXPECT_TRUE(working_copies().empty());

    const fs::path fifo = dir_ / "tube.plumet";
    // Opening a FIFO for reading normally blocks until a writer appears, so the kind of file has
    // to be known before it is opened.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string opened;
    json::Value summaries;
    EXPECT_TRUE(test_support::ends_without_a_fifo_peer(fifo, [&] {
        opened = error_of("doc_open", json::Value{{"path", fifo.string()}});
        summaries = ok("recents_summary", json::Value{{"paths", json::Value::array({fifo.string(), a})}});
    })) << "a FIFO never holds a worker";
    EXPECT_EQ(opened, "Ouverture impossible : ce n'est pas un fichier ordinaire");
    // The summaries leave the FIFO out and still answer for the campaign after it.
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0]["path"], a);

    ok("doc_open", json::Value{{"path", a}});
    const std::set<std::string> before = test_support::entries(dir_.path());
    // Cut at the NUL byte this path would name b.plumet, which is why the whole folder is compared
    // afterwards.
    const std::string cut = (dir_ / "b.plumet").string() + std::string("\0x", 2);
    for (std::string cmd : {"doc_save_as", "doc_save"})
        EXPECT_EQ(error_of(cmd, json::Value{{"path", cut}}), unsupported) << cmd;
    EXPECT_EQ(test_support::entries(dir_.path()), before) << "nothing written where the path is cut";
    EXPECT_EQ(recent_paths(), std::vector<std::string>{a});
    EXPECT_EQ(ok("doc_info", nullptr)["path"], a);
}

TEST_F(DocumentOperationsTest, WithoutAnOpenCampaign) {
    // Closing with nothing open succeeds with null, so a caller need not ask first. The argument
    // is not an object and is ignored.
    EXPECT_EQ(ok("doc_close", "ignored"), json::Value(nullptr));
    for (std::string cmd : {"doc_info", "doc_save", "doc_save_as"})
        EXPECT_EQ(error_of(cmd, json::Value{{"path", (dir_ / "x").string()}}), "Aucune campagne ouverte.") << cmd;
    // The refused save-as must not have written the file under its completed name.
    EXPECT_FALSE(fs::exists(dir_ / "x.plumet"));

    ok("doc_new", nullptr);
    // A new campaign has no path, so a save without one asks for a place; the same command with a
    // path then works as its first save.
    EXPECT_EQ(error_of("doc_save", json::Value::object()), "Choisissez où enregistrer la campagne.");
    const std::string path = (dir_ / "fermer.plumet").string();
    ok("doc_save", json::Value{{"path", path}});
    const fs::path work = open_work_path();
    EXPECT_EQ(ok("doc_close", nullptr), json::Value(nullptr));
    EXPECT_FALSE(fs::exists(work));
    EXPECT_FALSE(fs::exists(*lock_file_path(path)));
    // Nothing at all remains in the work folder, side files included.
    EXPECT_TRUE(test_support::entries(context_.work_dir).empty());
    EXPECT_EQ(recent_paths(), std::vector<std::string>{path}) << "closing leaves the recents alone";
    EXPECT_EQ(error_of("doc_info", nullptr), "Aucune campagne ouverte.");
}

// The notice depends on two marker files in the parent of the work folder: one turns it on, the
// other hides it.
TEST_F(DocumentOperationsTest, LegacyNoticeMarkers) {
    const fs::path data = context_.work_dir.parent_path();
    const json::Value off = {{"notice", false}, {"rollback", false}};
    EXPECT_EQ(ok("legacy_status", nullptr), off);
    // The file is empty: its presence is enough to turn the notice on.
    test_support::write_file(data / "legacy-replaced.txt", "");
    EXPECT_EQ(ok("legacy_status", nullptr), (json::Value{{"notice", true}, {"rollback", false}}));
    EXPECT_EQ(ok("legacy_notice_dismiss", nullptr), json::Value(true));
    EXPECT_EQ(test_support::read_file(data / "legacy-notice-hidden.txt"), "1");
    EXPECT_EQ(ok("legacy_status", nullptr), off);

    TempFolder other{"plumet_docops_marker"};
    // A folder takes the name of the hiding marker. It must not count as the marker, and writing
    // the marker there fails with the system's reason in the message.
    fs::create_directories(other / "legacy-notice-hidden.txt");  // no file can be written there
    test_support::write_file(other / "legacy-replaced.txt", "");
    context_.work_dir = other / "work";
    EXPECT_EQ(ok("legacy_status", nullptr)["notice"], true) << "a folder hides nothing";
    EXPECT_EQ(error_of("legacy_notice_dismiss", nullptr),
              "Réglage non enregistré (" + (other / "legacy-notice-hidden.txt").string() + ") : Is a directory");

    // A relative folder of one component has an empty parent, so there is no place for markers:
    // the status is off, and dismissing answers true without writing into the current directory.
    context_.work_dir = "work";
    EXPECT_EQ(ok("legacy_status", nullptr), off);
    EXPECT_EQ(ok("legacy_notice_dismiss", nullptr), json::Value(true));
    EXPECT_FALSE(fs::exists("legacy-notice-hidden.txt"));
}

// A link or a hard link planted under the marker's name is replaced by a file of the marker's own: the file it
// led to keeps its bytes.
TEST_F(DocumentOperationsTest, TheNoticeMarkerIsNeverWrittenThroughALink) {
    const fs::path data = context_.work_dir.parent_path();
    const fs::path marker = data / "legacy-notice-hidden.txt";
    const fs::path other = dir_ / "autre.txt";
    const std::vector<std::pair<const char*, void (*)(const fs::path&, const fs::path&)>> plants = {
        {"a link", [](const fs::path& to, const fs::path& at) { fs::create_symlink(to, at); }},
        {"a hard link", [](const fs::path& to, const fs::path& at) { fs::create_hard_link(to, at); }},
    };
    for (const auto& [why, plant] : plants) {
        // Clears the marker left by the previous round, as a link cannot be created where a file
        // exists.
        fs::remove(marker);
        test_support::write_file(other, "données de quelqu'un d'autre");
        plant(other, marker);
        EXPECT_EQ(ok("legacy_notice_dismiss", nullptr), json::Value(true)) << why;
        EXPECT_EQ(test_support::read_file(other), "données de quelqu'un d'autre") << why;
        EXPECT_FALSE(fs::is_symlink(marker)) << why;
        // A count of 1 on both files shows that the marker was replaced by a new file. Writing in
        // place would have kept the two names on the same content.
        EXPECT_EQ(fs::hard_link_count(marker), 1u) << why;
        EXPECT_EQ(test_support::read_file(marker), "1") << why;
        EXPECT_EQ(fs::hard_link_count(other), 1u) << why;
    }
    // Replacing a file usually goes through a temporary one beside it; the marker and the work
    // folder must be all that is left.
    EXPECT_EQ(test_support::entries(data), (std::set<std::string>{"legacy-notice-hidden.txt", "work"}))
        << "no temporary file is left";
}

TEST_F(DocumentOperationsTest, RecentDocuments) {
    EXPECT_EQ(ok("recents_summary", json::Value{{"paths", json::Value::array()}}), json::Value::array());
    EXPECT_EQ(ok("recents_list", nullptr), json::Value::array());
    const std::string a = campaign("a.plumet", 2);
    const std::string b = campaign("b.plumet", 0);
    ok("doc_open", json::Value{{"path", a}});
    ok("doc_open", json::Value{{"path", b}});

    // The most recently opened campaign comes first.
    json::Value list = ok("recents_list", nullptr);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["path"], b);
    EXPECT_EQ(list[0]["fileName"], "b.plumet");
    EXPECT_EQ(list[0]["folder"], dir_.path().string());
    EXPECT_EQ(list[0]["exists"], true);
    EXPECT_EQ(list[1]["path"], a);

    // The answers follow the order of the paths asked, not that of the recents. With the missing
    // file skipped, b takes the second place, so a caller must match by path and not by position.
    json::Value summaries =
        ok("recents_summary", json::Value{{"paths", json::Value::array({a, (dir_ / "absent.plumet").string(), b})}});
    ASSERT_EQ(summaries.size(), 2u) << "a file that cannot be read is left out";
    EXPECT_EQ(summaries[0]["path"], a);
    EXPECT_EQ(summaries[0]["recipients"], 2);
    EXPECT_EQ(summaries[0]["hasMessage"], true);
    EXPECT_EQ(summaries[1]["path"], b);
    // A campaign with no recipients is still summarized, with a count of 0.
    EXPECT_EQ(summaries[1]["recipients"], 0);

    EXPECT_EQ(ok("recents_forget", json::Value{{"path", b}}), json::Value(nullptr));
    EXPECT_EQ(recent_paths(), std::vector<std::string>{a});
    EXPECT_EQ(ok("recents_clear", nullptr), json::Value(nullptr));
    EXPECT_EQ(ok("recents_list", nullptr), json::Value::array());
}

TEST_F(DocumentOperationsTest, RecoveryAfterACrash) {
    ok("doc_new", json::Value{{"sender", "Boutique"}});
    // Puts two recipients in the working copy of a campaign that has no file, so the copy is the
    // one place that holds them.
    exec_on_open(
        "INSERT INTO recipients (token, phone, msisdn, country, number_ok, created_at, updated_at) VALUES "
        "('t1', '0600000001', '33600000001', 'FR', 1, 't', 't'), ('t2', '0600000002', '33600000002', 'FR', 1, 't', 't')");
    // Read while the campaign is open; the recovery and the discard below both use it.
    const std::string id = open_work_path().stem().string();
    EXPECT_EQ(ok("work_orphans", nullptr), json::Value::array()) << "a copy in use is no orphan";
    crash();

    json::Value orphans = ok("work_orphans", nullptr);
    ASSERT_EQ(orphans.size(), 1u);
    EXPECT_EQ(orphans[0]["id"], id);
    EXPECT_EQ(orphans[0]["fileName"], "Sans titre.plumet");
    // A campaign that was never saved has no source file, and it is listed under its untitled
    // name.
    EXPECT_EQ(orphans[0]["source"], nullptr);
    EXPECT_EQ(orphans[0]["rows"], 2);

    // An unknown id is refused, and the orphan stays recoverable by the next call.
    EXPECT_EQ(error_of("work_recover", json::Value{{"id", "dinconnu"}}), "Copie de récupération introuvable.");
    json::Value info = ok("work_recover", json::Value{{"id", id}});
    EXPECT_EQ(info["dirty"], true);
    EXPECT_EQ(info["counts"]["total"], 2);
    EXPECT_EQ(info["message"]["sender"], "Boutique");
    EXPECT_EQ(ok("work_orphans", nullptr), json::Value::array());
    // The recovered copy is in use again, so discarding it would remove the data of the open
    // campaign.
    EXPECT_EQ(error_of("work_discard", json::Value{{"id", id}}),
              "Cette copie de récupération est encore utilisée par une campagne ouverte.");

    // A second crash makes the same copy an orphan again, under the same id, and now it can be
    // discarded together with its side files.
    crash();
    EXPECT_EQ(ok("work_discard", json::Value{{"id", id}}), json::Value(nullptr));
    EXPECT_TRUE(test_support::entries(context_.work_dir).empty());
    EXPECT_EQ(ok("work_orphans", nullptr), json::Value::array());
}

}  // namespace
}  // namespace plumet
