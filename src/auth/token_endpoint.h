// The account service's token endpoint: the authorization-code grant of the browser sign-in and the refresh
// grant, posted as a form, every outcome turned into the token answer or a finished sentence.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "system/http.h"
#include "model/auth_records.h"

namespace plumet {

// A failed exchange: the sentence for the user, and whether the account service refused the request (HTTP
// 400 or 401), which for the refresh grant means that the refresh token is no longer valid.
struct TokenError {
    std::string message;
    bool rejected = false;
};

// Name/value pairs, posted in their order.
using Form = std::vector<std::pair<std::string, std::string>>;

// The total time allowed to an exchange with the account service (token endpoint, published keys).
inline constexpr std::chrono::seconds kAccountServiceTimeout{30};

// The issuer address without its trailing "/" characters (all of them): the base of the account service's
// addresses and the issuer that identity tokens must name.
std::string_view issuer_base(std::string_view issuer_url);

// Posts the form to issuer + "/token". Never retries. Safe from any thread; takes no lock.
std::expected<TokenResponse, TokenError> post_token_request(const Form& form, const OAuthConfig& config);

// "Serveur de connexion injoignable : ... ({e})" for a transport failure towards the account service.
std::string login_unreachable_error(const HttpError& error);

// "401 Unauthorized": the code and its registered reason phrase ("<unknown status code>" when it has none).
std::string http_status_text(long status);

// The form as application/x-www-form-urlencoded text ("a=1&b=x+y").
std::string encode_form(const Form& form);

}  // namespace plumet
