/*
 * Runs a small sign-in server whose /authorize and /token routes share one set of records.
 * /authorize files a code with the challenge, redirect address and client it came with; /token
 * checks a request against that record, spends the code and mints tokens. Minted tokens are
 * remembered, so that later refreshes and issued_access_token can recognise them. Setters and
 * handlers can run on different threads, so the state that changes is used under lock_.
 */
#include "account_service.h"

#include <openssl/evp.h>

#include <thread>

namespace plumet::fakes {

namespace {

std::map<std::string, std::string> params_of(const httplib::Request& req) {
    std::map<std::string, std::string> out;
    for (const auto& [k, v] : req.params) out.emplace(k, v);  // the first of a repeated name
    return out;
}

// Hashes the verifier's text as it stands and encodes only the bytes EVP_Digest filled in (32 for
// SHA-256), which gives a string to compare directly with the challenge filed by /authorize.
std::string s256(const std::string& verifier) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(verifier.data(), verifier.size(), md, &length, EVP_sha256(), nullptr);
    return b64url(std::string_view(reinterpret_cast<const char*>(md), length));
}

void json_answer(httplib::Response& res, int status, const nlohmann::json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

}  // namespace

// The key is held by reference and signs at each request, so it must outlive the service.
AccountService::AccountService(const SigningKey& key, int port) : key_(key) {
    claims_ = {{"user_uuid", "u-1"}, {"email", "ada@example.org"}, {"technical_id", "T-42"},
               {"account_name", "Atelier Ada"}, {"is_admin", true}, {"zoneinfo", "Europe/Paris"}, {"locale", "fr-FR"}};
    server_.server().Get("/authorize", [this](const httplib::Request& req, httplib::Response& res) {
        handle_authorize(req, res);
    });
    server_.server().Post("/token", [this](const httplib::Request& req, httplib::Response& res) {
        handle_token(req, res);
    });
    server_.server().Get("/.well-known/jwks.json", [this](const httplib::Request&, httplib::Response& res) {
        json_answer(res, 200, nlohmann::json{{"keys", {key_.jwk(kKid)}}});
    });
    // Started last: a request may come in as soon as the port is open, and it needs the claims and
    // routes in place.
    server_.start(port);
}

void AccountService::set_profile_claims(nlohmann::json claims) {
    std::lock_guard guard(lock_);
    claims_ = std::move(claims);
}

void AccountService::set_answers(bool id_token, bool refresh_token, std::optional<std::uint64_t> expires_in) {
    std::lock_guard guard(lock_);
    with_id_token_ = id_token;
    with_refresh_token_ = refresh_token;
    expires_in_ = expires_in;
}

void AccountService::script_token_answer(int status, std::string body) {
    std::lock_guard guard(lock_);
    scripted_.emplace_back(status, std::move(body));
}

void AccountService::set_token_delay(std::chrono::milliseconds delay) {
    std::lock_guard guard(lock_);
    delay_ = delay;
}

void AccountService::set_authorize_error(std::optional<std::string> error) {
    std::lock_guard guard(lock_);
    authorize_error_ = std::move(error);
}

void AccountService::revoke_refresh_tokens() {
    std::lock_guard guard(lock_);
    // Codes and access tokens are untouched, and refresh tokens issued after this call are
    // accepted.
    refresh_tokens_.clear();
}

std::string AccountService::issue_refresh_token() {
    std::lock_guard guard(lock_);
    // Codes and tokens draw on the same counter, so a refresh token never repeats an earlier one:
    // after code-1, a token answer holds access-2 and refresh-2, and the next call here gives
    // refresh-3.
    const std::string token = "refresh-" + std::to_string(++serial_);
    refresh_tokens_.insert(token);
    return token;
}

int AccountService::token_requests() const {
    std::lock_guard guard(lock_);
    return token_requests_;
}

int AccountService::authorize_requests() const {
    std::lock_guard guard(lock_);
    return authorize_requests_;
}

std::vector<std::map<std::string, std::string>> AccountService::token_forms() const {
    std::lock_guard guard(lock_);
    return token_forms_;
}

std::vector<std::map<std::string, std::string>> AccountService::authorize_queries() const {
    std::lock_guard guard(lock_);
    return authorize_queries_;
}

std::string AccountService::last_access_token() const {
    std::lock_guard guard(lock_);
    return last_access_token_;
}

bool AccountService::issued_access_token(const std::string& token) const {
    std::lock_guard guard(lock_);
    // Tokens are never taken out of this set, so one stays recognised after its expires_in has
    // passed.
    return access_tokens_.count(token) > 0;
}

void AccountService::handle_authorize(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard guard(lock_);
    ++authorize_requests_;
    const auto q = params_of(req);
    // Recorded before the checks, so refused requests show up in the count and the queries too.
    authorize_queries_.push_back(q);
    // A missing parameter reads as empty text, which fails the comparisons below instead of
    // throwing.
    const auto get = [&](const char* k) { return q.count(k) ? q.at(k) : std::string(); };
    if (get("response_type") != "code" || get("code_challenge_method") != "S256" || get("client_id") != kClientId) {
        res.status = 400;
        return;
    }
    std::string location = get("redirect_uri") + "?state=" + get("state");
    if (authorize_error_) {
        location += "&error=" + *authorize_error_;
    } else {
        const std::string code = "code-" + std::to_string(++serial_);
        // Kept for /token, which must be given the same redirect address and client, and a
        // verifier that hashes to this challenge.
        codes_[code] = Grant{get("code_challenge"), get("redirect_uri"), get("client_id")};
        location += "&code=" + code;
    }
    res.status = 302;
    res.set_header("Location", location);
}

// The caller must hold lock_. The mutex is not recursive, so this cannot call issue_refresh_token,
// which locks it again, and adds the refresh token itself.
nlohmann::json AccountService::issue_tokens() {
    const int n = ++serial_;
    last_access_token_ = "access-" + std::to_string(n);
    access_tokens_.insert(last_access_token_);
    nlohmann::json answer = {{"access_token", last_access_token_}, {"token_type", "Bearer"}};
    if (expires_in_) answer["expires_in"] = *expires_in_;
    if (with_refresh_token_) {
        const std::string refresh = "refresh-" + std::to_string(n);
        refresh_tokens_.insert(refresh);
        answer["refresh_token"] = refresh;
    }
    if (with_id_token_) {
        nlohmann::json claims = claims_;
        // Written over the copy after the profile claims, so iss, aud and exp replace any of the
        // same name set by a test.
        claims["iss"] = issuer();
        claims["aud"] = kClientId;
        // One hour ahead, whatever expires_in_ says: that value concerns the access token only.
        claims["exp"] = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count() + 3600;
        answer["id_token"] = key_.sign({{"alg", "RS256"}, {"typ", "JWT"}, {"kid", kKid}}, claims);
    }
    return answer;
}

void AccountService::handle_token(const httplib::Request& req, httplib::Response& res) {
    std::chrono::milliseconds delay{0};
    {
        std::lock_guard guard(lock_);
        // Copied out so that the sleep happens without the lock; otherwise a slow answer would
        // block the getters, the setters and /authorize. The request is counted only after the
        // pause.
        delay = delay_;
    }
    if (delay.count() > 0) std::this_thread::sleep_for(delay);

    std::lock_guard guard(lock_);
    ++token_requests_;
    const auto form = params_of(req);
    token_forms_.push_back(form);
    // A scripted answer skips the grant checks: no code is spent and no token is minted, though
    // the form is still recorded.
    if (!scripted_.empty()) {
        // A copy, since pop_front destroys the element and a reference would dangle.
        auto [status, body] = scripted_.front();
        scripted_.pop_front();
        res.status = status;
        res.set_content(body, "application/json");
        return;
    }
    const auto get = [&](const char* k) { return form.count(k) ? form.at(k) : std::string(); };
    const nlohmann::json refused = {{"error", "invalid_grant"}, {"error_description", "Grant refused"}};
    if (get("grant_type") == "authorization_code") {
        const auto grant = codes_.find(get("code"));
        // A refused attempt leaves the code in place, so it can still be exchanged by a correct
        // request.
        if (grant == codes_.end() || grant->second.redirect_uri != get("redirect_uri") ||
            grant->second.client_id != get("client_id") || s256(get("code_verifier")) != grant->second.challenge)
            return json_answer(res, 400, refused);
        codes_.erase(grant);  // a code serves once
        return json_answer(res, 200, issue_tokens());
    }
    if (get("grant_type") == "refresh_token") {
        // The refresh token is not used up: it stays valid beside the new one until
        // revoke_refresh_tokens.
        if (get("client_id") != kClientId || !refresh_tokens_.count(get("refresh_token")))
            return json_answer(res, 401, refused);
        return json_answer(res, 200, issue_tokens());
    }
    json_answer(res, 400, {{"error", "unsupported_grant_type"}});
}

}  // namespace plumet::fakes
