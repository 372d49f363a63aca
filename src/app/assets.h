// The embedded page: a table of Brotli-compressed files keyed by their path ("/index.html",
// "/assets/index-<tag>.js", ...), served on the application's own address scheme with a content type and,
// for HTML, the content security policy completed with the page's script hashes.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plumet {

// One source of the policy: "'sha256-<base64>'" for an inline script or style.
struct CspHash {
    enum class Kind { Script, Style } kind = Kind::Script;
    std::string source;
};

class AssetTable {
public:
    // Answers the compressed bytes of a key, or none when the table has no such key.
    using Lookup = std::function<std::optional<std::string_view>(std::string_view key)>;

    AssetTable(Lookup lookup, std::vector<CspHash> global_hashes,
               std::map<std::string, std::vector<CspHash>, std::less<>> page_hashes)
        : lookup_(std::move(lookup)), global_(std::move(global_hashes)), pages_(std::move(page_hashes)) {}

    // The decompressed file, or none when the key is absent or its data cannot be decompressed.
    std::optional<std::string> asset(std::string_view key) const;
    // The global hashes in table order, then those of the page (none when the key has no entry).
    std::vector<CspHash> page_hashes(std::string_view key) const;

private:
    Lookup lookup_;
    std::vector<CspHash> global_;
    std::map<std::string, std::vector<CspHash>, std::less<>> pages_;
};

struct AssetResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;  // in the order they are sent
    std::string body;
    // The value of a header, none when absent (names compared without case).
    std::optional<std::string> header(std::string_view name) const;
};

// Answers one request on the scheme: address is the full requested address, origin the page's own origin
// ("plumet://localhost"), csp the configured policy (empty: none).
AssetResponse serve_asset(const AssetTable& table, std::string_view address, std::string_view origin,
                          std::string_view csp);

// The policy with the hashes added to "script-src" and "style-src" (each made when missing, "'self'" first).
std::string complete_csp(std::string_view csp, const std::vector<CspHash>& hashes);

// The content type of a file from its leading bytes, else from the requested name's extension.
std::string content_type_for(std::string_view bytes, std::string_view requested_name);

// Brotli (RFC 7932) decoding through 4 KiB buffers; none when the data is damaged or truncated.
std::optional<std::string> brotli_decompress(std::string_view compressed);

// The compressed files compiled into the program as a GResource bundle under a prefix: the lookup, and the
// list of keys (sorted).
AssetTable::Lookup resource_asset_lookup(std::string prefix);
std::vector<std::string> resource_asset_keys(const std::string& prefix);

}  // namespace plumet
