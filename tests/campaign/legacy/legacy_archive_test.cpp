// Opening old campaign files: the archive forms, the bare database, the limits, the broken files, and the
// work folder left clean whatever happens.
#include "campaign/legacy/legacy_archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/campaign_files.h"
#include "support/legacy_fixtures.h"
#include "support/zip_files.h"

namespace plumet {
namespace {

namespace fs = std::filesystem;
using test_support::legacy_fixture;
using test_support::TempFolder;

class LegacyArchiveTest : public ::testing::Test {
protected:
    // Every conversion made through here, successful or refused, is also checked for leftovers.
    // The work folder may be missing, as after a refusal that comes before its creation, or
    // present and empty. The check is an EXPECT because ASSERT cannot be used in a function that
    // returns a value.
    std::expected<LegacyCampaign, std::string> convert(const fs::path& path, const LegacyLimits& limits = {}) {
        auto converted = convert_legacy_campaign(path, work_, limits);
        EXPECT_TRUE(!fs::exists(work_) || test_support::entries(work_).empty()) << "nothing left behind";
        return converted;
    }
    TempFolder dir_{"plumet_legacy_archive"};
    // Built from dir_, so it must stay declared after it. convert() reads it at each call, which
    // lets a test point it elsewhere first.
    fs::path work_ = dir_ / "work";
};

std::vector<std::string> phones(const LegacyCampaign& c) {
    std::vector<std::string> out;
    for (const auto& r : c.recipients) out.push_back(r.phone);
    return out;
}

std::vector<std::string> column_values(const LegacyCampaign& c, std::size_t column) {
    std::vector<std::string> out;
    // at() throws when a recipient has fewer values than there are columns, so a short row fails
    // the test instead of reading out of bounds.
    for (const auto& r : c.recipients) out.push_back(r.values.at(column));
    return out;
}

// The numbers are expected as they were typed, spaces and prefix included: the conversion does not
// normalise them.
const std::vector<std::string> kMinimalPhones = {"0639980001", "06 39 98 00 02", "+33 6 39 98 00 03"};
const std::string kMinimalMessage =
    "Bonjour ((Prénom)) [Nom], votre rendez-vous d'essai est confirmé pour demain 10 h.\r\n";

TEST_F(LegacyArchiveTest, ContainerFormsOfTheSameCampaign) {
    const struct {
        const char* file;
        std::optional<std::string> message;
    } cases[] = {
        {"minimal.sms", kMinimalMessage},
        {"minimal-accdb.sms", kMinimalMessage},
        {"bare.sms", std::nullopt},      // a bare database has no message file
        {"nested.sms", std::nullopt},    // Base/Campagne.EDB; Message.txt and data/message.txt are not the message
        {"cp437-name.sms", kMinimalMessage},  // "Données.edb" named in code page 437
    };
    for (const auto& c : cases) {
        auto converted = convert(legacy_fixture(c.file));
        ASSERT_TRUE(converted.has_value()) << c.file << ": " << converted.error();
        // The phone number is kept apart in each recipient, so it is not among the columns.
        EXPECT_EQ(converted->columns, (std::vector<std::string>{"Prénom", "Nom"})) << c.file;
        EXPECT_EQ(phones(*converted), kMinimalPhones) << c.file;
        // Both sides are optional, so a missing message and an empty one are not taken for each
        // other.
        EXPECT_EQ(converted->message, c.message) << c.file;
    }
}

TEST_F(LegacyArchiveTest, FirstDatabaseEntryThatOpens) {
    // The column "Base" of each database names the database itself, which tells which entry was
    // read. When the first entry is encrypted, it must be passed over and the next one tried.
    for (const auto& [file, base] : {std::pair{"two-db.sms", "Base A"}, std::pair{"encrypted-first.sms", "Base B"}}) {
        auto converted = convert(legacy_fixture(file));
        ASSERT_TRUE(converted.has_value()) << file << ": " << converted.error();
        // Without a recipient the loop below would check nothing and pass.
        ASSERT_FALSE(converted->recipients.empty()) << file;
        const auto it = std::ranges::find(converted->columns, "Base");
        // The iterator is turned into a column index just below, which means something only if the
        // column was found.
        ASSERT_NE(it, converted->columns.end()) << file;
        for (const auto& v : column_values(*converted, static_cast<std::size_t>(it - converted->columns.begin())))
            EXPECT_EQ(v, base) << file;
    }
    // The exact list shows that the recipients come from one database: those of the second are not
    // added to the first's.
    auto two = convert(legacy_fixture("two-db.sms"));
    ASSERT_TRUE(two.has_value());
    EXPECT_EQ(phones(*two), (std::vector<std::string>{"0639980501", "0639980502"}));
}

// Whatever the encoding of the file, the message comes out as UTF-8 and without a byte-order mark.
// Its line ends are kept as they are, \r\n in two of these files and \n in the other.
TEST_F(LegacyArchiveTest, MessageFilesInTheirThreeEncodings) {
    const struct {
        const char* file;
        std::string message;
    } cases[] = {
        {"encodings.sms",  // windows-1252, found by detection
         "Bonjour ((Prénom)),\r\nLa fête des mères approche : -10 % sur les crèmes brûlées et l'œuf en chocolat à "
         "1 € …\r\nRépondez « OUI » pour réserver — À bientôt chez ((Société)) à ((Ville)) !\r\nThéâtre, château, "
         "forêt, île, où, coût : tout est fictif.\r\n"},
        {"encodings-utf8bom.sms",  // two byte-order marks, both gone
         "Bonjour ((Prénom)) 😀 ! Votre colis ✓ arrive → demain. Œuvre « spéciale » : 5 € — ½ prix. Ĳssel, Łódź, "
         "Ωmega : caractères hors GSM.\n"},
        {"encodings-utf16.sms", "Bonjour ((Prénom)), message enregistré en UTF-16 : été, Noël, cœur, € ✓.\r\n"},
    };
    for (const auto& c : cases) {
        auto converted = convert(legacy_fixture(c.file));
        ASSERT_TRUE(converted.has_value()) << c.file << ": " << converted.error();
        EXPECT_EQ(converted->message, c.message) << c.file;
        EXPECT_EQ(converted->recipients.size(), 4u) << c.file;
    }
}

TEST_F(LegacyArchiveTest, OnlyTheFirstMebibyteOfTheMessage) {
    auto converted = convert(legacy_fixture("big-message.sms"));
    ASSERT_TRUE(converted.has_value()) << converted.error();
    ASSERT_TRUE(converted->message.has_value());
    const std::string& m = *converted->message;
    EXPECT_TRUE(m.starts_with("Début du message ((Prénom)). ")) << m.substr(0, 40);
    // The text stops in the middle of the filler, so the end was cut by the limit and not by the
    // end of the file.
    EXPECT_TRUE(m.ends_with(" Texte de remplissage ")) << m.substr(m.size() - 40);
    std::size_t characters = 0;
    // Counts characters, not bytes: in UTF-8 each byte after the first of a character has the form
    // 10xxxxxx. "é" is C3 A9: C3 is counted, A9 is not.
    for (unsigned char c : m) characters += (c & 0xC0) != 0x80;
    // One mebibyte is 1,048,576 bytes. The "é" of "Début" and that of "Prénom" take two bytes
    // each, so with one-byte characters everywhere else that makes 1,048,574 characters.
    EXPECT_EQ(characters, 1'048'574u);
}

TEST_F(LegacyArchiveTest, BrokenFilesGiveTheirSentence) {
    const std::string no_database = "Cette archive ne contient pas de base de campagne (edb.edb).";
    // An archive whose only database is encrypted gets the same sentence as one without a
    // database. The sentence for a truncated file names it twice, the second time with ".save"
    // added, so it depends on the name of the file opened.
    const struct {
        const char* file;
        std::string error;
    } cases[] = {
        {"broken-nodb.sms", no_database},
        {"broken-encrypted-only.sms", no_database},
        {"broken-notaccess.sms",
         "Ce fichier n'est pas une campagne Plumet lisible : ce n'est pas une base de données Access"},
        {"broken-noaddresses.sms", "Cette base ne contient pas de liste de destinataires (table ADDRESSES)."},
        {"broken-truncated.sms",
         "« broken-truncated.sms » est incomplet : son enregistrement a sans doute été interrompu. Pendant un "
         "enregistrement, l'ancienne application garde une copie « broken-truncated.sms.save » dans le même "
         "dossier : essayez de reprendre cette copie."},
    };
    for (const auto& c : cases) {
        auto converted = convert(legacy_fixture(c.file));
        // Must stop the test here: error() may not be called on a result that holds a campaign.
        ASSERT_FALSE(converted.has_value()) << c.file;
        EXPECT_EQ(converted.error(), c.error) << c.file;
    }
}

TEST_F(LegacyArchiveTest, FilesThatAreNoCampaign) {
    const fs::path missing = dir_ / "absente.sms";
    auto absent = convert(missing);
    ASSERT_FALSE(absent.has_value());
    // This sentence gives the whole path, while those about a file that could be opened give its
    // name only.
    EXPECT_EQ(absent.error(), "Lecture de « " + missing.string() + " » impossible : No such file or directory");

    // Zero, one and two bytes. "PK" begins a ZIP signature, so that file is taken for an archive
    // cut short. An empty file or a lone "P" is not, and gets the sentence for a file that is no
    // campaign.
    for (const std::string& content : {std::string(), std::string("P"), std::string("PK")}) {
        const fs::path path = dir_ / "petit.sms";
        test_support::write_file(path, content);
        auto converted = convert(path);
        ASSERT_FALSE(converted.has_value()) << content.size();
        EXPECT_TRUE(converted.error().starts_with(content == "PK" ? "« petit.sms » est incomplet"
                                                                  : "Ce fichier n'est pas une campagne Plumet lisible"))
            << converted.error();
    }
}

TEST_F(LegacyArchiveTest, DamagedCompressedDatabaseIsNotExtracted) {
    // Changing bytes 2000 to 2099 leaves the size and the entry's header as they were, so the
    // archive still opens and the failure comes from the extraction. XOR with a non-zero value
    // changes each of these bytes, whatever it was. The fixture must stay longer than 2100 bytes.
    std::string bytes = test_support::file_bytes(legacy_fixture("minimal.sms"));
    // edb.edb is the first entry: its deflated data starts after the 30-byte local header and its name.
    for (std::size_t i = 2000; i < 2100; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
    const fs::path damaged = dir_ / "abime.sms";
    test_support::write_file(damaged, bytes);
    auto converted = convert(damaged);
    ASSERT_FALSE(converted.has_value());
    EXPECT_TRUE(converted.error().starts_with("Extraction impossible : ")) << converted.error();
}

TEST_F(LegacyArchiveTest, TruncatedDatabasesFailOrCountTheRowsTheyLost) {
    // The bare database is used because a cut then falls in the database itself. An archive cut
    // the same way would already be refused as incomplete.
    const std::string bytes = test_support::file_bytes(legacy_fixture("bare.sms"));
    // Cut inside the catalogue, inside a table definition, before the recipients' data page (26).
    for (const std::size_t size : {std::size_t{20}, std::size_t{4096}, std::size_t{10000}, std::size_t{16384},
                                   std::size_t{40000}, std::size_t{57344}, std::size_t{90000}, std::size_t{26 * 4096},
                                   bytes.size() - 1}) {
        const fs::path cut = dir_ / "coupee.sms";
        test_support::write_file(cut, bytes.substr(0, size));
        auto converted = convert(cut);
        if (!converted) continue;  // refused with a sentence: nothing half-read
        // The whole database has three recipients. A reading that succeeds on a cut file must
        // account for all of them, as read or as skipped, so that a loss is never silent.
        EXPECT_EQ(converted->recipients.size() + converted->skipped_rows, 3u) << size;
        // A lost row has to be counted as skipped, not returned as a recipient without a number.
        for (const auto& r : converted->recipients) EXPECT_FALSE(r.phone.empty()) << size;
    }
}

TEST_F(LegacyArchiveTest, DatabaseEntryRefusedWhenItReachesTheCap) {
    const auto size = fs::file_size(legacy_fixture("bare.sms"));  // the database of minimal.sms
    // An entry of exactly the cap is already refused, and one byte more of cap lets it through.
    // The sentence speaks of 2 Go whatever cap is passed.
    auto at_cap = convert(legacy_fixture("minimal.sms"), {.database_cap = size});
    ASSERT_FALSE(at_cap.has_value());
    EXPECT_EQ(at_cap.error(), "Base de campagne trop volumineuse dans cette archive (plus de 2 Go) : reprise refusée.");
    auto below = convert(legacy_fixture("minimal.sms"), {.database_cap = size + 1, .message_cap = 7});
    ASSERT_TRUE(below.has_value()) << below.error();
    // The message cap shortens and does not refuse: its 7 bytes are just "Bonjour".
    EXPECT_EQ(below->message, "Bonjour");
}

// A database entry that expands far beyond its compressed size (a trap archive) is refused while it is extracted,
// past the same ratio as a workbook's parts, before its end is written; a real campaign's database is not.
TEST_F(LegacyArchiveTest, DatabaseEntryRefusedWhenItExpandsAbnormally) {
    const fs::path trap = dir_ / "piege.sms";
    // 16 MiB of zeros deflate to a few kilobytes.
    testing::write_zip(trap, {{"edb.edb", std::string(16u << 20, '\0')}, {"message.txt", "Bonjour"}});
    // Guards the test itself: if write_zip stored the entry without compressing it, there would be
    // no abnormal ratio to refuse.
    ASSERT_LT(fs::file_size(trap), 64u << 10) << "the entry is highly compressed";
    const std::string refused =
        "La base de campagne de cette archive se décompresse de façon anormale (archive piégée) : reprise refusée.";
    // The floor is lowered to 1 MiB, so the 16 MiB entry passes it during the extraction and its
    // ratio is looked at.
    auto trapped = convert(trap, {.ratio_floor = 1u << 20});
    ASSERT_FALSE(trapped.has_value());
    EXPECT_EQ(trapped.error(), refused);
    // Below the floor the ratio is not looked at: the entry is extracted, and then it is no database.
    auto small = convert(trap);
    ASSERT_FALSE(small.has_value());
    EXPECT_NE(small.error(), refused);
    // A real campaign's database stays well within the ratio.
    auto real = convert(legacy_fixture("minimal.sms"), {.ratio_floor = 0});
    EXPECT_TRUE(real.has_value()) << real.error();
}

TEST_F(LegacyArchiveTest, WorkFolderCreatedPrivateWithItsParents) {
    // Neither "a" nor "b" exists yet, so the conversion has to create the whole chain.
    work_ = dir_ / "a" / "b" / "work";
    auto converted = convert(legacy_fixture("minimal.sms"));
    ASSERT_TRUE(converted.has_value()) << converted.error();
    struct stat st{};
    ASSERT_EQ(::stat(work_.c_str(), &st), 0);
    // Only the owner may enter the folder, as the recipients' database is extracted there. The
    // folder itself remains after the conversion, emptied.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    test_support::write_file(dir_ / "fichier", "x");
    // The parent is a regular file, so the folder cannot be created, whatever the rights of the
    // user running the tests.
    work_ = dir_ / "fichier" / "work";
    auto refused = convert_legacy_campaign(legacy_fixture("minimal.sms"), work_);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().starts_with("Dossier de travail inaccessible : ")) << refused.error();
}

}  // namespace
}  // namespace plumet
