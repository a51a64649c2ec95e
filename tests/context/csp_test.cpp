/*
 * Checks the fixed Content-Security-Policy text, the policy built for one response, and the nonces
 * put into a page. fill_nonces replaces placeholders and returns the script and style nonces in
 * two lists, the same form in which policy_for_response takes them to extend script-src and
 * style-src. The tests run the two functions separately, each with its own numbers.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "context/csp.h"

namespace zelmapp {
namespace {

TEST(ContentSecurityPolicy, IsTheFixedTextOf240Bytes) {
    EXPECT_EQ(CONTENT_SECURITY_POLICY,
              "default-src 'self'; img-src 'self' data:; font-src 'self'; media-src 'self' blob:; "
              "style-src 'self' 'unsafe-inline'; script-src 'self'; connect-src 'self' ipc: http://ipc.localhost; "
              "object-src 'none'; base-uri 'none'; frame-ancestors 'none'");
    // A change to the policy text has to change this number and the test's name too.
    EXPECT_EQ(CONTENT_SECURITY_POLICY.size(), 240u);
}

TEST(ContentSecurityPolicy, AResponseExtendsOnlyTheDirectivesItHasSourcesFor) {
    // Hashes go to script-src only, after its nonces. Missing directives are added at the end,
    // style-src before script-src. Names match in any letter case, and the policy's own spelling
    // is kept.
    struct Case {
        const char* policy;
        std::vector<uint64_t> script_nonces, style_nonces;
        std::vector<std::string_view> hashes;
        const char* want;
    };
    const Case cases[] = {
        {"default-src 'self'; script-src 'self'", {}, {}, {}, "default-src 'self'; script-src 'self'"},
        // Stray blanks and empty directives do not survive a rebuild.
        {" default-src 'self' ;; script-src 'self';", {}, {}, {}, "default-src 'self'; script-src 'self'"},
        {"script-src 'self'; style-src 'self' 'unsafe-inline'", {7}, {8, 9}, {"'sha256-x'"},
         "script-src 'self' 'nonce-7' 'sha256-x'; style-src 'self' 'unsafe-inline' 'nonce-8' 'nonce-9'"},
        // An extended directive without 'self' gains it; a 'self' inside another word does not count.
        {"script-src https://example.test 'self'x", {}, {}, {"'sha256-x'"},
         "script-src https://example.test 'self'x 'self' 'sha256-x'"},
        // A missing directive is added.
        {"default-src 'none'", {1}, {2}, {}, "default-src 'none'; style-src 'self' 'nonce-2'; script-src 'self' 'nonce-1'"},
        // Only the first of two same-named directives counts in a browser, so only it is extended.
        {"SCRIPT-SRC 'self'; script-src 'none'", {5}, {}, {}, "SCRIPT-SRC 'self' 'nonce-5'; script-src 'none'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(policy_for_response(c.policy, c.script_nonces, c.style_nonces, c.hashes), c.want) << c.policy;
    }
}

TEST(ContentSecurityPolicy, EveryPlaceholderGetsItsOwnNonceInPageOrder) {
    // One counter serves both kinds, so the numbers show the order of the calls: script 100, style
    // 101, script 102. The last two placeholders touch, hence 101102 in the text.
    uint64_t next = 100;
    const auto page = fill_nonces(
        "a __ZELMAPP_SCRIPT_NONCE__ b __ZELMAPP_STYLE_NONCE____ZELMAPP_SCRIPT_NONCE__ __ZELMAPP_OTHER__ __ZELMAPP_",
        [&] { return next++; });
    // An unknown name and a prefix cut off by the end of the page stay as they are and use up no
    // nonce.
    EXPECT_EQ(page.text, "a 100 b 101102 __ZELMAPP_OTHER__ __ZELMAPP_");
    EXPECT_EQ(page.script_nonces, (std::vector<uint64_t>{100, 102}));
    EXPECT_EQ(page.style_nonces, (std::vector<uint64_t>{101}));

    // The callback fails the test if it is called at all: a page without placeholders must not
    // draw a nonce.
    const auto plain = fill_nonces("no placeholder here", [&]() -> uint64_t { ADD_FAILURE(); return 0; });
    EXPECT_EQ(plain.text, "no placeholder here");
}

}  // namespace
}  // namespace zelmapp
