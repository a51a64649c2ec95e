// Dictionary substitutions, snippets, and the marks that follow the text.
#include <gtest/gtest.h>

#include "log_recorder.h"
#include "shell/diag.h"
#include "transforms/stages.h"
#include "transforms/unicode.h"

using namespace zelmapp;
using namespace zelmapp::transforms;

namespace {

std::string covered(const std::string& text, const CorrectionMark& m) { return text.substr(m.start, m.end - m.start); }

}  // namespace

TEST(Dictionary, Substitutions) {
    struct Case {
        std::vector<DictionaryRule> rules;
        const char* in;
        const char* out;
    } cases[] = {
        {{{"cat", "dog"}}, "category bobcat cat.", "category bobcat dog."},
        {{{"new york", "New York"}, {"york", "York"}}, "from new york to york", "from New York to York"},
        {{{"um", ""}}, "say um now", "say  now"},
        {{{"\xE6\x9D\xB1\xE4\xBA\xAC", "Tokyo"}}, "\xE7\xA7\x81\xE3\x81\xAF\xE6\x9D\xB1\xE4\xBA\xAC\xE3\x81\xAB",
         "\xE7\xA7\x81\xE3\x81\xAFTokyo\xE3\x81\xAB"},  // no-space script: matched inside running text
        {{{"a; b, c", "X"}}, "a b, c b", "X X b"},
    };
    for (const auto& c : cases) EXPECT_EQ(apply_dictionary(c.in, c.rules).text, c.out) << c.in;
}

TEST(Dictionary, CorrectionsAndMarks) {
    auto r = apply_dictionary("ask jon and JOHN", {{"jon, john", "John"}});
    EXPECT_EQ(r.text, "ask John and John");
    EXPECT_EQ(r.corrections, (std::vector<Substitution>{{"jon", "John", 1}, {"john", "John", 1}}));
    ASSERT_EQ(r.marks.size(), 2u);
    EXPECT_EQ(r.marks[0], (CorrectionMark{4, 8, 0}));
    EXPECT_EQ(r.marks[1], (CorrectionMark{13, 17, 1}));

    // Same pair three times: one Substitution with count 3.
    auto three = apply_dictionary("jon, jon and Jon", {{"jon", "John"}});
    EXPECT_EQ(three.corrections, (std::vector<Substitution>{{"jon", "John", 3}}));

    // Heard already as the replacement: counted, not marked. Empty replacement: counted, not marked.
    auto same = apply_dictionary("John and um", {{"john", "John"}, {"um", ""}});
    EXPECT_EQ(same.corrections.size(), 2u);
    EXPECT_TRUE(same.marks.empty());
}

TEST(Snippets, Expansion) {
    const std::string addr = "12 Long Road";
    std::vector<Snippet> snippets{{"my address", addr}, {"sig", "-- Ada"}};
    struct Case {
        const char* in;
        std::string out;
    } cases[] = {
        {"My address.", addr},
        {"Thanks. My address.", "Thanks. " + addr},
        {"thanks my address please", "thanks " + addr + " please"},
        {"thanks My address please", "thanks My address please"},
        {"thanks, My address, please", "thanks, " + addr + ", please"},
        {"send sig now", "send -- Ada now"},
        {"send Sig now", "send Sig now"},
        {"Sig.", "-- Ada"},
        {"my addresses", "my addresses"},
    };
    for (const auto& c : cases) EXPECT_EQ(expand_snippets(c.in, snippets, {}).text, c.out) << c.in;
}

TEST(Snippets, FiredListMarksAndDictionaryMarks) {
    std::vector<Snippet> snippets{{"brb; be right back", "BACK SOON"}};
    // Two marks on "John"; a third on the last "brb", which the expansion overwrites.
    std::vector<CorrectionMark> marks{{0, 4, 0}, {14, 18, 0}, {23, 26, 0}};
    auto r = expand_snippets("John said brb John was brb", snippets, marks);
    EXPECT_EQ(r.text, "John said BACK SOON John was BACK SOON");
    EXPECT_EQ(r.fired, (std::vector<SnippetFired>{{"brb", 2}}));
    ASSERT_EQ(r.marks.size(), 2u);
    EXPECT_EQ(r.marks[0].covered, "BACK SOON");
    EXPECT_EQ(covered(r.text, {r.marks[1].start, r.marks[1].end, 0}), "BACK SOON");
    // The first "brb" grew by 6 bytes, moving the second mark; the third is dropped.
    ASSERT_EQ(r.dictionary_marks.size(), 2u);
    EXPECT_EQ(covered(r.text, r.dictionary_marks[0]), "John");
    EXPECT_EQ(covered(r.text, r.dictionary_marks[1]), "John");

    // The whole-text rule drops every dictionary mark.
    auto whole = expand_snippets("BRB!", snippets, {{0, 3, 0}});
    EXPECT_EQ(whole.text, "BACK SOON");
    EXPECT_TRUE(whole.dictionary_marks.empty());
    EXPECT_EQ(whole.marks, (std::vector<SnippetMark>{{0, 9, 0, "BACK SOON"}}));
}

TEST(Marks, CarriedThroughAnEditList) {
    // "twenty five" (11 bytes) became "25" before the mark: it moves 9 bytes left.
    std::vector<CorrectionMark> marks{{20, 24, 0}};
    EXPECT_EQ(carry_marks(marks, {{4, 15, 2}}), (std::vector<CorrectionMark>{{11, 15, 0}}));
    EXPECT_EQ(carry_marks(marks, {{18, 22, 2}}), std::vector<CorrectionMark>{});  // overlap drops it
    EXPECT_EQ(carry_marks(marks, {{24, 30, 2}}), marks);                           // after it: unchanged
    EXPECT_EQ(carry_marks(marks, {}), marks);
}

TEST(Marks, MovedThroughTheAlignment) {
    // "jon" at the end, after spoken punctuation capitalised the start and appended ".".
    std::vector<CorrectionMark> marks{{11, 14, 0}};
    EXPECT_EQ(move_marks(marks, "send it to jon", "Send it to jon."), marks);
    // Unchanged text: marks returned as they were, even ones that are not on boundaries.
    std::vector<CorrectionMark> odd{{1, 2, 0}};
    EXPECT_EQ(move_marks(odd, "caf\xC3\xA9", "caf\xC3\xA9"), odd);
    // The capital changed the marked word's first letter: dropped.
    EXPECT_TRUE(move_marks({{0, 4, 0}}, "dave here", "Dave here.").empty());
    // Inserted text before the mark shifts it; an insertion inside drops it.
    EXPECT_EQ(move_marks({{6, 10, 0}}, "hello Dave", "hello,\nDave"), (std::vector<CorrectionMark>{{7, 11, 0}}));
    EXPECT_TRUE(move_marks({{6, 10, 0}}, "hello Dave", "hello Da-ve").empty());
    // Past ASCII, characters and bytes part: the mark moves by the bytes of what went in before it.
    EXPECT_EQ(move_marks({{6, 9, 0}}, "caf\xC3\xA9 jon", "Caf\xC3\xA9, \xE2\x82\xAC jon."),
              (std::vector<CorrectionMark>{{11, 14, 0}}));
}

TEST(Marks, KeptWhenAllOfOneTextIsTheOthersEnds) {
    // More than the edit bound between the texts, but all of it in one text
    // beside the common ends: nothing needs aligning and the mark stays.
    const std::vector<CorrectionMark> marks{{0, 3, 0}};
    EXPECT_EQ(move_marks(marks, "jon", "jon" + std::string(5000, '!')), marks);
    EXPECT_EQ(move_marks(marks, "jon " + std::string(5000, 'x'), "jon"), marks);
    EXPECT_EQ(move_marks(marks, "jon", "jon " + std::string(2500, 'x') + ", " + std::string(2500, '7')), marks);
}

TEST(Marks, AlignmentGivesUpPastAThousandEdits) {
    std::u32string a(1200, U'a'), b(1200, U'b');
    EXPECT_FALSE(align_chars(U"x" + a + U"y", U"x" + b + U"y").has_value());
    auto small = align_chars(U"abcdef", U"abXcdYef");
    ASSERT_TRUE(small.has_value());
    EXPECT_EQ(*small, (std::vector<int64_t>{0, 1, 3, 4, 6, 7}));

    // Admit debug records for this check, then put the filter back.
    setenv("ZELMAPP_LOG", "debug", 1);
    diag::init_logger();
    test_support::LogRecorder log;
    std::string old_text = "jon " + std::string(1200, 'a');
    std::string new_text = "jon " + std::string(1200, 'b');
    EXPECT_TRUE(move_marks({{0, 3, 0}}, old_text, new_text).empty());
    // Long texts are found too far apart before their characters are read.
    EXPECT_TRUE(move_marks({{0, 3, 0}}, "jon " + std::string(5000, 'a'), "jon " + std::string(5000, 'b')).empty());
    // The same past ASCII, where only the search itself finds the texts too far apart.
    std::string old_wide = "jon ", new_wide = "jon ";
    for (int i = 0; i < 600; ++i) old_wide += "\xC3\xA9", new_wide += "\xE2\x82\xAC";
    EXPECT_TRUE(move_marks({{0, 3, 0}}, old_wide, new_wide).empty());
    unsetenv("ZELMAPP_LOG");
    diag::init_logger();
    const std::string dropped = "transforms: dictionary marks dropped, the text changed too much to align";
    EXPECT_EQ(log.messages(), (std::vector<std::string>{dropped, dropped, dropped}));
}
