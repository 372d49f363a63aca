// The stored session in the real Secret Service: reading, writing, deleting, which refresh token is kept,
// the account's identifier and time zone.
#include "auth/session_store.h"

#include <date/tz.h>
#include <gtest/gtest.h>

#include "model/json/record.h"

namespace plumet {
namespace {

// Checks the stored session against the real secret store, through the session calls and through
// the raw text of the entry. The fixture's tests share that one entry and empty it before and
// after each test, so they cannot run side by side. write_stored_session and load_stored_session
// are checked as a pair first; store_session is then run several times on one AuthState to show
// when a refresh token is replaced, kept or dropped. The last test sets and reads back the
// account's time zone without any session.
const OAuthConfig kConfig{"https://account.example/", "plumet-desktop", 47822};
const UserProfile kProfile{"u-1", "ada@example.org", "T-42", std::nullopt, "Atelier", false, "Europe/Paris", "fr"};

// The optional in the result tells a missing entry from one that holds text; both dereferences
// assume that opening and reading worked, so this is for tests where the store can be reached.
std::optional<std::string> raw_secret() { return *SecretEntry::open(kSessionAccount)->read(); }
// ASSERT_TRUE returns from the enclosing function without a value, so this helper has to return
// void.
void put_raw(const std::string& text) { ASSERT_TRUE(SecretEntry::open(kSessionAccount)->store(text)); }

class SessionStore : public ::testing::Test {
protected:
    // Deleting here as well as in TearDown covers an entry left behind by a run that stopped
    // halfway.
    void SetUp() override { delete_stored_session(); }
    void TearDown() override { delete_stored_session(); }
};

TEST_F(SessionStore, NothingOrSomethingUnreadableMeansSignedOut) {
    EXPECT_EQ(load_stored_session(), std::nullopt);
    EXPECT_EQ(stored_account_id(), std::nullopt);
    delete_stored_session();  // nothing to delete: quiet

    // In order: text that is not JSON, a profile lacking most of its fields, a valid object
    // followed by extra text, and an empty entry. Each reads as signed out as a whole; no usable
    // part is salvaged.
    for (const std::string text : {"plain text", R"({"refreshToken":"r","profile":{"userUuid":"u"}})",
                                   R"({"refreshToken":"r"} trailing)", ""}) {
        put_raw(text);
        EXPECT_EQ(load_stored_session(), std::nullopt) << text;
        EXPECT_EQ(stored_account_id(), std::nullopt) << text;
    }
}

TEST_F(SessionStore, WrittenAsCompactJsonAndReadBack) {
    const StoredSession s{"r-1", kProfile, "https://account.example"};
    ASSERT_TRUE(write_stored_session(s));
    // The exact text is compared, so key names, their order, the explicit null for an absent
    // onBehalfOf and the lack of spaces all belong to the format.
    EXPECT_EQ(raw_secret(),
              R"({"refreshToken":"r-1","profile":{"userUuid":"u-1","email":"ada@example.org","technicalId":"T-42",)"
              R"("onBehalfOf":null,"accountName":"Atelier","isAdmin":false,"timezone":"Europe/Paris","locale":"fr"},)"
              R"("issuer":"https://account.example"})");
    EXPECT_EQ(load_stored_session(), s);
    EXPECT_EQ(stored_account_id(), "T-42");

    // An empty identifier counts as none, and so does a session without a profile; callers need
    // not test for an empty string.
    UserProfile blank = kProfile;
    blank.technical_id = "";
    ASSERT_TRUE(write_stored_session(StoredSession{"r-1", blank, std::nullopt}));
    EXPECT_EQ(stored_account_id(), std::nullopt);
    ASSERT_TRUE(write_stored_session(StoredSession{"r-1", std::nullopt, std::nullopt}));
    EXPECT_EQ(stored_account_id(), std::nullopt);

    delete_stored_session();
    EXPECT_EQ(raw_secret(), std::nullopt);
}

TEST_F(SessionStore, StoringASessionFillsTheStateAndKeepsTheRightRefreshToken) {
    AuthState state;
    const std::uint64_t before = unix_now();
    ASSERT_TRUE(store_session(state, kProfile, kConfig, TokenResponse{"a-1", "r-1", std::nullopt, std::nullopt}));
    auto fields = state.session_snapshot();
    EXPECT_EQ(fields.access_token, "a-1");
    EXPECT_EQ(fields.config, kConfig);
    // The answer gave no lifetime, so 300 seconds are assumed. Clock readings from before and
    // after the call bound the result, which allows for a second passing in between.
    EXPECT_GE(fields.expires_at, before + 300);
    EXPECT_LE(fields.expires_at, unix_now() + 300);
    // kConfig writes the issuer with a trailing slash, and the stored form has none.
    EXPECT_EQ(load_stored_session(), (StoredSession{"r-1", kProfile, "https://account.example"}));

    // No refresh token in the answer: the stored one stays (same issuer, however written).
    OAuthConfig same = kConfig;
    same.issuer_url = "https://account.example";
    ASSERT_TRUE(store_session(state, kProfile, same, TokenResponse{"a-2", std::nullopt, std::nullopt, 3600}));
    EXPECT_EQ(load_stored_session()->refresh_token, "r-1");
    fields = state.session_snapshot();
    EXPECT_EQ(fields.access_token, "a-2");
    // before dates from the first store, so this lower bound is a little loose, yet still far
    // above the 300-second default.
    EXPECT_GE(fields.expires_at, before + 3600);
    EXPECT_LE(fields.expires_at, unix_now() + 3600);

    // Another issuer never inherits it.
    const OAuthConfig other{"https://other.example", "plumet-desktop", 47822};
    ASSERT_TRUE(store_session(state, kProfile, other, TokenResponse{"a-3", std::nullopt, std::nullopt, 60}));
    EXPECT_EQ(load_stored_session(), (StoredSession{std::nullopt, kProfile, "https://other.example"}));
    // Searching the raw text shows that the old token is gone from the whole entry, not just from
    // the field that is read back.
    EXPECT_EQ(raw_secret()->find("r-1"), std::string::npos);

    // Nothing stored before: refreshToken null.
    delete_stored_session();
    // The state is the one used above and still holds a session, so a kept token can come only
    // from the stored entry.
    ASSERT_TRUE(store_session(state, kProfile, kConfig, TokenResponse{"a-4", std::nullopt, std::nullopt, 60}));
    EXPECT_EQ(load_stored_session()->refresh_token, std::nullopt);
}

TEST_F(SessionStore, ARefreshTokenGoesOnlyToTheIssuerThatGaveIt) {
    const StoredSession s{"r-1", kProfile, "https://account.example"};
    EXPECT_EQ(refresh_token_for(s, kConfig), "r-1");
    // Trailing slashes are ignored, but a longer path makes another issuer. The client and port
    // differ from kConfig too and play no part in the match.
    EXPECT_EQ(refresh_token_for(s, OAuthConfig{"https://account.example///", "c", 1}), "r-1");
    EXPECT_EQ(refresh_token_for(s, OAuthConfig{"https://account.example/realm", "c", 1}), std::nullopt);
    EXPECT_EQ(refresh_token_for(s, OAuthConfig{"https://other.example", "c", 1}), std::nullopt);
    EXPECT_EQ(refresh_token_for(StoredSession{"r-1", kProfile, std::nullopt}, kConfig), std::nullopt)
        << "a session that does not say where its token comes from";
}

TEST(AccountTimezone, ExactNamesOnly) {
    set_account_timezone("Europe/Paris");
    ASSERT_NE(account_timezone(), nullptr);
    EXPECT_EQ(account_timezone()->name(), "Europe/Paris");
    // A name in the wrong case clears the zone set just before instead of leaving it in force.
    set_account_timezone("europe/paris");
    EXPECT_EQ(account_timezone(), nullptr);
    // Setting a valid zone again makes the next check meaningful: the empty name has something to
    // clear.
    set_account_timezone("America/Argentina/Buenos_Aires");
    ASSERT_NE(account_timezone(), nullptr);
    set_account_timezone("");
    EXPECT_EQ(account_timezone(), nullptr);
    set_account_timezone("Mars/Olympus");
    EXPECT_EQ(account_timezone(), nullptr);
    set_account_timezone(std::nullopt);
    EXPECT_EQ(account_timezone(), nullptr);
}

}  // namespace
}  // namespace plumet
