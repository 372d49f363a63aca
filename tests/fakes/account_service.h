// A loopback fake of the account service: the authorization page (redirects the browser back with a code,
// or with an error), the token endpoint (authorization-code grant with a real PKCE S256 check, refresh
// grant against the refresh tokens it issued) and the published keys, with identity tokens signed by a key
// of the test. Scripted answers can replace the token endpoint's own.
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "loopback_server.h"
#include "signing_keys.h"

namespace plumet::fakes {

class AccountService {
public:
    static constexpr const char* kClientId = "plumet-desktop";
    static constexpr const char* kKid = "k1";

    // On a free port, or on `port`.
    explicit AccountService(const SigningKey& key, int port = 0);
    AccountService(const AccountService&) = delete;
    AccountService& operator=(const AccountService&) = delete;

    std::string issuer() const { return server_.url(""); }

    // The claims put in each identity token (iss, aud and exp are added).
    void set_profile_claims(nlohmann::json claims);
    // What the token endpoint's answers carry.
    void set_answers(bool id_token, bool refresh_token, std::optional<std::uint64_t> expires_in);
    // The next answers of /token, in turn, instead of its own (status, body).
    void script_token_answer(int status, std::string body);
    // A pause before each /token answer.
    void set_token_delay(std::chrono::milliseconds delay);
    // /authorize sends the browser back with this error instead of a code.
    void set_authorize_error(std::optional<std::string> error);
    // Refresh tokens that /token refuses from now on.
    void revoke_refresh_tokens();
    // A refresh token that /token accepts, as if a sign-in had given it.
    std::string issue_refresh_token();

    int token_requests() const;
    int authorize_requests() const;
    std::vector<std::map<std::string, std::string>> token_forms() const;
    std::vector<std::map<std::string, std::string>> authorize_queries() const;
    std::string last_access_token() const;
    // Whether this service issued the access token (a web API that trusts it accepts it).
    bool issued_access_token(const std::string& token) const;

private:
    void handle_authorize(const httplib::Request& req, httplib::Response& res);
    void handle_token(const httplib::Request& req, httplib::Response& res);
    nlohmann::json issue_tokens();

    const SigningKey& key_;
    LoopbackServer server_;
    mutable std::mutex lock_;
    nlohmann::json claims_;
    bool with_id_token_ = true;
    bool with_refresh_token_ = true;
    std::optional<std::uint64_t> expires_in_ = 3600;
    std::deque<std::pair<int, std::string>> scripted_;
    std::chrono::milliseconds delay_{0};
    std::optional<std::string> authorize_error_;
    struct Grant {
        std::string challenge;
        std::string redirect_uri;
        std::string client_id;
    };
    std::map<std::string, Grant> codes_;
    std::set<std::string> refresh_tokens_;
    int serial_ = 0;
    int token_requests_ = 0;
    int authorize_requests_ = 0;
    std::vector<std::map<std::string, std::string>> token_forms_;
    std::vector<std::map<std::string, std::string>> authorize_queries_;
    std::string last_access_token_;
    std::set<std::string> access_tokens_;
};

}  // namespace plumet::fakes
