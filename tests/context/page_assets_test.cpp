// Serving the page assets from a table that the packing tool generated at
// build time from tests/context/fixtures/site.
#include <gtest/gtest.h>

#include <brotli/encode.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "context/identity.h"
#include "context/page_assets.h"
#include "test_support.h"

namespace zelmapp::testing {
// The definition is in the generated source, so this name and namespace have to match what the
// build passes to the packing tool.
const AssetTable& fixture_asset_table();
}

namespace zelmapp {
namespace {

namespace fs = std::filesystem;

const fs::path SITE = fs::path(ZELMAPP_CONTEXT_FIXTURES) / "site";

// The two scripts with the same text (one stored with CR LF) share a hash;
// computed apart from the program from the files' LF text.
const std::vector<std::string_view> FIXTURE_SCRIPT_HASHES = {
    "'sha256-9TT3FcFJTaRY/C1SzzkR0EgD/Rc4FkpOH5ktgEPeDTg='",  // shell-init.js
    "'sha256-Kc6q094/8B3vxFptY/5yiV9YMTq+J8oYUUwa0RWEXKI='",  // dist/main.js
    "'sha256-Kc6q094/8B3vxFptY/5yiV9YMTq+J8oYUUwa0RWEXKI='",  // theme-init.js, CR LF
};

// The hashes follow 'self' in script-src, each with a space before it. The policy without them has
// 240 characters and each of the three hashes adds 54, which makes 402.
std::string policy_with_hashes() {
    std::string hashes;
    for (auto h : FIXTURE_SCRIPT_HASHES) hashes += " " + std::string(h);
    return "default-src 'self'; img-src 'self' data:; font-src 'self'; media-src 'self' blob:; "
           "style-src 'self' 'unsafe-inline'; script-src 'self'" + hashes + "; "
           "connect-src 'self' ipc: http://ipc.localhost; object-src 'none'; base-uri 'none'; frame-ancestors 'none'";
}

PageAssets fixture() { return PageAssets(testing::fixture_asset_table()); }

// Every file of the fixture site but the hidden ones, by key.
std::vector<std::pair<std::string, fs::path>> site_files() {
    // Walks the folder and builds the keys the table should have: a slash and the path relative to
    // the site with forward slashes, such as /dist/main.js. Names that start with a dot are
    // skipped. The walk has no fixed order, so the list is sorted before it is compared.
    std::vector<std::pair<std::string, fs::path>> out;
    for (const auto& e : fs::recursive_directory_iterator(SITE)) {
        if (!e.is_regular_file() || e.path().filename().string().starts_with('.')) continue;
        out.emplace_back("/" + e.path().lexically_relative(SITE).generic_string(), e.path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Serves one path from the fixture table. Nonces are random unless a test passes its own source to
// get a predictable page.
Result<ServedAsset> serve(std::string_view path, const NonceSource& nonces = random_nonce) {
    return serve_asset(fixture(), CONTENT_SECURITY_POLICY, path, nonces);
}

TEST(PageAssets, TheTableHoldsEveryFileOfTheFolderByteForByte) {
    const auto files = site_files();
    const PageAssets assets = fixture();
    std::vector<std::string> keys;
    for (auto k : assets.keys()) keys.emplace_back(k);
    std::vector<std::string> want;
    for (const auto& [key, path] : files) want.push_back(key);
    // The lists are compared in order, so keys() has to return its keys sorted as well as
    // complete.
    EXPECT_EQ(keys, want);  // hidden files (".scratch.html") are left out
    for (const auto& [key, path] : files) {
        SCOPED_TRACE(key);
        const auto bytes = assets.get(key);
        ASSERT_TRUE(bytes.has_value());
        EXPECT_EQ(*bytes, test_support::read_file(path));
        // The recorded size is that of the unpacked content, not of the compressed stream.
        EXPECT_EQ(assets.find(key)->size, bytes->size());
    }
}

TEST(PageAssets, ServedBytesEqualTheFilesWhereAPageHasNoPlaceholder) {
    for (const auto& [key, path] : site_files()) {
        if (key == "/help.html") continue;  // holds placeholders
        SCOPED_TRACE(key);
        const auto served = serve(key);
        ASSERT_TRUE(served.has_value());
        EXPECT_EQ(served->key, key);
        // An exact key is found at the first try, so no misses are recorded.
        EXPECT_TRUE(served->fallbacks.empty());
        EXPECT_EQ(served->body, test_support::read_file(path));
    }
}

TEST(PageAssets, ScriptHashesCoverEveryScriptSortedWithCrLfReadAsLf) {
    const auto& hashes = testing::fixture_asset_table().script_hashes;
    // The list keeps duplicates: main.js and theme-init.js give the same hash, and it appears
    // twice. "9TT3" sorts before "Kc6q" because digits come before letters in ASCII.
    EXPECT_EQ(std::vector<std::string_view>(hashes.begin(), hashes.end()), FIXTURE_SCRIPT_HASHES);
    // A SHA-256 digest is 32 bytes, or 44 characters in base64. The opening quote and "sha256-"
    // add 8 and the closing quote 1, which gives 53.
    for (auto h : hashes) EXPECT_EQ(h.size(), 53u);
    // A page's own list is empty, so every page gets the script hashes alone.
    for (auto page : {"/index.html", "/help.html", "/elsewhere.html"})
        EXPECT_EQ(fixture().hashes_for(page), FIXTURE_SCRIPT_HASHES) << page;
}

TEST(PageAssets, RequestsFindTheirAssetOrFallBack) {
    struct Case {
        const char* path;
        const char* key;
        std::vector<std::string> fallbacks;
    };
    // A path is tried as it stands, then with .html added, then with /index.html added, and at
    // last the site's index page answers. The third column lists the keys that missed, so /help
    // records one miss before /help.html is found. Endings are simply appended, which is why
    // /dist/ yields "/dist//index.html". Escapes are decoded first (%64 is "d"), and a malformed
    // one is kept as text.
    const Case cases[] = {
        {"/", "/index.html", {}},
        {"", "/index.html", {}},
        {"/help", "/help.html", {"/help"}},
        {"/help.html", "/help.html", {}},
        {"/dist/main.js", "/dist/main.js", {}},
        {"/two%20words.txt", "/two words.txt", {}},
        {"/%64ist/main.js", "/dist/main.js", {}},
        // Names no asset, in no folder.
        {"/no-such-page", "/index.html", {"/no-such-page", "/no-such-page.html", "/no-such-page/index.html"}},
        {"/dist/", "/index.html", {"/dist/", "/dist/.html", "/dist//index.html"}},
        // Keys are case-sensitive.
        {"/Index.html", "/index.html", {"/Index.html", "/Index.html.html", "/Index.html/index.html"}},
        {"/DIST/main.js", "/index.html", {"/DIST/main.js", "/DIST/main.js.html", "/DIST/main.js/index.html"}},
        {"/.scratch.html", "/index.html", {"/.scratch.html", "/.scratch.html.html", "/.scratch.html/index.html"}},
        {"/bad%zzescape", "/index.html", {"/bad%zzescape", "/bad%zzescape.html", "/bad%zzescape/index.html"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto served = serve(c.path);
        ASSERT_TRUE(served.has_value());
        EXPECT_EQ(served->key, c.key);
        EXPECT_EQ(served->fallbacks, c.fallbacks);
    }
    // get and find take exact keys only; the fallbacks belong to serving.
    EXPECT_EQ(fixture().get("/Index.html").error().code, "not_found");
    EXPECT_EQ(fixture().find("/help"), nullptr);
}

TEST(PageAssets, ContentTypesComeFromTheBytesThenTheExtension) {
    // A name with an extension that is not recognised counts as text/html, while a name without
    // one, such as LICENSE, is served as plain bytes.
    const std::pair<const char*, const char*> cases[] = {
        {"/dist/main.js", "text/javascript"},
        {"/icon.png", "image/png"},
        {"/sounds/done.wav", "audio/x-wav"},
        {"/fonts/sora-700.woff2", "application/font-woff"},
        {"/index.html", "text/html"},
        {"/help", "text/html"},
        {"/styles.css", "text/css"},
        {"/data.json", "application/json"},
        {"/mark.svg", "image/svg+xml"},
        {"/notes.txt", "text/plain"},
        {"/LICENSE", "application/octet-stream"},
        // Sources, source maps and the fonts' README: any other extension.
        {"/main.ts", "text/html"},
        {"/dist/main.js.map", "text/html"},
        {"/fonts/README.md", "text/html"},
    };
    for (const auto& [path, type] : cases) {
        const auto served = serve(path);
        ASSERT_TRUE(served.has_value()) << path;
        EXPECT_EQ(served->content_type, type) << path;
    }
    // The bytes win over the name, except for an SVG file.
    const std::string png = test_support::read_file(SITE / "icon.png");
    EXPECT_EQ(content_type_for("/icon.txt", png), "image/png");
    EXPECT_EQ(content_type_for("/icon.svg", png), "image/svg+xml");
    // Extensions are matched without regard to case, unlike the keys themselves.
    EXPECT_EQ(content_type_for("/MAIN.JS", "let x;"), "text/javascript");
}

TEST(PageAssets, OnlyPagesCarryAPolicyAndOnlyPlaceholdersGetNonces) {
    const auto index = serve("/");
    ASSERT_TRUE(index.has_value());
    EXPECT_EQ(index->content_security_policy, policy_with_hashes());
    EXPECT_EQ(index->body.find("nonce"), std::string::npos);

    // /main.ts is served as text/html, as the content type test shows, yet it gets no policy: the
    // content type alone does not make a file a page.
    for (auto path : {"/dist/main.js", "/icon.png", "/main.ts"}) {
        const auto served = serve(path);
        ASSERT_TRUE(served.has_value());
        EXPECT_FALSE(served->content_security_policy.has_value()) << path;
    }

    // help.html: a style placeholder, a script placeholder, a style placeholder.
    std::vector<uint64_t> drawn = {11, 22, 18446744073709551615ull};
    size_t next = 0;
    const auto help = serve("/help", [&] { return drawn.at(next++); });
    ASSERT_TRUE(help.has_value());
    EXPECT_EQ(next, 3u);
    std::string want_page = test_support::read_file(SITE / "help.html");
    // Nonces are drawn in page order, one for each placeholder. The first style placeholder has to
    // be replaced before the last search, which would otherwise find it again instead of the
    // second one. The counts 23 and 24 are the lengths of the placeholder names.
    want_page.replace(want_page.find("__ZELMAPP_STYLE_NONCE__"), 23, "11");
    want_page.replace(want_page.find("__ZELMAPP_SCRIPT_NONCE__"), 24, "22");
    want_page.replace(want_page.find("__ZELMAPP_STYLE_NONCE__"), 23, "18446744073709551615");
    EXPECT_EQ(help->body, want_page);
    std::string want_policy = policy_with_hashes();
    want_policy.replace(want_policy.find("'unsafe-inline'"), 15,
                        "'unsafe-inline' 'nonce-11' 'nonce-18446744073709551615'");
    // Nonces come right after 'self' and so before the hashes. 17 is the length of the text
    // replaced.
    want_policy.replace(want_policy.find("script-src 'self'"), 17, "script-src 'self' 'nonce-22'");
    EXPECT_EQ(help->content_security_policy, want_policy);
}

TEST(PageAssets, EachResponseDrawsFreshRandomNonces) {
    const std::regex nonce("nonce=\"([0-9]+)\"");
    std::set<std::string> seen;
    for (int round = 0; round < 2; ++round) {
        const auto help = serve("/help.html");
        ASSERT_TRUE(help.has_value());
        for (std::sregex_iterator it(help->body.begin(), help->body.end(), nonce), end; it != end; ++it) {
            const std::string n = (*it)[1];
            EXPECT_TRUE(seen.insert(n).second) << n;  // 64 random bits: never twice
            // The nonce in the body has to be in the policy of the same response, or the browser
            // would not accept it.
            EXPECT_NE(help->content_security_policy->find("'nonce-" + n + "'"), std::string::npos);
        }
    }
    // Two responses with three placeholders each.
    EXPECT_EQ(seen.size(), 6u);
}

TEST(PageAssets, WithoutAnIndexPageTheRequestFails) {
    // With an empty table even the last fallback, /index.html, is missing, and that is the one
    // case where an unknown path ends in an error.
    const auto served = serve_asset(PageAssets(), CONTENT_SECURITY_POLICY, "/", random_nonce);
    ASSERT_FALSE(served.has_value());
    EXPECT_EQ(served.error().code, "not_found");
}

TEST(PageAssets, AStreamThatDoesNotDecodeToItsSizeIsReportedNotServed) {
    const std::string text = "<!doctype html><p>short</p>";
    std::string stored(BrotliEncoderMaxCompressedSize(text.size()), '\0');
    // Goes in as the room available and comes back as the bytes written, to which the buffer is
    // then cut.
    size_t size = stored.size();
    ASSERT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                      reinterpret_cast<const uint8_t*>(text.data()), &size,
                                      reinterpret_cast<uint8_t*>(stored.data())));
    stored.resize(size);
    const std::string garbage = "not brotli at all";
    // The text has 27 bytes, so the first two entries claim 26 and 28. Both streams are valid
    // Brotli, and only the recorded size can give them away.
    const AssetEntry entries[] = {
        {"/index.html", stored, text.size() - 1},  // the stream runs past the recorded size
        {"/long.html", stored, text.size() + 1},   // the stream ends short of it
        {"/garbage.html", garbage, 10},
    };
    // Builds the lookup table by hand as open addressing with linear probing. A slot holds the
    // entry's index plus one, since 0 means empty. The mask of 7 works because there are 8 slots,
    // a power of two, and with three entries a free slot is always found.
    uint32_t slots[8] = {};
    for (uint32_t i = 0; i < 3; ++i) {
        size_t at = asset_key_hash(entries[i].key) & 7;
        while (slots[at]) at = (at + 1) & 7;
        slots[at] = i + 1;
    }
    const AssetTable table{entries, slots, {}};
    const PageAssets assets(table);
    for (auto key : {"/index.html", "/long.html", "/garbage.html"}) {
        EXPECT_EQ(assets.get(key).error().code, "corrupt") << key;
        EXPECT_EQ(serve_asset(assets, CONTENT_SECURITY_POLICY, key, random_nonce).error().code, "corrupt") << key;
    }
}

TEST(PageAssets, TheContextCarriesThePolicyAndTheEmbeddedTable) {
    const AppContext context = lib::build_context();
    EXPECT_EQ(context.content_security_policy, CONTENT_SECURITY_POLICY);
    EXPECT_EQ(context.content_security_policy.size(), 240u);
    // Equal addresses show that the context refers to the embedded table itself.
    EXPECT_EQ(&context.assets.table(), &embedded_asset_table());
}

}  // namespace
}  // namespace zelmapp
