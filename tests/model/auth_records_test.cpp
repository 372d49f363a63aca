/*
 * Pins how the sign-in records are read from JSON, down to the wording of the errors, and how the
 * profile and the stored session are written. OAuthConfig is read from an already parsed Value, so
 * its errors carry no position; the other records are read from text, and their errors end with a
 * line and column. Records that are written are also read back and compared, so a change of key
 * names, key order or defaults shows up here.
 */
#include "model/auth_records.h"

#include <gtest/gtest.h>

#include "support/read_outcome.h"

#include <string>
#include <vector>

namespace plumet {
namespace {

using json::Value;

using Case = test_support::ReadCase;
using test_support::text_outcome;

TEST(OAuthConfigJson, ReadFromTheCommandArgument) {
    // A port outside 0 to 65535 is an invalid value, while a fraction or a string is an invalid
    // type. When several keys are missing, the message names the first in field order:
    // {"redirectPort":1} lacks two keys and reports issuerUrl. An array must give all three
    // elements and no more.
    const std::vector<Case> cases = {
        {R"({"issuerUrl":"https://a","clientId":"c","redirectPort":65535})", "ok"},
        {R"({"issuerUrl":"https://a","clientId":"c","redirectPort":65536})",
         "invalid value: integer `65536`, expected u16"},
        {R"({"issuerUrl":"https://a","clientId":"c","redirectPort":-1})", "invalid value: integer `-1`, expected u16"},
        {R"({"issuerUrl":"https://a","clientId":"c","redirectPort":1.5})",
         "invalid type: floating point `1.5`, expected u16"},
        {R"({"issuerUrl":"https://a","clientId":"c","redirectPort":"8080"})",
         "invalid type: string \"8080\", expected u16"},
        {R"({"redirectPort":1})", "missing field `issuerUrl`"},
        {R"({"issuerUrl":"https://a","redirectPort":1})", "missing field `clientId`"},
        {R"({"issuerUrl":"https://a","clientId":"c"})", "missing field `redirectPort`"},
        {R"(["https://a","c",8080])", "ok"},
        {R"(["https://a","c"])", "invalid length 2, expected struct OAuthConfig with 3 elements"},
        {R"(["https://a","c",8080,1])", "invalid length 4, expected fewer elements in array"},
    };
    for (const auto& c : cases) {
        auto r = json::from_value<OAuthConfig>(Value::parse(c.json));
        EXPECT_EQ(r ? "ok" : r.error(), c.outcome) << c.json;
    }
    EXPECT_EQ(*json::from_value<OAuthConfig>(Value::parse(R"(["https://a","c",8080])")),
              (OAuthConfig{"https://a", "c", 8080}));
}

// Empty optionals are written as null, not left out, and the keys follow the order of the fields.
// The comparison is on the whole text, so a new or moved field changes the expected string.
TEST(UserProfileJson, WrittenCompactWithEveryKey) {
    UserProfile p{"u-1", "a@b.c", "T42", std::nullopt, std::nullopt, false, std::nullopt, std::nullopt};
    EXPECT_EQ(json::to_compact_text(json::to_ordered(p)),
              R"({"userUuid":"u-1","email":"a@b.c","technicalId":"T42","onBehalfOf":null,"accountName":null,"isAdmin":false,"timezone":null,"locale":null})");
    auto back = json::from_text<UserProfile>(json::to_compact_text(json::to_ordered(p)));
    // Stops the test here on a failed read, since the next line dereferences the result.
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, p);
}

TEST(UserProfileJson, ArrayAndObjectForms) {
    const UserProfile full{"u", "e", "t", "Org", "Acc", true, "Europe/Paris", "fr-FR"};
    auto from_array = json::from_text<UserProfile>(R"(["u","e","t","Org","Acc",true,"Europe/Paris","fr-FR"])");
    ASSERT_TRUE(from_array.has_value());
    EXPECT_EQ(*from_array, full);
    // In an object, onBehalfOf and accountName may be absent, but an array must hold a place for
    // them, because isAdmin comes after them and is required. The column is that of the last
    // character read: 46 is the closing brace when isAdmin is missing, 60 the last letter of null,
    // 62 the closing quote of "true".
    const std::vector<Case> cases = {
        {R"(["u","e","t",null,null,true])", "ok"},  // the last two have defaults
        {R"(["u","e","t",null,null,true,null])", "ok"},
        {R"(["u","e","t"])", "invalid length 3, expected struct UserProfile with 8 elements at line 1 column 13"},
        {R"(["u","e","t",null,null])", "invalid length 5, expected struct UserProfile with 8 elements at line 1 column 23"},
        {R"({"userUuid":"u","email":"e","technicalId":"t"})", "missing field `isAdmin` at line 1 column 46"},
        {R"({"userUuid":"u","email":"e","technicalId":"t","isAdmin":null})",
         "invalid type: null, expected a boolean at line 1 column 60"},
        {R"({"userUuid":"u","email":"e","technicalId":"t","isAdmin":"true"})",
         "invalid type: string \"true\", expected a boolean at line 1 column 62"},
        {R"({"userUuid":"u","email":"e","technicalId":"t","isAdmin":true})", "ok"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_outcome<UserProfile>(c.json), c.outcome) << c.json;
}

TEST(TokenResponseJson, TheEndpointAnswer) {
    // Keys the record doesn't know, such as token_type and scope, are ignored, but a known key
    // given twice is an error, reported at column 35, the colon after the second key. Only
    // access_token is required, so ["a"] is enough. A lifetime sent as a string, a negative number
    // or a fraction is refused, not converted.
    const std::vector<Case> cases = {
        {R"({"access_token":"a","token_type":"Bearer","scope":"openid"})", "ok"},
        {R"({"access_token":"a","expires_in":3600})", "ok"},
        {R"({"access_token":"a","expires_in":null})", "ok"},
        {R"({"access_token":"a","expires_in":"3600"})",
         "invalid type: string \"3600\", expected u64 at line 1 column 39"},
        {R"({"access_token":"a","expires_in":-5})", "invalid value: integer `-5`, expected u64 at line 1 column 35"},
        {R"({"access_token":"a","expires_in":3600.5})",
         "invalid type: floating point `3600.5`, expected u64 at line 1 column 39"},
        {R"({"token_type":"Bearer"})", "missing field `access_token` at line 1 column 23"},
        {R"({"access_token":"a","access_token":"b"})", "duplicate field `access_token` at line 1 column 35"},
        {R"(["a"])", "ok"},
        {R"([])", "invalid length 0, expected struct TokenResponse with 4 elements at line 1 column 2"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_outcome<TokenResponse>(c.json), c.outcome) << c.json;

    // The keys come in another order than the fields, which shows that an object is matched by
    // name: the record holds access, refresh and id token, then the lifetime.
    auto r = json::from_text<TokenResponse>(R"({"expires_in":3600,"id_token":"i","access_token":"a","refresh_token":"r"})");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, (TokenResponse{"a", "r", "i", 3600}));
    auto bare = json::from_text<TokenResponse>(R"({"access_token":"a","token_type":"Bearer"})");
    EXPECT_EQ(*bare, (TokenResponse{"a", std::nullopt, std::nullopt, std::nullopt}));
}

TEST(StoredSessionJson, WrittenAndReadBack) {
    // An object may omit every key, but an array needs its first two elements, even if null; only
    // the issuer may be left off the end. An error inside the profile keeps its position in the
    // whole text: the nested object starts after column 30 and is 46 characters long, so its
    // closing brace is column 76. Text after the record is refused as well.
    const std::vector<Case> cases = {
        {R"({})", "ok"},
        {R"({"refreshToken":null,"profile":null})", "ok"},
        {R"({"refreshToken":"r","profile":{"userUuid":"u","email":"e","technicalId":"t"}})",
         "missing field `isAdmin` at line 1 column 76"},
        {R"({"refreshToken":"r","refreshToken":"s"})", "duplicate field `refreshToken` at line 1 column 35"},
        {R"({"refreshToken":"r"} {})", "trailing characters at line 1 column 22"},
        {R"(["r"])", "invalid length 1, expected struct StoredSession with 3 elements at line 1 column 5"},
        {R"(["r",null])", "ok"},
        {R"(["r",null,"https://account.example"])", "ok"},
        {R"({"issuer":7})", "invalid type: integer `7`, expected a string at line 1 column 11"},
        {"not json", "expected ident at line 1 column 2"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_outcome<StoredSession>(c.json), c.outcome) << c.json;

    const StoredSession s{"r-1", UserProfile{"u", "e", "t", std::nullopt, "Acc", true, "Europe/Paris", std::nullopt},
                          std::nullopt};
    const std::string text = json::to_compact_text(json::to_ordered(s));
    EXPECT_EQ(text,
              R"({"refreshToken":"r-1","profile":{"userUuid":"u","email":"e","technicalId":"t","onBehalfOf":null,"accountName":"Acc","isAdmin":true,"timezone":"Europe/Paris","locale":null}})");
    EXPECT_EQ(*json::from_text<StoredSession>(text), s);
    // An unknown issuer is left out of the text, unlike the other two keys, which are written as
    // null.
    EXPECT_EQ(json::to_compact_text(json::to_ordered(StoredSession{})), R"({"refreshToken":null,"profile":null})");

    // The issuer of the refresh token follows the two keys when it is known.
    const StoredSession bound{"r-2", std::nullopt, "https://account.example"};
    const std::string bound_text = json::to_compact_text(json::to_ordered(bound));
    EXPECT_EQ(bound_text, R"({"refreshToken":"r-2","profile":null,"issuer":"https://account.example"})");
    EXPECT_EQ(*json::from_text<StoredSession>(bound_text), bound);
}

}  // namespace
}  // namespace plumet
