// Absolute URLs: parsed once, handed around parsed, written back as text.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace plumet {

class Url {
public:
    // Parses an absolute URL (a scheme is required; nothing is guessed). Schemes other than http and https
    // are parsed too. The scheme, and for http and https the host, come out in lower case. The error is the
    // parser's explanation.
    static std::expected<Url, std::string> parse(std::string_view text);

    const std::string& str() const { return text_; }
    const std::string& scheme() const { return scheme_; }
    // As written in the URL: an IPv6 address keeps its brackets ("[::1]").
    const std::string& host() const { return host_; }
    std::optional<std::uint16_t> port() const { return port_; }
    // The path as written (dot segments removed), "/" at least for http and https.
    const std::string& path() const { return path_; }
    // The query without its "?", none when the URL has none (an empty query counts as none).
    const std::optional<std::string>& query() const { return query_; }

    // The reference (absolute, or relative to this URL, as a Location header gives it) resolved against this
    // URL; the error is the parser's explanation.
    std::expected<Url, std::string> resolve(std::string_view reference) const;

    // The port, else the scheme's default one (https 443, http 80); none for another scheme without a port.
    std::optional<std::uint16_t> effective_port() const;

    // Appends an already encoded query ("a=1&b=2") to the query, after an "&" when there is one.
    void append_query(std::string_view encoded);

    // Sets the user name and the password, percent-encoded; a password of none leaves it out.
    void set_credentials(std::string_view user, const std::optional<std::string>& password);

    bool operator==(const Url& other) const { return text_ == other.text_; }

private:
    Url() = default;
    void read_parts(void* handle);  // path and query from a parsed curl handle
    std::string text_;
    std::string scheme_;
    std::string host_;
    std::optional<std::uint16_t> port_;
    std::string path_;
    std::optional<std::string> query_;
};

}  // namespace plumet
