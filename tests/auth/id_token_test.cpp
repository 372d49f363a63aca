// Identity tokens checked against published keys served on loopback, with keys made by the test, and the
// profile read from the claims.
#include "auth/id_token.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "fakes/loopback_server.h"
#include "fakes/ports.h"
#include "fakes/signing_keys.h"
#include "system/options.h"

namespace plumet {
namespace {

using nlohmann::json;

// Runs once before all tests and sets the proxy mode to direct, as the key requests go to loopback
// servers.
struct DirectProxy : ::testing::Environment {
    void SetUp() override {
        AppOptions o;
        o.proxy.mode = "direct";
        replace_options(o);
    }
};
// Registered during static initialization, before the tests are run. The framework owns the object
// and deletes it; the pointer is only there to give the call a place at namespace scope.
const auto* const kDirect = ::testing::AddGlobalTestEnvironment(new DirectProxy);

const fakes::SigningKey& rsa_a() {
    static const auto key = fakes::SigningKey::rsa();
    return key;
}
// A second RSA key, so that a token can be well formed, name the key id "a" and still carry the
// wrong signature.
const fakes::SigningKey& rsa_b() {
    static const auto key = fakes::SigningKey::rsa();
    return key;
}
const fakes::SigningKey& ec() {
    static const auto key = fakes::SigningKey::ec_p256();
    return key;
}

// Whole seconds since the epoch, the unit of the "exp" claim.
std::int64_t now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The published keys: "b" (another RSA key), "a", and an EC key "e"; the answer can be replaced.
class KeyServer {
public:
    KeyServer() {
        // Key "b" comes before "a" on purpose: a token without a key id, signed by "a", first has
        // to fail against "b".
        keys_ = json{{"keys", {rsa_b().jwk("b"), rsa_a().jwk("a"), ec().jwk("e")}}}.dump();
        server_.server().Get("/.well-known/jwks.json", [this](const httplib::Request&, httplib::Response& res) {
            // The handler runs on the server's thread while the test changes the answer or reads
            // the count, so all three take the lock.
            std::lock_guard guard(lock_);
            ++requests_;
            res.status = status_;
            res.set_content(keys_, "application/json");
        });
        server_.start();
    }
    void answer(int status, std::string body) {
        std::lock_guard guard(lock_);
        status_ = status;
        keys_ = std::move(body);
    }
    int requests() {
        std::lock_guard guard(lock_);
        return requests_;
    }
    std::string issuer() const { return server_.url(""); }
    OAuthConfig config() const { return OAuthConfig{issuer(), "plumet-desktop", 47822}; }

private:
    fakes::LoopbackServer server_;
    std::mutex lock_;
    int status_ = 200;
    std::string keys_;
    int requests_ = 0;
};

// A complete set of valid claims; exp_offset is counted from now, and a negative value gives a
// token that has already expired.
json claims_for(const std::string& issuer, std::int64_t exp_offset = 3600) {
    return {{"iss", issuer}, {"aud", "plumet-desktop"}, {"exp", now() + exp_offset}, {"user_uuid", "u-1"},
            {"email", "ada@example.org"}, {"technical_id", "T-42"}, {"is_admin", true}};
}

// Turns success and failure into one string, so a single table can hold both kinds of expectation.
std::string outcome(const std::expected<UserProfile, std::string>& r) { return r ? "ok " + r->user_uuid : r.error(); }

// Expected when a token is past its expiry by more than the 300 seconds of leeway: 299 seconds is
// accepted, 301 gives this text.
const std::string kClock =
    "L'horloge de cet ordinateur n'est pas à l'heure (écart de plus de 5 minutes) : la connexion est refusée. "
    "Activez la mise à l'heure automatique dans les réglages de date et d'heure, puis reconnectez-vous.";

TEST(IdToken, SignatureAlgorithmTimeIssuerAndAudienceAreAllChecked) {
    KeyServer keys;
    const std::string iss = keys.issuer();
    const json rs_a = {{"alg", "RS256"}, {"typ", "JWT"}, {"kid", "a"}};
    auto with = [&](const char* key, const json& value) {
        json c = claims_for(iss);
        c[key] = value;
        return c;
    };
    std::string tampered = rsa_a().sign(rs_a, claims_for(iss));
    // Flips one bit in the third character of the payload, after the first dot. The header stays
    // intact, so the key is found and the signature is what fails.
    tampered[tampered.find('.') + 3] ^= 1;

    struct Case {
        std::string name;
        std::string token;
        std::string outcome;
    };
    // The allowed algorithms follow from the published key, not from the token: ES256 is refused
    // under the RSA key "a", while under "e" the key type itself is refused. HS256 is refused even
    // with a known key id, so a published key can never serve as a shared secret. An unknown key
    // id is an error and does not fall back to trying the other keys.
    const std::vector<Case> cases = {
        {"valid", rsa_a().sign(rs_a, claims_for(iss)), "ok u-1"},
        {"no kid: every key in order, the first that verifies wins",
         rsa_a().sign({{"alg", "RS256"}}, claims_for(iss)), "ok u-1"},
        {"audience among several", rsa_a().sign(rs_a, with("aud", json::array({"other", "plumet-desktop"}))),
         "ok u-1"},
        {"expired 299 s ago, within the leeway", rsa_a().sign(rs_a, claims_for(iss, -299)), "ok u-1"},
        {"expired 301 s ago", rsa_a().sign(rs_a, claims_for(iss, -301)), kClock},
        {"unknown key id", rsa_a().sign({{"alg", "RS256"}, {"kid", "zz"}}, claims_for(iss)),
         "id_token : aucune clé de signature correspondante publiée par account."},
        {"signed by another key under a's id", rsa_b().sign(rs_a, claims_for(iss)),
         "id_token refusé : invalid signature"},
        {"tampered payload", tampered, "id_token refusé : invalid signature"},
        {"HS256 with the key id of an RSA key",
         fakes::sign_hs256({{"alg", "HS256"}, {"kid", "a"}}, claims_for(iss), "secret"),
         "id_token refusé : algorithm not allowed: HS256"},
        {"ES256 under the EC key", ec().sign({{"alg", "ES256"}, {"kid", "e"}}, claims_for(iss)),
         "id_token refusé : unsupported key type EC"},
        {"ES256 under an RSA key id", ec().sign({{"alg", "ES256"}, {"kid", "a"}}, claims_for(iss)),
         "id_token refusé : algorithm not allowed: ES256"},
        {"none", fakes::unsigned_token({{"alg", "none"}, {"kid", "a"}}, claims_for(iss)),
         "id_token refusé : algorithm not allowed: none"},
        {"wrong audience", rsa_a().sign(rs_a, with("aud", "someone-else")), "id_token refusé : invalid audience"},
        {"wrong issuer", rsa_a().sign(rs_a, with("iss", "https://elsewhere.example")),
         "id_token refusé : invalid issuer"},
        {"issuer with a trailing slash in the token", rsa_a().sign(rs_a, with("iss", iss + "/")),
         "id_token refusé : invalid issuer"},
        {"no expiry", [&] {
             // with() can set a claim but not remove one, so these cases build their token in a
             // lambda called on the spot.
             json c = claims_for(iss);
             c.erase("exp");
             return rsa_a().sign(rs_a, c);
         }(),
         "id_token refusé : missing required claim: exp"},
        {"verified but without technical_id", [&] {
             // The signature and the standard claims are valid here; the refusal comes from the
             // later step that builds the profile.
             json c = claims_for(iss);
             c.erase("technical_id");
             return rsa_a().sign(rs_a, c);
         }(),
         "Aucun compte Corvane n'est associé à votre profil. Contactez le support."},
        {"not a token", "abc", "id_token illisible : not a token in compact form (three parts separated by dots)"},
        {"header not JSON", fakes::b64url("{x") + ".e30.", "id_token illisible : the header is not a JSON object"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(verify_id_token(c.token, keys.config())), c.outcome) << c.name;

    // The issuer setting may end in "/": the token's issuer has none.
    OAuthConfig slashed = keys.config();
    // The slashes are dropped both for the address of the key set and for the issuer comparison.
    // The token's own issuer gets no such treatment, as the trailing-slash case above shows.
    slashed.issuer_url += "//";
    EXPECT_EQ(outcome(verify_id_token(rsa_a().sign(rs_a, claims_for(iss)), slashed)), "ok u-1");
}

TEST(IdToken, TheKeySetIsFetchedEveryTimeAndItsFailuresAreReported) {
    KeyServer keys;
    const std::string token = rsa_a().sign({{"alg", "RS256"}, {"kid", "a"}}, claims_for(keys.issuer()));
    // Two successful checks of the same token, so a second request can only come from fetching the
    // keys again.
    ASSERT_TRUE(verify_id_token(token, keys.config()));
    ASSERT_TRUE(verify_id_token(token, keys.config()));
    EXPECT_EQ(keys.requests(), 2) << "nothing is cached";

    // From here on the token stays the same and only the server's answer changes, so each result
    // comes from the key set.
    keys.answer(404, "nope");
    EXPECT_EQ(outcome(verify_id_token(token, keys.config())),
              "JWKS : HTTP status 404 Not Found for " + keys.issuer() + "/.well-known/jwks.json");
    keys.answer(200, "<html>");
    EXPECT_EQ(outcome(verify_id_token(token, keys.config())), "JWKS illisible : expected value at line 1 column 1");
    keys.answer(200, R"({"keys":{}})");
    EXPECT_EQ(outcome(verify_id_token(token, keys.config())),
              "JWKS illisible : invalid type: map, expected a sequence at line 1 column 8");
    // A key that cannot be read is passed over for the next candidate.
    keys.answer(200, json{{"keys", {json{{"kty", "RSA"}, {"kid", "a"}, {"n", "!!"}, {"e", "AQAB"}}, rsa_a().jwk("a")}}}
                         .dump());
    EXPECT_EQ(outcome(verify_id_token(token, keys.config())), "ok u-1");

    // A free port with nothing listening on it, so the connection is refused. Only the start of
    // the message is compared, as the rest depends on the cause.
    const OAuthConfig closed{"http://127.0.0.1:" + std::to_string(fakes::free_port()), "plumet-desktop", 47822};
    EXPECT_TRUE(outcome(verify_id_token(token, closed)).starts_with("JWKS injoignable : error sending request"));
}

// Nothing the account service sends is read deeper than the program reads any JSON: a token's header or claims,
// or the published key set, nested 200,000 levels is refused as unreadable.
TEST(IdToken, ValuesNestedTooDeepAreRefused) {
    // Deep enough that a reader recursing once per level without a limit would run out of stack.
    constexpr std::size_t kLevels = 200000;
    const std::string deep = std::string(kLevels, '[') + std::string(kLevels, ']');
    KeyServer keys;
    const std::string claims = claims_for(keys.issuer()).dump();
    const std::string header = R"({"alg":"RS256","kid":"a"})";
    // Drops the closing brace and adds one more member: {"a":1} would become
    // {"a":1,"extra":[[...]]}. The object stays valid JSON, so depth is the only thing wrong with
    // it.
    const std::string deep_claims = claims.substr(0, claims.size() - 1) + R"(,"extra":)" + deep + "}";
    const std::string deep_header = R"({"alg":"RS256","kid":"a","extra":)" + deep + "}";
    struct Case {
        std::string name;
        std::string token;
        std::string outcome;
    };
    // sign_text signs the given text, so these signatures are valid and the refusal comes from
    // reading the contents. The last case goes the same way without the nesting, to show that the
    // method itself produces accepted tokens.
    const std::vector<Case> cases = {
        {"claims", rsa_a().sign_text(header, deep_claims), "id_token refusé : the claims are not a JSON object"},
        {"header", rsa_a().sign_text(deep_header, claims), "id_token illisible : the header is not a JSON object"},
        {"as given, both read", rsa_a().sign_text(header, claims), "ok u-1"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(verify_id_token(c.token, keys.config())), c.outcome) << c.name;

    // The usable key "a" comes first in the list, yet the set is refused as a whole.
    keys.answer(200, R"({"keys":[)" + rsa_a().jwk("a").dump() + "," + deep + "]}");
    EXPECT_TRUE(outcome(verify_id_token(rsa_a().sign_text(header, claims), keys.config()))
                    .starts_with("JWKS illisible : recursion limit exceeded at line 1 column "));
}

TEST(IdToken, ProfileFromClaims) {
    const json base = {{"user_uuid", "u"}, {"email", "e@x"}, {"technical_id", "t"}};
    auto with = [&](const json& extra) {
        json c = base;
        // update replaces a claim that is already there, so a case can also give a base claim a
        // wrong type or an empty value.
        c.update(extra);
        return c;
    };
    // Dereferences without a check, so it is only for claims that do give a profile; refusals go
    // through missing() below.
    auto profile = [](const json& claims) { return *profile_from_claims(claims); };

    const UserProfile full = profile(with({{"on_behalf_of", {{"name", "N"}, {"company", "C"}}},
                                           {"account_name", "Acc"}, {"is_admin", true}, {"zoneinfo", "Europe/Paris"},
                                           {"locale", "fr"}}));
    // With both present, the name wins over the company.
    EXPECT_EQ(full, (UserProfile{"u", "e@x", "t", "N", "Acc", true, "Europe/Paris", "fr"}));
    EXPECT_EQ(profile(with({{"on_behalf_of", {{"company", "C"}}}})).on_behalf_of, "C");
    // The company is used only when there is no name at all: a name that is present but null gives
    // no value, unlike the case above.
    EXPECT_EQ(profile(with({{"on_behalf_of", {{"name", nullptr}, {"company", "C"}}}})).on_behalf_of, std::nullopt);
    EXPECT_EQ(profile(with({{"on_behalf_of", "C"}})).on_behalf_of, std::nullopt);
    // Only a JSON boolean counts; the text "true" leaves the flag false.
    EXPECT_FALSE(profile(with({{"is_admin", "true"}})).is_admin);
    // An optional claim of the wrong type is treated as absent, and an empty email is accepted: it
    // is there and it is a string.
    EXPECT_EQ(profile(with({{"account_name", 5}, {"email", ""}})), (UserProfile{"u", "", "t", std::nullopt, std::nullopt, false, std::nullopt, std::nullopt}));

    const auto missing = [](const json& claims) { return profile_from_claims(claims).error(); };
    // The email is missing here too, but user_uuid is looked at first and is the one named.
    EXPECT_EQ(missing({{"technical_id", "t"}}), "Identité SSO incomplète : user_uuid manquant.");
    // For a required claim, a wrong type counts as missing: the number 3 is no email.
    EXPECT_EQ(missing({{"user_uuid", "u"}, {"email", 3}, {"technical_id", "t"}}),
              "Identité SSO incomplète : email manquant.");
    EXPECT_EQ(missing({{"user_uuid", "u"}, {"email", "e"}}),
              "Aucun compte Corvane n'est associé à votre profil. Contactez le support.");
    // Claims that are not an object give the same message as an object without the first required
    // claim, not an exception.
    EXPECT_EQ(missing(json::array()), "Identité SSO incomplète : user_uuid manquant.");
}

}  // namespace
}  // namespace plumet
