/*
 * Checks the file helpers beneath campaign documents: lock files, temporary files beside a
 * campaign, the private work folder and its side files, and the names handed to SQLite. Most tests
 * run a table of cases against a fresh temporary folder, then look at contents, modes and entries
 * on disk. Ownership appears in two forms here: a line of text in the lock file names a user, a
 * process and a workstation, while flock on an open handle shows that a temporary or side file is
 * still in use. Closing the handle stands for the death of the program holding it.
 */
#include "campaign/files/files.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/recents.h"
#include "support/campaign_files.h"
#include "support/environment.h"

namespace plumet {
namespace {

namespace fs = std::filesystem;
using test_support::EnvGuard;
using test_support::TempFolder;

const std::string kPid = std::to_string(::getpid());

class FilesTest : public ::testing::Test {
protected:
    // The workstation id is shared by the whole process, so it is set once for the suite; the lock
    // lines written by these tests therefore end in "ws-here".
    static void SetUpTestSuite() { set_workstation_id("ws-here"); }
    TempFolder dir_{"plumet_files"};
};

TEST_F(FilesTest, LockFileContentIsParsedAtTheLastOpeningParenthesis) {
    struct Case {
        std::string text;
        // Holds the user name, the process id and the workstation. No comma gives no workstation
        // at all, while a comma with nothing after it gives an empty one, and the ownership rules
        // treat the two differently.
        LockOwner owner;
    };
    // In "bob (7, x) (8, y)" the last opening parenthesis starts the details, so the name keeps
    // "(7, x)". Inside them the first comma splits, so "9, a, b" gives the workstation "a, b".
    // Outer spaces and surplus closing parentheses are dropped.
    const std::vector<Case> cases = {
        {"bob (123, ws9)", {"bob", "123", "ws9"}},
        {"bob", {"bob", "", std::nullopt}},
        {"bob (123, )", {"bob", "123", ""}},
        {"bob (7, x) (8, y)", {"bob (7, x)", "8", "y"}},
        {"  alice (42)\n", {"alice", "42", std::nullopt}},
        {"carol (5, ws))", {"carol", "5", "ws"}},
        {"Jean Dupont (9, a, b)", {"Jean Dupont", "9", "a, b"}},
        {"", {"", "", std::nullopt}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_lock_owner(c.text), c.owner) << c.text;
}

TEST_F(FilesTest, ALockIsOursByProcessByUserWithoutWorkstationOrByWorkstation) {
    // USERNAME is taken away so that the user name comes from USER, "bob".
    EnvGuard username("USERNAME", std::nullopt);
    EnvGuard user("USER", "bob");
    struct Case {
        std::string text;
        bool ours;
    };
    const std::vector<Case> cases = {
        {"bob (123, ws9)", false},           // another process on another workstation, even for the same user
        {"bob", true},                       // an old lock without workstation: the user decides
        {"bob (123)", true},
        {"eve", false},
        {"bob (123, )", false},              // an empty workstation never matches
        {"zed (" + kPid + ", )", true},      // our process
        {"zed (" + kPid + ", ws9)", true},
        {"zed (1, ws-here)", true},          // our workstation, another process
        {"zed (1, ws-here2)", false},
    };
    // The table covers the rules together: our process id is enough whatever the name, a matching
    // workstation is enough too, and the name counts only when no workstation is given. "ws-here2"
    // shows that the whole workstation id is compared, not just its start.
    for (const auto& c : cases) EXPECT_EQ(is_own_lock(c.text), c.ours) << c.text;
}

TEST_F(FilesTest, ForeignLockGivesTheWarningAndIsReplacedByOurLine) {
    EnvGuard username("USERNAME", "moi");
    const std::string warning_for_bob =
        "Ce fichier semble déjà ouvert par bob (sur ce poste ou un autre). Si vous enregistrez tous les deux, les "
        "dernières modifications enregistrées remplaceront les autres.";
    struct Case {
        std::optional<std::string> lock;  // none: no lock file there
        std::optional<std::string> warning;
    };
    // A lock from our own workstation gives no warning even under another user's name, as "bob (1,
    // ws-here)" shows.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt},
        {"bob (123, ws9)", warning_for_bob},
        {"bob", warning_for_bob},
        {"moi", std::nullopt},
        {"moi (" + kPid + ", ws-here)", std::nullopt},
        {"bob (1, ws-here)", std::nullopt},
        {"  \n",  // an empty lock names nobody
         "Ce fichier semble déjà ouvert par un autre utilisateur (sur ce poste ou un autre). Si vous enregistrez tous "
         "les deux, les dernières modifications enregistrées remplaceront les autres."},
        {std::string("bob\xff (1, x)"), std::nullopt},  // not text: unreadable, no warning
    };
    const fs::path campaign = dir_ / "Soldes.plumet";
    const fs::path lock = dir_ / ".~lock.Soldes.plumet#";
    for (const auto& c : cases) {
        // The previous case left our own line there, which would hide the effect of a case that
        // starts without a lock.
        fs::remove(lock);
        if (c.lock) test_support::write_file(lock, *c.lock);
        const LockResult result = write_lock_file(campaign);
        // The path is returned and our line is written whether or not there is a warning: a
        // foreign lock informs the user but does not stop the opening.
        EXPECT_EQ(result.lock_path, lock);
        EXPECT_EQ(result.warning, c.warning) << c.lock.value_or("(none)");
        EXPECT_EQ(test_support::read_file(lock), "moi (" + kPid + ", ws-here)");
    }
    // Appending an empty component gives a path that ends in a slash and has no file name from
    // which to build the lock's name.
    EXPECT_FALSE(write_lock_file(dir_.path() / "").lock_path) << "no file name, no lock";
}

TEST_F(FilesTest, LockFilesAreReadableAsTheUmaskAllowsSinceOtherUsersReadThem) {
    const fs::path campaign = dir_ / "Soldes.plumet";
    const fs::path lock = dir_ / ".~lock.Soldes.plumet#";
    const mode_t saved = ::umask(0);
    // The file is asked for with 0666 and the umask takes bits away: 022 leaves 0644, 002 leaves
    // 0664 and 077 leaves 0600.
    for (const auto& [mask, mode] : std::vector<std::pair<mode_t, unsigned>>{{022, 0644}, {002, 0664}, {077, 0600}}) {
        ::umask(mask);
        write_lock_file(campaign);  // over the previous one: the new mode counts too
        EXPECT_EQ(test_support::mode_of(lock), mode) << std::oct << mask;
    }
    ::umask(saved);
    EXPECT_EQ(test_support::entries(dir_.path()), std::set<std::string>{".~lock.Soldes.plumet#"}) << "no temporary left";
}

TEST_F(FilesTest, ALockFileNeverWritesThroughWhatIsPlantedUnderItsName) {
    EnvGuard username("USERNAME", "moi");
    const fs::path campaign = dir_ / "Soldes.plumet";
    const fs::path lock = dir_ / ".~lock.Soldes.plumet#";
    const fs::path victim = dir_ / "precious.txt";
    // Never created by the test. If it appears, the write went through the dangling link.
    const fs::path absent = dir_ / "created-through-a-link";
    struct Case {
        std::string what;
        std::function<void()> plant;
    };
    const std::vector<Case> cases = {
        {"a link to a file of the user", [&] { fs::create_symlink(victim, lock); }},
        {"a link to a file not there yet", [&] { fs::create_symlink(absent, lock); }},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test_support::write_file(victim, "precieux");
        // Removing a link removes the link itself, not its target, so the victim written just
        // above is intact when the case starts.
        fs::remove(lock);
        c.plant();
        LockResult result;
        // Opening a FIFO for reading normally waits for a writer, so the call runs under a helper
        // that tells whether it finished by itself.
        EXPECT_TRUE(test_support::ends_without_a_fifo_peer(lock, [&] { result = write_lock_file(campaign); }));
        EXPECT_FALSE(result.warning) << "what cannot be read names nobody";
        // symlink_status looks at the entry itself. A status that follows links would report a
        // link to the victim as a regular file and hide a lock that was not replaced.
        const bool replaced = fs::symlink_status(lock).type() == fs::file_type::regular;
        EXPECT_TRUE(replaced) << "the planted entry is replaced";
        // The content is read only once the entry is known to be a regular file; reading a FIFO
        // still in place could wait forever.
        if (replaced) {
            EXPECT_EQ(test_support::read_file(lock), "moi (" + kPid + ", ws-here)");
        }
        EXPECT_EQ(test_support::read_file(victim), "precieux");
        EXPECT_FALSE(fs::exists(absent));
    }

    // A link planted over our lock file names someone only through its target: it is not ours, it stays.
    test_support::write_file(victim, own_lock_line());
    fs::remove(lock);
    fs::create_symlink(victim, lock);
    OpenDocument doc;
    doc.lock_path = lock;
    remove_lock_file(doc);
    EXPECT_TRUE(fs::is_symlink(lock));
    EXPECT_EQ(test_support::read_file(victim), own_lock_line());
    EXPECT_EQ(test_support::entries(dir_.path()), (std::set<std::string>{".~lock.Soldes.plumet#", "precious.txt"}));
}

TEST_F(FilesTest, OnlyRegularFilesAreReadAndAFifoNeverBlocksTheReader) {
    const fs::path fifo = dir_ / "tube";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directories(dir_ / "dossier");
    test_support::write_file(dir_ / "texte", "contenu");
    const std::string not_regular = "ce n'est pas un fichier ordinaire";
    for (const fs::path& p : {fifo, dir_ / "dossier"}) {
        SCOPED_TRACE(p.string());
        std::optional<std::string> text;
        // Starts as an error with an empty message, so a call that never ran cannot pass the
        // comparison of messages below.
        sql::Result<sql::Connection> conn = std::unexpected(sql::Error{});
        EXPECT_TRUE(test_support::ends_without_a_fifo_peer(fifo, [&] {
            text = read_text_file(p);
            conn = open_read_only(p);
        }));
        EXPECT_FALSE(text);
        ASSERT_FALSE(conn.has_value());
        EXPECT_EQ(conn.error().message, not_regular);
    }
    EXPECT_EQ(read_text_file(dir_ / "texte"), "contenu");
    fs::create_symlink(dir_ / "texte", dir_ / "lien");
    // The same link is accepted by one reader and refused by the other: read_text_file follows
    // links, read_lock_file does not.
    EXPECT_EQ(read_text_file(dir_ / "lien"), "contenu") << "a settings file may be a link";
    EXPECT_FALSE(read_lock_file(dir_ / "lien")) << "a lock file may not";
    // Cut at the zero byte, the path would name "texte", which exists and can be read, so ignoring
    // the rest would show as a success.
    const std::string with_nul = (dir_ / "texte").string() + std::string("\0x", 2);
    EXPECT_TRUE(has_nul_byte(with_nul));
    EXPECT_FALSE(read_text_file(with_nul)) << "never the file the path is cut to";
    EXPECT_FALSE(open_read_only(with_nul).has_value());
}

TEST_F(FilesTest, ATemporaryFileIsLockedWhileItLivesAndOnlyThenALeftover) {
    const fs::path campaign = dir_ / "Soldes.plumet";
    auto temp = create_temporary_beside(campaign, 0600);
    ASSERT_TRUE(temp.has_value()) << temp.error();
    const std::string name = temp->path.filename().string();
    EXPECT_EQ(temp->path.parent_path(), dir_.path());
    EXPECT_EQ(name.rfind(".Soldes.plumet.d", 0), 0u) << name;
    // The name is 15 characters of dot, campaign name and dot, then a token of 21 and ".tmp": 40
    // in all. The cleaning recognises leftovers by this form, so the two must change together.
    EXPECT_EQ(name.size(), std::string(".Soldes.plumet.").size() + 21 + 4) << name;
    EXPECT_TRUE(name.ends_with(".tmp")) << name;
    EXPECT_EQ(test_support::mode_of(temp->path), 0600u);
    remove_leftover_temporaries(campaign);
    EXPECT_TRUE(fs::exists(temp->path)) << "a write under way is left alone";
    // Closing the handle releases its lock and leaves the file in place, which turns it into a
    // leftover for the next call.
    temp->handle = FileHandle();  // the program writing it was killed
    remove_leftover_temporaries(campaign);
    EXPECT_FALSE(fs::exists(temp->path));

    auto refused = create_temporary_beside(dir_ / "missing" / "x.plumet", 0600);
    ASSERT_FALSE(refused.has_value());
    // The bare system message comes back, with no French introduction; callers that show it to the
    // user have to add their own.
    EXPECT_EQ(refused.error(), "No such file or directory");
}

TEST_F(FilesTest, LeftoversAreOnlyTheUnheldTemporariesOfTheCampaignAndItsLockFile) {
    const fs::path campaign = dir_ / "Soldes.plumet";
    // What to put under the name: an ordinary file, a file locked through an open handle, a
    // symbolic link or a directory. Only an ordinary file can be a leftover.
    enum Kind { file, held, link, folder };
    struct Case {
        std::string name;
        Kind kind;
        bool removed;
    };
    // Shared by a temporary file and its journal, to show that the two go together. The held token
    // does the same for a pair that must stay.
    const std::string token = random_token();
    const std::string held_token = random_token();
    // The refused names each miss the pattern in one way: a token too short, a capital D at its
    // start, a dash as its last character, no leading dot, or text after ".tmp". A looser match
    // would delete files that no save has made.
    const std::vector<Case> cases = {
        {".Soldes.plumet." + token + ".tmp", file, true},
        {".Soldes.plumet." + token + ".tmp-journal", file, true},  // the engine's journal goes with its file
        {"..~lock.Soldes.plumet#." + random_token() + ".tmp", file, true},
        {".Soldes.plumet." + random_token() + ".tmp-journal", file, true},  // its file is gone already
        {".Soldes.plumet." + held_token + ".tmp", held, false},  // a save under way in another program
        {".Soldes.plumet." + held_token + ".tmp-journal", file, false},
        {".Soldes.plumet." + random_token() + ".tmp", link, false},  // never made by a save
        {".Soldes.plumet." + random_token() + ".tmp", folder, false},
        {".Autre.plumet." + random_token() + ".tmp", file, false},
        {".Soldes.plumet.dcourt.tmp", file, false},
        {".Soldes.plumet.D" + token.substr(1) + ".tmp", file, false},
        {".Soldes.plumet." + token.substr(0, 20) + "-.tmp", file, false},
        {"Soldes.plumet." + random_token() + ".tmp", file, false},
        {".Soldes.plumet." + random_token() + ".tmp.old", file, false},
        {"Soldes.plumet", file, false},
    };
    test_support::write_file(dir_ / "target", "kept");
    // Keeps the descriptors open until the end of the test. Closed any sooner, they would release
    // their locks and the held file would be removed like the others.
    std::vector<FileHandle> holds;
    for (const auto& c : cases) {
        const fs::path p = dir_ / c.name;
        switch (c.kind) {
            case file: test_support::write_file(p, "half a campaign"); break;
            case held:
                test_support::write_file(p, "");
                holds.emplace_back(::open(p.c_str(), O_RDONLY));
                // flock locks belong to the open file, not to the process, so a lock taken here
                // also stops a second opening in this same process. That lets the test play the
                // other program.
                ASSERT_EQ(::flock(holds.back().fd(), LOCK_EX), 0);
                break;
            case link: fs::create_symlink(dir_ / "target", p); break;
            case folder: fs::create_directories(p); break;
        }
    }
    remove_leftover_temporaries(campaign);
    // Each entry is examined without following links, so a link counts as present by itself,
    // whatever its target.
    for (const auto& c : cases)
        EXPECT_EQ(fs::exists(fs::symlink_status(dir_ / c.name)), !c.removed) << c.name;
    // The link must survive, and so must the file it leads to.
    EXPECT_EQ(test_support::read_file(dir_ / "target"), "kept");
}

TEST_F(FilesTest, TheUserNameComesFromUsernameThenUserElseAnotherUser) {
    struct Case {
        std::optional<std::string> username, user;
        std::string name;
    };
    // The third case holds bytes that are not valid UTF-8, so the name is passed over and USER is
    // used, as if USERNAME were not set.
    const std::vector<Case> cases = {
        {"u1", "u2", "u1"},
        {std::nullopt, "u2", "u2"},
        {"\xff\xfe", "u2", "u2"},
        {std::nullopt, std::nullopt, "un autre utilisateur"},
    };
    for (const auto& c : cases) {
        // The guards live for one turn of the loop, so each case starts from the original
        // environment.
        EnvGuard a("USERNAME", c.username);
        EnvGuard b("USER", c.user);
        EXPECT_EQ(current_user_name(), c.name);
        EXPECT_EQ(own_lock_line(), c.name + " (" + kPid + ", ws-here)");
    }
    EnvGuard a("USERNAME", std::nullopt);
    EnvGuard b("USER", std::nullopt);
    write_lock_file(dir_ / "x.plumet");
    EXPECT_EQ(test_support::read_file(dir_ / ".~lock.x.plumet#").rfind("un autre utilisateur (", 0), 0u);
}

TEST_F(FilesTest, RemovingTheLockFileOnlyWhileItIsOurs) {
    EnvGuard username("USERNAME", "moi");
    const fs::path campaign = dir_ / "a.plumet";
    // An empty content means that our own line is left in place, not that the file is emptied. The
    // byte 0xff cannot be read as text, so the owner stays unknown and the file is kept.
    for (const auto& [content, kept] : std::vector<std::pair<std::string, bool>>{
             {"", false}, {"bob (1, ailleurs)", true}, {"\xff", true}}) {
        OpenDocument doc;
        doc.lock_path = write_lock_file(campaign).lock_path;
        if (!content.empty()) test_support::write_file(*doc.lock_path, content);
        remove_lock_file(doc);
        // The document forgets its lock in every case, even when the file stays because it is no
        // longer ours.
        EXPECT_FALSE(doc.lock_path);
        EXPECT_EQ(fs::exists(dir_ / ".~lock.a.plumet#"), kept) << content;
    }
}

TEST_F(FilesTest, WorkingCopiesAreFoundOnlyByAPlainId) {
    const fs::path work = dir_ / "work";
    fs::create_directories(work);
    test_support::write_file(work / "dabc.db", "");
    // Lies outside the work folder on purpose: an id simply joined to the folder would let "../x"
    // reach this file.
    test_support::write_file(dir_ / "x.db", "");
    struct Case {
        std::string id;
        std::string outcome;
    };
    // Two different refusals: a well-formed id with no file behind it is not found, while one with
    // a slash, a dot or an accented letter, or an empty one, is unknown without any search.
    const std::vector<Case> cases = {
        {"dabc", "ok"},
        {"dmissing", "Copie de récupération introuvable."},
        {"../x", "Copie de récupération inconnue."},
        {"x/../y", "Copie de récupération inconnue."},
        {"", "Copie de récupération inconnue."},
        {"a.b", "Copie de récupération inconnue."},
        {"/tmp/x", "Copie de récupération inconnue."},
        {"d\xc3\xa9", "Copie de récupération inconnue."},
    };
    for (const auto& c : cases) {
        auto found = find_working_copy(work, c.id);
        EXPECT_EQ(found ? "ok" : found.error(), c.outcome) << c.id;
        if (found) {
            EXPECT_EQ(*found, work / "dabc.db");
        }
    }
}

TEST_F(FilesTest, RemovingWorkingFilesTakesWhateverIsThere) {
    const fs::path work = dir_ / "d1.db";
    test_support::write_file(work, "db");
    test_support::write_file(dir_ / "d1.json", "{}");
    test_support::write_file(dir_ / "d2.db", "other copy");
    // Takes the database and its side file by their shared stem, and passes over companions that
    // are not there. "d2.db" has another stem and stays.
    remove_working_files(work);
    EXPECT_EQ(test_support::entries(dir_.path()), std::set<std::string>{"d2.db"});
    remove_working_files(work);  // nothing left: nothing reported
}

TEST_F(FilesTest, TheWorkFolderIsPrivateAndNewCopiesAreTokensInIt) {
    const fs::path work = dir_ / "data" / "app" / "work";
    auto first = new_working_copy_path(work);
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_EQ(test_support::mode_of(work), 0700u);
    // Folders missing on the way are created private as well, not just the last one.
    EXPECT_EQ(test_support::mode_of(dir_ / "data"), 0700u);
    EXPECT_EQ(first->parent_path(), work);
    EXPECT_EQ(first->extension(), ".db");
    EXPECT_EQ(first->stem().string().size(), 21u);
    EXPECT_FALSE(fs::exists(*first)) << "the copy is made by whoever fills it";
    auto second = new_working_copy_path(work);
    ASSERT_TRUE(second.has_value());
    EXPECT_NE(*first, *second);

    // A plain file stands where a parent folder is needed, so the folder cannot be created,
    // whatever rights the user has.
    test_support::write_file(dir_ / "plain", "a file where a folder should be");
    auto refused = new_working_copy_path(dir_ / "plain" / "work");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().rfind("Dossier de travail inaccessible : ", 0), 0u) << refused.error();
}

TEST_F(FilesTest, TheSideFileNamesTheSourceAndStaysLockedWhileItsHandleLives) {
    const fs::path work = dir_ / "d1.db";
    // The order matters: the second round writes a shorter text over the first in the same file,
    // and the last content check would show any remains of the longer one.
    for (const auto& source : std::vector<std::optional<fs::path>>{fs::path("/home/u/Soldes été.plumet"), std::nullopt}) {
        FileHandle handle = write_work_info(work, source);
        ASSERT_TRUE(handle);
        auto info = json::from_text<WorkInfo>(test_support::read_file(dir_ / "d1.json"));
        ASSERT_TRUE(info.has_value()) << info.error();
        EXPECT_EQ(*info, (WorkInfo{source ? std::optional(source->string()) : std::nullopt,
                                   static_cast<std::uint32_t>(::getpid())}));
        EXPECT_EQ(test_support::mode_of(dir_ / "d1.json"), 0600u);
        const int probe = ::open((dir_ / "d1.json").c_str(), O_RDWR);
        // A second opening of the file meets the lock even within one process. LOCK_NB makes the
        // attempt fail at once instead of waiting for a lock that this same thread holds.
        EXPECT_NE(::flock(probe, LOCK_EX | LOCK_NB), 0) << "locked while the handle lives";
        // Assigning an empty handle closes the old one, and the lock goes with it.
        handle = FileHandle();
        EXPECT_EQ(::flock(probe, LOCK_EX | LOCK_NB), 0) << "released with the handle";
        ::close(probe);
    }
    EXPECT_EQ(test_support::read_file(dir_ / "d1.json"), R"({"source":null,"pid":)" + kPid + "}")
        << "rewritten from the start, nothing left of the longer text";
    EXPECT_FALSE(write_work_info(dir_ / "missing" / "d2.db", std::nullopt)) << "no folder: no handle, no failure";
}

TEST_F(FilesTest, PathsHandedToTheEngineAreNeverUris) {
    // SQLite can read a name that starts with "file:" as a URI, with options after the question
    // mark. Putting the current folder in front makes the name start with a slash, so it can only
    // be a plain path.
    for (const char* text : {"file:x.plumet?mode=memory", "file:/etc/passwd", "x.plumet"}) {
        const std::string name = sqlite_file_name(text);
        EXPECT_EQ(name.front(), '/') << text;
        EXPECT_EQ(name, (fs::current_path() / text).string());
    }
    // A path that is already absolute comes back unchanged.
    EXPECT_EQ(sqlite_file_name("/a/b.plumet"), "/a/b.plumet");
}

}  // namespace
}  // namespace plumet
