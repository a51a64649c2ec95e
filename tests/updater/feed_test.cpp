/*
 * Tests the rules that decide where an update may come from, which release counts as newer and how
 * a failure is worded, by calling the functions directly. A feed is built from a manifest URL, a
 * host list and a release page. URLs are judged by check_url_policy against a host list, and
 * redirect_policy puts the same https and host rules, plus a limit on the count, to a redirect
 * target. The cases share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "updater/feed.h"
#include "updater/state.h"

using namespace zelmapp::updater;

TEST(Feed, HostTextIsSplitTrimmedAndEmptyPiecesDropped) {
    // A tab counts as space to trim, and the piece that holds only a space is dropped instead of
    // becoming an empty host name.
    EXPECT_EQ(split_host_list("  updates.example.org , ,\tmirror.example.org  "),
              (std::vector<std::string>{"updates.example.org", "mirror.example.org"}));
    EXPECT_TRUE(split_host_list(" , ").empty());
}

TEST(Feed, ProductionFeedComesFromTheCompiledInRecord) {
    Feed feed = Feed::production();
    EXPECT_EQ(feed.manifest_url.scheme, "https");
    EXPECT_EQ(feed.manifest_url.path, "/stable/latest.json");
    EXPECT_TRUE(feed.release_page.starts_with("https://"));
    ASSERT_EQ(feed.allowed_hosts->size(), 1u);
    EXPECT_EQ(feed.allowed_hosts->front(), feed.manifest_url.host);
    // The cap is 1 GiB, 1024 * 1024 * 1024 bytes.
    EXPECT_EQ(feed.size_cap, 1073741824u);
    EXPECT_FALSE(feed.allow_http);
    EXPECT_FALSE(feed.accept_prereleases);
    EXPECT_FALSE(feed.apple_silicon);
}

// allow_http admits plain http and nothing more, so ftp is refused even with it. Host names are
// compared whole and without regard to case: "updates.example.org.evil.net" begins with a listed
// host and is still refused. A user name or a password alone is enough to count as userinfo.
TEST(Feed, UrlPolicy) {
    const std::vector<std::string> hosts{"updates.example.org"};
    struct Case {
        const char* url;
        bool allow_http;
        const char* refusal;  // nullptr: allowed
    } cases[] = {
        {"https://updates.example.org/stable/latest.json", false, nullptr},
        {"https://UPDATES.example.org/x", false, nullptr},
        {"http://updates.example.org/x", false, "the URL is not https"},
        {"http://updates.example.org/x", true, nullptr},
        {"ftp://updates.example.org/x", true, "the URL is not https"},
        {"https://user:pw@updates.example.org/x", false, "the URL carries userinfo"},
        {"https://evil.example.org/x", false, "the host is not on the updater's allow-list"},
        {"https://updates.example.org.evil.net/x", false, "the host is not on the updater's allow-list"},
        {"https://user@updates.example.org/x", false, "the URL carries userinfo"},
        {"https://:pw@updates.example.org/x", false, "the URL carries userinfo"},
    };
    for (const auto& c : cases) {
        auto url = parse_url(c.url);
        // Each URL has to parse first, so that a refusal below comes from the policy and not from
        // the parser.
        ASSERT_TRUE(url) << c.url;
        auto verdict = check_url_policy(*url, hosts, c.allow_http);
        if (c.refusal == nullptr)
            EXPECT_TRUE(verdict) << c.url;
        else {
            ASSERT_FALSE(verdict) << c.url;
            EXPECT_EQ(verdict.error().message, c.refusal) << c.url;
        }
    }
}

TEST(Feed, BrokenRecordsAreRefusedWithTheStopMessage) {
    auto unparsable = Feed::from_record("not a url", "updates.example.org", "https://updates.example.org/download");
    ASSERT_FALSE(unparsable);
    EXPECT_TRUE(unparsable.error().message.starts_with("distribution.json: the compiled-in manifest URL does not parse: "));

    // The host is on its own list here, so the scheme is the one thing left to refuse.
    auto refused = Feed::from_record("http://updates.example.org/stable/latest.json", "updates.example.org",
                                     "https://updates.example.org/download");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "distribution.json: the compiled-in manifest URL is refused by the policy: the URL is not https");
}

// A leading dot is part of the compared suffix: it admits subdomains at different depths, but
// neither "example.org" itself nor "badexample.org". An entry without the dot stands for that one
// host, in either letter case.
TEST(Feed, DotEntriesMatchSubdomainsOnly) {
    const std::vector<std::string> hosts{".example.org", "Exact.Example.NET"};
    struct Case {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://cdn.example.org/x", true},
        {"https://a.b.example.org/x", true},
        {"https://CDN.EXAMPLE.ORG/x", true},
        {"https://example.org/x", false},
        {"https://badexample.org/x", false},
        {"https://exact.example.net/x", true},
        {"https://sub.exact.example.net/x", false},
    };
    for (const auto& c : cases) {
        auto url = parse_url(c.url);
        ASSERT_TRUE(url) << c.url;
        EXPECT_EQ(bool(check_url_policy(*url, hosts, false)), c.allowed) << c.url;
    }
    // A lone dot names no domain and must not let a host such as "org" through.
    auto bare_dot = parse_url("https://org/x");
    EXPECT_FALSE(check_url_policy(*bare_dot, {"."}, false));
}

TEST(Feed, RedirectsFollowFourAndRefuseTheFifth) {
    Feed feed = *Feed::from_record("https://updates.example.org/stable/latest.json", "updates.example.org",
                                   "https://updates.example.org/download");
    auto next = *parse_url("https://updates.example.org/next");
    // The first argument counts from 1, so 4 is the last value that passes and 5 is refused, even
    // though the target itself is allowed.
    for (std::size_t requested = 1; requested <= 4; ++requested) EXPECT_TRUE(redirect_policy(requested, next, feed));
    auto fifth = redirect_policy(5, next, feed);
    ASSERT_FALSE(fifth);
    EXPECT_EQ(fifth.error().message, "too many redirects");
    EXPECT_EQ(fifth.error().code, TOO_MANY_REDIRECTS);
    // The target is checked from the first redirect on, well below the limit on the count.
    auto plain = redirect_policy(1, *parse_url("http://updates.example.org/next"), feed);
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error().message, "the URL is not https");
    EXPECT_FALSE(redirect_policy(1, *parse_url("https://other.example.org/next"), feed));
}

// One error can mean different things in the two phases. The codes differ for Io,
// HttpTooManyRedirects, HttpDecode and ErrorStatus: an error status during a check is
// FeedUnavailable, during a download it is Download. The other rows give the same code in both.
TEST(Feed, ClassificationTable) {
    struct Row {
        ServiceError error;
        FailureCode check;
        FailureCode download;
        const char* check_text;
        const char* download_text;
    } rows[] = {
        {ServiceError::Io, FailureCode::Network, FailureCode::Download, "io", "io"},
        {ServiceError::ManifestUnusable, FailureCode::InvalidManifest, FailureCode::InvalidManifest, "manifest unusable", "manifest unusable"},
        {ServiceError::NoManifest, FailureCode::FeedUnavailable, FailureCode::FeedUnavailable, "no manifest at the endpoint", "no manifest at the endpoint"},
        {ServiceError::HttpRedirect, FailureCode::UntrustedSource, FailureCode::UntrustedSource, "redirect refused", "redirect refused"},
        {ServiceError::HttpTooManyRedirects, FailureCode::FeedUnavailable, FailureCode::Download, "too many redirects", "too many redirects"},
        {ServiceError::HttpCertificate, FailureCode::Certificate, FailureCode::Certificate, "certificate refused", "certificate refused"},
        {ServiceError::HttpStalled, FailureCode::Stalled, FailureCode::Stalled, "the host stopped answering", "the host stopped answering"},
        {ServiceError::HttpTimeout, FailureCode::Network, FailureCode::Network, "timeout", "timeout"},
        {ServiceError::HttpConnect, FailureCode::Network, FailureCode::Network, "connect", "connect"},
        {ServiceError::HttpBody, FailureCode::Download, FailureCode::Download, "body transfer failed", "body transfer failed"},
        {ServiceError::HttpDecode, FailureCode::InvalidManifest, FailureCode::Download, "manifest did not decode", "body did not decode"},
        {ServiceError::HttpOther, FailureCode::Network, FailureCode::Network, "request failed", "request failed"},
        {ServiceError::ErrorStatus, FailureCode::FeedUnavailable, FailureCode::Download, "endpoint status", "artifact status"},
        {ServiceError::Signature, FailureCode::Signature, FailureCode::Signature, "signature", "signature"},
        {ServiceError::NotInstaller, FailureCode::Download, FailureCode::Download, "not an installer", "not an installer"},
        {ServiceError::SignedVersion, FailureCode::Signature, FailureCode::Signature, "signature names another version", "signature names another version"},
        {ServiceError::Other, FailureCode::Internal, FailureCode::Internal, "unexpected plugin error", "unexpected plugin error"},
    };
    for (const auto& r : rows) {
        // The flag selects the phase: false for a check, true for a download.
        auto [c, ct] = failure_text(r.error, false);
        auto [d, dt] = failure_text(r.error, true);
        EXPECT_EQ(c, r.check) << r.check_text;
        EXPECT_EQ(d, r.download) << r.download_text;
        EXPECT_EQ(ct, r.check_text);
        EXPECT_EQ(dt, r.download_text);
    }
}

TEST(Feed, VersionRule) {
    EXPECT_TRUE(accept_release("1.0.3", "1.0.4", false));
    EXPECT_TRUE(accept_release("1.0.3", "1.1.0", false));
    EXPECT_FALSE(accept_release("1.0.3", "1.0.3", false));
    EXPECT_FALSE(accept_release("1.0.3", "1.0.2", false));
    EXPECT_FALSE(accept_release("1.0.3", "1.0.4-beta.1", false));
    EXPECT_TRUE(accept_release("1.0.3", "1.0.4-beta.1", true));
    // A pre-release ranks below the release of the same number, so even a feed that takes
    // pre-releases must not go from 1.0.4 back to 1.0.4-beta.1.
    EXPECT_FALSE(accept_release("1.0.4", "1.0.4-beta.1", true));
    // When the shared identifiers are equal, the version with more of them ranks higher.
    EXPECT_LT(compare_precedence(*parse_semver("1.0.0-alpha"), *parse_semver("1.0.0-alpha.1")), 0);
    // Numeric identifiers compare as numbers, 2 below 11. Compared as text, "11" would come first.
    EXPECT_LT(compare_precedence(*parse_semver("1.0.0-beta.2"), *parse_semver("1.0.0-beta.11")), 0);
    // A numeric identifier ranks below one with letters.
    EXPECT_LT(compare_precedence(*parse_semver("1.0.0-1"), *parse_semver("1.0.0-alpha")), 0);
    EXPECT_FALSE(parse_semver("1.0"));
    // A leading zero makes a version invalid, as does a missing third number.
    EXPECT_FALSE(parse_semver("01.0.0"));
}

TEST(Feed, NotesAreTrimmedAndBounded) {
    EXPECT_EQ(trim_release_notes(std::nullopt), "");
    // U+3000, the ideographic space, is trimmed like an ordinary one.
    EXPECT_EQ(trim_release_notes(std::string("\u3000  hello \n")), "hello");
    std::string exact(2000, 'x');
    // Trimming comes before the limit: 2004 characters go in, 2000 are left, and nothing is cut.
    EXPECT_EQ(trim_release_notes("  " + exact + "  "), exact);
    std::string over;
    for (int i = 0; i < 2001; ++i) over += "\u00e9";
    // The limit counts characters, not bytes. Each "é" takes two bytes, so 2001 of them are 4002
    // bytes and the cut keeps 2000, which is 4000 bytes. The notice is added on top of that.
    auto cut = trim_release_notes(over);
    EXPECT_EQ(cut, over.substr(0, 4000) + "\n… (truncated — see the release page)");
}
