// Walking, checking, repairing and trimming UTF-8.
#include <gtest/gtest.h>

#include <unicode/uchar.h>

#include <string>
#include <string_view>

#include "base/utf8.h"

namespace zelmapp {
namespace {

// U+FFFD in UTF-8. As a string_view it has to become a std::string before the tables below can
// join it to other text with +.
constexpr std::string_view FFFD = "\xEF\xBF\xBD";

// Spells out the expected text where one bad sequence turns into several replacements.
std::string times(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// What starts at byte 0 of each text, as the walk reads it.
TEST(Utf8, TheWalkReadsWellFormedCharactersAndOneReplacementPerBadByte) {
    // The length is what a walk steps over. A malformed sequence has length 1 even when more of
    // its bytes follow, so the walk tries again at the very next byte. Only the length tells a
    // real U+FFFD (3) from a replacement (1).
    struct Case {
        const char* what;
        std::string text;
        char32_t cp;
        uint32_t len;
    } cases[] = {
        {"ASCII", "a", U'a', 1},
        {"two bytes", "\xC3\xA9", U'\u00e9', 2},
        {"three bytes", "\xE2\x82\xAC", U'\u20ac', 3},
        {"four bytes", "\xF0\x9F\x98\x80", U'\U0001F600', 4},
        {"the last scalar value", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
        {"a well-formed U+FFFD", "\xEF\xBF\xBD", 0xFFFD, 3},
        {"a stray continuation byte", "\x80" "a", 0xFFFD, 1},
        {"an overlong two-byte form", "\xC0\x80", 0xFFFD, 1},
        {"an overlong three-byte form", "\xE0\x80\x80", 0xFFFD, 1},
        {"an overlong four-byte form", "\xF0\x80\x80\x80", 0xFFFD, 1},
        {"an encoded surrogate", "\xED\xA0\x80", 0xFFFD, 1},
        {"past U+10FFFF", "\xF4\x90\x80\x80", 0xFFFD, 1},
        {"a byte that never leads", "\xFF", 0xFFFD, 1},
        {"a sequence cut short", "\xE2\x82", 0xFFFD, 1},
        {"a sequence broken by ASCII", "\xE2" "a\xAC", 0xFFFD, 1},
    };
    for (const auto& c : cases) {
        const auto d = utf8::decode_at(c.text, 0);
        EXPECT_EQ(d.cp, c.cp) << c.what;
        EXPECT_EQ(d.len, c.len) << c.what;
    }
    // Backwards: the well-formed sequence that ends there, else U+FFFD of one byte.
    const std::string text = "a\xC3\xA9\xF0\x9F\x98\x80";
    // The offset is the end of the character, exclusive. The bytes are a at 0, é at 1-2 and the
    // emoji at 3-6, so 7 ends the emoji, 3 ends é and 1 ends a.
    EXPECT_EQ(utf8::decode_before(text, 7).cp, U'\U0001F600');
    EXPECT_EQ(utf8::decode_before(text, 7).len, 4u);
    EXPECT_EQ(utf8::decode_before(text, 3).cp, U'\u00e9');
    EXPECT_EQ(utf8::decode_before(text, 1).cp, U'a');
    EXPECT_EQ(utf8::decode_before(text, 6).cp, 0xFFFD);  // inside the last character
    EXPECT_EQ(utf8::decode_before(text, 6).len, 1u);
    // Both bytes begin a three-byte character that never ends, so going backwards also finds no
    // whole sequence here.
    EXPECT_EQ(utf8::decode_before("\xE2\x82", 2).cp, 0xFFFD);

    EXPECT_TRUE(utf8::is_boundary(text, 0));
    EXPECT_TRUE(utf8::is_boundary(text, 1));
    // Byte 2 is the continuation byte of é.
    EXPECT_FALSE(utf8::is_boundary(text, 2));
    EXPECT_TRUE(utf8::is_boundary(text, 7));  // the end
    // Past the end is no boundary, while the end itself is one.
    EXPECT_FALSE(utf8::is_boundary(text, 8));
}

// Goes round through append, valid, decode_at and decode_before for each scalar value, so the
// encoder and both walking directions have to agree on every length from one to four bytes.
TEST(Utf8, EveryScalarValueEncodesAndReadsBackAndNothingElseIsWritten) {
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        // Surrogates are code points but not scalar values and have no well-formed UTF-8, so the
        // round trip cannot hold for them.
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        std::string s;
        utf8::append(s, cp);
        ASSERT_TRUE(utf8::valid(s)) << static_cast<uint32_t>(cp);
        const auto d = utf8::decode_at(s, 0);
        ASSERT_EQ(d.cp, cp);
        ASSERT_EQ(d.len, s.size());
        ASSERT_EQ(utf8::decode_before(s, s.size()).cp, cp);
    }
    std::string past;
    // One past the last scalar value: append leaves the string as it was instead of writing a
    // replacement.
    utf8::append(past, 0x110000);
    EXPECT_EQ(past, "");
    EXPECT_EQ(utf8::to_u32("a\xC3\xA9\xFF"), (std::u32string{U'a', U'\u00e9', 0xFFFD}));
    EXPECT_EQ(utf8::from_u32(U"a\u00e9\U0001F600"), "a\xC3\xA9\xF0\x9F\x98\x80");
}

// The refused rows sit at the edges of the ranges. C1 BF would be U+007F, E0 9F BF U+07FF and F0
// 8F BF BF U+FFFF, each of which fits in one byte less; F4 90 80 80 would be U+110000.
TEST(Utf8, ValidAcceptsOnlyTheShortestFormsOfScalarValues) {
    struct Case {
        std::string text;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain", true},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},
        {"\xC0\x80", false},
        {"\xC1\xBF", false},
        {"\xE0\x9F\xBF", false},
        {"\xED\xA0\x80", false},
        {"\xED\x9F\xBF", true},  // U+D7FF, just below the surrogates
        {"\xF0\x8F\xBF\xBF", false},
        {"\xF4\x90\x80\x80", false},
        {"\xF5\x80\x80\x80", false},
        {"\xC3", false},
        {"ok\xE2\x82", false},
        {"\x80", false},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8::valid(c.text), c.valid) << testing::PrintToString(c.text);
}

TEST(Utf8, LossyRepairReplacesEachMaximalBadSequence) {
    EXPECT_EQ(utf8::repair("ok \xC3\xA9"), "ok \xC3\xA9");
    EXPECT_EQ(utf8::repair("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    // E2 80 could still become a character with one more byte, so the two bytes are one bad
    // sequence.
    EXPECT_EQ(utf8::repair("\xE2\x80"), "\xEF\xBF\xBD");              // cut short: one replacement
    // After ED only 80 to 9F may follow, so A0 already breaks the sequence. ED, A0 and 80 are each
    // bad alone, which makes three replacements.
    EXPECT_EQ(utf8::repair("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // a surrogate
    EXPECT_FALSE(utf8::valid("\xC0\x80"));
}

// The two repairs agree on well-formed text and on single bad bytes; they
// differ where a well-formed beginning is cut short.
TEST(Utf8, TheTwoRepairsDifferOnlyOnSequencesCutShort) {
    // In the cut-short rows the two columns differ: F0 9F 98 before x is one replacement for
    // repair and three for repair_each_byte. In the row with E2 80 before a whole euro sign, both
    // have to start afresh at the second E2 and keep that character.
    struct Case {
        std::string text;
        std::string maximal;    // repair
        std::string each_byte;  // repair_each_byte
    } cases[] = {
        {"ok \xC3\xA9 \xEF\xBF\xBD", "ok \xC3\xA9 \xEF\xBF\xBD", "ok \xC3\xA9 \xEF\xBF\xBD"},
        {"a\xFF" "b", "a" + std::string(FFFD) + "b", "a" + std::string(FFFD) + "b"},
        {"\xE2\x80", std::string(FFFD), times(FFFD, 2)},
        {"\xF0\x9F\x98" "x", std::string(FFFD) + "x", times(FFFD, 3) + "x"},
        {"\xE2\x80" "\xE2\x82\xAC", std::string(FFFD) + "\xE2\x82\xAC", times(FFFD, 2) + "\xE2\x82\xAC"},
        {"\xED\xA0\x80", times(FFFD, 3), times(FFFD, 3)},
        {"\xC0\xAF", times(FFFD, 2), times(FFFD, 2)},
        {"\xF4\x90\x80\x80", times(FFFD, 4), times(FFFD, 4)},
    };
    for (const auto& c : cases) {
        const std::string shown = testing::PrintToString(c.text);
        EXPECT_EQ(utf8::repair(c.text), c.maximal) << shown;
        EXPECT_EQ(utf8::repair_each_byte(c.text), c.each_byte) << shown;
        // Checked for repair here; the per-byte form is held to the walk's reading below.
        EXPECT_TRUE(utf8::valid(utf8::repair(c.text))) << shown;
        // Per byte, the repaired text holds exactly the characters the walk reads.
        EXPECT_EQ(utf8::to_u32(utf8::repair_each_byte(c.text)), utf8::to_u32(c.text)) << shown;
    }
}

// The count matches to_u32 and repair_each_byte, not repair: E2 80 counts as 2 although repair
// puts a single U+FFFD there. A length taken from repaired text can therefore differ from this
// one.
TEST(Utf8, CharactersAreCountedAsTheWalkReadsThem) {
    EXPECT_EQ(utf8::count_chars(""), 0u);
    EXPECT_EQ(utf8::count_chars("caf\xC3\xA9 \xF0\x9F\x98\x80"), 6u);
    EXPECT_EQ(utf8::count_chars("\xE2\x80"), 2u);  // each malformed byte counts one
    EXPECT_EQ(utf8::count_chars("\xED\xA0\x80"), 3u);
}

TEST(Utf8, WhiteSpaceIsUnicodeWhiteSpace) {
    // ICU is the reference. Surrogates are included here, since is_white takes a bare code point
    // and nothing has to be encoded.
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp)
        ASSERT_EQ(utf8::is_white(cp), static_cast<bool>(u_isUWhiteSpace(static_cast<UChar32>(cp))))
            << static_cast<uint32_t>(cp);
}

// White space is judged by whole characters, from either end. E2 80 also begins the line separator
// E2 80 A8, so a trim that looked at single bytes could take part of it; the last row expects both
// bytes to stay. Text of nothing but blanks gives an empty result from all three functions.
TEST(Utf8, TrimTakesUnicodeWhiteSpaceFromTheEnds) {
    struct Case {
        std::string text;
        std::string trimmed, start, end;
    } cases[] = {
        {"", "", "", ""},
        {" \t\n ", "", "", ""},
        {"  a b  ", "a b", "a b  ", "  a b"},
        // no-break space, ideographic space, line separator, next line
        {"\xC2\xA0\xE3\x80\x80word\xE2\x80\xA8\xC2\x85", "word", "word\xE2\x80\xA8\xC2\x85",
         "\xC2\xA0\xE3\x80\x80word"},
        // the zero-width space is no white space
        {"\xE2\x80\x8B" "a ", "\xE2\x80\x8B" "a", "\xE2\x80\x8B" "a ", "\xE2\x80\x8B" "a"},
        // a malformed byte is no white space, and one cut short is not split
        {" \xFF ", "\xFF", "\xFF ", " \xFF"},
        {" \xE2\x80", "\xE2\x80", "\xE2\x80", " \xE2\x80"},
    };
    for (const auto& c : cases) {
        const std::string shown = testing::PrintToString(c.text);
        EXPECT_EQ(utf8::trim(c.text), c.trimmed) << shown;
        EXPECT_EQ(utf8::trim_start(c.text), c.start) << shown;
        EXPECT_EQ(utf8::trim_end(c.text), c.end) << shown;
    }
}

}  // namespace
}  // namespace zelmapp
