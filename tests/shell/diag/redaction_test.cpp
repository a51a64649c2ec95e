/*
 * Checks the rules that keep user text out of the log: the test that refuses a line, and the
 * helpers that turn names, paths and web addresses into a form that passes it. Tables pair an
 * input with the expected reason or text, with values on both sides of each limit. Helper results
 * are also fed back into diag::redact_reason, so the two sides cannot drift apart unnoticed. Tags
 * are compared with a hash worked out here through libsodium. The process-wide salt can be filled
 * only once, so the tag test works with whatever salt is held by then.
 */
#include <gtest/gtest.h>

#include <sodium.h>

#include <cstdio>
#include <optional>
#include <string>

#include "shell/log_names.h"
#include "shell/redact.h"

namespace zelmapp {
namespace {

// The reasons are compared word for word. Where a text fits several, the order of the checks
// decides: a UUID also has the shape of a key but is reported as an identifier, and a key with a
// slash in it is reported as a key, not as a location.
constexpr const char* MULTI = "it spanned more than one line";
constexpr const char* LONG = "it was longer than a diagnostic line should be";
constexpr const char* QUOTE = "it quoted a value";
constexpr const char* ID = "it named an identifier";
constexpr const char* KEY = "it contained something shaped like a key or token";
constexpr const char* PATH = "it named a location on disk";

TEST(Redaction, TheTestRefusesWhatCouldNameTheUserAndPassesTheRest) {
    const std::string u400(400, 'a');
    std::string e400;  // 400 scalar values in 800 bytes
    for (int i = 0; i < 400; ++i) e400 += "\xC3\xA9";
    struct Case {
        std::string text;
        const char* reason;  // nullptr: accepted
    } cases[] = {
        {"settings: loaded", nullptr},
        {"line one\nline two", MULTI},
        {"cr\r", MULTI},
        {"\n", MULTI},
        {u400, nullptr},
        {u400 + "a", LONG},
        {e400, nullptr},
        {e400 + "\xC3\xA9", LONG},
        {"name \"x\"", QUOTE},
        {"id 123e4567-e89b-42d3-a456-426614174000 seen", ID},
        {"id 123E4567-E89B-42D3-A456-426614174000", ID},
        {"x123e4567-e89b-42d3-a456-426614174000y", ID},
        {"abcdefghijkl1234", KEY},     // 16, four digits
        {"abcdefghijk1234", nullptr},  // 15
        {"abcdefghijklm123", nullptr}, // 16, three digits
        {"1234567890123456789", nullptr},  // digits only: no letter
        {"key=ab+cd/ef_12-34", KEY},
        {"run ends at \xC3\xA9: abcdefgh\xC3\xA9ijkl1234", nullptr},
        {"wrote \xE2\x80\xA6/zelmapp-diagnostic.log", nullptr},
        {"fetching https://host.example/\xE2\x80\xA6/model.bin", nullptr},
        {"https://host.example", nullptr},
        {"C:\\Users\\someone", PATH},
        {"/home/someone/notes", PATH},
        {"1/2 of the audio", PATH},
        {"and/or", PATH},
        {"", nullptr},
    };
    // A key is a run of at least 16 characters with a letter and four digits. In
    // "key=ab+cd/ef_12-34" the "=" has to count as part of the run: that makes 18, while the part
    // after it has only 14. A non-ASCII letter ends a run, which splits "abcdefgh\xC3\xA9ijkl1234"
    // into two of 8. Length is counted in scalar values, not bytes. A slash between words is
    // refused even in harmless text such as "and/or", but not after the ellipsis of a shortened
    // path.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto reason = diag::redact_reason(c.text);
        if (c.reason == nullptr)
            EXPECT_EQ(reason, std::nullopt);
        else
            EXPECT_EQ(reason, std::optional<std::string>(c.reason));
    }
}

TEST(Redaction, AnEntryIsWithheldForItsFirstFailingLine) {
    // Each line is tested by itself, so the line breaks of an entry do not count as "more than one
    // line".
    EXPECT_EQ(diag::entry_withheld_reason("fine\nalso fine\n"), std::nullopt);
    EXPECT_EQ(diag::entry_withheld_reason("fine\nat /tmp/x\nsay \"hi\"\n"), std::optional<std::string>(PATH));
}

TEST(Redaction, LoggableNames) {
    using diag::loggable_app_name;
    using diag::loggable_class_name;
    // A refused application name is replaced by this fixed text, which gives away nothing of the
    // name, not even its length.
    const std::string odd_app = "an application whose name has an unexpected shape";
    EXPECT_EQ(loggable_app_name(std::nullopt), std::nullopt);
    EXPECT_EQ(loggable_app_name("notepad.exe"), "notepad.exe");
    EXPECT_EQ(loggable_app_name("Mot\xC3\xB6rhead (x64) & Co_1+2"), "Mot\xC3\xB6rhead (x64) & Co_1+2");
    EXPECT_EQ(loggable_app_name("bin/notepad.exe"), odd_app);
    EXPECT_EQ(loggable_app_name(""), odd_app);
    EXPECT_EQ(loggable_app_name(std::string(64, 'a')), std::string(64, 'a'));
    // 64 characters is the longest application name allowed; for class names it is 80.
    EXPECT_EQ(loggable_app_name(std::string(65, 'a')), odd_app);
    EXPECT_EQ(loggable_app_name("abcdefghijkl1234.exe"), odd_app);  // key-like
    EXPECT_EQ(loggable_app_name("bad\xFF"), odd_app);

    EXPECT_EQ(loggable_class_name(std::nullopt), std::nullopt);
    EXPECT_EQ(loggable_class_name("Chrome_WidgetWin_1"), "Chrome_WidgetWin_1");
    EXPECT_EQ(loggable_class_name("#32770"), "#32770");
    EXPECT_EQ(loggable_class_name(std::string(80, 'A')), std::string(80, 'A'));
    EXPECT_EQ(loggable_class_name(std::string(81, 'A')), "a class of unexpected shape, 81 characters");
    EXPECT_EQ(loggable_class_name("Edit Box"), "a class of unexpected shape, 8 characters");
    // The length is given in characters: these are five bytes but three letters. A class name must
    // be ASCII, while an application name may hold letters such as \xC3\xB6.
    EXPECT_EQ(loggable_class_name("\xC3\xA9t\xC3\xA9"), "a class of unexpected shape, 3 characters");
}

TEST(Redaction, FileNamesShowOnlyTheirLastComponent) {
    using lib::file_name_for_log;
    EXPECT_EQ(file_name_for_log("/home/someone/.local/share/in.qerv.zelmapp/zelmapp-diagnostic.log"),
              "\xE2\x80\xA6/zelmapp-diagnostic.log");
    EXPECT_EQ(file_name_for_log("notes/My Idea.md"), "\xE2\x80\xA6/My Idea.md");
    // A trailing slash does not hide the last component. The root, an empty path and ".." have no
    // usable name, so only the ellipsis is left.
    EXPECT_EQ(file_name_for_log("/srv/models/"), "\xE2\x80\xA6/models");
    EXPECT_EQ(file_name_for_log("/"), "\xE2\x80\xA6");
    EXPECT_EQ(file_name_for_log(""), "\xE2\x80\xA6");
    EXPECT_EQ(file_name_for_log("/a/.."), "\xE2\x80\xA6");
    EXPECT_EQ(file_name_for_log("/a/b\xFF"), "\xE2\x80\xA6/b\xEF\xBF\xBD");
    // What it answers passes the redaction test.
    EXPECT_EQ(diag::redact_reason("wrote " + file_name_for_log("/x/y/stats.json")), std::nullopt);
}

std::string plain_sha_tag(std::string_view bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    // "#", eight hex digits and the closing null: the first four bytes of the digest.
    char out[10];
    std::snprintf(out, sizeof out, "#%02x%02x%02x%02x", digest[0], digest[1], digest[2], digest[3]);
    return out;
}

TEST(Tags, AreSaltedSha256Prefixes) {
    const redact::LogSalt salt{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // The salt goes in front of the text, as 16 raw bytes. An empty text therefore gives the hash
    // of the salt alone, and no salt gives the plain hash of the text.
    const std::string salted_input = std::string(reinterpret_cast<const char*>(salt.data()), 16) + "My Idea";

    EXPECT_EQ(redact::salted_tag(std::nullopt, "My Idea"), plain_sha_tag("My Idea"));
    EXPECT_EQ(redact::salted_tag(salt, "My Idea"), plain_sha_tag(salted_input));
    EXPECT_EQ(redact::salted_tag(salt, ""), plain_sha_tag(std::string_view(salted_input).substr(0, 16)));
    EXPECT_NE(redact::salted_tag(salt, "My Idea"), redact::salted_tag(std::nullopt, "My Idea"));
    for (const char* text : {"", "a", "My Idea", "\xF0\x9F\x98\x80"}) {
        const std::string t = redact::salted_tag(salt, text);
        ASSERT_EQ(t.size(), 9u);
        EXPECT_EQ(t[0], '#');
        EXPECT_EQ(t.find_first_not_of("0123456789abcdef", 1), std::string::npos) << t;
        EXPECT_TRUE(redact::holds_tag("note " + t + " saved"));
        // A tag passes the redaction test: it is the way to name user text.
        EXPECT_EQ(diag::redact_reason("note " + t + " saved"), std::nullopt);
    }
    // A tag has exactly eight lowercase hex digits; seven, nine or capitals do not count.
    EXPECT_FALSE(redact::holds_tag("#1234567"));
    EXPECT_FALSE(redact::holds_tag("#123456789"));
    EXPECT_FALSE(redact::holds_tag("#ABCDEF12"));

    // The process salt is written once (here, or by an earlier test of the
    // same run); a second fill is ignored, and tag() uses what it holds.
    redact::fill_log_salt(salt);
    const auto cell = redact::log_salt();
    ASSERT_TRUE(redact::log_salt_ready() && cell);
    redact::fill_log_salt(redact::LogSalt{});
    // Compared with the salt read before the second fill and not with `salt`, which an earlier
    // test may have kept from being stored.
    EXPECT_EQ(redact::log_salt(), cell);
    EXPECT_EQ(redact::tag("My Idea"), redact::salted_tag(cell, "My Idea"));
    EXPECT_EQ(redact::file("/notes/My Idea", "note"), redact::tag("My Idea"));
    // A name that is not valid UTF-8, or a path without a name, is replaced by the second
    // argument, and the tag is made from that.
    EXPECT_EQ(redact::file("/notes/bad\xFF", "stats-card"), redact::tag("stats-card"));
    EXPECT_EQ(redact::file("/", "stats-card"), redact::tag("stats-card"));
}

TEST(Tags, WebAddressesKeepSchemeHostAndLastSegment) {
    const std::string E = "\xE2\x80\xA6";
    struct Case {
        const char* in;
        std::string out;
    } cases[] = {
        {"s://user:pw@h:8080/a/b/f.bin?q=1#frag", "s://h:8080/" + E + "/f.bin"},
        {"s://h/", "s://h"},
        {"s://h/?q=1", "s://h"},
        {"s://h?x", "s://h"},
        {"s://h#x", "s://h"},
        {"h/a/b", "h/" + E + "/b"},
        {"://h/a", "h/" + E + "/a"},
        {"s://h/dir/", "s://h/" + E + "/dir"},
        {"s://h/one", "s://h/" + E + "/one"},
        {"s://a@b@h/x", "s://h/" + E + "/x"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(redact::url(c.in), c.out) << c.in;
    // The cut is at whichever mark comes first, so the order of "?" and "#" makes no difference.
    EXPECT_EQ(redact::cut_query_fragment("a?b#c"), "a");
    EXPECT_EQ(redact::cut_query_fragment("a#b?c"), "a");
    // The short form passes the redaction test.
    EXPECT_EQ(diag::redact_reason("download from " + redact::url("https://h.example/m/x/model.bin?t=1")),
              std::nullopt);
}

}  // namespace
}  // namespace zelmapp
