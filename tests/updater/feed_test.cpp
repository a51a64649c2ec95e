#include <gtest/gtest.h>

#include "updater/feed.h"

using namespace zelmapp::updater;

TEST(Feed, HostTextIsSplitTrimmedAndEmptyPiecesDropped) {
    EXPECT_EQ(split_host_list("  updates.example.org , ,\tmirror.example.org  "),
              (std::vector<std::string>{"updates.example.org", "mirror.example.org"}));
    EXPECT_TRUE(split_host_list(" , ").empty());
}

TEST(Feed, ProductionFeedComesFromTheCompiledInRecord) {
    Feed feed = Feed::production();
    EXPECT_EQ(feed.manifest_url.scheme, "https");
    EXPECT_EQ(feed.manifest_url.path, "/stable/latest.json");
    EXPECT_EQ(feed.release_page.path, "/download");
    ASSERT_EQ(feed.allowed_hosts->size(), 1u);
    EXPECT_EQ(feed.allowed_hosts->front(), feed.manifest_url.host);
    EXPECT_EQ(feed.size_cap, 1073741824u);
    EXPECT_FALSE(feed.allow_http);
    EXPECT_FALSE(feed.platform_key_override.has_value());
}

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
    };
    for (const auto& c : cases) {
        auto url = parse_url(c.url);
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

    auto refused = Feed::from_record("http://updates.example.org/stable/latest.json", "updates.example.org",
                                     "https://updates.example.org/download");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "distribution.json: the compiled-in manifest URL is refused by the policy: the URL is not https");
}
