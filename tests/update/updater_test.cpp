/*
 * Checks the steps of an update one by one: verifying a package's signature, ordering versions,
 * reading dates, choosing a package from a manifest, and putting the new program in place of the
 * old. The tests call the functions directly, on literal manifests, packages signed on the spot
 * and scratch directories. Steps that explain a refusal return either a value or a French
 * sentence, and the tests compare that sentence or its beginning, so rewording one breaks them.
 * Version comparison and date reading answer unreadable input with an empty optional instead.
 */
#include "update/updater.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fakes/update_signing.h"
#include "common/base64.h"
#include "update/update_signature.h"

namespace plumet {
namespace {

namespace fs = std::filesystem;

TEST(UpdateSignature, AcceptsBothFormsAndRefusesEveryAlteration) {
    // The second key signs only the package that must be refused as coming from another key.
    const fakes::UpdateSigningKey signer, other;
    const auto key = read_update_public_key(signer.public_key_setting());
    ASSERT_TRUE(key) << key.error();
    const std::string package = "the new program\n";
    // Both forms must verify, and what comes back is the trusted comment itself, which the caller
    // can then read.
    for (bool prehashed : {true, false}) {
        const auto trusted = verify_update_signature(*key, package, signer.sign(package, "version:8.1.0", prehashed));
        ASSERT_TRUE(trusted) << trusted.error();
        EXPECT_EQ(*trusted, "version:8.1.0");
    }

    // A trusted comment changed after signing breaks the global signature.
    auto file = *base64_decode(signer.sign(package, "version:8.1.0"));
    // The replacement is also 13 characters long, so only the comment's text changes: the file
    // still reads as a signature and fails at verification.
    file.replace(file.find("version:8.1.0"), 13, "version:9.9.9");
    struct Case {
        std::string signature, package, error;
    };
    // Three refusals are kept apart: a readable signature that does not match, one made with
    // another key, and text that cannot be read as a signature file.
    const std::vector<Case> cases = {
        {signer.sign("another program", "version:8.1.0"), package, "signature de la mise à jour invalide"},
        {signer.sign(package, "version:8.1.0", false), package + "x", "signature de la mise à jour invalide"},
        {fakes::b64(file), package, "signature de la mise à jour invalide"},
        {other.sign(package, "version:8.1.0"), package, "la mise à jour est signée par une autre clé"},
        {"not base64!", package, "signature de la mise à jour illisible"},
        {fakes::b64("untrusted comment: x\nAAAA\ntrusted comment: t\nAAAA\n"), package,
         "signature de la mise à jour illisible"},
        {fakes::b64("just one line"), package, "signature de la mise à jour illisible"},
    };
    for (const Case& c : cases) {
        const auto r = verify_update_signature(*key, c.package, c.signature);
        // error() may be read only when the result holds no value, so this check must stop the
        // test.
        ASSERT_FALSE(r) << c.error;
        EXPECT_EQ(r.error(), c.error);
    }
}

TEST(UpdateSignature, PublicKeySetting) {
    // Besides blank settings: a comment with no key line, a key of only 10 bytes, and a 42-byte
    // key under a first line without the "untrusted comment:" prefix.
    for (const std::string& bad : {std::string(""), std::string("   "), fakes::b64("untrusted comment: x\n"),
                                  fakes::b64("untrusted comment: x\n" + fakes::b64("Ed12345678") + "\n"),
                                  fakes::b64("comment\n" + fakes::b64("Ed" + std::string(40, 'k')) + "\n")}) {
        const auto key = read_update_public_key(bad);
        ASSERT_FALSE(key) << bad;
        EXPECT_EQ(key.error(), "clé publique de mise à jour illisible");
    }
}

TEST(UpdateManifest, VersionOrder) {
    struct Case {
        const char *a, *b;
        std::optional<int> order;
    };
    // Numbers compare as numbers, so 8.0.10 is above 8.0.9. A pre-release ranks below its release;
    // inside it, 2 is below 10, a number is below a word, and a longer list wins over its own
    // beginning. Build metadata does not count. An empty order means that one side is unreadable
    // (two parts, a leading zero, an empty pre-release), which differs from 0 for equal.
    const std::vector<Case> cases = {
        {"8.0.1", "8.0.1", 0},        {"8.0.2", "8.0.1", 1},          {"8.0.10", "8.0.9", 1},
        {"10.0.0", "9.9.9", 1},       {"8.1.0-beta", "8.1.0", -1},    {"8.1.0-alpha", "8.1.0-beta", -1},
        {"8.1.0-2", "8.1.0-10", -1},  {"8.1.0-2", "8.1.0-rc", -1},    {"8.1.0-rc", "8.1.0-rc.1", -1},
        {"8.0.1+build.7", "8.0.1", 0}, {"8.0", "8.0.1", std::nullopt}, {"08.0.1", "8.0.1", std::nullopt},
        {"8.0.1-", "8.0.1", std::nullopt}, {"a.b.c", "8.0.1", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " " << c.b;
}

TEST(UpdateManifest, PublicationDates) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> seconds;
    };
    // The first four texts are one instant: 03:04:05 less one hour, and 20:34:05 plus 5 h 30 on
    // the day before, both give 02:04:05Z. Fractions of a second are dropped. A missing offset, an
    // offset without its colon, hour 24 or a trailing space makes the date unreadable.
    const std::vector<Case> cases = {
        {"2026-01-02T03:04:05+01:00", 1767319445},
        {"2026-01-02T02:04:05Z", 1767319445},
        {"2026-01-02T02:04:05.250z", 1767319445},
        {"2026-01-01T20:34:05-05:30", 1767319445},
        {"1970-01-01T00:00:00Z", 0},
        {"2024-02-29T00:00:00Z", 1709164800},
        {"2023-02-29T00:00:00Z", std::nullopt},
        {"2026-01-02 03:04:05Z", std::nullopt},
        {"2026-01-02T03:04:05", std::nullopt},
        {"2026-01-02T24:00:00Z", std::nullopt},
        {"2026-01-02T03:04:05+0100", std::nullopt},
        {"2026-01-02T03:04:05Z ", std::nullopt},
        {"2026-01-02", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_publication_date(c.text), c.seconds) << c.text;
}

TEST(UpdateManifest, ReleaseOfThisSystemWhenNewer) {
    // Compares with 8.0.1 as the installed version and uses the default package targets.
    const auto read = [](const std::string& body) { return read_update_manifest(body, "8.0.1"); };
    // With all three keys present the AppImage entry must win over plain linux-x86_64, the "v"
    // before the version is removed, and the unknown "extra" field is ignored.
    auto r = read(R"({"version":"v8.1.0","notes":"Mieux","pub_date":"2026-01-02T03:04:05+01:00","platforms":{
        "windows-x86_64":{"url":"https://h/w.exe","signature":"sw"},
        "linux-x86_64":{"url":"https://h/l","signature":"sl"},
        "linux-x86_64-appimage":{"url":"https://h/a.AppImage","signature":"sa"}},"extra":1})");
    ASSERT_TRUE(r) << r.error();
    // Two layers: the outer result says whether the manifest could be read, the inner one whether
    // it offers anything newer.
    ASSERT_TRUE(*r);
    EXPECT_EQ(**r, (UpdateRelease{"8.1.0", "8.0.1", "Mieux", 1767319445, "https://h/a.AppImage", "sa"}));

    r = read(R"({"version":"8.0.2","platforms":{"linux-x86_64":{"url":"https://h/l","signature":"sl"}}})");
    ASSERT_TRUE(r && *r);
    EXPECT_EQ((*r)->download_url, "https://h/l");
    EXPECT_EQ((*r)->date, std::nullopt);
    // Without a platforms table, the url and signature at the top level serve as the package, and
    // null notes count as absent.
    r = read(R"({"version":"8.0.2","url":"https://h/top","signature":"st","notes":null})");
    ASSERT_TRUE(r && *r);
    EXPECT_EQ((*r)->download_url, "https://h/top");
    EXPECT_EQ((*r)->notes, std::nullopt);

    // The installed Debian package reads its own key, and no other: the older keys name AppImages.
    const std::string both = R"({"version":"8.1.0","platforms":{
        "linux-x86_64":{"url":"https://h/l","signature":"sl"},
        "linux-x86_64-deb":{"url":"https://h/plumet.deb","signature":"sd"}}})";
    r = read_update_manifest(both, "8.0.1", update_targets(InstallKind::DebPackage));
    ASSERT_TRUE(r && *r);
    EXPECT_EQ((*r)->download_url, "https://h/plumet.deb");
    r = read(both);
    ASSERT_TRUE(r && *r);
    EXPECT_EQ((*r)->download_url, "https://h/l");
    // A Debian install does not fall back on linux-x86_64: without its own key it gets an error.
    r = read_update_manifest(R"({"version":"8.1.0","platforms":{"linux-x86_64":{"url":"https://h/l","signature":"sl"}}})",
                             "8.0.1", update_targets(InstallKind::DebPackage));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "le manifeste de mise à jour ne propose aucun paquet pour linux-x86_64-deb");

    // Not newer: nothing, whatever the packages.
    for (const char* body : {R"({"version":"8.0.1"})", R"({"version":"8.0.0","url":"https://h/x","signature":"s"})",
                             R"({"version":"8.0.1+rebuild"})"}) {
        r = read(body);
        ASSERT_TRUE(r) << body << ": " << r.error();
        EXPECT_FALSE(*r) << body;
    }

    struct Failure {
        const char* body;
        const char* error_start;
    };
    // Only beginnings are compared, since parser details may follow. In the second case a url
    // without a signature counts as no package.
    const std::vector<Failure> failures = {
        {R"({"version":"8.1.0","platforms":{"darwin-aarch64":{"url":"u","signature":"s"}}})",
         "le manifeste de mise à jour ne propose aucun paquet pour linux-x86_64"},
        {R"({"version":"8.1.0","url":"https://h/x"})", "le manifeste de mise à jour ne propose aucun paquet pour linux-x86_64"},
        {R"({"version":"huit"})", "version illisible dans le manifeste de mise à jour : huit"},
        {R"({"version":"8.1.0","pub_date":"hier"})",
         "date de publication illisible dans le manifeste de mise à jour : hier"},
        {R"({"notes":"x"})", "manifeste de mise à jour illisible : missing field `version`"},
        {R"({"version":"8.1.0","notes":3})", "manifeste de mise à jour illisible : invalid type: integer `3`"},
        {"<html>", "manifeste de mise à jour illisible : "},
    };
    // Nested 200,000 levels, in a field the manifest does not know: refused while it is read.
    const std::string deep = R"({"version":"8.1.0","extra":)" + std::string(200000, '[') + std::string(200000, ']') + "}";
    // The limit has to stop the parser early: descending through every level by recursion could
    // exhaust the stack.
    r = read(deep);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("manifeste de mise à jour illisible : recursion limit exceeded")) << r.error();
    for (const Failure& f : failures) {
        r = read(f.body);
        ASSERT_FALSE(r) << f.body;
        EXPECT_TRUE(r.error().starts_with(f.error_start)) << r.error();
    }
}

// Binary mode and a whole-buffer copy keep embedded zero bytes; a file that cannot be opened reads
// as "".
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(UpdateInstall, ReplacesTheProgramFileKeepingItsPermissions) {
    const fs::path dir = fs::temp_directory_path() / ("plumet-replace-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path target = dir / "Plumet.AppImage";
    std::ofstream(target) << "old";
    fs::permissions(target, fs::perms(0750));
    // A leftover of an earlier attempt is overwritten.
    std::ofstream(dir / ".Plumet.AppImage.update") << "stale leftover, longer than the package";

    // The explicit length of 11 keeps the zero byte and what follows it; a plain literal would
    // stop at "new".
    ASSERT_TRUE(replace_program_file(target, std::string("new\0program", 11)));
    EXPECT_EQ(read_file(target), std::string("new\0program", 11));
    EXPECT_EQ(fs::status(target).permissions(), fs::perms(0750));
    // One entry left means the temporary file is gone, leaving only the program.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

    const auto missing = replace_program_file(dir / "gone.AppImage", "x");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("AppImage introuvable (" + (dir / "gone.AppImage").string() + ") : "))
        << missing.error();
    EXPECT_FALSE(fs::exists(dir / ".gone.AppImage.update"));
    fs::remove_all(dir);
}

// A link or a hard link planted under the new version's temporary name is never written through: the file it led
// to keeps its bytes and the program is replaced.
TEST(UpdateInstall, NothingUnderTheTemporaryNameIsWrittenThrough) {
    const fs::path dir = fs::temp_directory_path() / ("plumet-replace-link-" + std::to_string(::getpid()));
    // A process id can come round again, so remains of an earlier run are cleared first.
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path target = dir / "Plumet.AppImage";
    const fs::path other = dir / "autre.txt";
    const fs::path temp = dir / ".Plumet.AppImage.update";
    for (const bool hard : {false, true}) {
        std::ofstream(target, std::ios::trunc) << "old";
        std::ofstream(other, std::ios::trunc) << "données de quelqu'un d'autre";
        // Creating a link fails if the name is taken, so the temporary name is freed before each
        // pass.
        fs::remove(temp);
        if (hard) fs::create_hard_link(other, temp);
        else fs::create_symlink(other, temp);
        const auto replaced = replace_program_file(target, "new");
        EXPECT_TRUE(replaced) << hard << ": " << (replaced ? "" : replaced.error());
        EXPECT_EQ(read_file(other), "données de quelqu'un d'autre") << hard;
        EXPECT_EQ(read_file(target), "new") << hard;
        // Had the planted hard link been moved into place, the program would share its data with
        // autre.txt and the count would be 2.
        EXPECT_EQ(fs::hard_link_count(target), 1u) << hard;
        // symlink_status looks at the link itself, so even a dangling one left behind would be
        // noticed.
        EXPECT_FALSE(fs::exists(fs::symlink_status(temp))) << hard;
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace plumet
