// An old campaign's tables read into the conversion model, from the fixture databases.
#include "campaign/legacy/legacy_model.h"

#include <gtest/gtest.h>

#include "support/campaign_files.h"
#include "support/legacy_fixtures.h"

namespace plumet {
namespace {

namespace fs = std::filesystem;
using test_support::TempFolder;

class LegacyModelTest : public ::testing::Test {
protected:
    // The message argument is the raw content of the archive's message file, and nullopt means
    // there is none. On failure the test is marked failed and an empty campaign returned. The
    // database is a local, destroyed on return, so a second call for the same fixture can write
    // over the same path.
    LegacyCampaign read(const std::string& fixture, const std::optional<std::string>& message = std::nullopt) {
        const fs::path path = dir_ / (fixture + ".edb");
        test_support::extract_fixture_entry(fixture, "edb.edb", path);
        auto db = LegacyDatabase::open(path);
        if (!db) {
            ADD_FAILURE() << db.error();
            return {};
        }
        auto campaign = read_legacy_campaign(*db, message);
        if (!campaign) {
            ADD_FAILURE() << campaign.error();
            return {};
        }
        return std::move(*campaign);
    }
    TempFolder dir_{"plumet_legacy_model"};
};

// "-" marks an absent value, which must stay distinct from a real 0.
std::string id_text(const std::optional<std::int64_t>& v) { return v ? std::to_string(*v) : "-"; }

// "id phone highlight state flags" of each recipient, in model order.
std::vector<std::string> summary(const LegacyCampaign& c) {
    std::vector<std::string> out;
    for (const LegacyRecipient& r : c.recipients)
        out.push_back(id_text(r.recipient_id) + " [" + r.phone + "] " + id_text(r.highlight) + " " +
                      std::to_string(r.sent_state) + (r.blacklist ? " stop" : "") + (r.npai ? " npai" : ""));
    return out;
}

TEST_F(LegacyModelTest, EveryTableOfAFullCampaign) {
    // The second argument must not appear in the result, since this mailing has a text of its own.
    const LegacyCampaign c = read("full.sms", "Message du fichier : il ne doit pas être repris.");
    // The model keeps the old labels untouched: Prénom and Prenom both stay, and so does a data
    // column called Phone. Making them unique is left to the conversion.
    EXPECT_EQ(c.columns, (std::vector<std::string>{"Prénom", "Nom", "Genre", "Code postal", "Ville", "Age", "Prenom",
                                                   "Phone"}));
    // Recipients come in ascending order of their old number, those without a number last. Phones
    // stay as written: number 9 keeps its blanks.
    EXPECT_EQ(summary(c), (std::vector<std::string>{
                              "2 [0639980002] 255 0",
                              "3 [0639980003] 10744319 2",
                              "4 [0639980004] 9356287 4",
                              "5 [0639980005] 16241537 1",
                              "6 [0639980006] - 0 stop npai",
                              "7 [0639980007] 25856 1",
                              "8 [0639980008] - 3",
                              "9 [06 39 98 00 05] - 0",
                              "10 [0639980010] 2237183 0",
                              "11 [0639980011] 9265411 0 npai",
                              "- [0639980020] - 0",
                              "- [12345] 14145497 0",
                          }));
    // Index 3 is number 5, as the list starts at 2. Values follow the order of c.columns, so 0 is
    // Prénom, 6 is Prenom and 7 is the data column Phone, which is separate from the recipient's
    // own phone.
    EXPECT_EQ(c.recipients[3].values[0], "Lucie");
    EXPECT_EQ(c.recipients[3].values[6], "Lulu");
    EXPECT_EQ(c.recipients[3].values[7], "0199000005");
    // Index 8 is number 10. A Null cell becomes an empty text, so each recipient's values still
    // line up with the columns.
    EXPECT_EQ(c.recipients[8].values[4], "") << "Ville Null";
    EXPECT_EQ(c.recipients[8].values[5], "") << "Age Null";

    EXPECT_EQ(c.guid, "{6B0F2A4C-19D3-4E57-9A21-3C5D7E8F9A0B}");
    EXPECT_EQ(c.mailing_name, "Campagne fictive de printemps");
    EXPECT_EQ(c.sender, "EXEMPLE");
    ASSERT_TRUE(c.message.has_value());
    EXPECT_TRUE(c.message->starts_with("Bonjour ((Prénom)) [Nom], [FUNCTION_Civilite] ! Votre agence de [Ville]"))
        << "the mailing's own text wins over the message file: " << *c.message;
    EXPECT_TRUE(c.message->ends_with("[__RecipientId] [FUNCTION_Inconnue]"));
    // These are the old codes; the conversion writes encoding 2 as "unicode" and strategy 1 as
    // "notification".
    EXPECT_EQ(c.encoding, 2);
    EXPECT_EQ(c.strategy, 1);
    EXPECT_TRUE(c.allow_reply) << "modereponse set, moderepons not";
    EXPECT_FALSE(c.vocalization);
    EXPECT_TRUE(c.no_stop_mention);
    EXPECT_EQ(c.user_id, "UTIL-000042");
    // Compared as parsed JSON, so spacing in the stored text does not matter.
    EXPECT_EQ(c.filters, json::Value::parse(R"({"colors":[1,3,10],"colorNone":true,"limit":50,)"
                                            R"("legacyField":{"text":"Ville","data":"Lyon"}})"));

    ASSERT_EQ(c.colors.size(), 11u);
    EXPECT_EQ(c.colors[0], (LegacyColor{16241537, "Rappeler"}));
    EXPECT_EQ(c.colors[3], (LegacyColor{11968255, "À relancer"}));
    // The eleventh entry uses 255, a colour that has no highlight code, as the conversion shows by
    // leaving it out. The model still carries it.
    EXPECT_EQ(c.colors[10], (LegacyColor{255, "Rouge hors table"}));

    std::vector<std::string> names;
    for (const LegacyFunction& f : c.functions) names.push_back(f.name);
    // Stored order and duplicates are kept, and names such as "Total:{x}" are not cleaned here.
    EXPECT_EQ(names, (std::vector<std::string>{"Civilite", "Lyonnais", "Jeune", "Mixte", "Total:{x}", "Civilite",
                                               "Date", "Parisien", "Nordiste", "Associes", "Inconnu", "Jokers", "Vide",
                                               "Age egal", "ville"}));
    // The fields are the name, the condition, the result when it holds and the result when it does
    // not.
    EXPECT_EQ(c.functions[0], (LegacyFunction{"Civilite", "[Genre] = 'F'", "Madame", "Monsieur"}));
    EXPECT_EQ(c.functions[2].result_err, "") << "Null result";
    EXPECT_EQ(c.functions[12].sql, "") << "Null condition";

    // Test numbers keep their blanks, like the phones of the recipients.
    EXPECT_EQ(c.test_numbers,
              (std::vector<std::string>{"0639980101", "06 39 98 01 02", "0639980103", "0639980104", "0639980105",
                                        "0639980106", "0639980107", "0639980108", "0639980109", "0639980110"}));

    // Stops the test when the count is off, since the checks below index up to 11.
    ASSERT_EQ(c.logs.size(), 12u);
    // The first time is when the message was sent, the second when it was planned; the conversion
    // writes them as the requested and the scheduled time of the sending.
    EXPECT_EQ(c.logs[0], (LegacyLog{5, "LOT-A", "0639980005", "2021-06-01T08:00:00", "2021-06-01T07:55:00", 0, false}));
    EXPECT_EQ(c.logs[6].status, 1) << "Null status";
    EXPECT_TRUE(c.logs[9].test_mode);
    EXPECT_EQ(c.logs[10].sent_at, std::nullopt);
    // A missing lot is an empty text, whereas a missing recipient number is an empty optional.
    EXPECT_EQ(c.logs[11].lot, "");
    EXPECT_EQ(c.logs[11].recipient_id, std::nullopt);
    EXPECT_EQ(c.skipped_rows, 0u);
}

TEST_F(LegacyModelTest, OddColumnKindsAndMixedCaseNames) {
    const LegacyCampaign c = read("kinds.sms");
    // The stored numbers are " 3 ", "1", "+2", "4 2", a 20-digit text and an empty one. Outer
    // blanks and a plus sign are accepted, so the first three read as 3, 1 and 2; the others give
    // no number, and their rows follow in stored order.
    EXPECT_EQ(summary(c), (std::vector<std::string>{
                              "1 [639980301] 2 0 npai",
                              "2 [639980302] - 4 stop",
                              "3 [639980303] 16241537 1 stop",
                              "- [639980304,5] - 2",
                              "- [1000000000000000] 10744319 0 stop",
                              "- [] - 0",
                          }));
    EXPECT_EQ(c.guid, "{ABCDEF01-2345-6789-ABCD-EF0123456789}");
    EXPECT_EQ(c.mailing_name, "Essai des types");
    EXPECT_EQ(c.sender, std::nullopt) << "three blanks";
    EXPECT_EQ(c.message, "Valeur ((Texte)) et [Double], tarif [Montant].");
    EXPECT_EQ(c.encoding, 1);
    EXPECT_TRUE(c.allow_reply) << "ModeRepons Null, ModeReponse 7";
    EXPECT_TRUE(c.vocalization) << "a Null vocalization";
    EXPECT_EQ(c.strategy, 0);
    EXPECT_TRUE(c.no_stop_mention);
    EXPECT_EQ(c.user_id, "123456");
    // Absent settings are still written out, as an empty list, false or null, so the object keeps
    // the same keys as in the full campaign.
    EXPECT_EQ(c.filters, json::Value::parse(R"({"colors":[],"colorNone":false,"limit":null,"legacyField":null})"));
    EXPECT_EQ(c.colors, (std::vector<LegacyColor>{{16241537, "1,5"}}));
    // Name and results have the text forms of format_legacy_value, such as a decimal comma and
    // FAUX for a false value.
    EXPECT_EQ(c.functions, (std::vector<LegacyFunction>{{"42", "[Texte] = '42'", "3,75", "FAUX"}}));
    EXPECT_EQ(c.test_numbers, (std::vector<std::string>{"639980401", "639980402"}));
    // Times are carried as text in whatever form they had, so 05/06/2021 stands beside ISO times.
    // Recipient 2 has two entries under lot 1002, the second being a test.
    EXPECT_EQ(c.logs, (std::vector<LegacyLog>{
                          {1, "1001", "639980301", "05/06/2021", "2021-06-05T08:00:00", 0, false},
                          {3, "1004", "639980303", "2021-06-01T08:00:00", std::nullopt, 2, false},
                          {2, "1002", "639980302", std::nullopt, std::nullopt, 1, false},
                          {2, "1002", "639980302", "2021-06-09T10:00:00", std::nullopt, 1, true},
                          {std::nullopt, "1003", "", std::nullopt, "2021-06-20T12:00:00", 4, false},
                      }));
}

TEST_F(LegacyModelTest, OnlyAddresses) {
    const LegacyCampaign c = read("minimal.sms");
    EXPECT_EQ(c.columns, (std::vector<std::string>{"Prénom", "Nom"}));
    EXPECT_EQ(summary(c),
              (std::vector<std::string>{"1 [0639980001] - 0", "2 [06 39 98 00 02] - 0", "3 [+33 6 39 98 00 03] - 0"}));
    EXPECT_EQ(c.recipients[2].values, (std::vector<std::string>{"Anaïs", "Témoin"}));
    EXPECT_EQ(c.message, std::nullopt);
    EXPECT_TRUE(c.colors.empty() && c.test_numbers.empty() && c.logs.empty() && c.functions.empty());
    EXPECT_EQ(c.filters, std::nullopt);
    // All three are off when there is no mailing at all. A mailing that merely lacks a
    // vocalization value turns vocalization on, as the other fixtures show.
    EXPECT_FALSE(c.allow_reply || c.vocalization || c.no_stop_mention);
    EXPECT_EQ(c.guid, std::nullopt);
    EXPECT_EQ(c.user_id, std::nullopt);
}

TEST_F(LegacyModelTest, MessageFileUsedWhenTheMailingHasNoText) {
    // Each case gives the raw bytes of a message file. In the first, E8 is followed by an ordinary
    // letter, which is not valid UTF-8, so the bytes are read as windows-1252, where 80 is € and
    // 85 is the ellipsis. The UTF-16 case passes its length, 6, because the text holds zero bytes
    // that would end a plain literal.
    const struct {
        const char* why;
        std::string bytes;
        std::optional<std::string> message;
    } cases[] = {
        {"windows-1252 by detection, untrimmed", "Cr\xE8me \x80 \x85\r\n", "Crème € …\r\n"},
        {"every leading byte-order mark goes", "\xEF\xBB\xBF\xEF\xBB\xBFSalut\n", "Salut\n"},
        {"UTF-16 with its mark", std::string("\xFF\xFEO\0K\0", 6), "OK"},
        {"only marks and blanks", "\xEF\xBB\xBF\xEF\xBB\xBF \r\n", std::nullopt},
    };
    for (const auto& c : cases) {
        // encodings.sms: a mailing whose text is only blanks and CR LF counts as no text.
        const LegacyCampaign campaign = read("encodings.sms", c.bytes);
        EXPECT_EQ(campaign.message, c.message) << c.why;
    }
    const LegacyCampaign c = read("encodings.sms");
    // The model keeps both a sender and the permission to reply; the conversion is what drops the
    // latter.
    EXPECT_EQ(c.sender, "BOUTIQUE");
    EXPECT_EQ(c.mailing_name, "Fête des mères – édition fictive");
    EXPECT_TRUE(c.allow_reply);
    EXPECT_TRUE(c.vocalization) << "no vocalization column";
    EXPECT_EQ(c.guid, std::nullopt);
}

TEST_F(LegacyModelTest, NoAddressesTable) {
    // Opens the database by hand, because read() would record the expected error as a test
    // failure.
    const fs::path path = dir_ / "noaddresses.edb";
    test_support::extract_fixture_entry("broken-noaddresses.sms", "edb.edb", path);
    auto db = LegacyDatabase::open(path);
    // The file itself is a readable database; the refusal comes from reading the campaign.
    ASSERT_TRUE(db.has_value()) << db.error();
    auto campaign = read_legacy_campaign(*db, std::nullopt);
    ASSERT_FALSE(campaign.has_value());
    EXPECT_EQ(campaign.error(), "Cette base ne contient pas de liste de destinataires (table ADDRESSES).");
}

}  // namespace
}  // namespace plumet
