/*
 * Follows campaign documents through their life on real files: opening into a working copy,
 * editing, saving, saving under another name, copying and closing. The fixture gives each test its
 * own temporary folder and only names a work folder inside it, so finding that folder absent shows
 * that a refused opening wrote nothing. Outcomes are read from returned errors, SQL queries, file
 * modes and directory listings, and many listings are compared as exact sets so that a stray file
 * fails the test. The umask, interface language and current directory belong to the whole process,
 * so a test that changes one sets it back before going on.
 */
#include "campaign/files/documents.h"

#include "campaign/store/columns.h"
#include "i18n/i18n.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "campaign/files/files.h"
#include "campaign/store/results_reset.h"
#include "i18n/i18n.h"
#include "model/recents.h"
#include "support/campaign_files.h"

namespace plumet {
namespace {

namespace fs = std::filesystem;
using test_support::TempFolder;

const std::string kPid = std::to_string(::getpid());

class DocumentsTest : public ::testing::Test {
protected:
    // Lock lines start with the user name, so USERNAME is forced to "moi" whatever account runs
    // the tests. The last argument, 1, replaces a value that is already set.
    void SetUp() override { ::setenv("USERNAME", "moi", 1); }

    // A campaign file with three recipients and a message, beside the work folder.
    fs::path campaign(const std::string& name = "Soldes.plumet") {
        const fs::path p = dir_ / name;
        test_support::make_campaign(p, 3, "Bonjour");
        return p;
    }
    OpenDocument open(const fs::path& p) {
        auto doc = open_document(work_, p);
        // The streamed part runs only when the check fails, so error() is not called on a result
        // that holds a document. The check is not fatal: the test goes on with an empty document.
        EXPECT_TRUE(doc.has_value()) << doc.error();
        return doc ? std::move(*doc) : OpenDocument{};
    }
    // Writes to the message row by SQL, past the application's own editing functions. It returns
    // void because the ASSERT macros need that; a failed one leaves this helper, not the calling
    // test.
    void edit(OpenDocument& doc, const std::string& text) {
        auto stmt = doc.store.conn.prepare("UPDATE message SET text = ?1 WHERE id = 1");
        ASSERT_TRUE(stmt.has_value());
        ASSERT_TRUE(stmt->bind(1, text).run().has_value());
    }
    // Two separate things count as unsaved work: the restored flag, and changes recorded in the
    // store. A save has to clear both.
    static bool dirty(const OpenDocument& doc) { return doc.restored || has_unsaved_changes(doc.store); }
    std::set<std::string> work_entries() const { return test_support::entries(work_); }
    // The entries of the campaigns' folder other than the work folder.
    std::set<std::string> folder_entries() const {
        // The work folder sits in the same temporary folder as the campaigns, so its name is
        // dropped from the listing. Erasing a name that is not there does nothing.
        auto e = test_support::entries(dir_.path());
        e.erase("work");
        return e;
    }

    // Must stay declared before work_: members are initialised in declaration order, and work_ is
    // built from this path.
    TempFolder dir_{"plumet_documents"};
    fs::path work_ = dir_ / "work";
};

TEST_F(DocumentsTest, RefusedOpeningsWriteNothing) {
    const std::string not_campaign = "Ce fichier n'est pas un fichier de campagne Plumet.";
    // make puts something, or nothing, at the path it is given, and error is the exact message the
    // opening must then return.
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> make;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"missing.plumet", [](const fs::path&) {}, "Le fichier « " + (dir_ / "missing.plumet").string() + " » est introuvable."},
        {"notes.plumet", [](const fs::path& p) { test_support::write_file(p, "Nom;Téléphone\n"); }, not_campaign},
        {"empty.plumet", [](const fs::path& p) { test_support::write_file(p, ""); }, not_campaign},
        {"other.plumet",
         [](const fs::path& p) {
             // A real SQLite database carrying an application id of its own: the refusal names the
             // program to use, where a text file or an empty one gets the general message. The
             // connection closes when the lambda ends, before the opening is tried.
             auto c = sql::Connection::open(p.string(), sql::Connection::kReadWrite);
             ASSERT_TRUE(c.has_value());
             ASSERT_TRUE(c->exec("PRAGMA application_id = 1363955249; CREATE TABLE t (a);").has_value());
         },
         "Ce fichier est une campagne Quillon (e\u2011mails) : ouvrez-le avec Quillon."},
    };
    for (const auto& c : cases) {
        const fs::path p = dir_ / c.name;
        c.make(p);
        // Taken after make has run, so it holds what the opening finds. The first case leaves no
        // file, hence the empty string.
        const std::string before = fs::exists(p) ? test_support::read_file(p) : "";
        auto doc = open_document(work_, p);
        ASSERT_FALSE(doc.has_value()) << c.name;
        EXPECT_EQ(doc.error(), c.error);
        // The cases share one work folder, so a folder created by one of them would also fail this
        // check in the cases after it.
        EXPECT_FALSE(fs::exists(work_)) << c.name << ": nothing in the work folder, not even the folder";
        if (fs::exists(p)) {
            EXPECT_EQ(test_support::read_file(p), before) << c.name;
        }
    }
    EXPECT_FALSE(fs::exists(dir_ / ".~lock.notes.plumet#"));
}

TEST_F(DocumentsTest, AFailedOpeningLeavesNoStrayWorkingCopy) {
    const fs::path p = campaign();
    {
        // The added column leaves the file recognisable as a campaign, so the refusal names the
        // column instead of saying that this is no campaign at all. The inner block closes the
        // connection before the file is opened as a document.
        auto c = sql::Connection::open(p.string(), sql::Connection::kReadWrite);
        ASSERT_TRUE(c.has_value());
        ASSERT_TRUE(c->exec("ALTER TABLE recipients ADD COLUMN note TEXT").has_value());
    }
    auto doc = open_document(work_, p);
    ASSERT_FALSE(doc.has_value());
    EXPECT_EQ(doc.error(),
              "Ce fichier de campagne est endommagé ou a été modifié (colonne « note » inattendue) : ouverture refusée.");
    // The first entry is read only when the check fails, that is when the set has one;
    // dereferencing begin() of an empty set would be undefined.
    EXPECT_TRUE(work_entries().empty()) << *work_entries().begin();
    EXPECT_FALSE(fs::exists(dir_ / ".~lock.Soldes.plumet#"));
}

TEST_F(DocumentsTest, OpeningMakesAPrivateWorkingCopyAndClosingRemovesIt) {
    const fs::path p = campaign();
    // The bytes before opening, compared again after an edit and after closing: neither may reach
    // the campaign file.
    const std::string original = test_support::read_file(p);
    OpenDocument doc = open(p);
    EXPECT_EQ(doc.path, p);
    EXPECT_EQ(doc.work_path.parent_path(), work_);
    EXPECT_EQ(test_support::mode_of(work_), 0700u);
    // Changing the extension of the working copy gives the names of its companions: "x.db" becomes
    // "x.db-wal" and "x.db-shm", which SQLite keeps beside a database in WAL mode, and "x.json"
    // for the side file. The document must still be open here, since closing removes them.
    for (const char* ext : {".db", ".db-wal", ".db-shm", ".json"}) {
        fs::path f = doc.work_path;
        f.replace_extension(ext);
        EXPECT_EQ(test_support::mode_of(f), 0600u) << ext;
    }
    auto info = json::from_text<WorkInfo>(test_support::read_file(side_file_path(doc.work_path)));
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->source, p.string());
    EXPECT_EQ(doc.lock_path, dir_ / ".~lock.Soldes.plumet#");
    // The part after the comma is empty because no test in this suite sets a workstation id.
    EXPECT_EQ(test_support::read_file(*doc.lock_path), "moi (" + kPid + ", )");
    EXPECT_FALSE(doc.warning);
    EXPECT_FALSE(dirty(doc));
    EXPECT_EQ(test_support::scalar(doc.store.conn, "SELECT COUNT(*) FROM recipients"), 3);
    EXPECT_EQ(document_title(doc), "Soldes.plumet");

    edit(doc, "Changé");
    EXPECT_TRUE(dirty(doc));
    EXPECT_EQ(test_support::read_file(p), original) << "the campaign file is only read";
    // Closing takes the document by move, so doc must not be used afterwards; the checks below go
    // through the paths only.
    close_document(std::move(doc));
    EXPECT_TRUE(work_entries().empty());
    EXPECT_EQ(folder_entries(), std::set<std::string>{"Soldes.plumet"}) << "the lock file went too";
    EXPECT_EQ(test_support::read_file(p), original);
}

TEST_F(DocumentsTest, TheSameFileOpenedTwice) {
    const fs::path p = campaign();
    // Another process on another workstation holds the lock. The opening still succeeds: it
    // returns a warning and writes our own line over this one, which is why the second opening has
    // nothing to warn about.
    test_support::write_file(dir_ / ".~lock.Soldes.plumet#", "bob (123, ws9)");
    OpenDocument first = open(p);
    ASSERT_TRUE(first.warning);
    EXPECT_NE(first.warning->find("bob"), std::string::npos);
    edit(first, "Non enregistré");
    OpenDocument second = open(p);
    EXPECT_FALSE(second.warning) << "the lock is ours now";
    EXPECT_NE(first.work_path, second.work_path);
    // The first document's edit lives only in its own working copy. The second one is filled from
    // the campaign file, which still has the old text.
    EXPECT_EQ(test_support::scalar_text(second.store.conn, "SELECT text FROM message"), "Bonjour") << "made from the file";
    // The new document replaces the first one: the lock file now belongs to it.
    const fs::path first_work = first.work_path;
    // Both documents have the same lock path and the same owner line, so nothing in the lock file
    // tells them apart. Closing the first the ordinary way would take the lock from under the
    // second.
    close_document_keep_lock(std::move(first));
    EXPECT_FALSE(fs::exists(first_work));
    EXPECT_EQ(test_support::read_file(dir_ / ".~lock.Soldes.plumet#"), "moi (" + kPid + ", )");
    EXPECT_TRUE(fs::exists(second.work_path));
    close_document(std::move(second));
    EXPECT_TRUE(work_entries().empty());
    EXPECT_FALSE(fs::exists(dir_ / ".~lock.Soldes.plumet#"));
}

TEST_F(DocumentsTest, AnUntitledDocumentAsksWhereToSave) {
    auto made = new_document(work_);
    ASSERT_TRUE(made.has_value()) << made.error();
    OpenDocument doc = std::move(*made);
    EXPECT_FALSE(doc.path);
    EXPECT_FALSE(doc.lock_path);
    EXPECT_FALSE(dirty(doc));
    EXPECT_EQ(document_title(doc), "Sans titre.plumet");
    EXPECT_EQ(test_support::mode_of(doc.work_path), 0600u);
    auto info = json::from_text<WorkInfo>(test_support::read_file(side_file_path(doc.work_path)));
    ASSERT_TRUE(info.has_value());
    EXPECT_FALSE(info->source);
    EXPECT_EQ(test_support::scalar(doc.store.conn, "SELECT COUNT(*) FROM meta"), 3);
    auto columns = load_columns(doc.store);
    ASSERT_TRUE(columns.has_value());
    // A new document comes with two columns, labelled in the interface language of the moment,
    // French here.
    ASSERT_EQ(columns->size(), 2u);
    EXPECT_EQ((*columns)[0].label, "Nom");
    EXPECT_EQ((*columns)[1].label, "Prénom");
    // The default labels follow the language at the time of the call. French is put back at once
    // because the error messages checked below are in French.
    set_interface_language(Language::English);
    EXPECT_EQ(default_column_labels(), (std::vector<std::string>{"Last name", "First name"}));
    set_interface_language(Language::French);

    edit(doc, "Brouillon");
    const auto before = work_entries();
    // No path given means saving where the document already lives. An untitled one lives nowhere,
    // so the call fails before touching either folder.
    auto saved = save_document(doc, std::nullopt);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), "Choisissez où enregistrer la campagne.");
    EXPECT_TRUE(dirty(doc)) << "nothing changed";
    EXPECT_EQ(work_entries(), before);
    EXPECT_TRUE(folder_entries().empty());

    set_interface_language(Language::English);
    EXPECT_EQ(document_title(doc), "Untitled.plumet");
    set_interface_language(Language::French);
    // A suggested path only lends its file name to the title. Its folder does not exist here, and
    // the document's own path stays unset.
    doc.suggested_path = fs::path("/anciens/Soldes 2019.plumet");
    EXPECT_EQ(document_title(doc), "Soldes 2019.plumet");
    close_document(std::move(doc));
    EXPECT_TRUE(work_entries().empty());
}

TEST_F(DocumentsTest, PathsGetTheDocumentExtensionAndCompareByComponent) {
    // The extension is added only to a file name that has none. The dot in "/a.v2/Soldes" belongs
    // to the folder and does not count, ".db" and ".sms" are kept as they are, and "/tmp/" has no
    // file name to extend.
    const std::vector<std::pair<std::string, std::string>> extensions = {
        {"/tmp/x", "/tmp/x.plumet"},       {"/tmp/x.db", "/tmp/x.db"},
        {"/a.v2/Soldes", "/a.v2/Soldes.plumet"}, {"Soldes 2019.sms", "Soldes 2019.sms"},
        {"/tmp/", "/tmp/"},
    };
    for (const auto& [in, out] : extensions) EXPECT_EQ(with_document_extension(in).string(), out) << in;
    struct Same {
        std::string a, b;
        bool same;
    };
    // A doubled slash makes no difference because paths are compared component by component.
    // Letter case does, and a relative path is not resolved first: "a/b.plumet" differs from
    // "/a/b.plumet".
    const std::vector<Same> same = {
        {"/a/b.plumet", "/a/b.plumet", true}, {"/a//b.plumet", "/a/b.plumet", true},
        {"/a/b.plumet", "/a/c.plumet", false}, {"a/b.plumet", "/a/b.plumet", false},
        {"/a/B.plumet", "/a/b.plumet", false},
    };
    for (const auto& c : same) EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " " << c.b;
}

TEST_F(DocumentsTest, SavingReplacesTheFileThroughARenameAndMarksTheDocumentSaved) {
    auto made = new_document(work_);
    ASSERT_TRUE(made.has_value());
    OpenDocument doc = std::move(*made);
    // Set by hand so that the document is dirty in both ways, by this flag and by the edit below;
    // the one save must clear the two.
    doc.restored = true;
    edit(doc, "Première version");
    // The name is given without extension, so the file written, the document's path and the lock
    // file must all use "Soldes.plumet".
    ASSERT_TRUE(save_document(doc, dir_ / "Soldes").has_value());
    const fs::path p = dir_ / "Soldes.plumet";
    EXPECT_EQ(doc.path, p);
    EXPECT_FALSE(dirty(doc));
    EXPECT_EQ(test_support::message_of(p), "Première version");
    EXPECT_EQ(folder_entries(), (std::set<std::string>{"Soldes.plumet", ".~lock.Soldes.plumet#"}))
        << "no temporary file left";
    EXPECT_EQ(doc.lock_path, dir_ / ".~lock.Soldes.plumet#");
    auto info = json::from_text<WorkInfo>(test_support::read_file(side_file_path(doc.work_path)));
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->source, p.string());

    // Save again, onto the same file written another way: neither the lock file nor the side file is rewritten.
    test_support::write_file(*doc.lock_path, "bob (123, ws9)");
    test_support::write_file(side_file_path(doc.work_path), "side file left alone");
    edit(doc, "Deuxième version");
    // The doubled slash makes the text of the path differ while it names the same file. Both
    // marker texts written above must survive, which they would not if this counted as a move to a
    // new file.
    ASSERT_TRUE(save_document(doc, dir_.path().string() + "//Soldes.plumet").has_value());
    EXPECT_EQ(test_support::message_of(p), "Deuxième version");
    EXPECT_EQ(test_support::read_file(dir_ / ".~lock.Soldes.plumet#"), "bob (123, ws9)");
    EXPECT_EQ(test_support::read_file(side_file_path(doc.work_path)), "side file left alone");
    EXPECT_EQ(doc.path, p);

    // Saving under another name moves the lock file (ours again) and the side file.
    test_support::write_file(*doc.lock_path, "moi (" + kPid + ", )");
    // The lock had to be ours again first: one in bob's name would not be removed, and the listing
    // below would still show it. The old campaign file stays where it was.
    ASSERT_TRUE(save_document(doc, dir_ / "Autre.db").has_value());
    EXPECT_EQ(doc.path, dir_ / "Autre.db");
    EXPECT_EQ(folder_entries(), (std::set<std::string>{"Soldes.plumet", "Autre.db", ".~lock.Autre.db#"}));
    info = json::from_text<WorkInfo>(test_support::read_file(side_file_path(doc.work_path)));
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->source, (dir_ / "Autre.db").string());
    close_document(std::move(doc));
}

TEST_F(DocumentsTest, SavingOntoAReadOnlyFolderFailsAndLeavesNothing) {
    // Tests run as root, whom file modes do not stop: the save runs in a child process as nobody.
    const fs::path ro = dir_ / "ro";
    fs::create_directories(ro);
    // Without write permission on the folder, no temporary file can be created in it. The mode
    // does not hold back root, hence the change of user in the child.
    fs::permissions(ro, fs::perms(0555));
    if (::geteuid() == 0) {
        // Gives the outer folder to nobody, so that the child can create the work folder in it.
        // The inner folder still belongs to root and stays closed to writing.
        ASSERT_EQ(::chown(dir_.path().c_str(), 65534, 65534), 0);
    }
    // Giving up root cannot be undone in this process, so it is done in a child. Failed assertions
    // there would not reach the parent's test result, so each failure has its own exit code, and
    // _exit skips the destructors that would delete the shared temporary folder.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first: once setuid has given up root, the process may no longer change
        // its group.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(10);
        auto doc = new_document(work_);
        if (!doc) ::_exit(11);
        auto saved = save_document(*doc, ro / "x");
        if (saved) ::_exit(12);
        // rfind with position 0 can only match at the start, so this tests the prefix. The rest of
        // the message is left open.
        if (saved.error().rfind("Enregistrement impossible : ", 0) != 0) ::_exit(13);
        if (!test_support::entries(ro).empty()) ::_exit(14);
        if (doc->path || doc->lock_path) ::_exit(15);
        close_document(std::move(*doc));
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit code, so this is checked before the code is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10 setuid, 11 new document, 12 saved, 13 message, 14 leftovers, 15 path";
}

// A campaign with one real sending and its outcomes, statuses, replies and marks.
void add_results(sql::Connection& conn) {
    // The sending, its outcome, its status and its reply all carry the token of recipient 1, while
    // the final UPDATE has no WHERE and marks every recipient. Of the two settings, one is
    // expected to be dropped by a reset and the other to stay.
    ASSERT_TRUE(conn.exec("INSERT INTO sendings (id, group_id, kind, campaign_name, status, requested_at, nb_requested) "
                          "VALUES (1, 1, 'real', 'Soldes', 'sent', '2026-01-01T00:00:00Z', 1);"
                          "INSERT INTO sending_recipients (sending_id, token, phone, result) "
                          "SELECT 1, token, phone, 'ok' FROM recipients WHERE id = 1;"
                          "INSERT INTO statuses (sending_id, token, state) SELECT 1, token, 'delivered' FROM recipients "
                          "WHERE id = 1;"
                          "INSERT INTO replies (sending_id, token, from_number, message, received_at) SELECT 1, token, "
                          "msisdn, 'STOP', '2026-01-02T00:00:00Z' FROM recipients WHERE id = 1;"
                          "INSERT INTO settings (key, value) VALUES ('campaignName', '\"Soldes\"'), ('grid', '{}');"
                          "UPDATE recipients SET block_reason = 'blacklist', block_seen_at = 'x', sent_marked_at = 'y', "
                          "sent_reset = 1;")
                    .has_value());
}

TEST_F(DocumentsTest, SaveAsToAnotherFileMakesACopyWithoutResults) {
    const fs::path p = campaign();
    OpenDocument doc = open(p);
    add_results(doc.store.conn);
    // Read before the copy is made; the copy must end up with a different id.
    const std::string uuid = test_support::scalar_text(doc.store.conn, "SELECT value FROM meta WHERE key = 'file_uuid'");
    auto copy = save_document_under_new_path(doc, work_, dir_ / "Copie");
    ASSERT_TRUE(copy.has_value()) << copy.error();
    EXPECT_TRUE(copy->cleared);
    OpenDocument& saved = copy->document;
    EXPECT_EQ(saved.path, dir_ / "Copie.plumet");
    EXPECT_NE(saved.work_path, doc.work_path);
    EXPECT_FALSE(dirty(saved));
    // Reads the file on disk, not the working copy of the new document, so the checks below cover
    // what was really written.
    auto file = open_read_only(dir_ / "Copie.plumet");
    ASSERT_TRUE(file.has_value());
    for (const char* table : {"sendings", "sending_recipients", "statuses", "replies"}) {
        EXPECT_EQ(test_support::scalar(*file, std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
    }
    EXPECT_EQ(test_support::scalar(*file, "SELECT COUNT(*) FROM settings"), 1) << "only the campaign name goes";
    // The block reason survives in the copy while the date it was seen and the sent marks are
    // emptied. All 3 recipients must match, since all were marked.
    EXPECT_EQ(test_support::scalar(*file, "SELECT COUNT(*) FROM recipients WHERE block_reason = 'blacklist' AND "
                                     "block_seen_at IS NULL AND sent_marked_at IS NULL AND sent_reset IS NULL"),
              3);
    EXPECT_NE(test_support::scalar_text(*file, "SELECT value FROM meta WHERE key = 'file_uuid'"), uuid);
    *file = sql::Connection();

    // The first document is left as it was, unsaved changes and lock file included.
    EXPECT_TRUE(dirty(doc));
    // The results are cleared in the copy only; the document it was made from still has its
    // sending.
    EXPECT_EQ(test_support::scalar(doc.store.conn, "SELECT COUNT(*) FROM sendings"), 1);
    EXPECT_TRUE(fs::exists(dir_ / ".~lock.Soldes.plumet#"));
    EXPECT_TRUE(fs::exists(dir_ / ".~lock.Copie.plumet#"));

    // Without results there is nothing to clear; a failed save-as leaves no copy behind.
    auto again = save_document_under_new_path(saved, work_, dir_ / "Encore.plumet");
    ASSERT_TRUE(again.has_value());
    EXPECT_FALSE(again->cleared);
    close_document(std::move(again->document));
    const auto before = work_entries();
    // The target folder does not exist, so the file cannot be written. The listing taken just
    // before shows that the working copy made for this attempt is removed again.
    auto failed = save_document_under_new_path(doc, work_, dir_ / "absent" / "x.plumet");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().rfind("Enregistrement impossible : ", 0), 0u) << failed.error();
    EXPECT_EQ(work_entries(), before);
    close_document(std::move(saved));
    close_document(std::move(doc));
    EXPECT_TRUE(work_entries().empty());
}

TEST_F(DocumentsTest, ResettingResultsEmptiesTheUndoHistory) {
    OpenDocument doc = open(campaign());
    add_results(doc.store.conn);
    // An undo step is put in by hand, since add_results writes by SQL and leaves none to clear.
    doc.store.undo_steps.push_back({"Suppression", 0, 1});
    auto had = reset_results(doc.store);
    ASSERT_TRUE(had.has_value()) << had.error();
    EXPECT_TRUE(*had);
    EXPECT_TRUE(doc.store.undo_steps.empty());
    EXPECT_EQ(test_support::scalar(doc.store.conn, "SELECT COUNT(*) FROM sendings"), 0);
    // The returned flag says whether there was anything to clear: true the first time, false now,
    // and neither is an error.
    had = reset_results(doc.store);
    ASSERT_TRUE(had.has_value());
    EXPECT_FALSE(*had);
    close_document(std::move(doc));
}

TEST_F(DocumentsTest, ACopyIsAnUntitledDocumentOfTheSameData) {
    OpenDocument doc = open(campaign());
    edit(doc, "Copiée");
    // The copy is taken from the open store, not from the file, so it carries the unsaved text. It
    // gets a working copy of its own, but no path and no lock.
    auto copy = copy_document(work_, doc.store);
    ASSERT_TRUE(copy.has_value()) << copy.error();
    EXPECT_FALSE(copy->path);
    EXPECT_FALSE(copy->lock_path);
    EXPECT_EQ(test_support::scalar_text(copy->store.conn, "SELECT text FROM message"), "Copiée");
    EXPECT_EQ(test_support::scalar(copy->store.conn, "SELECT COUNT(*) FROM recipients"), 3);
    EXPECT_EQ(test_support::mode_of(copy->work_path), 0600u);
    close_document(std::move(*copy));
    close_document(std::move(doc));
}

// A group other than the user's own that the user may give a file: any group for root, else one of the
// user's supplementary groups; none when there is no such group.
std::optional<gid_t> another_group_of_the_user() {
    // Root may give a file to any group, so one number is enough, unless it is already the
    // process's own group: then the other is taken.
    if (::geteuid() == 0) return ::getegid() == 65534 ? 65533 : 65534;
    // Called with size 0, getgroups only returns the count. A failure returns -1, which max turns
    // into an empty list.
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
    const int n = ::getgroups(static_cast<int>(groups.size()), groups.data());
    // The list may include the current group, which is passed over: a file in that group would
    // prove nothing.
    for (int i = 0; i < n; ++i)
        if (groups[static_cast<std::size_t>(i)] != ::getegid()) return groups[static_cast<std::size_t>(i)];
    return std::nullopt;
}

TEST_F(DocumentsTest, SavingKeepsThePermissionBitsOfTheFileItReplaces) {
    const fs::path p = campaign();
    OpenDocument doc = open(p);
    // With 0444 not even the owner may write to the file. Saving still works because a rename
    // needs write permission on the folder, not on the file it replaces.
    for (unsigned mode : {0600u, 0640u, 0604u, 0444u, 0664u}) {
        fs::permissions(p, fs::perms(mode));
        // The text shows the mode in decimal, so 0600 gives "mode 384". It differs on each round,
        // which shows that each save really wrote.
        edit(doc, "mode " + std::to_string(mode));
        ASSERT_TRUE(save_document(doc, std::nullopt).has_value());
        EXPECT_EQ(test_support::mode_of(p), mode) << std::oct << mode;
        EXPECT_EQ(test_support::message_of(p), "mode " + std::to_string(mode));
    }
    // A new campaign file gets the user's umask, as any document.
    const mode_t saved_umask = ::umask(002);
    ASSERT_TRUE(save_document(doc, dir_ / "Nouveau").has_value());
    ::umask(saved_umask);
    // With no file to take a mode from, the umask decides: 0666 without the bits of 002 is 0664.
    EXPECT_EQ(test_support::mode_of(dir_ / "Nouveau.plumet"), 0664u);
    EXPECT_EQ(folder_entries(), (std::set<std::string>{"Soldes.plumet", "Nouveau.plumet", ".~lock.Nouveau.plumet#"}));
    close_document(std::move(doc));
}

TEST_F(DocumentsTest, SavingKeepsTheGroupOfTheFileItReplaces) {
    const std::optional<gid_t> group = another_group_of_the_user();
    if (!group) GTEST_SKIP() << "the user has no second group to give a file";
    const fs::path p = campaign();
    OpenDocument doc = open(p);
    fs::permissions(p, fs::perms(0640));
    // An owner of -1 leaves the owner unchanged, so an ordinary user who belongs to the group may
    // make this call.
    ASSERT_EQ(::chown(p.c_str(), static_cast<uid_t>(-1), *group), 0);
    edit(doc, "Pour le groupe");
    ASSERT_TRUE(save_document(doc, std::nullopt).has_value());
    struct stat st{};
    // The path now leads to the file put in place by the save. Its group was therefore set by the
    // save, not inherited from the chown above.
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, *group);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(test_support::message_of(p), "Pour le groupe");
    close_document(std::move(doc));
}

TEST_F(DocumentsTest, WhateverTheUmaskTheWorkingFilesStayPrivateAndTheLockFileIsShared) {
    const fs::path p = campaign();
    const mode_t saved_umask = ::umask(0);
    // With a umask of 0, no permission bit is removed for the program, so a private mode must come
    // from its own request. The edit is made under the same umask, to cover files SQLite may
    // create on writing.
    OpenDocument doc = open(p);
    edit(doc, "Changé");
    ::umask(saved_umask);
    for (const char* ext : {".db", ".db-wal", ".db-shm", ".json"}) {
        fs::path f = doc.work_path;
        f.replace_extension(ext);
        EXPECT_EQ(test_support::mode_of(f), 0600u) << ext;
    }
    // The lock file goes the other way: it is left to the umask, and 0666 with nothing removed
    // stays 0666.
    EXPECT_EQ(test_support::mode_of(dir_ / ".~lock.Soldes.plumet#"), 0666u);
    close_document(std::move(doc));
}

TEST_F(DocumentsTest, OpeningOrSavingACampaignRemovesTheLeftoversOfAKilledSave) {
    const fs::path p = campaign();
    // Makes a file named as an interrupted save leaves it, a dot, the campaign's name, a random
    // token and ".tmp", with no process holding it.
    auto leftover = [&](const std::string& campaign_name) {
        const fs::path l = dir_ / ("." + campaign_name + "." + random_token() + ".tmp");
        test_support::write_file(l, std::string(4096, 'x'));
        return l;
    };
    const fs::path before_open = leftover("Soldes.plumet");
    const fs::path of_another = leftover("Autre.plumet");
    auto live = create_temporary_beside(p, 0600);  // a save under way in another program
    ASSERT_TRUE(live.has_value()) << live.error();

    OpenDocument doc = open(p);
    EXPECT_FALSE(fs::exists(before_open));
    // Created after the opening, so only the save below can be what removes it.
    const fs::path before_save = leftover("Soldes.plumet");
    edit(doc, "Après");
    ASSERT_TRUE(save_document(doc, std::nullopt).has_value());
    EXPECT_FALSE(fs::exists(before_save));
    EXPECT_TRUE(fs::exists(live->path)) << "held by its program";
    EXPECT_TRUE(fs::exists(of_another)) << "another campaign's";

    // Dropping the handle releases the lock but leaves the file, just as the end of the other
    // process would. The next save then treats it as a leftover, even with nothing edited in
    // between.
    live->handle = FileHandle();  // that program was killed
    ASSERT_TRUE(save_document(doc, std::nullopt).has_value());
    EXPECT_EQ(folder_entries(),
              (std::set<std::string>{"Soldes.plumet", ".~lock.Soldes.plumet#", of_another.filename().string()}));
    EXPECT_EQ(test_support::message_of(p), "Après");
    close_document(std::move(doc));
}

TEST_F(DocumentsTest, PathsWithANulByteAndFilesThatAreNotRegularAreRefused) {
    const fs::path p = campaign("a.plumet");
    const std::string unsupported = "Chemin de fichier non pris en charge.";
    // The length is passed because a literal would otherwise end at its first zero byte. Cut at
    // that byte, the path would name a.plumet, a valid campaign, so an opening that ignored the
    // rest would succeed and fail this test.
    auto cut = open_document(work_, p.string() + std::string("\0.old", 5));
    ASSERT_FALSE(cut.has_value()) << "never the file the path is cut to";
    EXPECT_EQ(cut.error(), unsupported);

    const fs::path fifo = dir_ / "tube.plumet";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directories(dir_ / "dossier.plumet");
    for (const fs::path& other : {fifo, dir_ / "dossier.plumet"}) {
        // Starts as an error with an empty text, so an opening that never finishes cannot pass the
        // message check below.
        std::expected<OpenDocument, std::string> opened = std::unexpected("");
        EXPECT_TRUE(test_support::ends_without_a_fifo_peer(fifo, [&] { opened = open_document(work_, other); }))
            << other;
        ASSERT_FALSE(opened.has_value()) << other;
        EXPECT_EQ(opened.error(), "Ouverture impossible : ce n'est pas un fichier ordinaire");
    }
    // Three refusals so far, and none has created the work folder.
    EXPECT_FALSE(fs::exists(work_));

    OpenDocument doc = open(p);
    const auto folder_before = folder_entries();
    const auto work_before = work_entries();
    // Cut at the zero byte, this would be b.plumet in the campaigns' folder; the listing below
    // shows that no such file was written.
    const fs::path elsewhere = (dir_ / "b.plumet").string() + std::string("\0x", 2);
    auto saved = save_document(doc, elsewhere);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), unsupported);
    auto saved_as = save_document_under_new_path(doc, work_, elsewhere);
    ASSERT_FALSE(saved_as.has_value());
    EXPECT_EQ(saved_as.error(), unsupported);
    EXPECT_EQ(folder_entries(), folder_before) << "nothing written where the path is cut";
    EXPECT_EQ(work_entries(), work_before);
    EXPECT_EQ(doc.path, p);
    close_document(std::move(doc));
}

TEST_F(DocumentsTest, APathThatLooksLikeAUriIsAPlainFileName) {
    const fs::path cwd = fs::current_path();
    // The name must reach the program as a relative path: an absolute one starts with a slash and
    // would not look like a URI.
    fs::current_path(dir_.path());
    // Both folders exist, so a wrong reading would not fail but write to the wrong place: as a
    // URI, "file:dir/x" means "dir/x". That is why "dir" must be empty at the end.
    fs::create_directories("file:dir");
    fs::create_directories("dir");
    // Read as a URI, this name would ask SQLite for an empty database in memory. Finding the 2
    // recipients shows that the file of that exact name was opened.
    test_support::make_campaign(dir_ / "file:c.plumet?mode=memory", 2, "Vraie");
    auto doc = open_document(work_, "file:c.plumet?mode=memory");
    ASSERT_TRUE(doc.has_value()) << doc.error();
    EXPECT_EQ(test_support::scalar(doc->store.conn, "SELECT COUNT(*) FROM recipients"), 2);
    auto saved = save_document(*doc, fs::path("file:dir/x"));
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_EQ(test_support::message_of(dir_ / "file:dir" / "x.plumet"), "Vraie");
    EXPECT_TRUE(test_support::entries(dir_ / "dir").empty());
    close_document(std::move(*doc));
    fs::current_path(cwd);
}

}  // namespace
}  // namespace plumet
