/*
 * Exercises the options from loading to saving, together with what a save touches: the copy in
 * memory, the settings file, the secret store and the log. The settings and log paths are fixed
 * once per process, so the test without a fixture has to run before OptionsTest, whose SetUp loads
 * the options and fixes them. After that the fixture gives its tests an empty folder, default
 * options and no stored password. Most checks follow one pattern: save, then compare the returned
 * options, get_options and the file read back, or check that a refused save left them alone.
 */
#include "system/options.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "i18n/i18n.h"
#include "system/log.h"
#include "model/settings_json.h"
#include "system/secrets.h"

namespace plumet {
namespace {

namespace fs = std::filesystem;

// A missing file gives empty text, so tests that care about absence ask fs::exists instead.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces what was there. The folder must already exist, and a failure to open is not reported.
void write_file(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// The caller removes the folder; mkdtemp fills in the X's of the local buffer.
fs::path make_temp_dir() {
    std::string tmpl = (fs::temp_directory_path() / "plumet-options.XXXXXX").string();
    return ::mkdtemp(tmpl.data());
}

// Reads the store directly, apart from the functions under test. A store that cannot be opened or
// read gives nullopt, just like a missing password, while a stored empty text comes back as a
// present value.
std::optional<std::string> stored_password() {
    auto entry = SecretEntry::open(kProxyPasswordAccount);
    if (!entry) return std::nullopt;
    return entry->read().value_or(std::nullopt);
}

// nullopt removes the entry. SetUp and TearDown both do so, often with nothing stored, so removing
// an absent entry has to count as success. A failing ASSERT leaves this helper but not the test
// that called it.
void set_stored_password(const std::optional<std::string>& password) {
    auto entry = SecretEntry::open(kProxyPasswordAccount);
    ASSERT_TRUE(entry) << entry.error();
    if (password) {
        ASSERT_TRUE(entry->store(*password));
    } else {
        ASSERT_TRUE(entry->remove());
    }
}

// The folders of this process: the first load fixes the settings and log paths under them.
const fs::path& process_dir() {
    // Made on the first call and the same afterwards, which the paths fixed by the first load rely
    // on.
    static const fs::path dir = make_temp_dir();
    return dir;
}
fs::path config_dir() { return process_dir() / "config" / "com.corvane.plumet"; }
fs::path log_dir() { return process_dir() / "data" / "com.corvane.plumet" / "logs"; }
fs::path settings_file() { return config_dir() / "options.json"; }

// Gives its tests a common starting point. The paths cannot be changed between tests, so what lies
// under them is wiped instead.
class OptionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Loads once at most, to fix the paths; the other resets are done by hand below.
        if (remembered_paths() == nullptr) load_options(config_dir(), log_dir());
        std::error_code ec;
        // Removes process_dir itself, not just its contents. A test that puts a file or link in
        // there must save first, so that the folders exist again.
        fs::remove_all(process_dir(), ec);
        // Deleting the file does not touch the settings in memory, so they are reset separately.
        replace_options(AppOptions{});
        set_stored_password(std::nullopt);
    }
    // TearDown also runs after a failed ASSERT, so a test that stops halfway leaves no password
    // behind.
    void TearDown() override { set_stored_password(std::nullopt); }
};

// Must run before anything sets the paths in its process.
TEST(OptionsBeforeLoading, DefaultsAndASaveThatChangesMemoryOnly) {
    // Written as a plain TEST because the fixture's SetUp would fix the paths.
    ASSERT_EQ(remembered_paths(), nullptr) << "this test must run first in its process";
    EXPECT_EQ(*get_options(), AppOptions{});
    AppOptions o;
    o.startup = "last";
    const auto saved = save_options(o, std::nullopt);
    // Without paths a save still succeeds: there is nowhere to write, and the options take effect
    // in memory.
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(get_options()->startup, "last");
    EXPECT_FALSE(fs::exists(process_dir() / "config"));
    EXPECT_EQ(get_log_directory(), std::nullopt);
    EXPECT_TRUE(options_answer(*get_options())["logDir"].is_null());
}

// A file is taken whole or not at all: one defect gives the full defaults, not a mix of defaults
// and readable values.
TEST_F(OptionsTest, LoadingUsesTheFileAsReadOrTheWholeDefaults) {
    struct Case {
        const char* what;
        std::optional<std::string> content;  // none: no file; "<dir>": a folder in its place
        bool defaults;
    };
    // Apart from the missing file and the folder, the refused texts mention a startup other than
    // the default "home", so a value picked out of a bad file would show up in the comparison.
    const std::vector<Case> cases = {
        {"missing", std::nullopt, true},
        {"a folder", "<dir>", true},
        {"byte-order mark", "\xEF\xBB\xBF{\"startup\":\"last\"}", true},
        {"two values", "{\"startup\":\"last\"} {}", true},
        {"a key twice", "{\"startup\":\"last\",\"startup\":\"new\"}", true},
        {"not JSON", "startup=last", true},
        {"nested 100 000 deep",
         R"({"startup":"last","theme":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}", true},
        {"blanks around", " \n\t{\"startup\":\"last\"}\r\n ", false},
        {"hand-edited", R"({"startup":"recents","proxy":{"mode":"Manual","host":" h "},"theme":"dark"})", false},
    };
    for (const Case& c : cases) {
        const fs::path dir = make_temp_dir();
        // An optional without a value never equals the text, so the missing case falls through
        // both branches and creates nothing.
        if (c.content == "<dir>") {
            fs::create_directories(dir / "options.json");
        } else if (c.content) {
            std::ofstream(dir / "options.json", std::ios::binary) << *c.content;
        }
        AppOptions before;
        // A marker in memory: if a load left the old options in place, or merged the file into
        // them, "/before" would still be there afterwards.
        before.campaigns_folder = "/before";
        replace_options(before);
        // Reads from the folder it is given, although the remembered paths stay those of the first
        // load.
        load_options(dir, dir / "logs");
        const AppOptions& loaded = *get_options();
        if (c.defaults) {
            EXPECT_EQ(loaded, AppOptions{}) << c.what;
        } else {
            EXPECT_NE(loaded, AppOptions{}) << c.what;
            EXPECT_EQ(loaded.campaigns_folder, "") << c.what;
        }
        if (std::string(c.what) == "hand-edited") {
            // A save would turn "recents" into "home" and "Manual" into "system", and would trim
            // the host; loading keeps all three as written.
            EXPECT_EQ(loaded.startup, "recents") << "nothing is normalised on reading";
            EXPECT_EQ(loaded.proxy.mode, "Manual");
            EXPECT_EQ(loaded.proxy.host, " h ");
        }
        if (c.content && c.content != "<dir>") {
            // Loading does not write back, even when the text was refused, so a hand-edited file
            // with a mistake is not lost.
            EXPECT_EQ(read_file(dir / "options.json"), *c.content) << c.what;
        }
        fs::remove_all(dir);
    }
    // Only the first load fixed the paths.
    ASSERT_NE(remembered_paths(), nullptr);
    // The loop loaded from other folders, yet the paths still name those of the process.
    EXPECT_EQ(remembered_paths()->settings_file, settings_file());
    EXPECT_EQ(remembered_paths()->log_file, log_dir() / "plumet.log");
    EXPECT_EQ(get_log_directory(), log_dir().string());
}

TEST_F(OptionsTest, SavingNormalisesEachValue) {
    struct Case {
        const char* what;
        // Lambdas without captures convert to plain function pointers, so a case can carry both
        // its change and its check.
        void (*change)(AppOptions&);
        void (*expect)(const AppOptions&);
    };
    const std::vector<Case> cases = {
        {"startup kept", [](AppOptions& o) { o.startup = "new"; }, [](const AppOptions& o) { EXPECT_EQ(o.startup, "new"); }},
        {"startup recents", [](AppOptions& o) { o.startup = "recents"; }, [](const AppOptions& o) { EXPECT_EQ(o.startup, "home"); }},
        {"startup capital", [](AppOptions& o) { o.startup = "Last"; }, [](const AppOptions& o) { EXPECT_EQ(o.startup, "home"); }},
        {"startup blank", [](AppOptions& o) { o.startup = " last"; }, [](const AppOptions& o) { EXPECT_EQ(o.startup, "home"); }},
        {"months 0", [](AppOptions& o) { o.anonymize.months = 0; }, [](const AppOptions& o) { EXPECT_EQ(o.anonymize.months, 1u); }},
        {"months 120", [](AppOptions& o) { o.anonymize.months = 120; }, [](const AppOptions& o) { EXPECT_EQ(o.anonymize.months, 120u); }},
        {"months 121", [](AppOptions& o) { o.anonymize.months = 121; }, [](const AppOptions& o) { EXPECT_EQ(o.anonymize.months, 120u); }},
        {"host and user trimmed",
         [](AppOptions& o) {
             // The no-break space and the ideographic space are trimmed like the ASCII blanks, so
             // the trimming has to know Unicode white space and work on whole characters, not
             // bytes.
             o.proxy.host = "\u00a0 proxy.example\t";
             o.proxy.username = " jean\u3000";
         },
         [](const AppOptions& o) {
             EXPECT_EQ(o.proxy.host, "proxy.example");
             EXPECT_EQ(o.proxy.username, "jean");
         }},
        {"mode capital", [](AppOptions& o) { o.proxy.mode = "Manual"; }, [](const AppOptions& o) { EXPECT_EQ(o.proxy.mode, "system"); }},
        {"mode direct", [](AppOptions& o) { o.proxy.mode = "direct"; o.proxy.port = 0; },
         [](const AppOptions& o) { EXPECT_EQ(o.proxy.mode, "direct"); EXPECT_EQ(o.proxy.port, 0); }},
        {"kind capitals", [](AppOptions& o) { o.proxy.kind = "SOCKS5"; }, [](const AppOptions& o) { EXPECT_EQ(o.proxy.kind, "http"); }},
        {"kind socks5", [](AppOptions& o) { o.proxy.kind = "socks5"; }, [](const AppOptions& o) { EXPECT_EQ(o.proxy.kind, "socks5"); }},
        {"senders",
         [](AppOptions& o) { o.default_senders = {{" A", "S1"}, {"A", "S2"}, {"B", "  "}, {"  ", "S3"}, {" C ", " S4 "}}; },
         [](const AppOptions& o) {
             // Names and values are trimmed, and a pair with either one blank is dropped, which
             // removes B and the unnamed S3. " A" and "A" become the same name; a space sorts
             // before a letter, so S2 comes later in the map and is the one kept.
             EXPECT_EQ(o.default_senders, (std::map<std::string, std::string>{{"A", "S2"}, {"C", "S4"}}));
         }},
    };
    for (const Case& c : cases) {
        AppOptions o;
        c.change(o);
        const auto saved = save_options(o, std::nullopt);
        ASSERT_TRUE(saved) << c.what << ": " << saved.error();
        // The checks sit in lambdas that do not know their case; the trace adds its name to their
        // failures.
        SCOPED_TRACE(c.what);
        c.expect(*saved);
        // The returned options are the normalised ones, and memory and file must both hold exactly
        // those, not the ones passed in.
        EXPECT_EQ(*get_options(), *saved);
        const auto on_disk = read_options_file_text(read_file(settings_file()));
        ASSERT_TRUE(on_disk) << on_disk.error();
        EXPECT_EQ(*on_disk, *saved);
    }
}

// Covers both sides of the check made before a manual proxy is saved. A refusal has to come before
// any change to memory, file or secret store.
TEST_F(OptionsTest, AManualProxyMustHaveAServerThatFormsAnAddress) {
    const std::string missing = "Indiquez le serveur et le port du proxy.";
    const std::string invalid = "Serveur de proxy invalide : indiquez seulement son nom ou son adresse (sans http://).";
    struct Case {
        std::string host;
        int port;
        std::string error;  // empty: saved
    };
    const std::vector<Case> cases = {
        {"proxy.example", 3128, ""},  {" 10.0.0.1 ", 8080, ""},       {"[::1]", 8080, ""},
        {"", 3128, missing},          {"  ", 3128, missing},           {"proxy.example", 0, missing},
        {"http://proxy", 3128, invalid}, {"jean@proxy", 3128, invalid}, {"proxy example", 3128, invalid},
        // Refused although the message names no such character: no proxy address can be formed from them.
        {"proxy.example:3128", 8080, invalid}, {"::1", 8080, invalid},
    };
    // A known saved state, against which the refused saves are compared.
    AppOptions first;
    first.campaigns_folder = "/kept";
    ASSERT_TRUE(save_options(first, std::nullopt));
    for (const Case& c : cases) {
        const std::string before = read_file(settings_file());
        AppOptions o;
        o.proxy.mode = "manual";
        o.proxy.host = c.host;
        o.proxy.port = static_cast<std::uint16_t>(c.port);
        // A password goes along with every case, so a refusal that came after the store was
        // changed would be noticed.
        const auto saved = save_options(o, "never stored");
        if (c.error.empty()) {
            ASSERT_TRUE(saved) << c.host << ": " << saved.error();
            EXPECT_EQ(get_options()->proxy.mode, "manual");
            // An accepted save did store the password and replace the options; both are undone so
            // that the next refused case starts from the same state.
            set_stored_password(std::nullopt);
            ASSERT_TRUE(save_options(first, std::nullopt));
        } else {
            ASSERT_FALSE(saved) << c.host;
            EXPECT_EQ(saved.error(), c.error) << c.host;
            EXPECT_EQ(*get_options(), first) << "a refused save changes nothing";
            EXPECT_EQ(read_file(settings_file()), before);
            EXPECT_EQ(stored_password(), std::nullopt) << "nor the secret store";
        }
    }
    AppOptions system;
    system.proxy.host = "";
    system.proxy.port = 0;
    EXPECT_TRUE(save_options(system, std::nullopt)) << "host and port are not tested in the other modes";

    // The error text follows the interface language at the time of the call. The language is
    // shared by the process and goes back to French, which the other tests expect in their
    // messages.
    set_interface_language(Language::English);
    AppOptions bad;
    bad.proxy.mode = "manual";
    bad.proxy.host = "";
    EXPECT_EQ(save_options(bad, std::nullopt).error(), "Enter the proxy server and port.");
    set_interface_language(Language::French);
}

TEST_F(OptionsTest, TheProxyPasswordIsKeptInTheSecretStoreOnly) {
    struct Case {
        std::optional<std::string> stored_before;
        std::optional<std::string> given;
        std::optional<std::string> stored_after;
    };
    // The given password has three meanings: nullopt keeps what is stored, an empty text removes
    // it, and any other text replaces it. Each is tried with and without an older password.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, std::nullopt}, {"old", std::nullopt, "old"},
        {std::nullopt, "", std::nullopt},           {"old", "", std::nullopt},
        {std::nullopt, "n3w-Pässwörd", "n3w-Pässwörd"}, {"old", "n3w-Pässwörd", "n3w-Pässwörd"},
    };
    AppOptions o;
    o.diagnostic_log = true;
    o.proxy.auth = false;  // stored whatever auth and mode say
    for (const Case& c : cases) {
        set_stored_password(c.stored_before);
        const auto saved = save_options(o, c.given);
        ASSERT_TRUE(saved) << saved.error();
        // Read once through the test's own access to the store and once through the functions
        // under test, which must agree.
        EXPECT_EQ(stored_password(), c.stored_after);
        EXPECT_EQ(read_proxy_password(), c.stored_after);
        EXPECT_EQ(has_proxy_password(), c.stored_after.has_value());
    }
    // Put in the store directly, because save_options takes an empty text as a removal and could
    // not create this state.
    set_stored_password("");
    EXPECT_TRUE(has_proxy_password()) << "an empty stored text counts";
    EXPECT_EQ(read_file(settings_file()).find("Pässwörd"), std::string::npos);
    const std::string log = read_file(log_dir() / "plumet.log");
    // Finding the save's own line shows that the log was written, which gives the next check its
    // meaning: an absent log would also contain no password.
    EXPECT_NE(log.find("options enregistrées (proxy : system)"), std::string::npos);
    EXPECT_EQ(log.find("Pässwörd"), std::string::npos);
}

// A link planted under the temporary file's name is never written through: the file it names keeps its bytes and
// the settings file is a file of its own.
TEST_F(OptionsTest, ALinkUnderTheTemporaryNameIsNotWrittenThrough) {
    // Creates the configuration folder that the link is placed in, since SetUp removed it.
    ASSERT_TRUE(save_options(AppOptions{}, std::nullopt));
    const fs::path other = process_dir() / "autre.txt";
    write_file(other, "données de quelqu'un d'autre");
    fs::create_symlink(other, config_dir() / "options.json.tmp");
    AppOptions next;
    next.campaigns_folder = "/campagnes";
    ASSERT_TRUE(save_options(next, std::nullopt));
    EXPECT_EQ(read_file(other), "données de quelqu'un d'autre");
    // If the link had been kept and renamed into place, the settings file would now be a link to
    // the other file.
    EXPECT_FALSE(fs::is_symlink(settings_file()));
    EXPECT_NE(read_file(settings_file()).find("/campagnes"), std::string::npos);
    // symlink_status looks at the name itself and not at what it points to, so a link left behind
    // would be seen.
    EXPECT_FALSE(fs::exists(fs::symlink_status(config_dir() / "options.json.tmp")));
}

// The proxy password given or read is a secret of the run: a log line that echoes it (a proxy's refusal) hides it.
TEST_F(OptionsTest, TheProxyPasswordNeverReachesTheLog) {
    AppOptions o;
    o.diagnostic_log = true;
    // The save comes first: it makes the password known as a secret and turns logging on for the
    // line that follows.
    ASSERT_TRUE(save_options(o, "pr0xy-Pässwörd"));
    log_line("proxy refusé pour ada:pr0xy-Pässwörd");
    EXPECT_NE(read_file(log_dir() / "plumet.log").find("proxy refusé pour ada:***"), std::string::npos);
    // Spelled with a zero, so the ordinary word "proxy" in the same line does not match.
    EXPECT_EQ(read_file(log_dir() / "plumet.log").find("pr0xy"), std::string::npos);
}

// Two failures at different stages: while the temporary file is being written, and when it is
// renamed over the settings file. Both must leave the old settings in force and no temporary file.
TEST_F(OptionsTest, AFailingWriteLeavesTheOldFileTheSettingsAndNoTemporaryFile) {
    AppOptions old;
    old.campaigns_folder = "/old";
    ASSERT_TRUE(save_options(old, std::nullopt));
    const std::string old_text = read_file(settings_file());
    const fs::path temporary = config_dir() / "options.json.tmp";

    AppOptions next;
    // Long enough to take the file well over the 64 bytes allowed below.
    next.campaigns_folder = std::string(200, 'n');

    // The disk refuses the bytes (a file size limit stands for a full disk).
    ::signal(SIGXFSZ, SIG_IGN);
    // Going over the limit raises SIGXFSZ, which ends the process by default; with the signal
    // ignored, the write returns an error that the save can report.
    rlimit saved_limit{};
    ::getrlimit(RLIMIT_FSIZE, &saved_limit);
    rlimit small = saved_limit;
    // Only the soft limit is lowered, so the process may raise it again. It is restored right
    // after the save, before an ASSERT can leave the test.
    small.rlim_cur = 64;
    ::setrlimit(RLIMIT_FSIZE, &small);
    auto r = save_options(next, "n3w");
    ::setrlimit(RLIMIT_FSIZE, &saved_limit);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Options non enregistrées : File too large");
    // The password is stored before the file is written and is not rolled back when the write
    // fails.
    EXPECT_EQ(stored_password(), "n3w") << "the secret store was already changed";
    EXPECT_EQ(read_file(settings_file()), old_text);
    // Memory takes the new options only once the file is in place, so the two still agree.
    EXPECT_EQ(*get_options(), old);
    EXPECT_FALSE(fs::exists(temporary));

    // The rename fails: a folder with something in it stands where the file goes.
    fs::path moved = process_dir() / "moved.json";
    fs::rename(settings_file(), moved);
    // A file cannot be renamed over a folder, so this time the bytes are written and the last step
    // fails.
    fs::create_directories(settings_file() / "inside");
    r = save_options(next, std::nullopt);
    ASSERT_FALSE(r);
    // Only the prefix is fixed; the rest is the reason for this particular failure.
    EXPECT_TRUE(r.error().starts_with("Options non enregistrées : ")) << r.error();
    EXPECT_EQ(*get_options(), old);
    EXPECT_FALSE(fs::exists(temporary));
    EXPECT_TRUE(fs::is_directory(settings_file() / "inside"));
}

TEST_F(OptionsTest, TheFileOfTheDefaultsIsTheIndentedObject) {
    ASSERT_TRUE(save_options(AppOptions{}, std::nullopt));
    // Pins the exact text: key order, two-space indent, no newline at the end, and no key for the
    // proxy password. A new option or a changed default has to be entered here too.
    EXPECT_EQ(read_file(settings_file()),
              "{\n"
              "  \"startup\": \"home\",\n"
              "  \"campaignsFolder\": \"\",\n"
              "  \"autoSaveOnSend\": true,\n"
              "  \"anonymize\": {\n"
              "    \"enabled\": false,\n"
              "    \"months\": 12,\n"
              "    \"ask\": true\n"
              "  },\n"
              "  \"diagnosticLog\": false,\n"
              "  \"proxy\": {\n"
              "    \"mode\": \"system\",\n"
              "    \"kind\": \"http\",\n"
              "    \"host\": \"\",\n"
              "    \"port\": 8080,\n"
              "    \"auth\": false,\n"
              "    \"username\": \"\"\n"
              "  },\n"
              "  \"checkUpdates\": true,\n"
              "  \"defaultSenders\": {}\n"
              "}");
    // Loading it back in a later run gives the same settings.
    AppOptions other;
    // Moves memory away from the defaults, so that the comparison at the end can pass only if the
    // load replaced it.
    other.startup = "new";
    replace_options(other);
    load_options(config_dir(), log_dir());
    EXPECT_EQ(*get_options(), AppOptions{});
}

// Each call changes one account and saves the whole options, so the others must come through
// unchanged.
TEST_F(OptionsTest, DefaultSenderIsSetTrimmedOrRemoved) {
    // Stored beforehand to show at the end that changing a sender leaves the proxy password alone.
    set_stored_password("untouched");
    auto r = set_default_sender(" acc-1 ", "  MYSHOP ");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->default_senders, (std::map<std::string, std::string>{{"acc-1", "MYSHOP"}}));
    ASSERT_TRUE(set_default_sender("acc-2", "OTHER"));
    // A blank sender removes the entry, as nullopt does further down; acc-2 has to stay.
    r = set_default_sender("acc-1", " \t");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->default_senders, (std::map<std::string, std::string>{{"acc-2", "OTHER"}}));
    r = set_default_sender("acc-2", std::nullopt);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->default_senders.empty());
    EXPECT_EQ(*read_options_file_text(read_file(settings_file())), *get_options());
    EXPECT_EQ(stored_password(), "untouched");
}

// The save's log line is governed by the options being saved, not the previous ones: the save that
// turns logging on is logged, the one that turns it off is not.
TEST_F(OptionsTest, LoggingFollowsTheSettingsJustSaved) {
    const fs::path log = log_dir() / "plumet.log";
    AppOptions o;
    o.proxy.mode = "direct";
    o.diagnostic_log = true;
    ASSERT_TRUE(save_options(o, std::nullopt));
    const std::string after_on = read_file(log);
    EXPECT_TRUE(after_on.ends_with(" options enregistrées (proxy : direct)\n")) << after_on;
    o.diagnostic_log = false;
    ASSERT_TRUE(save_options(o, std::nullopt));
    EXPECT_EQ(read_file(log), after_on) << "turned off by the save: nothing is logged";
}

// The 8 threads add 12 differently named accounts each, so a change overwritten by another thread
// leaves fewer than 96 entries.
TEST_F(OptionsTest, ConcurrentSavesLoseNoChangeAndLeaveOneWholeFile) {
    constexpr int kThreads = 8;
    constexpr int kPerThread = 12;
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // t is copied, as the loop changes it while the threads run. The vector's destructor
            // joins them before the file is read.
            threads.emplace_back([t] {
                for (int i = 0; i < kPerThread; ++i)
                    EXPECT_TRUE(set_default_sender("acc-" + std::to_string(t) + "-" + std::to_string(i), "S"));
            });
        }
    }
    // Each change copies, changes and saves under one lock: none is lost, and the file is the last one whole.
    const auto on_disk = read_options_file_text(read_file(settings_file()));
    ASSERT_TRUE(on_disk) << on_disk.error();
    // Also fails if saves reached the file and memory in different orders, because the last one
    // would then differ.
    EXPECT_EQ(*on_disk, *get_options());
    EXPECT_FALSE(fs::exists(config_dir() / "options.json.tmp"));
    EXPECT_EQ(on_disk->default_senders.size(), static_cast<std::size_t>(kThreads * kPerThread));
}

TEST_F(OptionsTest, TheOperationsAnswerTheOptionsThePasswordFlagAndTheLogFolder) {
    AppOptions o;
    // Names differing only in case are separate accounts. The map orders them by byte, capitals
    // first, so B precedes b in the text checked at the end.
    o.default_senders = {{"b", "1"}, {"B", "2"}};
    const auto saved = save_options(o, "pw");
    ASSERT_TRUE(saved);
    const json::Value answer = options_answer(*saved);
    // The answer says whether a password exists; the password itself is not part of the options.
    EXPECT_EQ(answer["hasProxyPassword"], true);
    EXPECT_EQ(answer["logDir"], log_dir().string());
    EXPECT_EQ(answer["options"], json::to_value(*saved));
    const std::string text = answer.dump();
    EXPECT_TRUE(text.starts_with(R"({"hasProxyPassword":true,"logDir":)")) << text;
    EXPECT_NE(text.find(R"("defaultSenders":{"B":"2","b":"1"})"), std::string::npos) << text;
}

}  // namespace
}  // namespace plumet
