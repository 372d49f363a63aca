/*
 * Checks the path from an asset address to its HTTP-like answer: which stored file is chosen, how
 * it is unpacked from Brotli, which content type it gets and which security policy goes with it.
 * The BuiltAssets tests run on the table compiled into the test, while the AssetServing tests use
 * small hand-made tables or call the helper functions directly. Most checks go through
 * serve_asset, so they cover the fallback to the page as well as the exact lookups.
 */
#include "app/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "app/app_config.h"

namespace plumet {
namespace {

// The variable size enters the encoder as the capacity of the buffer and comes back as the number
// of bytes written. The final resize matters: without it the unused NUL bytes would follow the
// stream, and the decoder refuses a stream with bytes after it.
std::string compress(const std::string& plain) {
    std::string out(BrotliEncoderMaxCompressedSize(plain.size()) + 16, '\0');
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                                      reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                                      reinterpret_cast<std::uint8_t*>(out.data())));
    out.resize(size);
    return out;
}

// The search goes on one character after each hit, so overlapping hits count too: "aa" in "aaa" is
// found at 0 and at 1 and gives "2". The count is returned as text, and the callers compare it
// with a string.
std::string count_of(const std::string& text, const std::string& word) {
    std::size_t n = 0;
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
    return std::to_string(n);
}

// The page as this build embeds it: the real table compiled into the test.
class BuiltAssets : public ::testing::Test {
protected:
    // The three names carry a tag, so they are found by prefix and extension and not written out
    // in the tests. A name that is not found stays empty, and the fatal checks then keep the test
    // body from running with it.
    void SetUp() override {
        keys = resource_asset_keys(std::string(kAssetResourcePrefix));
        for (const std::string& k : keys) {
            if (k.starts_with("/assets/index-") && k.ends_with(".js")) script = k;
            if (k.starts_with("/assets/index-") && k.ends_with(".css")) style = k;
            if (k.starts_with("/assets/logo-plumet-") && k.ends_with(".svg")) logo = k;
        }
        ASSERT_FALSE(script.empty());
        ASSERT_FALSE(style.empty());
        ASSERT_FALSE(logo.empty());
    }
    AssetResponse serve(const std::string& address) {
        return serve_asset(context.assets, address, kAppOrigin, context.config.csp);
    }
    // GoogleTest makes a new fixture object for each test, so each one starts with its own
    // context.
    AppContext context = generated_context();
    std::vector<std::string> keys;
    std::string script, style, logo;
};

TEST_F(BuiltAssets, TheTableHoldsThePageAndItsFilesUnderTheirTaggedNames) {
    EXPECT_NE(std::find(keys.begin(), keys.end(), "/index.html"), keys.end());
    for (const std::string& k : keys) {
        // The page is the one key without a tag; any other key must be under /assets/.
        if (k == "/index.html") continue;
        EXPECT_TRUE(k.starts_with("/assets/")) << k;
        // The tag is made of base64url characters, so it may hold a "-" of its own.
        const std::size_t dot = k.rfind('.');
        // The subtractions below are unsigned, so the dot must lie beyond position 9 or they could
        // wrap. In "/assets/index-AbCd-123.js" the dot is at 22: the tag "AbCd-123" starts at 14
        // and its separating "-" is at 13. Counting back from the dot keeps the "-" inside the tag
        // from being taken for the separator.
        ASSERT_GT(dot, 9u) << k;
        const std::string tag = k.substr(dot - 8, 8);
        EXPECT_EQ(k[dot - 9], '-') << "an eight-character tag: " << k;
        EXPECT_EQ(tag.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos) << k;
    }
    const std::optional<std::string> page = context.assets.asset("/index.html");
    ASSERT_TRUE(page);
    EXPECT_NE(page->find("<div id=\"app\"></div>"), std::string::npos);
    EXPECT_NE(page->find("lang=\"fr\""), std::string::npos);
    // The leading slash is dropped, so the page may name the bundle by an absolute or a relative
    // path.
    EXPECT_NE(page->find(script.substr(1)), std::string::npos) << "the page names its bundle";
}

TEST_F(BuiltAssets, ThePageIsServedForItsAddressesWithTheCompletedPolicy) {
    const std::string origin(kAppOrigin);
    // Each address ends at the page by another way: no path, a query and fragment to drop, "%69"
    // to decode to "i", a path with no file behind it, a bare folder, and a foreign host, which
    // does not change the answer.
    for (const std::string& address :
         {origin, origin + "/", origin + "/index.html?x=1#top", origin + "/%69ndex.html", origin + "/settings",
          origin + "/assets/", std::string("https://elsewhere.example/index.html")}) {
        const AssetResponse r = serve(address);
        SCOPED_TRACE(address);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.header("Content-Type"), "text/html");
        EXPECT_EQ(r.header("Access-Control-Allow-Origin"), origin);
        EXPECT_NE(r.body.find("<div id=\"app\">"), std::string::npos);
        const std::optional<std::string> csp = r.header("Content-Security-Policy");
        ASSERT_TRUE(csp);
        // This build's page needs no inline script: the policy is the configured one.
        EXPECT_EQ(*csp, kContentSecurityPolicy);
        // Completing the policy must not repeat a directive. The count is by substring, so a
        // longer name such as "style-src-elem" would be counted as well.
        for (const char* d : {"default-src", "img-src", "style-src", "font-src", "connect-src"})
            EXPECT_EQ(count_of(*csp, d), "1") << d;
    }
}

TEST_F(BuiltAssets, FilesGetTheirTypeWithoutPolicy) {
    const std::map<std::string, std::string> expected = {
        {script, "text/javascript"}, {style, "text/css"}, {logo, "image/svg+xml"}};
    for (const auto& [key, type] : expected) {
        const AssetResponse r = serve(std::string(kAppOrigin) + key);
        EXPECT_EQ(r.status, 200) << key;
        EXPECT_EQ(r.header("Content-Type"), type) << key;
        EXPECT_FALSE(r.header("Content-Security-Policy")) << key;
        // The body is compared with the unpacked file, so compressed bytes handed out by mistake
        // would fail here.
        EXPECT_EQ(r.body, context.assets.asset(key).value()) << key;
    }
}

TEST(AssetServing, CandidatesAreTriedInOrderAndDamagedDataCountsAsMissing) {
    // The transparent comparison std::less<> lets the lookup below search with a string_view
    // without building a string.
    std::map<std::string, std::string, std::less<>> files = {
        {"/index.html", compress("<!doctype html><p>page</p>")},
        {"/help.html", compress("<html>help</html>")},
        {"/guide/index.html", compress("<html>guide</html>")},
        {"/data", compress("{\"a\":1}")},
        {"/broken.js", "not brotli at all"},
    };
    // The lookup captures the map by reference and returns views into its strings. The map must
    // therefore outlive the table, and an entry erased later is gone for the table too.
    AssetTable table([&](std::string_view k) -> std::optional<std::string_view> {
        auto it = files.find(k);
        if (it == files.end()) return std::nullopt;
        return std::string_view(it->second);
    }, {}, {});
    auto body = [&](const std::string& path) { return serve_asset(table, "plumet://localhost" + path, "plumet://localhost", "").body; };
    // "/help" has no entry of its own and falls to "/help.html", "/guide/" falls to its
    // index.html, and the entry that cannot be unpacked is passed over until the page answers.
    EXPECT_EQ(body("/help"), "<html>help</html>");
    EXPECT_EQ(body("/guide/"), "<html>guide</html>");
    EXPECT_EQ(body("/broken.js"), "<!doctype html><p>page</p>");
    // No extension and no recognised bytes: served as HTML; no policy configured, none sent.
    const AssetResponse data = serve_asset(table, "plumet://localhost/data", "plumet://localhost", "");
    EXPECT_EQ(data.header("Content-Type"), "text/html");
    EXPECT_FALSE(data.header("Content-Security-Policy"));

    // Without the page the last candidate is gone, so the answer becomes a 500 whose text names
    // the path without its leading slash. The origin header is still sent.
    files.erase("/index.html");
    const AssetResponse missing = serve_asset(table, "plumet://localhost/nothing", "plumet://localhost", "x");
    EXPECT_EQ(missing.status, 500);
    EXPECT_EQ(missing.header("Content-Type"), "text/plain");
    EXPECT_EQ(missing.header("Access-Control-Allow-Origin"), "plumet://localhost");
    EXPECT_EQ(missing.body, "asset not found: nothing");
}

TEST(AssetServing, HashesCompleteScriptAndStyleDirectives) {
    // The style hash stands between two script hashes to show that they are sorted by kind while A
    // stays before B. The configured policy has no script-src, so one is added at the end,
    // beginning with 'self'.
    const std::vector<CspHash> hashes = {{CspHash::Kind::Script, "'sha256-A'"},
                                         {CspHash::Kind::Style, "'sha256-S'"},
                                         {CspHash::Kind::Script, "'sha256-B'"}};
    EXPECT_EQ(complete_csp(kContentSecurityPolicy, hashes),
              "default-src 'self'; img-src 'self' data: https:; style-src 'self' 'unsafe-inline' 'sha256-S'; "
              "font-src 'self' data:; connect-src ipc: http://ipc.localhost; script-src 'self' 'sha256-A' 'sha256-B'");
    // Stray blanks are trimmed, and an existing script-src without 'self' gets it ahead of the
    // hash. With no hashes, as in the next check, no script-src is added.
    EXPECT_EQ(complete_csp("  default-src  'self' ;script-src x", {{CspHash::Kind::Script, "'h'"}}),
              "default-src 'self'; script-src x 'self' 'h'");
    EXPECT_EQ(complete_csp("default-src 'self'", {}), "default-src 'self'");

    // The page's own hashes follow the global ones.
    std::map<std::string, std::vector<CspHash>, std::less<>> pages = {{"/index.html", {{CspHash::Kind::Script, "'p'"}}}};
    AssetTable table([](std::string_view) { return std::nullopt; }, {{CspHash::Kind::Script, "'g'"}}, pages);
    const auto all = table.page_hashes("/index.html");
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].source, "'g'");
    EXPECT_EQ(all[1].source, "'p'");
    // A page without an entry of its own still gets the global hash.
    EXPECT_EQ(table.page_hashes("/other.html").size(), 1u);
}

TEST(AssetServing, ContentTypes) {
    struct Case {
        std::string bytes, name, type;
    };
    // The bytes are judged before the name: a PNG signature wins over ".js" and a ZIP one over
    // ".xlsx". XML is the exception, where ".svg" refines the type. Without a known signature the
    // extension decides, and an unknown one gives HTML. Strings that hold a NUL are built with an
    // explicit length, since the plain constructor would stop at it.
    const std::vector<Case> cases = {
        {"\x89PNG\r\n\x1a\nrest", "logo.js", "image/png"},
        {"  <!DOCTYPE html><html>", "page", "text/html"},
        {"<?xml version='1.0'?><svg/>", "logo.svg", "image/svg+xml"},
        {"<?xml version='1.0'?><a/>", "feed.rss", "text/xml"},
        {"body{}", "a.css", "text/css"},
        {"x", "a.mjs", "text/javascript"},
        {"x", "a.ico", "image/vnd.microsoft.icon"},
        {"x", "a.jsonld", "application/ld+json"},
        {"plain", "notes.txt", "text/plain"},
        {"plain", "archive.tar", "text/html"},
        {std::string("PK\x03\x04", 4) + "zip", "book.xlsx", "application/zip"},
        // TIFF in both byte orders; the signatures hold a NUL byte, so a text that merely starts "MM" is not TIFF.
        {std::string("MM\x00*\x00\x00\x00\x08", 8), "scan", "image/tiff"},
        {std::string("II*\x00\x08\x00\x00\x00", 8), "scan", "image/tiff"},
        {"MM memo", "memo.txt", "text/plain"},
        {"II* memo", "memo.txt", "text/plain"},
    };
    for (const Case& c : cases) EXPECT_EQ(content_type_for(c.bytes, c.name), c.type) << c.name;
}

TEST(AssetServing, BrotliRoundTripAndDamage) {
    std::string big;
    // Yields "0,7919,5831," and so on, nearly 98 kB of varied digits. The largest product, 19999 *
    // 7919, still fits in a 32-bit int.
    for (int i = 0; i < 20000; ++i) big += std::to_string(i * 7919 % 10007) + ",";
    const std::string packed = compress(big);
    EXPECT_EQ(brotli_decompress(packed), big);
    EXPECT_FALSE(brotli_decompress(packed.substr(0, packed.size() / 2))) << "truncated";
    EXPECT_FALSE(brotli_decompress(packed + "extra")) << "bytes after the stream";
    // Empty content is a valid result, distinct from the empty optional that reports damage.
    EXPECT_EQ(brotli_decompress(compress("")), "");
}

}  // namespace
}  // namespace plumet
