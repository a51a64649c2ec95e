// Spoken punctuation and breaks, and punctuation removal.
#include <gtest/gtest.h>

#include "transforms/stages.h"

using namespace zelmapp;
using namespace zelmapp::transforms;

namespace {

// Keeps only the text of the result, so the break fields go unseen here. Kind and snippets are
// swapped against the stage's own argument order.
std::string spoken(const char* text, CallKind kind = CallKind::Polished, const std::vector<Snippet>& snippets = {}) {
    return apply_spoken_punctuation(text, snippets, kind).text;
}

}  // namespace

// A command merges with the marks beside it: in "Hello, comma, world." the written commas and the
// spoken one leave a single comma, and "hello. period" gains no second full stop. A question or
// exclamation mark also raises the next word's first letter.
TEST(SpokenPunctuation, MarksAndTheWordsThatStayWords) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"hello comma world period", "hello, world."},
        {"Hello, comma, world.", "Hello, world."},
        {"hello. period", "hello."},
        {"It's the end of the period", "It's the end of the period"},  // previous word "the"
        {"comma separated values", "comma separated values"},           // next word "separated"
        {"A grace period applies.", "A grace period applies."},
        {"We met, period", "We met."},
        {"What time is it question mark thanks", "What time is it? Thanks"},
        {"wow exclamation point that works", "wow! That works"},
        {"stop full stop", "stop."},
        {"add a comma here", "add a comma here"},
        {"press the period key", "press the period key"},
        {"the 5pm period", "the 5pm period"},        // digit and letter in the previous word
        {"a well-known comma", "a well-known comma"},  // hyphen in the previous word
        {"period at the start", "period at the start"},
        {"Hello, kama, world", "Hello, world"},
        {"So, kama... and then", "So, and then"},
        {"the kama sutra", "the kama sutra"},
        {"(quoted) comma next", "(quoted), next"},
    };
    for (const auto& c : cases) EXPECT_EQ(spoken(c.in), c.out) << c.in;
}

// Breaks in a row are capped at one empty line: three spoken "new line" give two line feeds. A
// mark spoken after a break moves in front of it, so "hello new line period" gives "hello." and
// then the line feed. The one-word "newline" is stricter than "new line": after "print" it stays a
// word, after "done." it works.
TEST(SpokenPunctuation, Breaks) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"first line new line second line", "first line\nsecond line"},
        {"hello new line new line new line world", "hello\n\nworld"},
        {"the first new line", "the first new line"},
        {"print newline twice", "print newline twice"},
        {"print new line twice", "print\ntwice"},
        {"done. newline next", "done.\nnext"},
        {"intro new paragraph body", "intro\n\nbody"},
        {"hello new line period", "hello.\n"},
        {"a new line", "a new line"},
    };
    for (const auto& c : cases) EXPECT_EQ(spoken(c.in), c.out) << c.in;
}

// Only the command whose phrase is a trigger goes off: "comma" stays a word while "period" still
// becomes a mark. The snippet itself is not expanded by this stage.
TEST(SpokenPunctuation, ASnippetTriggerSwitchesACommandOff) {
    std::vector<Snippet> snippets{{"comma", "COMMA-SNIPPET"}};
    EXPECT_EQ(spoken("one comma two period", CallKind::Polished, snippets), "one comma two.");
    // With every row a snippet, nothing is done at all.
    std::vector<Snippet> all;
    for (const char* p : {"comma", "period", "full stop", "question mark", "exclamation mark", "exclamation point",
                          "new line", "new paragraph", "newline"})
        all.push_back({p, "x"});
    // The double space is what proves the text comes back untouched.
    EXPECT_EQ(spoken("a  comma b", CallKind::Polished, all), "a  comma b");
}

// A break at the edge of a live chunk leaves the text and is reported in a field instead, two
// lines in a row counting as a paragraph. Polished text reports a leading break but drops a
// trailing one, and keeps a lone "New paragraph." as words. A file-only call leaves the leading
// command in the text.
TEST(SpokenPunctuation, LeadingAndTrailingBreaksByKindOfCall) {
    struct Case {
        const char* in;
        CallKind kind;
        const char* out;
        SpokenBreak leading;
        SpokenBreak trailing;
    } cases[] = {
        {"new paragraph hello there", CallKind::Polished, "hello there", SpokenBreak::Paragraph, SpokenBreak::None},
        {"new line new line hello", CallKind::LiveChunk, "hello", SpokenBreak::Paragraph, SpokenBreak::None},
        {"new paragraph hello there", CallKind::FileOnly, "new paragraph hello there", SpokenBreak::None,
         SpokenBreak::None},
        {"New paragraph.", CallKind::Polished, "New paragraph.", SpokenBreak::None, SpokenBreak::None},
        {"New paragraph.", CallKind::LiveChunk, "", SpokenBreak::None, SpokenBreak::Paragraph},
        {"new line", CallKind::LiveChunk, "", SpokenBreak::None, SpokenBreak::Line},
        {"period new paragraph", CallKind::LiveChunk, "period", SpokenBreak::None, SpokenBreak::Paragraph},
        {"hello new line", CallKind::LiveChunk, "hello", SpokenBreak::None, SpokenBreak::Line},
        {"hello new line new line", CallKind::LiveChunk, "hello", SpokenBreak::None, SpokenBreak::Paragraph},
        {"hello new line period", CallKind::LiveChunk, "hello.\n", SpokenBreak::None, SpokenBreak::Line},
        {"hello new line", CallKind::Polished, "hello", SpokenBreak::None, SpokenBreak::None},
        {"new line is a command", CallKind::Polished, "new line is a command", SpokenBreak::None, SpokenBreak::None},
    };
    for (const auto& c : cases) {
        auto r = apply_spoken_punctuation(c.in, {}, c.kind);
        EXPECT_EQ(r.text, c.out) << c.in;
        EXPECT_EQ(r.leading_break, c.leading) << c.in;
        EXPECT_EQ(r.trailing_break, c.trailing) << c.in;
    }
    // For polished text this flag is the only trace of a break at the end, since the trailing
    // field stays None there. A break in the middle does not set it.
    EXPECT_TRUE(apply_spoken_punctuation("go new line", {}, CallKind::Polished).ended_with_break);
    EXPECT_FALSE(apply_spoken_punctuation("go new line now", {}, CallKind::Polished).ended_with_break);
}

// Marks inside a word (3.5, a,b) and the dots of abbreviations such as "e.g." and "U.S." stay. A
// run of three dots goes, yet the single ellipsis character stays, and a comma before a closing
// quote goes without the quote.
TEST(PunctuationRemoval, DropsMarksThatEndWords) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"Hello, world. It's 3.5 km, e.g. here.", "Hello world It's 3.5 km e.g. here"},
        {"We live in the U.S.", "We live in the U.S."},
        {"wait...", "wait"},
        {"a , b", "a b"},
        {"x:y and a,b", "x:y and a,b"},
        {"\"Quoted,\" she said.", "\"Quoted\" she said"},
        {"Really?! Yes\xE2\x80\xA6", "Really Yes\xE2\x80\xA6"},
        {"at 9 a.m. sharp", "at 9 a.m. sharp"},
    };
    for (const auto& c : cases) EXPECT_EQ(remove_punctuation(c.in), c.out) << c.in;
}
