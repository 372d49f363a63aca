/*
 * Performs one exchange with the token endpoint and reduces its outcome to tokens or a TokenError.
 * post_token_request encodes the form, sends it, then sorts the result into transport failure,
 * refusal, other HTTP failure, unreadable answer or success. The rejected flag is what callers act
 * on: it separates a refusal of the grant from trouble that may pass. Secret values are registered
 * with remember_secret as they enter and as they arrive.
 */
#include "auth/token_endpoint.h"

#include <nlohmann/json.hpp>

#include "i18n/i18n.h"
#include "system/http_clients.h"
#include "model/json/record.h"
#include "common/redaction.h"
#include "common/text.h"

namespace plumet {

namespace {

// The views point at string literals, so they stay valid for the whole process.
std::string_view reason_phrase(long status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 103: return "Early Hints";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non-Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 425: return "Too Early";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return "<unknown status code>";
    }
}

// Letters, digits and "*-._" pass unchanged, a space becomes "+", and other bytes become "%" with
// two uppercase hex digits. Works byte by byte, so a UTF-8 "é" (C3 A9) gives "%C3%A9".
void append_form_component(std::string_view text, std::string& out) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const char ch : text) {
        // Where char is signed, bytes from 0x80 up are negative; without this cast the shift below
        // would give a negative index into kHex.
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
            c == '.' || c == '_') {
            out.push_back(ch);
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            // High four bits first, then the low four: "&" is 0x26, so "2" then "6".
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        }
    }
}

// What an error answer says: its error_description, else its error, else the start of the body.
std::string error_detail(const std::string& text) {
    // Text that is not JSON becomes a null value, which fails the object test and falls through to
    // the raw body.
    const json::Value parsed = json::parse_text(text).value_or(json::Value());
    if (parsed.is_object()) {
        if (const auto d = parsed.find("error_description"); d != parsed.end()) {
            if (d->is_string()) return d->get<std::string>();
        } else if (const auto e = parsed.find("error"); e != parsed.end() && e->is_string()) {
            return e->get<std::string>();
        }
    }
    // Limits what an unexpected body, such as a proxy's HTML page, can add to the user's message.
    return truncate_chars(text, 200);
}

}  // namespace

// The result is a view into the argument, so it must not outlive that text; the callers that keep
// it copy it into a std::string.
std::string_view issuer_base(std::string_view issuer_url) {
    while (!issuer_url.empty() && issuer_url.back() == '/') issuer_url.remove_suffix(1);
    return issuer_url;
}

std::string http_status_text(long status) {
    return std::to_string(status) + " " + std::string(reason_phrase(status));
}

// Names and values are escaped separately from the "=" and "&" around them, so a value "a&b=c"
// arrives as "a%26b%3Dc" and cannot split into further fields.
std::string encode_form(const Form& form) {
    std::string out;
    for (const auto& [name, value] : form) {
        // Even an empty name and value leave "=" in out, so the separator is missing before the
        // first pair alone.
        if (!out.empty()) out.push_back('&');
        append_form_component(name, out);
        out.push_back('=');
        append_form_component(value, out);
    }
    return out;
}

std::string login_unreachable_error(const HttpError& error) {
    return build_message(
        "Serveur de connexion injoignable : vérifiez votre connexion à Internet, puis réessayez. ({e})",
        {{"e", error.detail()}});
}

std::expected<TokenResponse, TokenError> post_token_request(const Form& form, const OAuthConfig& config) {
    auto client = build_http_client(kAccountServiceTimeout).build();
    // No request was made, so rejected stays false and the stored session survives.
    if (!client) return std::unexpected(TokenError{client.error(), false});

    HttpRequest request;
    request.same_origin_redirects = true;
    request.method = "POST";
    request.url = std::string(issuer_base(config.issuer_url)) + "/token";
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
    request.body = encode_form(form);
    // Exclusion by name: a field added to the form later counts as secret unless it is listed
    // here. This runs before the send, so the values are already registered when an error text is
    // built.
    for (const auto& [name, value] : form)
        if (name != "grant_type" && name != "client_id" && name != "redirect_uri") remember_secret(value);
    const auto answer = client->send(request);
    if (!answer) return std::unexpected(TokenError{login_unreachable_error(answer.error()), false});

    // Decoded before the status is looked at, since both the refusal message and the token parser
    // read this text.
    const std::string text = lossy_utf8(answer->body);
    const long status = answer->status;
    if (status < 200 || status > 299) {
        const std::string status_text = http_status_text(status);
        // Just these two statuses set rejected, which makes request_token_refresh delete the
        // stored session. A 403, 429 or 503 takes the branch below and costs the user no sign-in.
        if (status == 400 || status == 401)
            return std::unexpected(TokenError{
                build_message("Connexion refusée par account (HTTP {status}) : {detail}",
                              {{"status", status_text}, {"detail", error_detail(text)}}),
                true});
        return std::unexpected(TokenError{
            build_message(
                "Le serveur de connexion ne répond pas correctement (HTTP {status}), réessayez dans un instant.",
                {{"status", status_text}}),
            false});
    }

    // A 2xx answer can still be unreadable; that is reported as not rejected, because it says
    // nothing about the refresh token's validity.
    auto tokens = json::from_text<TokenResponse>(text);
    if (tokens) {
        // The new tokens are registered before the caller receives them.
        remember_secret(tokens->access_token);
        if (tokens->refresh_token) remember_secret(*tokens->refresh_token);
        if (tokens->id_token) remember_secret(*tokens->id_token);
    }
    if (!tokens)
        return std::unexpected(
            TokenError{build_message("Réponse /token illisible : {e}", {{"e", tokens.error()}}), false});
    return std::move(*tokens);
}

}  // namespace plumet
