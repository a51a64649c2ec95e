// Backtrack and the list stages where users meet them: inside run_pipeline,
// in their place among the other stages, with "Format as I speak" on and off.
#include <gtest/gtest.h>

#include "transforms/transforms.h"

namespace zelmapp::transforms {
namespace {

TransformSnapshot snapshot(bool format_as_i_speak) {
    TransformSnapshot s;
    s.enable_backtrack = true;
    s.remove_fillers = true;
    s.spoken_punctuation = format_as_i_speak;
    return s;
}

TEST(PipelineRules, BacktrackRunsBeforeFillersAndIsCounted) {
    // Backtrack sees the filler as the last word and takes it back; were
    // fillers removed first, "the" would go instead.
    auto r = run_pipeline("go to the um scratch that park", snapshot(false), 0, CallKind::Polished);
    EXPECT_EQ(r.text, "go to the park");
    EXPECT_EQ(r.counts.backtracks_applied, 1u);
    EXPECT_EQ(r.counts.fillers_removed, 0u);
    EXPECT_EQ(r.backtracks, std::vector<std::string>{"scratch that"});

    auto both = run_pipeline("call me at 5 um pm scratch that 6", snapshot(false), 0, CallKind::Polished);
    EXPECT_EQ(both.text, "call me at 6 pm");
    EXPECT_EQ(both.counts.fillers_removed, 1u);

    auto off = snapshot(false);
    off.enable_backtrack = false;
    EXPECT_EQ(run_pipeline("go left scratch that right", off, 0, CallKind::Polished).text,
              "go left scratch that right");
    auto none = snapshot(false);
    none.backtrack_triggers = std::vector<std::string>{};
    EXPECT_EQ(run_pipeline("go left scratch that right", none, 0, CallKind::Polished).text,
              "go left scratch that right");
}

TEST(PipelineRules, ListsFollowTheFormatAsISpeakSwitch) {
    const char* said = "numbered list milk next item eggs scratch that bread";
    auto on = run_pipeline(said, snapshot(true), 0, CallKind::Polished);
    EXPECT_EQ(on.text, "1. Milk\n2. Bread");
    auto off = run_pipeline(said, snapshot(false), 0, CallKind::Polished);
    EXPECT_EQ(off.text, "numbered list milk next item bread");

    const char* lead_in = "the steps are: one, open the door; two, walk in";
    EXPECT_EQ(run_pipeline(lead_in, snapshot(true), 0, CallKind::Polished).text,
              "the steps are:\n1. Open the door\n2. Walk in");
    EXPECT_EQ(run_pipeline(lead_in, snapshot(false), 0, CallKind::Polished).text, lead_in);
}

TEST(PipelineRules, ListsRunAfterSpokenPunctuationWithTheFlagBits) {
    // Spoken punctuation writes the comma the list writer then drops.
    EXPECT_EQ(run_pipeline("buy milk comma bullet point eggs", snapshot(true), 0, CallKind::Polished).text,
              "buy milk\n- Eggs");
    // A terminal target gets no item capitals (bit 0 clear).
    EXPECT_EQ(run_pipeline("numbered list milk next item eggs", snapshot(true), CAPTURE_TERMINAL, CallKind::Polished)
                  .text,
              "1. milk\n2. eggs");
    // A Live chunk that ended with a spoken break closes the last item (bit 8).
    EXPECT_EQ(run_pipeline("bullet point milk bullet point eggs and new line", snapshot(true), 0,
                           CallKind::LiveChunk)
                  .text,
              "- Milk\n- Eggs");
    // A snippet trigger claims "next item" before the list writer sees it.
    auto s = snapshot(true);
    s.snippets = {Snippet{"next item", "(more)"}};
    EXPECT_EQ(run_pipeline("numbered list milk next item eggs", s, 0, CallKind::Polished).text,
              "1. Milk (more) eggs");
}

}  // namespace
}  // namespace zelmapp::transforms
