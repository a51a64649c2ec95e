// The pipeline's stage order and switches, and the fix record it feeds.
#include <gtest/gtest.h>

#include "transforms/transforms.h"

using namespace zelmapp;
using namespace zelmapp::transforms;

namespace {

// No capture flag set. The cases that pass CAPTURE_TYPED or CAPTURE_NO_PUNCTUATION are compared
// against this one.
constexpr uint32_t PASTED = 0;

// This one switch covers spoken marks, spoken line breaks and the number stage together. The other
// stages keep their defaults, so each test turns on what it needs.
TransformSnapshot formatting_on() {
    TransformSnapshot s;
    s.spoken_punctuation = true;
    return s;
}

}  // namespace

TEST(Pipeline, EmptyTextYieldsAnEmptyResult) {
    TransformSnapshot s = formatting_on();
    // The switches are on and rules are loaded, so the empty result below comes from the empty
    // input and not from stages that were off.
    s.remove_fillers = s.enable_backtrack = true;
    s.dictionary = {{"jon", "John"}};
    s.snippets = {{"sig", "-- Ada"}};
    auto r = run_pipeline("", s, PASTED, CallKind::Polished);
    EXPECT_EQ(r.text, "");
    EXPECT_TRUE(r.corrections.empty() && r.marks.empty() && r.snippets_fired.empty() && r.snippet_marks.empty());
    EXPECT_TRUE(r.fillers.empty() && r.backtracks.empty());
    EXPECT_EQ(r.counts, FixCounts{});
    EXPECT_EQ(r.leading_break, SpokenBreak::None);
    EXPECT_EQ(r.trailing_break, SpokenBreak::None);
}

TEST(Pipeline, StagesRunInTheirOrder) {
    TransformSnapshot s = formatting_on();
    s.remove_fillers = true;
    s.dictionary = {{"jon", "John"}, {"bucks", "rupees"}};
    s.snippets = {{"sig", "-- Ada"}};
    // Tags first; fillers before the dictionary; the dictionary's "rupees" is
    // too late for the rupee stage; numbers after spoken punctuation; the
    // snippet last.
    auto r = run_pipeline("[Music] um, tell jon twenty five comma $5 bucks sig", s, PASTED, CallKind::Polished);
    EXPECT_EQ(r.text, "tell John 25, $5 rupees -- Ada");
    EXPECT_EQ(r.counts.fillers_removed, 1u);
    EXPECT_EQ(r.counts.amounts_rewritten, 0u);
    EXPECT_EQ(r.fillers, std::vector<std::string>{"um"});
    // Snippet expansions are reported apart from dictionary marks, so "-- Ada" is not among these
    // two. The marks must fit the final text although later stages shortened it: "rupees" starts
    // at byte 31 after the dictionary, then loses 9 bytes to "25" and 5 to the comma, and ends up
    // at 17.
    ASSERT_EQ(r.marks.size(), 2u);
    EXPECT_EQ(r.text.substr(r.marks[0].start, r.marks[0].end - r.marks[0].start), "John");
    EXPECT_EQ(r.text.substr(r.marks[1].start, r.marks[1].end - r.marks[1].start), "rupees");
    EXPECT_EQ(r.snippets_fired, (std::vector<SnippetFired>{{"sig", 1}}));
}

TEST(Pipeline, FormatAsISpeakSwitchesWholeGroupOff) {
    TransformSnapshot s;
    s.snippets = {{"sig", "-- Ada"}};
    // Snippets do not depend on the formatting switch, so "sig" still expands while the comma, the
    // line break and the number stay as spoken words.
    auto r = run_pipeline("hello comma world new line twenty five sig", s, PASTED, CallKind::Polished);
    EXPECT_EQ(r.text, "hello comma world new line twenty five -- Ada");
    EXPECT_EQ(r.leading_break, SpokenBreak::None);
    EXPECT_EQ(r.trailing_break, SpokenBreak::None);
}

TEST(Pipeline, LeadingBreaksByKindAndDelivery) {
    struct Case {
        CallKind kind;
        uint32_t flags;
        const char* in;
        const char* out;
        SpokenBreak leading;
        SpokenBreak trailing;
    } cases[] = {
        {CallKind::Polished, PASTED, "new paragraph hello there", "Hello there", SpokenBreak::Paragraph,
         SpokenBreak::None},
        {CallKind::Polished, CAPTURE_TYPED, "new paragraph hello there", "hello there", SpokenBreak::Paragraph,
         SpokenBreak::None},
        {CallKind::FileOnly, PASTED, "new paragraph hello there", "new paragraph hello there", SpokenBreak::None,
         SpokenBreak::None},
        {CallKind::LiveChunk, PASTED, "new line", "", SpokenBreak::None, SpokenBreak::Line},
        {CallKind::LiveChunk, PASTED, "so new paragraph", "so", SpokenBreak::None, SpokenBreak::Paragraph},
        // A snippet trigger at the start keeps its letter case.
        {CallKind::Polished, PASTED, "new line brb now", "back soon now", SpokenBreak::Line, SpokenBreak::None},
    };
    TransformSnapshot s = formatting_on();
    s.snippets = {{"brb;be right back", "back soon"}};
    // A break at an edge is taken out of the text and reported beside it, so the caller has to act
    // on it or it is lost. Pasted text gets a capital after a leading break and typed text does
    // not. FileOnly leaves the spoken words in place. For a LiveChunk that is nothing but "new
    // line", the break counts as trailing, not leading.
    for (const auto& c : cases) {
        auto r = run_pipeline(c.in, s, c.flags, c.kind);
        EXPECT_EQ(r.text, c.out) << c.in;
        EXPECT_EQ(r.leading_break, c.leading) << c.in;
        EXPECT_EQ(r.trailing_break, c.trailing) << c.in;
    }
}

TEST(Pipeline, NoPunctuationTargetsLoseTheModelsMarksBeforeTheDictionary) {
    TransformSnapshot s;
    s.dictionary = {{"hello world", "Hi"}};
    // The comma in "Hello, world." keeps the rule "hello world" from matching. With the flag set,
    // the marks are stripped before the dictionary runs, so the same rule matches and gives "Hi".
    EXPECT_EQ(run_pipeline("Hello, world.", s, CAPTURE_NO_PUNCTUATION, CallKind::Polished).text, "Hi");
    EXPECT_EQ(run_pipeline("Hello, world.", s, PASTED, CallKind::Polished).text, "Hello, world.");
}

TEST(Pipeline, FinalTrimDropsMarksOutsideTheKeptText) {
    TransformSnapshot s;
    s.dictionary = {{"nbsp", "\xC2\xA0"}, {"jon", "John"}};
    auto r = run_pipeline("jon nbsp", s, PASTED, CallKind::Polished);
    EXPECT_EQ(r.text, "John");
    // Corrections count what the dictionary did, so the no-break space still counts here. The trim
    // then cuts it off as white space, and its mark goes with it.
    ASSERT_EQ(r.corrections.size(), 2u);
    EXPECT_EQ(r.marks, (std::vector<CorrectionMark>{{0, 4, 0}}));

    // Snippet marks are clipped to the kept range with their covered text.
    TransformSnapshot t;
    t.snippets = {{"sig", "  -- Ada  "}};
    auto clipped = run_pipeline("sig", t, PASTED, CallKind::Polished);
    EXPECT_EQ(clipped.text, "-- Ada");
    ASSERT_EQ(clipped.snippet_marks.size(), 1u);
    // The expansion is 10 bytes with two spaces on each side. The trim keeps bytes 2 to 8, so the
    // mark is cut to that range and moved 2 left, giving 0 to 6.
    EXPECT_EQ(clipped.snippet_marks[0], (SnippetMark{0, 6, 0, "-- Ada"}));
}

TEST(Pipeline, BacktrackListPresentButEmptyTurnsTheStageOff) {
    TransformSnapshot s;
    s.enable_backtrack = true;
    // The stage is enabled, so it is the empty list alone that leaves "scratch that" in the text.
    s.backtrack_triggers = std::vector<std::string>{};
    auto r = run_pipeline("go left scratch that right", s, PASTED, CallKind::Polished);
    EXPECT_EQ(r.text, "go left scratch that right");
    EXPECT_EQ(r.counts.backtracks_applied, 0u);
    EXPECT_TRUE(r.backtracks.empty());
}

TEST(Pipeline, MalformedBytesBecomeReplacementCharacters) {
    // The literal is split because "\xFFcd" would be read as one longer hex escape. Byte FF cannot
    // occur in UTF-8 and becomes U+FFFD, which takes three bytes, so the text grows from 5 bytes
    // to 7.
    auto r = run_pipeline("ab\xFF" "cd", TransformSnapshot{}, PASTED, CallKind::Polished);
    EXPECT_EQ(r.text, "ab\xEF\xBF\xBD" "cd");
}

TEST(FixRecord, MarksAreStoredInUtf16UnitsOfTheRowText) {
    TransformSnapshot s = formatting_on();
    s.dictionary = {{"jon", "John"}};
    auto r = run_pipeline("caf\xC3\xA9 jon", s, PASTED, CallKind::Polished);
    ASSERT_EQ(r.text, "caf\xC3\xA9 John");
    // run_pipeline gives marks in bytes and build_fix_summary turns them into UTF-16 units of the
    // text it is handed, so that text must be the one the marks were made for.
    auto fixes = build_fix_summary(r.text, r);
    ASSERT_TRUE(fixes);
    EXPECT_EQ(fixes->marks, (std::vector<CorrectionMark>{{5, 9, 0}}));  // bytes would say 6

    // A character outside the basic plane counts two units.
    auto astral = run_pipeline("\xF0\x9F\x98\x80 jon", s, PASTED, CallKind::Polished);
    auto f2 = build_fix_summary(astral.text, astral);
    ASSERT_TRUE(f2);
    // The emoji is 4 bytes but 2 units. With the space, "John" starts at unit 3, where a count of
    // characters would say 2 and a count of bytes 5.
    EXPECT_EQ(f2->marks, (std::vector<CorrectionMark>{{3, 7, 0}}));
}

TEST(FixRecord, KeepsOnlyMarksThatCoverTheirReplacement) {
    TransformResult r;
    r.text = "John met John";
    r.corrections = {{"jon", "John", 2}};
    r.marks = {{0, 4, 0}, {2, 6, 0}, {9, 13, 0}, {9, 13, 5}, {4, 8, 0}};
    auto f = build_fix_summary(r.text, r);
    ASSERT_TRUE(f);
    // The overlapping second, the bad index and the mark on " met" are dropped.
    EXPECT_EQ(f->marks, (std::vector<CorrectionMark>{{0, 4, 0}, {9, 13, 0}}));
    // Dropping a mark does not lower the correction's count, so the two lists need not agree in
    // number.
    EXPECT_EQ(f->corrections, r.corrections);
}

TEST(FixRecord, StoredFormAndItsJson) {
    TransformResult nothing;
    nothing.text = "plain";
    // With nothing fixed there is no record at all, rather than an empty one.
    EXPECT_FALSE(build_fix_summary(nothing.text, nothing));

    TransformResult one_filler;
    one_filler.text = "ok";
    one_filler.counts.fillers_removed = 1;
    auto tidied = build_fix_summary(one_filler.text, one_filler);
    ASSERT_TRUE(tidied);
    // Empty lists and zero counts are left out of the JSON, which is why the reader must accept
    // missing keys.
    EXPECT_EQ(fix_summary_to_json(*tidied).dump(), R"({"tidied":1})");

    TransformResult full;
    full.text = "John -- Ada";
    full.corrections = {{"jon", "John", 1}};
    full.marks = {{0, 4, 0}};
    full.snippets_fired = {{"sig", 2}};
    full.snippet_marks = {{5, 11, 0, "-- Ada"}};
    full.counts.backtracks_applied = 1;
    auto f = build_fix_summary(full.text, full);
    ASSERT_TRUE(f);
    auto json = fix_summary_to_json(*f);
    // "snippets" is the sum of the fired counts, here 2 from one trigger, and "tidied" is 1 from
    // the single backtrack. The text a snippet mark covers is not written out.
    EXPECT_EQ(json.dump(),
              R"({"corrections":[{"from":"jon","to":"John","count":1}],"snippets":2,)"
              R"("snippets_fired":[{"trigger":"sig","count":2}],"tidied":1,)"
              R"("marks":[{"start":0,"end":4,"pair":0}],"snippet_marks":[{"start":5,"end":11,"pair":0}]})");
    auto back = fix_summary_from_json(nlohmann::json::parse(json.dump()));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, *f);

    // Older rows: keys missing read as nothing; a wrong type is refused.
    auto old = fix_summary_from_json(nlohmann::json::parse(R"({"tidied":3})"));
    ASSERT_TRUE(old);
    EXPECT_EQ(old->tidied, 3u);
    EXPECT_TRUE(old->corrections.empty());
    // One field of the wrong type refuses the whole record, not just that field.
    EXPECT_FALSE(fix_summary_from_json(nlohmann::json::parse(R"({"marks":"x"})")));
}
