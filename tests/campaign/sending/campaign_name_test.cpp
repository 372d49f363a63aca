// Campaign names: the name cut around its suffix, and the name of a document's real sendings chosen once,
// from the setting, the latest accepted real sending or the document's name, and kept in the setting.
#include "campaign/sending/campaign_name.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "campaign/store/document_data.h"
#include "support/store_fixture.h"

namespace plumet {
namespace {

using namespace std::chrono_literals;

// 14 December 2025 at 16:27:59 local time, in UTC+1.
const SendMoment kNow{std::chrono::sys_days{std::chrono::year{2025} / 12 / 14} + 15h + 27min + 59s, 1h};

// Counts UTF-8 characters by skipping continuation bytes, those whose top two bits are 10. "é" is
// the two bytes C3 A9 and counts once, for C3.
std::size_t chars(const std::string& text) {
    std::size_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

// A name is the trimmed base, " - " and the suffix, and the base gives way when the whole would
// pass 100 characters. With the 16-character date suffix, 100 - 3 - 16 leaves 81 characters for
// the base.
TEST(CampaignNameWithSuffix, TheBaseIsCutSoThatTheNameHoldsInAHundredCharacters) {
    // 15:27:59 UTC plus one hour is 16:27:59; the seconds are dropped, not rounded up to 16h28.
    EXPECT_EQ(campaign_date_text(kNow), "14.12.2025 16h27");
    // Midnight on 1 January in UTC is 19h00 the day before at UTC-5, so the offset must be applied
    // before the day, month and year are taken.
    EXPECT_EQ(campaign_date_text(SendMoment{std::chrono::sys_days{std::chrono::year{2026} / 1 / 1}, -5h}),
              "31.12.2025 19h00")
        << "the date is the moment's local date";

    const std::string suffix = "14.12.2025 16h27";
    EXPECT_EQ(campaign_name_with_suffix("Soldes d'hiver", suffix), "Soldes d'hiver - 14.12.2025 16h27");
    EXPECT_EQ(campaign_name_with_suffix(" \tSoldes d'hiver \n", suffix), "Soldes d'hiver - 14.12.2025 16h27");

    const std::string long_base = std::string(80, 'a') + " " + std::string(39, 'b');  // 120 characters
    // The cut keeps the 80 letters and the blank after them. Trimming again after the cut removes
    // that blank, so the name has 99 characters and not two blanks before the dash.
    EXPECT_EQ(campaign_name_with_suffix(long_base, suffix), std::string(80, 'a') + " - " + suffix)
        << "cut to 81 characters, the blank that ends them removed";

    std::string accents;
    for (int i = 0; i < 120; ++i) accents += "é";
    const std::string cut = campaign_name_with_suffix(accents, suffix);
    EXPECT_EQ(chars(cut), 100u) << "the room is counted in characters, not bytes";
    // Each "é" takes two bytes, so the 81 characters kept are the first 162 bytes. A cut counted
    // in bytes would keep fewer letters and could split one in half.
    EXPECT_TRUE(cut.starts_with(accents.substr(0, 81 * 2)));

    // The suffix itself is not shortened: the name is 123 characters long here, past the limit.
    EXPECT_EQ(campaign_name_with_suffix("Base", std::string(120, 's')), " - " + std::string(120, 's'))
        << "a suffix past the limit leaves no room for the base";
    EXPECT_EQ(campaign_name_with_suffix("", "x"), " - x");
}

class ResolveCampaignNameTest : public test_support::CampaignTest {
protected:
    // The moment is fixed, so a name built from the document always ends in 14.12.2025 16h27 in
    // these tests.
    std::expected<std::string, std::string> resolve(const std::string& base = "Soldes") {
        return resolve_campaign_name(store_, base, kNow);
    }
    // Gives the text "absent" when the setting does not exist, which keeps that case apart from a
    // setting that holds a JSON null. A read error also gives "absent", but fails the expectation
    // first.
    json::Value stored() {
        auto value = get_setting(store_, "campaignName");
        EXPECT_TRUE(value.has_value());
        return value && *value ? **value : json::Value("absent");
    }
    // api_id is inserted as raw SQL, so a caller passes either a quoted text such as 'api-1' or
    // the bare word NULL. The other texts are quoted here without escaping and must not contain an
    // apostrophe.
    void add_real(int id, const std::string& name, const std::string& api_id, const std::string& requested_at,
                  const std::string& kind = "real") {
        exec("INSERT INTO sendings (id, kind, campaign_name, api_sending_id, status, requested_at, nb_requested) "
             "VALUES (" + std::to_string(id) + ", '" + kind + "', '" + name + "', " + api_id + ", 'sent', '" +
             requested_at + "', 1)");
    }
};

TEST_F(ResolveCampaignNameTest, TheFirstRealSendingNamesTheCampaignForTheNextOnes) {
    auto first = resolve("Soldes d'hiver");
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_EQ(*first, "Soldes d'hiver - 14.12.2025 16h27");
    EXPECT_EQ(stored(), json::Value(*first));
    // Both the base and the moment differ from the first call, so an equal name can only come from
    // the setting.
    EXPECT_EQ(resolve_campaign_name(store_, "Autre nom", SendMoment{kNow.utc + 48h, 1h}).value(), *first)
        << "a later sending reuses the stored name, whatever the file is called and whenever it leaves";
}

TEST_F(ResolveCampaignNameTest, AStoredTextIsTheNameAsItStands) {
    // A text with at least one visible character is returned untouched, without the trimming and
    // the 100-character limit that apply to a built name. Anything else counts as no setting, and
    // the built name takes its place.
    const std::vector<std::pair<json::Value, std::string>> cases = {
        {json::Value("Rentrée"), "Rentrée"},
        {json::Value("  Rentrée "), "  Rentrée "},  // not trimmed, not written again
        {json::Value(std::string(150, 'n')), std::string(150, 'n')},  // not cut
        {json::Value("   "), "Soldes - 14.12.2025 16h27"},  // blank: absent, and overwritten
        {json::Value(12), "Soldes - 14.12.2025 16h27"},  // not a text: absent, and overwritten
        {json::Value(nullptr), "Soldes - 14.12.2025 16h27"},
    };
    for (const auto& [value, name] : cases) {
        // Each round writes the setting anew, so a name stored by the previous case does not carry
        // over.
        ASSERT_TRUE(set_setting(store_, "campaignName", value).has_value());
        EXPECT_EQ(resolve().value(), name) << value.dump();
        EXPECT_EQ(stored(), value.is_string() && value != json::Value("   ") ? value : json::Value(name))
            << value.dump();
    }
}

// The source is the real sending with an API identifier and the latest request time. Sendings 3, 4
// and 5 are later than B, but one has no identifier and the others are not real, so B is chosen.
TEST_F(ResolveCampaignNameTest, WithoutTheSettingTheLatestAcceptedRealSendingGivesTheName) {
    add_real(1, "A", "'api-1'", "2026-01-05T10:00:00.000Z");
    add_real(2, "B", "'api-2'", "2026-01-06T10:00:00.000Z");
    add_real(3, "Échouée", "NULL", "2026-01-09T10:00:00.000Z");  // failed: no identifier of the web API
    add_real(4, "Test", "'api-4'", "2026-01-09T10:00:00.000Z", "test");
    add_real(5, "Ancienne", "'api-5'", "2026-01-09T10:00:00.000Z", "legacy");
    EXPECT_EQ(resolve().value(), "B");
    EXPECT_EQ(stored(), json::Value("B"));

    // The previous resolve() stored its answer, and that setting would win over the sendings added
    // next.
    ASSERT_TRUE(store_.conn.exec("DELETE FROM settings WHERE key = 'campaignName'").has_value());
    // Inserted before 6 on purpose: with equal times the lower id wins, whatever the order of
    // insertion.
    add_real(7, "Égale plus récente", "'api-7'", "2026-01-07T10:00:00.000Z");
    add_real(6, "Égale", "'api-6'", "2026-01-07T10:00:00.000Z");
    EXPECT_EQ(resolve().value(), "Égale") << "of equal request times, the first one recorded";

    ASSERT_TRUE(store_.conn.exec("DELETE FROM settings WHERE key = 'campaignName'").has_value());
    // An empty name in the latest sending is not skipped in favour of the older "Égale"; the
    // search ends there and the name is built.
    add_real(8, "", "'api-8'", "2026-02-01T10:00:00.000Z");
    EXPECT_EQ(resolve().value(), "Soldes - 14.12.2025 16h27")
        << "the latest sending has no name: the document's name and the date";
}

TEST_F(ResolveCampaignNameTest, AStoreErrorIsTheAnswerAndNothingIsStored) {
    // The settings table stays, so the failure comes from looking for the latest sending, and
    // stored() can still check that no fallback name was written.
    ASSERT_TRUE(store_.conn.exec("DROP TABLE sendings").has_value());
    auto r = resolve();
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with("Erreur du fichier de campagne : ")) << r.error();
    EXPECT_EQ(stored(), json::Value("absent"));
}

}  // namespace
}  // namespace plumet
