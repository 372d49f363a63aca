/*
 * Turns an identity token into a user profile by checking it against the published keys of the
 * issuer. verify_id_token splits the token, downloads the key set, narrows it to candidate keys
 * and runs validate with each until one succeeds; profile_from_claims then reads the claims.
 * Claims are parsed after the signature has verified, so no field of an unverified payload reaches
 * the profile. The functions share no state: each call fetches the keys again and keeps its
 * results in local variables.
 */
#include "auth/id_token.h"

#include <optional>
#include <vector>

#include "auth/auth_state.h"
#include "auth/jwt.h"
#include "auth/token_endpoint.h"
#include "system/http.h"
#include "system/http_clients.h"
#include "i18n/i18n.h"
#include "model/json/record.h"
#include "common/text.h"

namespace plumet {

namespace {

// The published key set: its keys are read one by one, so that one odd key does not hide the others.
struct KeySet {
    std::vector<json::Value> keys;
};

}  // namespace

// A specialization has to stand in a namespace that encloses the template, so the unnamed
// namespace is closed before this and reopened after it.
template <>
inline constexpr auto json::json_form<KeySet> = json::record<KeySet>("JwkSet", json::field("keys", &KeySet::keys));

namespace {

// A claim of the wrong type counts as absent, so a numeric "email" fails a required field just as
// a missing one does.
std::optional<std::string> string_claim(const nlohmann::json& claims, const char* name) {
    if (!claims.is_object()) return std::nullopt;
    const auto it = claims.find(name);
    if (it == claims.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Why a candidate key did not verify the token.
struct KeyFailure {
    std::string description;
    // Set when signature and algorithm were fine and just the time was not; verify_id_token then
    // stops trying keys and tells the user about the clock.
    bool expired = false;
};

// Signature, algorithm, then the time, issuer and audience claims, as one validation.
std::optional<KeyFailure> validate(const CompactJwt& jwt, const RsaPublicKey& key, const OAuthConfig& config,
                                   nlohmann::json& claims) {
    // Neither at nor get can throw here, because split_jwt refuses a header without a string
    // "alg".
    const std::string alg = jwt.header.at("alg").get<std::string>();
    // The token names its own algorithm, so anything but RS256 is refused before the key is used.
    if (alg != "RS256") return KeyFailure{"algorithm not allowed: " + alg};
    if (!key.verify_rs256(jwt.signing_input, jwt.signature)) return KeyFailure{"invalid signature"};

    // The signature covers the encoded text in signing_input, so repairing the UTF-8 of the
    // decoded payload does not affect that check.
    auto parsed = json::parse_text(lossy_utf8(jwt.payload));
    if (!parsed || !parsed->is_object()) return KeyFailure{"the claims are not a JSON object"};
    claims = std::move(*parsed);

    const auto exp = claims.find("exp");
    if (exp == claims.end()) return KeyFailure{"missing required claim: exp"};
    if (!exp->is_number()) return KeyFailure{"invalid claim: exp is not a number"};
    const double now = static_cast<double>(unix_now());
    // The boundary is still accepted: with now = 1000 and a leeway of 300, exp = 700 passes and
    // exp = 699 is expired.
    if (exp->get<double>() < now - static_cast<double>(kIdTokenLeeway.count())) return KeyFailure{"expired", true};

    const auto iss = claims.find("iss");
    if (iss == claims.end()) return KeyFailure{"missing required claim: iss"};
    if (!iss->is_string() || iss->get<std::string>() != issuer_base(config.issuer_url))
        return KeyFailure{"invalid issuer"};

    const auto aud = claims.find("aud");
    if (aud == claims.end()) return KeyFailure{"missing required claim: aud"};
    // "aud" may be one string or an array. In an array one entry equal to the client id is enough
    // and entries that are not strings are passed over; any other type leaves this false.
    bool audience_ok = aud->is_string() && aud->get<std::string>() == config.client_id;
    if (aud->is_array())
        for (const auto& a : *aud) audience_ok = audience_ok || (a.is_string() && a.get<std::string>() == config.client_id);
    if (!audience_ok) return KeyFailure{"invalid audience"};
    return std::nullopt;
}

}  // namespace

// The three required claims are checked before any is stored, and the first one missing picks the
// message. The rest are optional: absent or mistyped, they leave their field unset or at its
// default.
std::expected<UserProfile, std::string> profile_from_claims(const nlohmann::json& claims) {
    UserProfile p;
    auto uuid = string_claim(claims, "user_uuid");
    if (!uuid) return std::unexpected(build_message("Identité SSO incomplète : user_uuid manquant."));
    auto email = string_claim(claims, "email");
    if (!email) return std::unexpected(build_message("Identité SSO incomplète : email manquant."));
    auto technical = string_claim(claims, "technical_id");
    if (!technical)
        return std::unexpected(
            build_message("Aucun compte Corvane n'est associé à votre profil. Contactez le support."));
    p.user_uuid = std::move(*uuid);
    p.email = std::move(*email);
    p.technical_id = std::move(*technical);
    if (const auto obo = claims.find("on_behalf_of"); obo != claims.end() && obo->is_object()) {
        const auto name = obo->find("name");
        // "company" is used when "name" is absent, not when it has the wrong type: {"name": null,
        // "company": "X"} leaves on_behalf_of unset.
        const auto chosen = name != obo->end() ? name : obo->find("company");
        if (chosen != obo->end() && chosen->is_string()) p.on_behalf_of = chosen->get<std::string>();
    }
    p.account_name = string_claim(claims, "account_name");
    if (const auto admin = claims.find("is_admin"); admin != claims.end() && admin->is_boolean())
        p.is_admin = admin->get<bool>();
    p.timezone = string_claim(claims, "zoneinfo");
    p.locale = string_claim(claims, "locale");
    return p;
}

std::expected<UserProfile, std::string> verify_id_token(std::string_view id_token, const OAuthConfig& config) {
    // Splitting comes first, so a malformed token fails without any network traffic.
    const auto jwt = split_jwt(id_token);
    if (!jwt) return std::unexpected(build_message("id_token illisible : {e}", {{"e", jwt.error()}}));

    auto client = build_http_client(kAccountServiceTimeout).build();
    if (!client) return std::unexpected(build_message("JWKS injoignable : {e}", {{"e", client.error()}}));
    HttpRequest request;
    request.same_origin_redirects = true;
    request.url = std::string(issuer_base(config.issuer_url)) + "/.well-known/jwks.json";
    request.headers = {{"Accept", "application/json"}};
    const auto answer = client->send(request);
    if (!answer) return std::unexpected(build_message("JWKS injoignable : {e}", {{"e", answer.error().detail()}}));
    if (answer->status >= 400 && answer->status <= 599)
        return std::unexpected("JWKS : HTTP status " + http_status_text(answer->status) + " for " + request.url);
    const auto set = json::from_text<KeySet>(lossy_utf8(answer->body));
    if (!set) return std::unexpected(build_message("JWKS illisible : {e}", {{"e", set.error()}}));

    // Points into set->keys, so set must stay alive and unchanged until the loop below is done.
    std::vector<const json::Value*> candidates;
    const auto kid = jwt->header.find("kid");
    for (const auto& key : set->keys) {
        // Without a "kid" in the token each published key is a candidate; with one, just the keys
        // with an equal "kid" are, and several keys may share it.
        if (kid == jwt->header.end()) {
            candidates.push_back(&key);
        } else if (key.is_object()) {
            const auto key_id = key.find("kid");
            if (key_id != key.end() && *key_id == *kid) candidates.push_back(&key);
        }
    }
    if (candidates.empty())
        return std::unexpected(
            build_message("id_token : aucune clé de signature correspondante publiée par account."));

    std::string last_err;
    for (const json::Value* candidate : candidates) {
        const auto key = RsaPublicKey::from_jwk(*candidate);
        if (!key) {
            // An unusable key is skipped, not fatal. If a token without "kid" meets an EC key and
            // then the right RSA key, the first leaves "unsupported key type EC" here and the
            // second still verifies.
            last_err = key.error();
            continue;
        }
        nlohmann::json claims;
        const auto failure = validate(*jwt, *key, config, claims);
        // The first key that verifies decides: an error from profile_from_claims is returned as it
        // is, and no further key is tried.
        if (!failure) return profile_from_claims(claims);
        // Expiry is reported after the signature has matched, so another key could not give a
        // better answer.
        if (failure->expired)
            return std::unexpected(build_message(
                "L'horloge de cet ordinateur n'est pas à l'heure (écart de plus de 5 minutes) : la connexion est "
                "refusée. Activez la mise à l'heure automatique dans les réglages de date et d'heure, puis "
                "reconnectez-vous."));
        last_err = failure->description;
    }
    // Names the failure of the last candidate tried; earlier ones were overwritten.
    return std::unexpected(build_message("id_token refusé : {last_err}", {{"last_err", last_err}}));
}

}  // namespace plumet
