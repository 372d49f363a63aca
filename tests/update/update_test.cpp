/*
 * Drives update_check and update_install against a loopback HTTPS server, with an AppImage in a
 * temporary directory as the program to replace. A check reads the manifest and keeps a newer
 * release in UpdateState; an install takes that release, downloads and checks its package, swaps
 * the file and asks for a restart. The tests set the server's answers with serve(), run the two
 * steps and compare messages, file contents and request counts. The last one sends the same
 * traffic through an HTTP and a SOCKS proxy.
 */
#include "update/update.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "app/app_config.h"
#include "fakes/loopback_server.h"
#include "fakes/proxies.h"
#include "fakes/tls_ca.h"
#include "fakes/update_signing.h"
#include "system/options.h"
#include "system/secrets.h"

namespace plumet {
namespace {

namespace fs = std::filesystem;
using fakes::LoopbackServer;

// This message and the next are compared whole: the updater gives them without the prefix that its
// other errors carry.
constexpr const char* kNotInPlace = "Les mises à jour automatiques ne sont pas encore en place pour cette version.";
constexpr const char* kNothingKept = "Aucune mise à jour à installer : relancez la recherche.";
// An AppImage as far as the updater looks: the ELF start and the AppImage mark of type 2 at byte 8.
const std::string kNewProgram("\x7f" "ELF\x02\x01\x01\0AI\x02 the program, version 8.1.0\0\x7f", 40);

// The update endpoint: what it answers can change between requests; it counts what it served.
struct Endpoint {
    std::mutex lock;
    int status = 200;
    std::string manifest;
    std::string package;
    int manifest_hits = 0;
    int package_hits = 0;
};

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Server, key and certificate authority are made once for the suite; the program file, the host,
// the state and the served answers are new for each test. It starts from version 8.0.1 installed
// and a signed 8.1.0 on offer.
class UpdateCommands : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ca_ = new fakes::ThrowAwayCa();
        signer_ = new fakes::UpdateSigningKey();
        endpoint_ = new Endpoint();
        server_ = new LoopbackServer(*ca_);
        server_->server().Get("/latest.json", [](const httplib::Request&, httplib::Response& res) {
            std::lock_guard guard(endpoint_->lock);
            ++endpoint_->manifest_hits;
            res.status = endpoint_->status;
            // A 204 answer has no body, so none is set.
            if (endpoint_->status != 204) res.set_content(endpoint_->manifest, "application/json");
        });
        server_->server().Get("/pkg/Plumet.AppImage", [](const httplib::Request&, httplib::Response& res) {
            std::lock_guard guard(endpoint_->lock);
            ++endpoint_->package_hits;
            res.set_content(endpoint_->package, "application/octet-stream");
        });
        server_->start();
    }
    static void TearDownTestSuite() {
        // The server goes first, because its handlers use endpoint_.
        delete server_;
        delete endpoint_;
        delete signer_;
        delete ca_;
    }

    void SetUp() override {
        replace_options(AppOptions{});
        dir_ = fs::temp_directory_path() / ("plumet-update-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        appimage_ = dir_ / "Plumet.AppImage";
        // Plain text is enough for the old program: the updater has to replace it, and the tests
        // only need to tell it from the new one. The mode set below is what the replacement must
        // keep.
        std::ofstream(appimage_) << "the program, version 8.0.1";
        fs::permissions(appimage_, fs::perms(0755));
        host_.plugins = {{"updater",
                          {{"endpoints", {server_->url("/latest.json")}},
                           {"pubkey", signer_->public_key_setting()},
                           {"requireSignedVersion", true},
                           {"windows", {{"installMode", "passive"}}}}}};
        host_.version = "8.0.1";
        host_.extra_roots = {ca_->ca_pem()};
        // Only env_ is seen, so a real APPIMAGE in the environment of the run has no effect.
        host_.env = [this](const char* name) -> std::optional<std::string> {
            if (auto it = env_.find(name); it != env_.end()) return it->second;
            return std::nullopt;
        };
        env_ = {{"APPIMAGE", appimage_.string()}};
        host_.restart = [this](const fs::path& program) { restarted_.push_back(program); };
        serve(200, manifest("8.1.0"), kNewProgram);
    }
    void TearDown() override {
        fs::remove_all(dir_);
        replace_options(AppOptions{});
    }

    // Sets the counts back to zero too, so hits() tells what was requested since the latest call.
    static void serve(int status, std::string manifest, std::string package) {
        std::lock_guard guard(endpoint_->lock);
        endpoint_->status = status;
        endpoint_->manifest = std::move(manifest);
        endpoint_->package = std::move(package);
        endpoint_->manifest_hits = endpoint_->package_hits = 0;
    }
    // The manifest count comes first, the package count second: (0, 1) means one download without
    // a new check.
    static std::pair<int, int> hits() {
        std::lock_guard guard(endpoint_->lock);
        return {endpoint_->manifest_hits, endpoint_->package_hits};
    }
    // A manifest for this system, its package signed for the version unless told otherwise.
    static std::string manifest(const std::string& version, json::Value extra = json::Value::object(),
                                std::optional<std::string> signature = std::nullopt) {
        json::Value m = {{"version", version},
                         {"platforms",
                          {{"linux-x86_64",
                            {{"url", server_->url("/pkg/Plumet.AppImage")},
                             {"signature", signature.value_or(signer_->sign(kNewProgram, "timestamp:1767319445\tfile:Plumet.AppImage version:" + version))}}}}}};
        // Adds the extra fields at the top level, where a field of the same name would replace the
        // one above.
        m.update(extra);
        return m.dump();
    }

    static fakes::ThrowAwayCa* ca_;
    static fakes::UpdateSigningKey* signer_;
    static Endpoint* endpoint_;
    static LoopbackServer* server_;
    fs::path dir_, appimage_;
    std::map<std::string, std::string> env_;
    std::vector<fs::path> restarted_;
    UpdaterHost host_;
    UpdateState state_;
};

fakes::ThrowAwayCa* UpdateCommands::ca_ = nullptr;
fakes::UpdateSigningKey* UpdateCommands::signer_ = nullptr;
Endpoint* UpdateCommands::endpoint_ = nullptr;
LoopbackServer* UpdateCommands::server_ = nullptr;

TEST_F(UpdateCommands, WithoutAKeyOrAnEndpointUpdatesAreNotInPlace) {
    const std::string key = signer_->public_key_setting();
    // Covers an empty, a missing and a wrongly typed list of endpoints, and a key that is blank,
    // empty or a number. A single address given as text instead of a list does not count as an
    // endpoint.
    const std::vector<json::Value> settings = {
        {{"updater", {{"endpoints", json::Value::array()}, {"pubkey", key}}}},
        {{"updater", {{"endpoints", {server_->url("/latest.json")}}, {"pubkey", " \t\n "}}}},
        {{"updater", {{"endpoints", {server_->url("/latest.json")}}, {"pubkey", ""}}}},
        {{"updater", {{"endpoints", {server_->url("/latest.json")}}, {"pubkey", 5}}}},
        {{"updater", {{"endpoints", server_->url("/latest.json")}, {"pubkey", key}}}},
        {{"updater", {{"pubkey", key}}}},
        json::Value::object(),
        built_in_updater_host().plugins,  // this build ships without the maker's key
    };
    // A release kept from before stays.
    ASSERT_TRUE(update_check(host_, state_).value().is_object());
    // Called again only to zero the counts, so that the request of the check above does not blur
    // the proof that the loop makes none.
    serve(200, manifest("8.1.0"), kNewProgram);
    for (const json::Value& plugins : settings) {
        UpdaterHost host = host_;
        host.plugins = plugins;
        EXPECT_EQ(update_check(host, state_).error(), kNotInPlace) << plugins.dump();
    }
    EXPECT_EQ(hits(), std::make_pair(0, 0)) << "no network access";
    // host_ still has its good settings and state_ its release, so the install succeeds only if
    // the failed checks left the slot alone.
    EXPECT_TRUE(update_install(host_, state_).has_value());
    EXPECT_EQ(restarted_.size(), 1u);
}

TEST_F(UpdateCommands, CheckAnswers) {
    struct Case {
        int status;
        std::string manifest;
        json::Value answer;  // null, an UpdateInfo, or an error text under "error"
    };
    // The date turns into Unix seconds with its offset applied: 03:04:05 at +01:00 is 02:04:05
    // UTC, which gives 1767319445. Notes of blanks alone become null. The same version, an older
    // one and a 204 answer all mean that there is no update, while other statuses and an
    // unreadable manifest are errors.
    const std::vector<Case> cases = {
        {200, manifest("8.1.0", {{"notes", "Corrections\n"}, {"pub_date", "2026-01-02T03:04:05+01:00"}}),
         {{"version", "8.1.0"}, {"currentVersion", "8.0.1"}, {"notes", "Corrections\n"}, {"date", 1767319445}}},
        {200, manifest("8.1.0", {{"notes", "  "}}),
         {{"version", "8.1.0"}, {"currentVersion", "8.0.1"}, {"notes", nullptr}, {"date", nullptr}}},
        {200, manifest("8.0.1", {{"notes", "same"}}), nullptr},
        {200, manifest("7.9.0"), nullptr},
        {204, "", nullptr},
        {500, manifest("8.1.0"), {{"error", "Recherche de mise à jour impossible : le serveur de mise à jour a répondu 500"}}},
        {404, "", {{"error", "Recherche de mise à jour impossible : le serveur de mise à jour a répondu 404"}}},
        {200, "<html></html>", {{"error", "Recherche de mise à jour impossible : manifeste de mise à jour illisible : expected value at line 1 column 1"}}},
    };
    for (const Case& c : cases) {
        serve(c.status, c.manifest, kNewProgram);
        const auto answer = update_check(host_, state_);
        if (c.answer.is_object() && c.answer.contains("error")) {
            ASSERT_FALSE(answer) << c.manifest;
            EXPECT_EQ(answer.error(), c.answer["error"].get<std::string>());
        } else {
            ASSERT_TRUE(answer) << answer.error();
            EXPECT_EQ(*answer, c.answer) << c.manifest;
        }
        // One request for the manifest and none for the package: a check does not download, and it
        // does not repeat a request that was answered with an error.
        EXPECT_EQ(hits(), std::make_pair(1, 0));
    }

    // An endpoint that cannot be reached, then one that answers: the second one's answer counts.
    UpdaterHost two = host_;
    two.plugins["updater"]["endpoints"] = {"https://127.0.0.1:1/latest.json", server_->url("/latest.json")};
    // The 204 sets the second endpoint's answer apart: a null result can only come from it, as the
    // first endpoint alone gives an error.
    serve(204, "", kNewProgram);
    EXPECT_EQ(update_check(two, state_).value(), nullptr);
    two.plugins["updater"]["endpoints"] = {"https://127.0.0.1:1/latest.json"};
    const auto unreachable = update_check(two, state_);
    ASSERT_FALSE(unreachable);
    EXPECT_TRUE(unreachable.error().starts_with("Recherche de mise à jour impossible : serveur de mise à jour injoignable : "))
        << unreachable.error();
    // Replaces the five letters "https" by "http". The address is refused as invalid although the
    // rest of it is right.
    two.plugins["updater"]["endpoints"] = {server_->url("/latest.json").replace(0, 5, "http")};
    EXPECT_EQ(update_check(two, state_).error(),
              "Recherche de mise à jour impossible : adresse de mise à jour invalide : " +
                  server_->url("/latest.json").replace(0, 5, "http"));
    two = host_;
    // A key that is present but unreadable is an error of the check, unlike a blank one, which
    // means that updates are not in place.
    two.plugins["updater"]["pubkey"] = "bm90IGEga2V5";
    EXPECT_EQ(update_check(two, state_).error(), "Recherche de mise à jour impossible : clé publique de mise à jour illisible");
}

TEST_F(UpdateCommands, TheKeptReleaseFollowsTheChecks) {
    ASSERT_TRUE(update_check(host_, state_).value().is_object());
    // A failing check keeps the release found before.
    serve(503, "", kNewProgram);
    ASSERT_FALSE(update_check(host_, state_));
    // The manifest is now empty, so an install that fetched it again would fail. It has to work
    // from the release kept in state_.
    serve(200, "", kNewProgram);
    const auto installed = update_install(host_, state_);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(*installed, nullptr);
    EXPECT_EQ(read_file(appimage_), kNewProgram);
    EXPECT_EQ(fs::status(appimage_).permissions(), fs::perms(0755));
    // The restart gets the path with symbolic links resolved, which can differ from appimage_ when
    // the temporary directory is reached through a link.
    EXPECT_EQ(restarted_, std::vector<fs::path>{fs::canonical(appimage_)});
    EXPECT_EQ(hits(), std::make_pair(0, 1));
    // The release was taken: a second install needs a new check.
    EXPECT_EQ(update_install(host_, state_).error(), kNothingKept);

    // A check that finds nothing newer empties the slot.
    serve(200, manifest("8.1.0"), kNewProgram);
    ASSERT_TRUE(update_check(host_, state_).value().is_object());
    serve(200, manifest("8.0.1"), kNewProgram);
    ASSERT_EQ(update_check(host_, state_).value(), nullptr);
    EXPECT_EQ(update_install(host_, state_).error(), kNothingKept);
    serve(204, "", kNewProgram);
    EXPECT_EQ(update_install(host_, state_).error(), kNothingKept);
    // Refusing an install with nothing kept costs no request; the last serve() was followed by no
    // check.
    EXPECT_EQ(hits(), std::make_pair(0, 0));
    EXPECT_EQ(restarted_.size(), 1u);
}

TEST_F(UpdateCommands, AnUnprovenPackageIsNotInstalled) {
    const fakes::UpdateSigningKey stranger;
    const std::string version_line = "timestamp:1767319445\tfile:Plumet.AppImage version:8.1.0";
    struct Case {
        std::string signature, package, error;
    };
    // The signature has to fit the bytes, come from the configured key and name the version of the
    // manifest. The last case is signed correctly and keeps the eight bytes of the ELF start, but
    // has "XX" where the AppImage mark "AI" belongs, so it is refused for its kind.
    const std::vector<Case> cases = {
        {signer_->sign("a different program", version_line), kNewProgram, "signature de la mise à jour invalide"},
        {signer_->sign(kNewProgram, version_line), kNewProgram + "tampered", "signature de la mise à jour invalide"},
        {stranger.sign(kNewProgram, version_line), kNewProgram, "la mise à jour est signée par une autre clé"},
        {"bm9uZQ==", kNewProgram, "signature de la mise à jour illisible"},
        {signer_->sign(kNewProgram, "timestamp:1767319445\tfile:Plumet.AppImage"), kNewProgram,
         "la signature de la mise à jour ne nomme pas la version 8.1.0"},
        {signer_->sign(kNewProgram, "version:8.0.9"), kNewProgram, "la signature de la mise à jour ne nomme pas la version 8.1.0"},
        // Signed, but an archive: it would leave a program that does not start.
        {signer_->sign("PK\x03\x04 archive", version_line), "PK\x03\x04 archive",
         "le paquet de mise à jour n'est pas un AppImage"},
        {signer_->sign(kNewProgram.substr(0, 8) + "XX\x02", version_line), kNewProgram.substr(0, 8) + "XX\x02",
         "le paquet de mise à jour n'est pas un AppImage"},
    };
    for (const Case& c : cases) {
        serve(200, manifest("8.1.0", json::Value::object(), c.signature), c.package);
        ASSERT_TRUE(update_check(host_, state_).value().is_object());
        EXPECT_EQ(update_install(host_, state_).error(), "Installation de la mise à jour impossible : " + c.error);
        EXPECT_EQ(read_file(appimage_), "the program, version 8.0.1");
        // The directory holds the AppImage alone, so a partly written or refused package must be
        // removed if it was put there.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << "nothing left beside it";
        // A refused package also empties the slot; trying again needs a new check.
        EXPECT_EQ(update_install(host_, state_).error(), kNothingKept);
    }
    // Without the version requirement, a signature that names no version will do.
    host_.plugins["updater"].erase("requireSignedVersion");
    serve(200, manifest("8.1.0", json::Value::object(), signer_->sign(kNewProgram, "no version here", false)), kNewProgram);
    ASSERT_TRUE(update_check(host_, state_).value().is_object());
    ASSERT_TRUE(update_install(host_, state_).has_value());
    EXPECT_EQ(read_file(appimage_), kNewProgram);
    EXPECT_TRUE(restarted_.size() == 1u);
}

// This test program runs from the build tree: neither an AppImage nor a file of the installed package.
TEST_F(UpdateCommands, OnlyAnAppImageReplacesItself) {
    // The check succeeds in all three passes, since it does not need a program it can replace.
    // Only the install refuses, and it does so before any download.
    for (const std::map<std::string, std::string>& env :
         {std::map<std::string, std::string>{}, {{"APPIMAGE", ""}}, {{"APPIMAGE", (dir_ / "missing.AppImage").string()}}}) {
        env_ = env;
        ASSERT_TRUE(update_check(host_, state_).value().is_object());
        const auto r = update_install(host_, state_);
        ASSERT_FALSE(r);
        // The test for an empty map comes first, because begin() of an empty map must not be
        // dereferenced. For a missing file only the start is compared, as a further reason follows
        // the colon.
        const std::string expected =
            env.empty() || env.begin()->second.empty()
                ? "Installation de la mise à jour impossible : cette copie de Plumet ne vient ni de son paquet Debian "
                  "installé ni d'une AppImage : elle ne peut pas s'installer elle-même"
                : "Installation de la mise à jour impossible : AppImage introuvable (" + env.begin()->second + ") : ";
        EXPECT_TRUE(r.error().starts_with(expected)) << r.error();
        // The count has not been reset since SetUp, so it covers the passes before as well.
        EXPECT_EQ(hits().second, 0) << "nothing downloaded";
    }
    EXPECT_TRUE(restarted_.empty());
    EXPECT_EQ(read_file(appimage_), "the program, version 8.0.1");
}

// Works on the one account that the updater itself reads, so there is no process id in its name.
// No password means that the entry is deleted. The assertions leave only this function, not the
// calling test.
void store_proxy_password(const std::optional<std::string>& password) {
    auto entry = SecretEntry::open(kProxyPasswordAccount);
    ASSERT_TRUE(entry) << entry.error();
    if (password) ASSERT_TRUE(entry->store(*password));
    else ASSERT_TRUE(entry->remove());
}

TEST_F(UpdateCommands, AManualProxyCarriesTheManifestAndThePackage) {
    fakes::TinyProxy http_proxy(std::make_pair(std::string("alice"), std::string("s3cret")));
    fakes::MicroSocks socks_proxy("alice", "s3cret");
    // Counts the word in the proxy's log. One request may be logged on more than one line, so the
    // test compares counts only for growth.
    const auto connects = [&] {
        const std::string log = http_proxy.log();
        int n = 0;
        for (std::size_t at = log.find("CONNECT"); at != std::string::npos; at = log.find("CONNECT", at + 1)) ++n;
        return n;
    };
    for (const auto& [kind, port] : {std::pair<std::string, int>{"http", http_proxy.port()}, {"socks5", socks_proxy.port()}}) {
        // The pass before has replaced the program, so the old text is written again; otherwise
        // the comparison after the install would prove nothing.
        std::ofstream(appimage_) << "the program, version 8.0.1";
        AppOptions options;
        options.proxy.mode = "manual";
        options.proxy.kind = kind;
        options.proxy.host = "127.0.0.1";
        options.proxy.port = static_cast<std::uint16_t>(port);
        options.proxy.auth = true;
        options.proxy.username = "alice";
        replace_options(options);

        store_proxy_password("s3cret");
        const int before = connects();
        ASSERT_TRUE(update_check(host_, state_).value().is_object()) << kind;
        const int after_check = connects();
        const auto installed = update_install(host_, state_);
        ASSERT_TRUE(installed) << kind << ": " << installed.error();
        EXPECT_EQ(read_file(appimage_), kNewProgram);
        // Only the HTTP proxy's log is read. For SOCKS the proof is the wrong password below: if
        // the updater went around the proxy, that check would succeed.
        if (kind == "http") {
            EXPECT_GT(after_check, before);
            EXPECT_GT(connects(), after_check);
        }

        // The proxy refuses a wrong password: the check fails, so it went nowhere else, and keeps nothing new.
        store_proxy_password("wrong");
        const auto refused = update_check(host_, state_);
        ASSERT_FALSE(refused) << kind;
        EXPECT_TRUE(refused.error().starts_with("Recherche de mise à jour impossible : serveur de mise à jour injoignable : "))
            << refused.error();
        // The install above already took the release, and the failed check brought no other.
        EXPECT_EQ(update_install(host_, state_).error(), kNothingKept);
    }
    // One restart for each kind of proxy; the refused attempts caused none.
    EXPECT_EQ(restarted_.size(), 2u);
    // Deletes the shared entry, which would otherwise stay in the secret store after the run.
    store_proxy_password(std::nullopt);
}

}  // namespace
}  // namespace plumet
