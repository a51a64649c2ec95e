// The shared word rules: phrase search, rule variants, snippet guards, the
// vocabulary cleaner, spacing and letter case.
#include <gtest/gtest.h>

#include "transforms/words.h"

using namespace zelmapp;
using namespace zelmapp::transforms;

// A word may hold an apostrophe or a hyphen inside it. Both helpers look at the very edge of the
// text, so a comma in front or a period behind gives nullopt rather than the nearest word.
TEST(Words, LeadingAndLastWord) {
    EXPECT_EQ(leading_word("don't-stop, now"), "don't-stop");
    EXPECT_EQ(leading_word(", now"), std::nullopt);
    EXPECT_EQ(leading_word("caf\xC3\xA9 au lait"), "caf\xC3\xA9");
    EXPECT_EQ(last_word("see you at 5pm"), "5pm");
    EXPECT_EQ(last_word("done."), std::nullopt);
    EXPECT_EQ(last_word(""), std::nullopt);
}

// The fourth argument turns on case folding and the fifth asks for a word boundary after the
// phrase, so "hello" matches in "Helloworld" only when the fifth is false.
TEST(Words, MatchesAt) {
    EXPECT_TRUE(matches_at("Hello world", 0, "hello", true, true).matched);
    EXPECT_FALSE(matches_at("Hello world", 0, "hello", false, true).matched);
    EXPECT_FALSE(matches_at("Helloworld", 0, "hello", true, true).matched);
    EXPECT_TRUE(matches_at("Helloworld", 0, "hello", true, false).matched);
    // The end offset is filled in even when the boundary refuses the match: "hello" covers bytes 0
    // to 4 of "Helloworld", so `after` is 5.
    EXPECT_EQ(matches_at("Helloworld", 0, "hello", true, true).after, 5u);
    // Position 4 lies past the end of a three-byte text and has to answer no match.
    EXPECT_FALSE(matches_at("abc", 4, "a", true, false).matched);
    // The end of the match would fall inside "é": no match.
    EXPECT_FALSE(matches_at("caf\xC3\xA9", 0, "caf\xC3", false, false).matched);
    // Only ASCII letters fold.
    EXPECT_FALSE(matches_at("\xC3\x89lan", 0, "\xC3\xA9lan", true, true).matched);
}

// Spans are half-open byte ranges. The gap between two words of a phrase may be wider than one
// space or hold one comma, and the span then covers it: "scratch, that" ends at 7 + 2 + 4 = 13. A
// line break or a second comma in the gap breaks the phrase.
TEST(Words, FindPhrase) {
    struct Case {
        const char* text;
        const char* phrase;
        std::optional<Span> span;
    } cases[] = {
        {"Um, well", "um", Span{0, 2}},
        {"umbrella", "um", std::nullopt},
        {"hum", "um", std::nullopt},
        {"in new york.", "New York", Span{3, 11}},
        {"Scratch that", "scratch that", Span{0, 12}},
        {"scratch  that", "scratch that", Span{0, 13}},
        {"scratch, that", "scratch that", Span{0, 13}},
        {"scratch\nthat", "scratch that", std::nullopt},
        {"scratch,, that", "scratch that", std::nullopt},
        {"scratched that", "scratch that", std::nullopt},
        {"say scratch thatcher", "scratch that", std::nullopt},
        {"a drum um", "um", Span{7, 9}},
        {"anything", "", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(find_phrase(c.text, c.phrase), c.span) << c.text << " / " << c.phrase;
    // The "um" of "um-hum" is not counted, because a hyphen joins it to the rest of the word.
    EXPECT_EQ(count_phrase("um, um and um-hum um", "um"), 3u);
}

TEST(Words, SnippetVariants) {
    using V = std::vector<std::string>;
    EXPECT_EQ(snippet_variants("brb; be right back"), (V{"brb", "be right back"}));
    EXPECT_EQ(snippet_variants("addr, my address"), (V{"addr", "my address"}));
    // Once a semicolon is present it is the separator and commas belong to the variants. Without
    // one, commas split.
    EXPECT_EQ(snippet_variants("a, b; c"), (V{"a, b", "c"}));
    EXPECT_EQ(snippet_variants(" , ; "), V{});
    // A variant keeps its own period. The trigger comparison ignores it, which is why "next item"
    // is found for "Next item." in the next test.
    EXPECT_EQ(snippet_variants("Next item."), V{"Next item."});
    EXPECT_EQ(strip_edge_punct("  ...hi there!? "), "hi there");
    EXPECT_EQ(strip_edge_punct("?!"), "");
}

TEST(Words, SnippetTriggerGuards) {
    std::vector<Snippet> snippets{{"Next item.", "x"}, {"brb;be right back", "y"}, {"give me a high five", "z"}};
    EXPECT_TRUE(is_snippet_trigger("next item", snippets));
    EXPECT_FALSE(is_snippet_trigger("next", snippets));
    EXPECT_TRUE(starts_with_snippet_trigger("be right back now", 0, snippets));
    EXPECT_FALSE(starts_with_snippet_trigger("be right backs", 0, snippets));
    EXPECT_TRUE(starts_with_snippet_trigger("BRB.", 0, snippets));
    // Words from the middle of a trigger count when they stand in its order, so "high five" is
    // found in "give me a high five" and "five high" is not. Text made of punctuation alone has no
    // words and never matches.
    EXPECT_TRUE(words_in_snippet_trigger("high five", snippets));
    EXPECT_FALSE(words_in_snippet_trigger("five high", snippets));
    EXPECT_FALSE(words_in_snippet_trigger(" ,", snippets));
}

TEST(Words, BumpCountKeepsFirstHitOrderAndCase) {
    std::vector<Hit> hits;
    // The result is the index of the entry that was counted. Case keeps "um" and "Um" apart, and a
    // repeated word raises its first entry instead of adding one.
    EXPECT_EQ(bump_count(hits, "um"), 0u);
    EXPECT_EQ(bump_count(hits, "Um"), 1u);
    EXPECT_EQ(bump_count(hits, "um"), 0u);
    EXPECT_EQ(hits, (std::vector<Hit>{{"um", 2}, {"Um", 1}}));
}

TEST(Words, ClampVocabulary) {
    std::vector<std::string> many;
    // The 150 words are all different, so the cut comes from the limit alone: word0 to word99
    // stay, which is the first 100 in their given order.
    for (int i = 0; i < 150; ++i) many.push_back("word" + std::to_string(i));
    auto kept = clamp_vocabulary(many);
    ASSERT_EQ(kept.size(), VOCABULARY_MAX_WORDS);
    EXPECT_EQ(kept.front(), "word0");
    EXPECT_EQ(kept.back(), "word99");

    // Words are compared trimmed and lower-cased, and the first spelling given is the one kept.
    EXPECT_EQ(clamp_vocabulary({"Kubernetes", " kubernetes ", "KUBERNETES"}), std::vector<std::string>{"Kubernetes"});
    // Length is tested on both sides of its limit: 64 letters stay and 65 are dropped whole, not
    // shortened. An entry with a tab inside goes too.
    EXPECT_EQ(clamp_vocabulary({std::string(65, 'a'), "", "tab\there", std::string(64, 'b'), "  "}),
              std::vector<std::string>{std::string(64, 'b')});
    // Full lower-casing makes the key: "STRASSE" and "strasse" are one word, "ß" another.
    EXPECT_EQ(clamp_vocabulary({"STRASSE", "strasse", "stra\xC3\x9F" "e"}),
              (std::vector<std::string>{"STRASSE", "stra\xC3\x9F" "e"}));
}

// Spaces before punctuation go and repeated commas or semicolons shrink to one, but a run of
// periods such as "..." keeps its length.
TEST(Words, TidySpacing) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"hello   world ,  this is ,, a test .", "hello world, this is, a test."},
        {" , leading", "leading"},
        {"a : b ; c", "a: b; c"},
        {"", ""},
        {", , ,", ""},
        {"wait ... what", "wait... what"},
        {"one ; ; two", "one; two"},
        {"line\n\nbreaks\t here", "line breaks here"},
    };
    for (const auto& c : cases) EXPECT_EQ(tidy_spacing(c.in), c.out) << c.in;
}

// Upper-casing can lengthen the text, as a leading "ß" becomes "SS". decapitalize_first_word
// leaves single letters and words with further capitals alone, and does not look past a number,
// whereas lowercase_first_letter goes on to the first letter it finds: "3 Apples" becomes "3
// apples".
TEST(Words, LetterCase) {
    struct Case {
        std::string (*op)(std::string_view);
        const char* in;
        const char* out;
    } cases[] = {
        {capitalize_first_letter, "hello there", "Hello there"},
        {capitalize_first_letter, "iPhone", "iPhone"},
        {capitalize_first_letter, "NASA", "NASA"},
        {capitalize_first_letter, "3 eggs", "3 eggs"},
        {capitalize_first_letter, "\xC3\xA9lan", "\xC3\x89lan"},
        {capitalize_first_letter, "\xC3\x9Ftra\xC3\x9F" "e", "SStra\xC3\x9F" "e"},
        {decapitalize_first_word, "Hello there", "hello there"},
        {decapitalize_first_word, "I", "I"},
        {decapitalize_first_word, "A", "A"},
        {decapitalize_first_word, "NASA", "NASA"},
        {decapitalize_first_word, "McDonald", "McDonald"},
        {decapitalize_first_word, "3 Eggs", "3 Eggs"},
        {lowercase_first_letter, "  Then we left", "  then we left"},
        {lowercase_first_letter, "3 Apples", "3 apples"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.op(c.in), c.out) << c.in;
}

TEST(Words, NormalizeAndAbbreviations) {
    // The curly quotes at the edges are stripped, while the curly apostrophe inside the word
    // stays.
    EXPECT_EQ(normalize_word("\xE2\x80\x9CJon\xE2\x80\x99s,\xE2\x80\x9D"), "jon\xE2\x80\x99s");
    EXPECT_EQ(normalize_word("(HELLO)"), "hello");
    // Dotted letters answer yes, judged by the last word in "see U.S". Digits ("3.5") or an empty
    // piece between two dots ("U..S") answer no.
    for (const char* yes : {"U.S", "a.m", "e.g", "Ph.D", "see U.S"}) EXPECT_TRUE(keeps_period(yes)) << yes;
    for (const char* no : {"wait", "3.5", "abc.de", "U..S", ""}) EXPECT_FALSE(keeps_period(no)) << no;
}
