/*
 * Turns a requested address into a response built from Brotli-compressed files. serve_asset
 * reduces the address to a name, tries several keys in the AssetTable, and takes the first file
 * that can be read; content_type_for then picks its type, and complete_csp adds the page's hashes
 * to the policy of an HTML file. The table gets its compressed bytes through a lookup function,
 * which resource_asset_lookup supplies from GResource data, and decompresses them anew on every
 * call, with no cache.
 */
#include "app/assets.h"

#include <brotli/decode.h>
#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "i18n/i18n.h"
#include "common/text.h"

namespace plumet {

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Gives 0 to 15 for a hexadecimal digit of either case and -1 for another character, which
// percent_decode takes as a sign that the "%" is literal.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes %XX escapes, then reads the bytes as UTF-8 with U+FFFD for every invalid sequence.
std::string percent_decode(std::string_view in) {
    std::string bytes;
    bytes.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        // An escape needs two characters after the "%", so "%4" at the end of the input is copied
        // as it stands. "%C3" gives 12 * 16 + 3 = 195, one byte; the UTF-8 reading waits until all
        // bytes are joined, because a character may span several escapes.
        if (in[i] == '%' && i + 2 < in.size()) {
            const int hi = hex_value(in[i + 1]), lo = hex_value(in[i + 2]);
            if (hi >= 0 && lo >= 0) {
                bytes.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        bytes.push_back(in[i]);
    }
    return lossy_utf8(bytes);
}

struct Signature {
    std::size_t offset;
    // Magic bytes that contain a zero need an explicit length in the tables, since a view made
    // from a plain literal stops at the first zero.
    std::string_view magic;
    std::string_view type;
};

// Binary file signatures: images, audio, video, fonts, archives, documents, executables.
constexpr std::array kSignatures = {
    Signature{0, "\x89PNG\r\n\x1a\n", "image/png"},
    Signature{0, "\xFF\xD8\xFF", "image/jpeg"},
    Signature{0, "GIF87a", "image/gif"},
    Signature{0, "GIF89a", "image/gif"},
    Signature{8, "WEBP", "image/webp"},
    Signature{0, "BM", "image/bmp"},
    Signature{0, std::string_view("\x00\x00\x01\x00", 4), "image/vnd.microsoft.icon"},
    Signature{0, std::string_view("II*\x00", 4), "image/tiff"},
    Signature{0, std::string_view("MM\x00*", 4), "image/tiff"},
    Signature{0, "wOFF", "application/font-woff"},
    Signature{0, "wOF2", "application/font-woff"},
    Signature{0, std::string_view("\x00\x01\x00\x00\x00", 5), "application/font-sfnt"},
    Signature{0, "OTTO", "application/font-sfnt"},
    Signature{0, "ID3", "audio/mpeg"},
    Signature{0, "OggS", "audio/ogg"},
    Signature{0, "fLaC", "audio/x-flac"},
    Signature{8, "WAVE", "audio/x-wav"},
    Signature{4, "ftyp", "video/mp4"},
    Signature{0, "\x1A\x45\xDF\xA3", "video/webm"},
    Signature{0, "%PDF", "application/pdf"},
    Signature{0, "PK\x03\x04", "application/zip"},
    Signature{0, "\x1F\x8B", "application/gzip"},
    Signature{0, "7z\xBC\xAF\x27\x1C", "application/x-7z-compressed"},
    Signature{0, "Rar!\x1A\x07", "application/vnd.rar"},
    Signature{0, std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8), "application/x-ole-storage"},
    Signature{0, "\x7F" "ELF", "application/x-executable"},
    Signature{0, "MZ", "application/vnd.microsoft.portable-executable"},
    Signature{0, std::string_view("\x00" "asm", 4), "application/wasm"},
};

// Text signatures, compared without case after leading blanks.
constexpr std::array kTextSignatures = {
    Signature{0, "<!doctype html", "text/html"}, Signature{0, "<html", "text/html"},
    Signature{0, "<head", "text/html"},          Signature{0, "<body", "text/html"},
    Signature{0, "<?xml", "text/xml"},           Signature{0, "#!", "text/x-shellscript"},
};

// Binary signatures go first, at their exact offset; text signatures follow, after an optional
// byte order mark and blanks. Within a table the first match wins, so order matters when one entry
// could cover another.
std::optional<std::string_view> sniff(std::string_view bytes) {
    for (const Signature& s : kSignatures) {
        // The size test must come first: substr throws when the offset lies beyond the end. "WEBP"
        // at offset 8 needs at least 8 + 4 = 12 bytes.
        if (bytes.size() >= s.offset + s.magic.size() && bytes.substr(s.offset, s.magic.size()) == s.magic)
            return s.type;
    }
    std::size_t start = 0;
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") start = 3;
    while (start < bytes.size() && (bytes[start] == ' ' || bytes[start] == '\t' || bytes[start] == '\n' ||
                                    bytes[start] == '\r'))
        ++start;
    const std::string_view text = bytes.substr(start);
    for (const Signature& s : kTextSignatures)
        if (ascii_equal_ignoring_case(text.substr(0, s.magic.size()), s.magic)) return s.type;
    return std::nullopt;
}

struct Directive {
    std::string name;
    std::vector<std::string> sources;
};

// Without a hash of this kind the policy stays untouched. That matters because a "script-src" or
// "style-src" directive, once present, replaces the "default-src" fallback for its kind; this is
// also why "'self'" is put in beside the hashes.
void add_hashes(std::vector<Directive>& policy, std::string_view name, const std::vector<CspHash>& hashes,
                CspHash::Kind kind) {
    const bool any = std::any_of(hashes.begin(), hashes.end(), [&](const CspHash& h) { return h.kind == kind; });
    if (!any) return;
    auto it = std::find_if(policy.begin(), policy.end(), [&](const Directive& d) { return d.name == name; });
    if (it == policy.end()) {
        policy.push_back(Directive{std::string(name), {}});
        // push_back may move the vector's elements, so the iterator is taken again.
        it = policy.end() - 1;
    }
    if (std::find(it->sources.begin(), it->sources.end(), "'self'") == it->sources.end())
        it->sources.emplace_back("'self'");
    for (const CspHash& h : hashes)
        if (h.kind == kind) it->sources.push_back(h.source);
}

}  // namespace

std::optional<std::string> brotli_decompress(std::string_view compressed) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!state) return std::nullopt;
    constexpr std::size_t kChunk = 4096;
    std::string out;
    // Only a first guess to save reallocations; out grows past it as needed.
    out.reserve(compressed.size());
    std::array<std::uint8_t, kChunk> in_buf{};
    std::array<std::uint8_t, kChunk> out_buf{};
    std::size_t pos = 0;
    std::size_t avail_in = 0;
    const std::uint8_t* next_in = in_buf.data();
    for (;;) {
        // Refills only once the decoder has consumed the whole buffer, as a copy made earlier
        // would overwrite unread bytes. An input of 10000 bytes is loaded as 4096, 4096 and 1808.
        if (avail_in == 0 && pos < compressed.size()) {
            avail_in = std::min(kChunk, compressed.size() - pos);
            std::memcpy(in_buf.data(), compressed.data() + pos, avail_in);
            pos += avail_in;
            next_in = in_buf.data();
        }
        // Each pass offers an empty output buffer, so a decoder that stopped for lack of room
        // simply continues on the next turn of the loop.
        std::size_t avail_out = kChunk;
        std::uint8_t* next_out = out_buf.data();
        const BrotliDecoderResult r =
            BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
        // Appended before the result is examined, because the pass that reports success can also
        // deliver the last bytes. With avail_out left at 96, 4000 bytes are kept.
        out.append(reinterpret_cast<const char*>(out_buf.data()), kChunk - avail_out);
        if (r == BROTLI_DECODER_RESULT_SUCCESS) {
            if (avail_in != 0 || pos != compressed.size()) return std::nullopt;  // bytes after the stream
            return out;
        }
        if (r == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
        // An empty input ends here too: the decoder asks for data on the first pass and there is
        // none.
        if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && avail_in == 0 && pos >= compressed.size())
            return std::nullopt;  // truncated
    }
}

std::optional<std::string> AssetTable::asset(std::string_view key) const {
    // Calling an empty std::function would throw, so a table without a lookup behaves like one
    // without files.
    const std::optional<std::string_view> compressed = lookup_ ? lookup_(key) : std::nullopt;
    if (!compressed) return std::nullopt;
    return brotli_decompress(*compressed);
}

std::vector<CspHash> AssetTable::page_hashes(std::string_view key) const {
    std::vector<CspHash> all = global_;
    // The map's std::less<> allows a search by string_view without building a string.
    if (auto it = pages_.find(key); it != pages_.end()) all.insert(all.end(), it->second.begin(), it->second.end());
    return all;
}

std::optional<std::string> AssetResponse::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (ascii_equal_ignoring_case(n, name)) return v;
    return std::nullopt;
}

std::string content_type_for(std::string_view bytes, std::string_view requested_name) {
    // An SVG file often begins with "<?xml", which sniffing would report as text/xml, so a name
    // ending in ".svg" is typed by its extension alone.
    if (!ends_with(requested_name, ".svg")) {
        if (auto t = sniff(bytes); t && *t != "text/plain") return std::string(*t);
    }
    const std::size_t dot = requested_name.rfind('.');
    // With no usable extension the answer is text/html. The last dot may even sit in a folder
    // name: "a.b/c" gives "b/c", which matches nothing and ends at the same default. Extensions
    // are compared with case.
    if (dot == std::string_view::npos) return "text/html";
    const std::string_view ext = requested_name.substr(dot + 1);
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kByExtension = {{
        {"css", "text/css"}, {"less", "text/css"}, {"sass", "text/css"}, {"styl", "text/css"},
        {"csv", "text/csv"}, {"html", "text/html"}, {"ico", "image/vnd.microsoft.icon"},
        {"js", "text/javascript"}, {"mjs", "text/javascript"}, {"json", "application/json"},
        {"jsonld", "application/ld+json"}, {"mp4", "video/mp4"}, {"bin", "application/octet-stream"},
        {"rtf", "application/rtf"}, {"svg", "image/svg+xml"}, {"txt", "text/plain"},
    }};
    for (const auto& [e, type] : kByExtension)
        if (e == ext) return std::string(type);
    return "text/html";
}

// Splits the policy into directives, adds the hashes, and writes it out again, so blanks are
// normalised and empty parts vanish: "img-src  'self' ;" becomes "img-src 'self'".
std::string complete_csp(std::string_view csp, const std::vector<CspHash>& hashes) {
    std::vector<Directive> policy;
    std::size_t start = 0;
    // The bound includes csp.size() because substr accepts that position; a policy ending in ";"
    // yields one last empty part, dropped for want of a name. Without a further ";", start becomes
    // csp.size() + 1 and the loop ends.
    while (start <= csp.size()) {
        std::size_t end = csp.find(';', start);
        if (end == std::string_view::npos) end = csp.size();
        std::string_view part = csp.substr(start, end - start);
        Directive d;
        std::size_t i = 0;
        while (i < part.size()) {
            while (i < part.size() && std::isspace(static_cast<unsigned char>(part[i]))) ++i;
            std::size_t j = i;
            while (j < part.size() && !std::isspace(static_cast<unsigned char>(part[j]))) ++j;
            if (j > i) {
                if (d.name.empty()) d.name = std::string(part.substr(i, j - i));
                else d.sources.emplace_back(part.substr(i, j - i));
            }
            i = j;
        }
        if (!d.name.empty()) policy.push_back(std::move(d));
        start = end + 1;
    }
    add_hashes(policy, "script-src", hashes, CspHash::Kind::Script);
    add_hashes(policy, "style-src", hashes, CspHash::Kind::Style);
    std::string out;
    for (const Directive& d : policy) {
        if (!out.empty()) out += "; ";
        out += d.name;
        for (const std::string& s : d.sources) out += " " + s;
    }
    return out;
}

AssetResponse serve_asset(const AssetTable& table, std::string_view address, std::string_view origin,
                          std::string_view csp) {
    // The path: the address without its query, fragment and origin; another origin leaves an empty path.
    std::string_view path = address.substr(0, std::min(address.find('?'), address.find('#')));
    if (path.substr(0, origin.size()) == origin) path.remove_prefix(origin.size());
    else path = {};
    // The asset name: the path without a trailing "/", percent-decoded, without its leading "/"; the page
    // itself for an empty name.
    if (!path.empty() && path.back() == '/') path.remove_suffix(1);
    // Decoding comes after the query, the fragment and the trailing slash are cut, so an escaped
    // "%3F", "%23" or final "%2F" stays part of the name.
    std::string name = percent_decode(path);
    if (name.empty()) name = "index.html";
    else if (name.front() == '/') name.erase(0, 1);
    // The first asset there is of: the name, the name as a page, the name as a folder with its page, the page
    // itself.
    const std::array<std::string, 4> candidates = {name, name + ".html", name + "/index.html", "index.html"};
    // An unknown path therefore receives the main page with status 200. A file that cannot be
    // decompressed is passed over like an absent one, and the failure below is reached only when
    // "/index.html" is unreadable as well.
    for (const std::string& candidate : candidates) {
        const std::string key = candidate.starts_with('/') ? candidate : "/" + candidate;
        std::optional<std::string> bytes = table.asset(key);
        if (!bytes) continue;
        AssetResponse r;
        r.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));
        r.headers.emplace_back("Content-Type", content_type_for(*bytes, name));
        // Tests the key that was found, not the requested name, so the main page served for an
        // unknown path carries its policy and its own hashes too.
        if (ends_with(key, ".html") && !csp.empty())
            r.headers.emplace_back("Content-Security-Policy", complete_csp(csp, table.page_hashes(key)));
        // Moved last, since content_type_for above still reads the bytes.
        r.body = std::move(*bytes);
        return r;
    }
    AssetResponse failure;
    failure.status = 500;
    failure.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));
    failure.headers.emplace_back("Content-Type", "text/plain");
    failure.body = fill_placeholders("asset not found: {path}", {{"path", name}});
    return failure;
}

AssetTable::Lookup resource_asset_lookup(std::string prefix) {
    return [prefix = std::move(prefix)](std::string_view key) -> std::optional<std::string_view> {
        // Keys begin with "/", so the prefix must not end with one: "/com/corvane/plumet/ui" and
        // "/index.html" join into one resource path.
        const std::string path = prefix + std::string(key);
        GBytes* bytes = g_resources_lookup_data(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
        if (!bytes) return std::nullopt;
        // Resources compiled into the program without compression point into its static data.
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        std::string_view view(data, size);
        g_bytes_unref(bytes);
        return view;
    };
}

// Walks the folders with an explicit stack instead of recursion. GLib marks a subfolder by a
// trailing "/", so "/" with child "assets/" queues "/assets/". The keys leave out the prefix, in
// the form the lookup expects.
std::vector<std::string> resource_asset_keys(const std::string& prefix) {
    std::vector<std::string> keys;
    std::vector<std::string> folders = {"/"};
    while (!folders.empty()) {
        const std::string folder = folders.back();
        folders.pop_back();
        char** children = g_resources_enumerate_children((prefix + folder).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
        // Null means nothing exists at that path, so an unknown prefix yields an empty list.
        if (!children) continue;
        for (char** c = children; *c; ++c) {
            const std::string child = folder + *c;
            if (child.ends_with('/')) folders.push_back(child);
            else keys.push_back(child);
        }
        // The caller owns the array from GLib; this frees the strings and the array together.
        g_strfreev(children);
    }
    // The stack visits folders in no useful order, so sorting gives callers a stable list.
    std::sort(keys.begin(), keys.end());
    return keys;
}

}  // namespace plumet
