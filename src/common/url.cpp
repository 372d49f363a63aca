/*
 * Reads, resolves and edits absolute URLs through libcurl's URL parser. Parsing loads the text
 * into a temporary curl handle, normalises it there and copies the parts into the object, so no
 * handle outlives the call that made it. The whole text and the separate fields describe the same
 * URL, which is why the editing methods update both. Resolving ends in a fresh parse, so its
 * result follows the same rules.
 */
#include "common/url.h"

#include <curl/curl.h>

#include <memory>

#include "common/text.h"

namespace plumet {

namespace {

struct UrlHandleFree {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleFree>;

// Copies the string curl allocated and releases it with curl_free, so callers own a plain string.
// A part the URL lacks, such as a port, comes back from curl as an error code and gives none.
std::optional<std::string> get_part(CURLU* u, CURLUPart part) {
    char* out = nullptr;
    if (curl_url_get(u, part, &out, 0) != CURLUE_OK || out == nullptr) return std::nullopt;
    std::string s(out);
    curl_free(out);
    return s;
}

}  // namespace

std::expected<Url, std::string> Url::parse(std::string_view text) {
    const std::string input(text);
    // c_str() ends at the first NUL for curl, which would then accept the front of the text and
    // drop the rest.
    if (input.find('\0') != std::string::npos) return std::unexpected(std::string("malformed input"));
    UrlHandle u(curl_url());
    if (!u) return std::unexpected(std::string("out of memory"));
    const CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, input.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK) return std::unexpected(std::string(curl_url_strerror(rc)));

    Url url;
    url.scheme_ = get_part(u.get(), CURLUPART_SCHEME).value_or("");
    url.scheme_ = ascii_lower(url.scheme_);
    url.host_ = get_part(u.get(), CURLUPART_HOST).value_or("");
    if (url.scheme_ == "http" || url.scheme_ == "https") {
        url.host_ = ascii_lower(url.host_);
        // Written back because text_ is read from the handle further down: the host "Example.COM"
        // has to become "example.com" in text_ as well as in host_.
        curl_url_set(u.get(), CURLUPART_HOST, url.host_.c_str(), 0);
    }
    curl_url_set(u.get(), CURLUPART_SCHEME, url.scheme_.c_str(), CURLU_NON_SUPPORT_SCHEME);
    // curl refuses port numbers above 65535, so the cast loses nothing.
    if (auto port = get_part(u.get(), CURLUPART_PORT)) url.port_ = static_cast<std::uint16_t>(std::stoul(*port));
    url.text_ = get_part(u.get(), CURLUPART_URL).value_or(input);
    url.read_parts(u.get());
    return url;
}

std::expected<Url, std::string> Url::resolve(std::string_view reference) const {
    const std::string ref(reference);
    if (ref.find('\0') != std::string::npos) return std::unexpected(std::string("malformed input"));
    UrlHandle u(curl_url());
    if (!u) return std::unexpected(std::string("out of memory"));
    if (const CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, text_.c_str(), CURLU_NON_SUPPORT_SCHEME); rc != CURLUE_OK)
        return std::unexpected(std::string(curl_url_strerror(rc)));
    // With a base in the handle, curl resolves a relative reference against it.
    if (const CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, ref.c_str(), CURLU_NON_SUPPORT_SCHEME); rc != CURLUE_OK)
        return std::unexpected(std::string(curl_url_strerror(rc)));
    const auto resolved = get_part(u.get(), CURLUPART_URL);
    if (!resolved) return std::unexpected(std::string("malformed input"));
    return parse(*resolved);
}

std::optional<std::uint16_t> Url::effective_port() const {
    if (port_) return port_;
    if (scheme_ == "https") return 443;
    if (scheme_ == "http") return 80;
    return std::nullopt;
}

void Url::read_parts(void* handle) {
    auto* u = static_cast<CURLU*>(handle);
    path_ = get_part(u, CURLUPART_PATH).value_or("");
    query_ = get_part(u, CURLUPART_QUERY);
}

void Url::append_query(std::string_view encoded) {
    // By hand: curl would rewrite the percent-encoding of the whole query.
    const std::size_t fragment = text_.find('#');
    // The addition belongs before the fragment: "b=2" added to "/p?a=1#top" gives
    // "/p?a=1&b=2#top". The choice of "?" or "&" reads the old query_, so query_ changes last.
    const std::size_t end = fragment == std::string::npos ? text_.size() : fragment;
    const std::string addition = std::string(query_ ? "&" : "?").append(encoded);
    text_.insert(end, addition);
    query_ = query_ ? *query_ + "&" + std::string(encoded) : std::string(encoded);
}

void Url::set_credentials(std::string_view user, const std::optional<std::string>& password) {
    UrlHandle u(curl_url());
    if (!u || curl_url_set(u.get(), CURLUPART_URL, text_.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return;
    // Encoding keeps a delimiter in the name from splitting the URL: "a@b" is stored as "a%40b".
    curl_url_set(u.get(), CURLUPART_USER, std::string(user).c_str(), CURLU_URLENCODE);
    if (password) curl_url_set(u.get(), CURLUPART_PASSWORD, password->c_str(), CURLU_URLENCODE);
    if (auto t = get_part(u.get(), CURLUPART_URL)) text_ = *t;
    read_parts(u.get());
}

}  // namespace plumet
