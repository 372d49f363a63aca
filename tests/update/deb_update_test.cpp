// Updates of the installed Debian package: the real package made by CPack from this build tree (as the release
// of a newer version) is served by the loopback update server, signed with a throw-away key, and handed to a
// PackageKit stand-in on a private bus, or to a stand-in pkexec where no PackageKit serves. The package the
// updater would replace is installed for real by dpkg into a throw-away root, whose package database tells the
// updater how the running program was installed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "fakes/loopback_server.h"
#include "fakes/privilege_services.h"
#include "fakes/tls_ca.h"
#include "fakes/update_signing.h"
#include "system/options.h"
#include "update/installed_bundle.h"
#include "update/update.h"

namespace plumet {
namespace {

namespace fs = std::filesystem;

// update_install puts this before the reason of a failed install. The tests compare whole
// messages, so a change of wording in the updater shows here.
constexpr const char* kFailed = "Installation de la mise à jour impossible : ";
// The version of the release, made by the build (tests/CMakeLists.txt): newer than the installed 8.0.1.
const std::string kNewVersion = PLUMET_NEXT_VERSION;
// An AppImage as far as the updater looks.
const std::string kAppImage("\x7f" "ELF\x02\x01\x01\0AI\x02 the program, version 8.1.0\0\x7f", 40);

// A file that cannot be opened gives an empty string, so a missing file shows up as a failed
// comparison and not as an exception.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs a shell command; its output goes to the test's log. Gives its exit status.
int shell(const std::string& command, std::string* output = nullptr) {
    const fs::path out = fs::temp_directory_path() / ("plumet-deb-cmd-" + std::to_string(::getpid()));
    // The redirection is added at the end of the command. In a pipeline it therefore catches the
    // standard output of the last program only, together with that program's error messages.
    const int rc = std::system((command + " >'" + out.string() + "' 2>&1").c_str());
    const std::string text = read_file(out);
    fs::remove(out);
    // A caller that asks for the output gets no test failure when the command fails; it has to
    // notice from the text. Without an output string, a non-zero result is reported at once.
    if (output) *output = text;
    else if (rc != 0) ADD_FAILURE() << command << "\n" << text;
    return rc;
}

// dpkg ends its answer with a newline, which has to go: the name is written into the control file
// of the old package and compared with what the updater reads from the database.
std::string host_architecture() {
    std::string arch;
    shell("dpkg --print-architecture", &arch);
    while (!arch.empty() && arch.back() == '\n') arch.pop_back();
    return arch;
}

// The server's handlers run on its own threads while the test changes the answers, so manifest,
// package and count are used under the lock.
struct Endpoint {
    std::mutex lock;
    std::string manifest;
    std::string package;
    int package_hits = 0;
};

class DebUpdate : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The process id in the name keeps two runs at the same time out of each other's files.
        work_ = new fs::path(fs::temp_directory_path() / ("plumet-deb-update-" + std::to_string(::getpid())));
        fs::remove_all(*work_);
        fs::create_directories(*work_);
        // The release: this tree's own package, as CPack made it, with the newer version.
        std::error_code ec;
        // With the error code, a missing directory gives an empty loop instead of an exception,
        // and the assertion below then says that there is no package.
        for (const auto& entry : fs::directory_iterator(PLUMET_RELEASE_DIR, ec))
            if (entry.path().extension() == ".deb") {
                release_file_ = entry.path();
                release_ = new std::string(read_file(entry.path()));
            }
        ASSERT_NE(release_, nullptr) << "CPack made no package";
        // The installed version: a small package of the same name holding the program's file.
        const fs::path old = *work_ / "old";
        fs::create_directories(old / "DEBIAN");
        fs::create_directories(old / "usr/bin");
        // The stream is a temporary, so the file is closed at the end of the statement, before
        // dpkg-deb packs it. The same holds for the control file.
        std::ofstream(old / "usr/bin/plumet") << "#!/bin/sh\necho 'the program, version 8.0.1'\n";
        fs::permissions(old / "usr/bin/plumet", fs::perms(0755));
        // The architecture has to be the host's own, or dpkg would refuse to install this package
        // into the root.
        std::ofstream(old / "DEBIAN/control") << "Package: plumet\nVersion: 8.0.1\nArchitecture: " << host_architecture()
                                              << "\nMaintainer: Corvane <support@corvane.example>\n"
                                                 "Description: the version installed before\n";
        shell("dpkg-deb -Znone -b '" + old.string() + "' '" + (*work_ / "old.deb").string() + "'");

        // The order matters: the server is made from the certificate authority, and its handlers
        // use endpoint_, which must exist before start() lets requests in.
        ca_ = new fakes::ThrowAwayCa();
        signer_ = new fakes::UpdateSigningKey();
        endpoint_ = new Endpoint();
        server_ = new fakes::LoopbackServer(*ca_);
        server_->server().Get("/latest.json", [](const httplib::Request&, httplib::Response& res) {
            std::lock_guard guard(endpoint_->lock);
            res.set_content(endpoint_->manifest, "application/json");
        });
        server_->server().Get("/pkg/plumet.deb", [](const httplib::Request&, httplib::Response& res) {
            std::lock_guard guard(endpoint_->lock);
            // Counting the downloads lets a test show that a package was fetched exactly once.
            ++endpoint_->package_hits;
            res.set_content(endpoint_->package, "application/vnd.debian.binary-package");
        });
        server_->start();
        bus_ = new fakes::PrivateBus();
        // Nobody offers PackageKit on this bus, which makes the updater turn to pkexec.
        bare_bus_ = new fakes::PrivateBus();
        // PackageKit is named on this bus, but its program fails to start.
        broken_bus_ = new fakes::PrivateBus(
            std::vector<std::pair<std::string, std::string>>{{"org.freedesktop.PackageKit", "/bin/false"}});
        packagekit_ = new fakes::FakePackageKit(*bus_, PLUMET_SOURCE_DIR "/tests/fakes/packagekit_fake.py");
        pkexec_ = new fakes::StandInPkexec();
    }
    static void TearDownTestSuite() {
        delete pkexec_;
        delete packagekit_;
        delete bare_bus_;
        delete broken_bus_;
        delete bus_;
        delete server_;
        delete endpoint_;
        delete signer_;
        delete ca_;
        delete release_;
        if (work_) fs::remove_all(*work_);
        delete work_;
    }

    void SetUp() override {
        ASSERT_NE(release_, nullptr);
        replace_options(AppOptions{});
        dir_ = *work_ / "case";
        fs::remove_all(dir_);
        root_ = dir_ / "root";
        // dpkg does not create its database in an empty root by itself. These directories and the
        // empty status file describe a system on which nothing is installed yet.
        for (const char* d : {"var/lib/dpkg/info", "var/lib/dpkg/updates", "var/lib/dpkg/triggers"})
            fs::create_directories(root_ / d);
        std::ofstream(root_ / "var/lib/dpkg/status");
        std::ofstream(root_ / "var/lib/dpkg/available");
        // A real installation writes the status entry and the file list from which the updater
        // later learns which package owns the program.
        shell("dpkg --root='" + root_.string() + "' --install '" + (*work_ / "old.deb").string() + "'");
        // The updater gets this directory as TMPDIR. It starts empty, so whatever is in it after
        // an install was left behind by the updater.
        fs::create_directories(dir_ / "tmp");
        // Used as the whole PATH when a case needs a desktop without pkexec.
        fs::create_directories(dir_ / "empty-bin");

        host_.plugins = {{"updater",
                          {{"endpoints", {server_->url("/latest.json")}},
                           {"pubkey", signer_->public_key_setting()},
                           {"requireSignedVersion", true}}}};
        host_.version = "8.0.1";
        // The server's certificate comes from the throw-away authority, which the system does not
        // know; without this root the HTTPS requests would fail.
        host_.extra_roots = {ca_->ca_pem()};
        // The program is given with the root in front, while dpkg's file list in that root names
        // it as /usr/bin/plumet.
        host_.site = InstallSite{root_, root_ / "usr/bin/plumet"};
        // The lookup reads env_ at the time of the call, so a test can change a variable after
        // SetUp. A name that is not in the map counts as unset, whatever the real environment
        // holds.
        host_.env = [this](const char* name) -> std::optional<std::string> {
            if (auto it = env_.find(name); it != env_.end()) return it->second;
            return std::nullopt;
        };
        env_ = {{"DBUS_SYSTEM_BUS_ADDRESS", bus_->address()},
                {"PATH", pkexec_->bin().string() + ":/usr/bin:/bin"},
                {"TMPDIR", (dir_ / "tmp").string()},
                {"LANG", "fr_FR.UTF-8"}};
        // Only notes the program to start; a real restart would replace or end the test process.
        host_.restart = [this](const fs::path& program) { restarted_.push_back(program); };
        packagekit_->set_outcome(R"({"exit": 1})");
        packagekit_->clear_asked();
        pkexec_->set_outcome("run");
        pkexec_->clear_asked();
        serve(manifest(), *release_);
    }
    void TearDown() override {
        fs::remove_all(dir_);
        replace_options(AppOptions{});
    }

    // Replaces the answers and zeroes the count under one lock, so a request never meets a new
    // manifest with an old package, and package_hits() counts from the latest call.
    static void serve(std::string manifest, std::string package) {
        std::lock_guard guard(endpoint_->lock);
        endpoint_->manifest = std::move(manifest);
        endpoint_->package = std::move(package);
        endpoint_->package_hits = 0;
    }
    static int package_hits() {
        std::lock_guard guard(endpoint_->lock);
        return endpoint_->package_hits;
    }
    // The manifest of the release: the Debian package, and an AppImage for the other kind of install.
    static std::string manifest(std::optional<std::string> deb_signature = std::nullopt, bool with_deb = true) {
        // The AppImage entry is there to be chosen or passed over. This server has no handler for
        // its address, so the tests look at the address and download nothing from it.
        json::Value platforms = {
            {"linux-x86_64",
             {{"url", server_->url("/pkg/Plumet.AppImage")},
              {"signature", signer_->sign(kAppImage, std::string("version:") + kNewVersion)}}}};
        // The signed comment names the version, which requireSignedVersion asks for. A case can
        // pass its own signature in place of the good one, or leave the Debian entry out
        // altogether.
        if (with_deb)
            platforms["linux-x86_64-deb"] = {
                {"url", server_->url("/pkg/plumet.deb")},
                {"signature", deb_signature.value_or(signer_->sign(
                                  *release_, std::string("timestamp:1767319445\tfile:plumet.deb version:") + kNewVersion))}};
        return json::Value{{"version", kNewVersion}, {"platforms", platforms}}.dump();
    }
    // Gives for example "8.0.1 install ok installed": the version, then the three words of dpkg's
    // status. If the query fails, its error text comes back instead and the comparison fails.
    std::string installed_version() const {
        std::string out;
        shell("dpkg-query --root='" + root_.string() + "' -W -f='${Version} ${Status}' plumet", &out);
        return out;
    }
    // Runs both steps as a user would. A failure of the check gets the prefix "check: ", so it
    // cannot pass for a refused install, whose message starts with kFailed. When nothing is newer
    // the check answers null, which is why the result is tested for being an object.
    std::expected<json::Value, std::string> check_and_install() {
        const auto found = update_check(host_, state_);
        if (!found) return std::unexpected("check: " + found.error());
        if (!found->is_object()) return std::unexpected("check found nothing");
        return update_install(host_, state_);
    }
    bool nothing_left_in_tmp() const { return fs::is_empty(dir_ / "tmp"); }

    static fs::path* work_;
    static std::string* release_;
    static inline fs::path release_file_;
    static fakes::ThrowAwayCa* ca_;
    static fakes::UpdateSigningKey* signer_;
    static Endpoint* endpoint_;
    static fakes::LoopbackServer* server_;
    static fakes::PrivateBus* bus_;
    static fakes::PrivateBus* bare_bus_;
    static inline fakes::PrivateBus* broken_bus_ = nullptr;
    static fakes::FakePackageKit* packagekit_;
    static fakes::StandInPkexec* pkexec_;
    fs::path dir_, root_;
    std::map<std::string, std::string> env_;
    std::vector<fs::path> restarted_;
    UpdaterHost host_;
    // Carries the release found by update_check over to update_install. Being a member of the
    // fixture, it starts empty in each test.
    UpdateState state_;
};

fs::path* DebUpdate::work_ = nullptr;
std::string* DebUpdate::release_ = nullptr;
fakes::ThrowAwayCa* DebUpdate::ca_ = nullptr;
fakes::UpdateSigningKey* DebUpdate::signer_ = nullptr;
Endpoint* DebUpdate::endpoint_ = nullptr;
fakes::LoopbackServer* DebUpdate::server_ = nullptr;
fakes::PrivateBus* DebUpdate::bus_ = nullptr;
fakes::PrivateBus* DebUpdate::bare_bus_ = nullptr;
fakes::FakePackageKit* DebUpdate::packagekit_ = nullptr;
fakes::StandInPkexec* DebUpdate::pkexec_ = nullptr;

// Follows the decision on the kind of install: APPIMAGE comes first if it is set and not empty,
// then the package database, and a program that no package owns is an unmanaged copy.
TEST_F(DebUpdate, TheInstalledPackageIsToldByThePackageDatabase) {
    const auto package = find_owning_package(host_.site);
    ASSERT_TRUE(package);
    EXPECT_EQ(package->name, "plumet");
    EXPECT_EQ(package->version, "8.0.1");
    EXPECT_EQ(package->architecture, host_architecture());
    EXPECT_EQ(install_kind(host_.env, host_.site), InstallKind::DebPackage);

    // A copy of the same program elsewhere is not the package's file.
    fs::create_directories(root_ / "opt");
    fs::copy_file(root_ / "usr/bin/plumet", root_ / "opt/plumet");
    fs::create_directories(dir_ / "elsewhere/var/lib/dpkg");
    struct Case {
        InstallSite site;
        std::map<std::string, std::string> env;
        InstallKind kind;
    };
    // The first three cases each break one link: a program that the file list does not name, a
    // database directory without contents, and a root that does not exist. The two APPIMAGE cases
    // use the installed site, so only the variable can change the answer: a path wins over the
    // package, an empty value counts as unset.
    const std::vector<Case> cases = {
        {{root_, root_ / "opt/plumet"}, {}, InstallKind::UnmanagedCopy},
        {{dir_ / "elsewhere", root_ / "usr/bin/plumet"}, {}, InstallKind::UnmanagedCopy},
        {{dir_ / "nowhere", root_ / "usr/bin/plumet"}, {}, InstallKind::UnmanagedCopy},
        {host_.site, {{"APPIMAGE", (dir_ / "Plumet.AppImage").string()}}, InstallKind::AppImage},
        {host_.site, {{"APPIMAGE", ""}}, InstallKind::DebPackage},
        // This test program, from the build tree, with the system's own database.
        {InstallSite{}, {}, InstallKind::UnmanagedCopy},
    };
    for (const Case& c : cases) {
        // host_.env looks into env_, so replacing the map is enough to change what install_kind
        // sees.
        env_ = c.env;
        EXPECT_EQ(install_kind(host_.env, c.site), c.kind) << c.site.system_root << " " << c.site.program;
    }
    // Removed, its files are no longer the package's.
    shell("dpkg --root='" + root_.string() + "' --remove plumet");
    EXPECT_FALSE(find_owning_package(host_.site));
}

// The plain successful path: the package is downloaded once, checked, given to PackageKit by its
// file name and removed afterwards, and then the installed program is restarted.
TEST_F(DebUpdate, PackageKitInstallsTheCheckedPackage) {
    const auto answer = check_and_install();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, nullptr);
    // The restart goes to the installed path and not to the downloaded file, which is gone by
    // then.
    EXPECT_EQ(restarted_, std::vector<fs::path>{root_ / "usr/bin/plumet"});
    EXPECT_EQ(package_hits(), 1);

    const auto asked = packagekit_->asked();
    ASSERT_EQ(asked.size(), 1u);
    const json::Value call = json::Value::parse(asked[0]);
    EXPECT_EQ(call["flags"], 0) << "a local package is not signed by a repository";
    ASSERT_EQ(call["paths"].size(), 1u);
    const fs::path handed = call["paths"][0].get<std::string>();
    EXPECT_EQ(handed.filename(), "plumet_" + kNewVersion + ".deb");
    // Two levels up is TMPDIR: the package lies in a directory of its own, under a name that shows
    // package and version.
    EXPECT_EQ(handed.parent_path().parent_path(), dir_ / "tmp");
    EXPECT_EQ(call["sha256"][0], fakes::sha256_hex(*release_)) << "the package as downloaded and checked";
    const auto hints = call["hints"].get<std::vector<std::string>>();
    EXPECT_NE(std::find(hints.begin(), hints.end(), "interactive=true"), hints.end());
    // The locale hint comes from LANG in env_, so PackageKit can answer in the user's language.
    EXPECT_NE(std::find(hints.begin(), hints.end(), "locale=fr_FR.UTF-8"), hints.end());
    EXPECT_TRUE(nothing_left_in_tmp());
    EXPECT_TRUE(pkexec_->asked().empty()) << "PackageKit served";
    // The program's files are the package manager's to replace: the stand-in replaced none.
    EXPECT_EQ(read_file(root_ / "usr/bin/plumet"), "#!/bin/sh\necho 'the program, version 8.0.1'\n");
    // The install took the release out of state_, so a second one has nothing to work on until the
    // next check.
    EXPECT_EQ(update_install(host_, state_).error(), "Aucune mise à jour à installer : relancez la recherche.");
}

// Runs the possible refusals through both ways of installing. In each case the user must get one
// exact sentence, the root must keep version 8.0.1, the program must not be restarted and the
// temporary directory must be empty.
TEST_F(DebUpdate, EveryRefusalSaysWhyAndInstallsNothing) {
    const std::string refused = "l'autorisation d'installer la mise à jour a été refusée : rien n'a été installé";
    const std::string dismissed = "la demande d'autorisation a été fermée sans réponse : rien n'a été installé";
    const std::string no_service =
        "aucun service d'autorisation (PackageKit ou pkexec) ne peut demander les droits d'installer sur ce bureau : "
        "rien n'a été installé";
    const std::string downgrade =
        "le gestionnaire de paquets refuse de remplacer la version installée par une version plus ancienne : rien "
        "n'a été installé";
    const std::string dependency =
        "le gestionnaire de paquets refuse le paquet, dont une dépendance manque ou entre en conflit avec un paquet "
        "installé : rien n'a été installé";
    const std::string architecture =
        "le gestionnaire de paquets refuse le paquet, fait pour une autre architecture que celle de cet ordinateur : "
        "rien n'a été installé";
    // The package tool's words (apt-get and dpkg, C locale) for each refusal.
    const std::string apt_downgrade =
        "The following packages will be DOWNGRADED:\n  plumet\n0 upgraded, 0 newly installed, 1 downgraded, 0 to "
        "remove and 0 not upgraded.\nE: Packages were downgraded and -y was used without --allow-downgrades.\n";
    const std::string apt_dependency =
        "The following packages have unmet dependencies:\n plumet : Depends: libwebkit2gtk-4.1-0 (>= 2.42) but "
        "2.40.5-1~deb12u1 is to be installed\nE: Unable to correct problems, you have held broken packages.\n";
    const std::string dpkg_architecture =
        "dpkg: error processing archive /tmp/plumet_8.1.0.deb (--unpack):\n package architecture (arm64) does not "
        "match system (amd64)\nErrors were encountered while processing:\n /tmp/plumet_8.1.0.deb\nE: Sub-process "
        "/usr/bin/dpkg returned an error code (1)\n";
    // Fits none of the kinds of refusal above. The expected message therefore quotes the tool's
    // own sentence, without the leading "E: " and the final newline.
    const std::string apt_lock =
        "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (unattended-upgr)\n";

    struct Case {
        // "packagekit"; "pkexec" (a bus without PackageKit, or where it fails to start: "pkexec-broken");
        // "none" (no PackageKit, no pkexec) or "unreachable" (no bus, no pkexec)
        std::string via;
        std::string outcome;   // the stand-in's outcome
        std::string tool_output;
        std::string reason;
    };
    // The error number alone does not settle the reason: 48 stands once with a failed
    // authentication, which reads as refused, and once with a text about downgrading, which reads
    // as a downgrade. An exit of 3 counts as dismissed with or without an error before it. An
    // error that fits no known reason, such as 29 here, is shown with PackageKit's own text.
    const std::vector<Case> cases = {
        {"packagekit", R"({"error": [48, "Failed to obtain authentication."]})", "", refused},
        {"packagekit", R"({"reply_error": "org.freedesktop.PackageKit.Transaction.RefusedByPolicy"})", "", refused},
        {"packagekit", R"({"error": [17, "The task was stopped successfully"], "exit": 3})", "", dismissed},
        {"packagekit", R"({"exit": 3})", "", dismissed},
        {"packagekit", R"({"error": [13, "plumet: Depends: libwebkit2gtk-4.1-0 but it is not installable"]})", "", dependency},
        {"packagekit", R"({"error": [36, "plumet conflicts with plumet-old"]})", "", dependency},
        {"packagekit", R"({"error": [45, "Package arch arm64 does not match the system arch amd64"]})", "", architecture},
        {"packagekit", R"({"error": [9, "A newer version of plumet is already installed"]})", "", downgrade},
        {"packagekit", R"({"error": [48, "Downgrading packages is not allowed"]})", "", downgrade},
        {"packagekit", R"({"error": [29, "Cannot open the package"]})", "",
         "le gestionnaire de paquets a refusé le paquet : Cannot open the package"},
        {"packagekit", R"({"vanish": true})", "", "PackageKit s'est arrêté pendant l'installation : rien n'a été installé"},
        {"pkexec", "dismiss", "", dismissed},
        {"pkexec-broken", "refuse", "", refused},
        {"pkexec", "refuse", "", refused},
        {"pkexec", "no-agent", "", no_service},
        {"pkexec", "tool", apt_downgrade, downgrade},
        {"pkexec", "tool", apt_dependency, dependency},
        {"pkexec", "tool", dpkg_architecture, architecture},
        {"pkexec", "tool", apt_lock,
         "le gestionnaire de paquets a refusé le paquet : Could not get lock /var/lib/dpkg/lock-frontend. It is held "
         "by process 4242 (unattended-upgr)"},
        {"none", "", "", no_service},
        {"unreachable", "", "", no_service},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.via + " " + c.outcome + " " + c.tool_output);
        // The vanished PackageKit comes back for the next cases.
        if (!packagekit_->running()) {
            delete packagekit_;
            packagekit_ = new fakes::FakePackageKit(*bus_, PLUMET_SOURCE_DIR "/tests/fakes/packagekit_fake.py");
        }
        packagekit_->clear_asked();
        pkexec_->clear_asked();
        // True for "pkexec-broken" as well, which differs from "pkexec" only in the bus.
        const bool by_pkexec = c.via.starts_with("pkexec");
        // The last branch serves both "pkexec" and "none", as neither has PackageKit on the bus.
        // For "unreachable" the address names a socket that does not exist, so the connection
        // itself fails.
        env_["DBUS_SYSTEM_BUS_ADDRESS"] = c.via == "packagekit"      ? bus_->address()
                                          : c.via == "pkexec-broken" ? broken_bus_->address()
                                          : c.via == "unreachable"   ? "unix:path=" + (dir_ / "no-bus").string()
                                                                     : bare_bus_->address();
        // pkexec stays on the PATH in the PackageKit cases too. Only so does its empty list of
        // calls show that a refusal by PackageKit is final and is not tried again through pkexec.
        env_["PATH"] = (by_pkexec || c.via == "packagekit" ? pkexec_->bin() : dir_ / "empty-bin").string();
        if (c.via == "packagekit") packagekit_->set_outcome(c.outcome);
        if (by_pkexec) pkexec_->set_outcome(c.outcome, c.tool_output);

        const auto answer = check_and_install();
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), kFailed + c.reason);
        // Exactly one service is asked, and once. With "none" and "unreachable" neither list gets
        // an entry.
        EXPECT_EQ(packagekit_->asked().size(), c.via == "packagekit" ? 1u : 0u);
        const auto pkexec_calls = pkexec_->asked();
        ASSERT_EQ(pkexec_calls.size(), by_pkexec ? 1u : 0u);
        if (by_pkexec) {
            // pkexec runs the package tool on the checked package, the tool's words in the C locale.
            const auto& call = pkexec_calls[0];
            // The record has four words of the command, then the path of the package, its hash and
            // the locale: 4 + 1 + 1 + 1 = 7.
            ASSERT_EQ(call.size(), 7u);
            EXPECT_EQ(std::vector<std::string>(call.begin(), call.begin() + 4),
                      (std::vector<std::string>{"/usr/bin/apt-get", "install", "--yes", "--no-remove"}));
            EXPECT_EQ(fs::path(call[4]).filename(), "plumet_" + kNewVersion + ".deb");
            EXPECT_EQ(call[5], fakes::sha256_hex(*release_));
            EXPECT_EQ(call[6], "C");
        }
        EXPECT_TRUE(restarted_.empty());
        EXPECT_TRUE(nothing_left_in_tmp());
        EXPECT_EQ(installed_version(), "8.0.1 install ok installed");
        // A refused install uses up the kept release as well, so the next case depends on its own
        // check.
        EXPECT_EQ(update_install(host_, state_).error(), "Aucune mise à jour à installer : relancez la recherche.");
    }
}

// The signature is checked before anyone with higher rights hears of the package. The cases spoil
// one thing at a time: the contents, the key, the signed version, the form of the signature and
// the kind of file.
TEST_F(DebUpdate, AnUnprovenPackageReachesNoPrivilegeService) {
    const fakes::UpdateSigningKey stranger;
    const std::string version_line = std::string("file:plumet.deb version:") + kNewVersion;
    std::string tampered = *release_;
    // Flipping one bit in the middle keeps the size and the start of the file, so only the
    // signature can tell the difference.
    tampered[tampered.size() / 2] ^= 1;
    struct Case {
        std::string signature, package, error;
    };
    // The third case has a genuine signature over the right bytes, but it names 8.0.9 while the
    // manifest promises another version. An older signed comment must not be accepted for a newer
    // release.
    const std::vector<Case> cases = {
        {signer_->sign(*release_, version_line), tampered, "signature de la mise à jour invalide"},
        {stranger.sign(*release_, version_line), *release_, "la mise à jour est signée par une autre clé"},
        {signer_->sign(*release_, "file:plumet.deb version:8.0.9"), *release_,
         "la signature de la mise à jour ne nomme pas la version " + kNewVersion},
        {"bm9uZQ==", *release_, "signature de la mise à jour illisible"},
        // Signed, but not a Debian package: the package manager is not asked.
        {signer_->sign(kAppImage, version_line), kAppImage, "le paquet de mise à jour n'est pas un paquet Debian"},
    };
    for (const Case& c : cases) {
        serve(manifest(c.signature), c.package);
        const auto answer = check_and_install();
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), kFailed + c.error);
        // The check passes in these cases and the package is fetched once; the refusal comes from
        // the install step, after the download.
        EXPECT_EQ(package_hits(), 1);
        // The lists are not cleared inside the loop, so an empty list here also speaks for the
        // cases before.
        EXPECT_TRUE(packagekit_->asked().empty());
        EXPECT_TRUE(pkexec_->asked().empty());
        EXPECT_TRUE(nothing_left_in_tmp());
        EXPECT_TRUE(restarted_.empty());
    }
    EXPECT_EQ(installed_version(), "8.0.1 install ok installed");
}

TEST_F(DebUpdate, TheManifestNamesThePackageForEachKindOfInstall) {
    // The installed package reads its own key.
    auto found = check_for_update(host_, state_);
    // The result has two levels: an error, or a success that may still hold no update. Both have
    // to be tested before the address is read.
    ASSERT_TRUE(found && *found) << (found ? "none" : found.error());
    EXPECT_EQ((*found)->download_url, server_->url("/pkg/plumet.deb"));
    // A manifest of before, for the AppImage alone, offers the package nothing.
    serve(manifest(std::nullopt, false), *release_);
    // The updater does not fall back to the AppImage entry, which an installed Debian package
    // could not use.
    EXPECT_EQ(update_check(host_, state_).error(),
              "Recherche de mise à jour impossible : le manifeste de mise à jour ne propose aucun paquet pour "
              "linux-x86_64-deb");
    // The AppImage and a copy from the build tree read the keys they read before.
    serve(manifest(), *release_);
    for (const auto& extra : {std::map<std::string, std::string>{{"APPIMAGE", (dir_ / "Plumet.AppImage").string()}},
                              std::map<std::string, std::string>{}}) {
        for (const auto& [k, v] : extra) env_[k] = v;
        // The second pass has no APPIMAGE and points to a program that no package owns. The site
        // stays like this after the loop, and the refused install below relies on it.
        if (extra.empty()) host_.site = InstallSite{root_, root_ / "not-installed/plumet"};
        found = check_for_update(host_, state_);
        ASSERT_TRUE(found && *found) << (found ? "none" : found.error());
        EXPECT_EQ((*found)->download_url, server_->url("/pkg/Plumet.AppImage"));
        // Removed so that the second pass does not run as an AppImage again.
        env_.erase("APPIMAGE");
    }
    // The copy cannot install itself, and says so in a sentence of its own.
    EXPECT_EQ(update_install(host_, state_).error(),
              std::string(kFailed) +
                  "cette copie de Plumet ne vient ni de son paquet Debian installé ni d'une AppImage : elle ne peut pas "
                  "s'installer elle-même");
    EXPECT_TRUE(packagekit_->asked().empty());
    EXPECT_TRUE(pkexec_->asked().empty());
}

// Goes the whole way with real dpkg: the old script is replaced by the program of the release, and
// the database then tells the updater the new version.
TEST_F(DebUpdate, ThePackageHandedOverInstallsAndTheDatabaseNamesTheNewVersion) {
    // No PackageKit: pkexec runs dpkg on the throw-away root, for real (the package's dependencies are the real
    // system's, not the root's).
    env_["DBUS_SYSTEM_BUS_ADDRESS"] = bare_bus_->address();
    // Takes the place of the apt-get command. The root holds none of the libraries the package
    // depends on, so without --force-depends dpkg would leave the package unconfigured. It is four
    // words long like the usual command, which keeps the package's hash at index 5 of the record.
    host_.package_tool = {"dpkg", "--root=" + root_.string(), "--force-depends", "--install"};
    const auto answer = check_and_install();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(installed_version(), kNewVersion + " install ok installed");
    std::string packaged;
    // Unpacks just the program from the release to standard output and hashes it. sha256sum prints
    // the hash, two spaces and "-" for standard input, hence the ending added in the comparison
    // below.
    shell("dpkg-deb --fsys-tarfile '" + release_file_.string() + "' | tar -xO ./usr/bin/plumet | sha256sum", &packaged);
    EXPECT_EQ(fakes::sha256_hex(read_file(root_ / "usr/bin/plumet")) + "  -\n", packaged) << "the program of the package";
    // The old file was a shell script, so the ELF start shows that the file was really replaced.
    EXPECT_TRUE(read_file(root_ / "usr/bin/plumet").starts_with("\x7f" "ELF"));
    EXPECT_TRUE(fs::exists(root_ / "usr/share/applications/com.corvane.plumet.desktop"));
    EXPECT_EQ(restarted_, std::vector<fs::path>{root_ / "usr/bin/plumet"});
    const auto calls = pkexec_->asked();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0][5], fakes::sha256_hex(*release_));
    EXPECT_TRUE(packagekit_->asked().empty());
    EXPECT_TRUE(nothing_left_in_tmp());
    // The new version is now the installed package of the running program.
    const auto package = find_owning_package(host_.site);
    ASSERT_TRUE(package);
    EXPECT_EQ(package->version, kNewVersion);
}

}  // namespace
}  // namespace plumet
