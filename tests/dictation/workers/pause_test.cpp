// Pause paragraphs: finding long silences after sentence ends, and carrying
// them into the transformed text.

#include <gtest/gtest.h>

#include "transforms/pause.h"

namespace zelmapp::worker_testing {
namespace {

using transforms::SilenceSpan;
using transforms::TokenTiming;

// "Noon. Then we left." with a long gap before "Then".
const std::string NOON = "Noon. Then we left.";
// Each token gives its first byte, end byte, start ms and end ms. A space belongs to the token
// after it, so " Then" is bytes 5 to 10. The long gap runs from 5500, where the full stop ends, to
// 8000; the one before " we" is only 8200 to 8300.
const std::vector<TokenTiming> NOON_TOKENS = {
    {0, 4, 5000, 5400},  {4, 5, 5400, 5500},  {5, 10, 8000, 8200},
    {10, 13, 8300, 8500}, {13, 18, 8600, 8800}, {18, 19, 8800, 8900},
};

// Expected offsets point at the mark that ends the sentence, so 4 is the full stop of "Noon." and
// not the space after it.
struct BreakCase {
    std::string_view name;
    std::vector<SilenceSpan> silences;
    std::vector<std::size_t> expected;
};

// The limits are tested from both sides: 5600 to 7100 lasts 1500 ms and breaks, 5600 to 7099 lasts
// 1499 and does not. A silence may also end up to 300 ms before the gap opens at 5500, so one
// ending at 5200 counts and one ending at 5199 does not.
TEST(PauseBreaks, Table) {
    const BreakCase cases[] = {
        {"1500 ms inside the gap", {{5600, 7100}}, {4}},
        {"1499 ms inside the gap", {{5600, 7099}}, {}},
        {"edge 300 ms before the gap", {{3700, 5200}}, {4}},
        {"edge 301 ms before the gap", {{3699, 5199}}, {}},
        {"the longest silence of the gap counts", {{5600, 6000}, {6100, 7700}}, {4}},
        // Overlaps the short gap before "we": credited there, not to the sentence end.
        {"credited to the nearest gap", {{8100, 9700}}, {}},
        {"no silences", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(transforms::collect_pause_breaks(NOON, NOON_TOKENS, c.silences), c.expected);
    }
}

// The silence lasts 3300 ms in both texts, so only the punctuation decides: an ellipsis gives no
// break, a question mark gives its own offset, 5. A lone token has no gap after it.
TEST(PauseBreaks, NoSentenceEndNoBreak) {
    const std::string raw = "Wait... then we left";
    const std::vector<TokenTiming> tokens = {{0, 4, 0, 400}, {4, 7, 400, 500}, {7, 12, 4000, 4200}, {12, 15, 4300, 4400}};
    EXPECT_TRUE(transforms::collect_pause_breaks(raw, tokens, std::vector<SilenceSpan>{{600, 3900}}).empty());
    const std::string asked = "Ready? Go";
    const std::vector<TokenTiming> asked_tokens = {{0, 5, 0, 400}, {5, 6, 400, 500}, {6, 9, 4000, 4200}};
    EXPECT_EQ(transforms::collect_pause_breaks(asked, asked_tokens, std::vector<SilenceSpan>{{600, 3900}}),
              std::vector<std::size_t>{5});
    EXPECT_TRUE(transforms::collect_pause_breaks("Hi", std::vector<TokenTiming>{{0, 2, 0, 10}}, {}).empty());
}

// Positions are offsets as collect_pause_breaks gives them. Where a break is allowed, the space
// after the offset becomes a blank line; otherwise the transformed text comes back unchanged.
struct ParagraphCase {
    std::string_view name;
    std::string raw;
    std::string transformed;
    std::vector<std::size_t> positions;
    std::string expected;
};

TEST(PauseParagraphs, Table) {
    const ParagraphCase cases[] = {
        {"a break after the sentence", NOON, NOON, {4}, "Noon.\n\nThen we left."},
        {"carried through changed letters", "we met at noon. then we left.", "We met at noon. Then we left.", {14},
         "We met at noon.\n\nThen we left."},
        {"a list item line keeps its line", "1. Milk. Eggs.", "1. Milk. Eggs.", {7}, "1. Milk. Eggs."},
        {"a dash list item likewise", "- Milk. Eggs.", "- Milk. Eggs.", {6}, "- Milk. Eggs."},
        {"at the very end", "Noon.", "Noon.", {4}, "Noon."},
        {"before text already on a new line", "Noon.\nThen", "Noon.\nThen", {4}, "Noon.\nThen"},
        {"a position that is not a character start", "Noon. Then", "Noon. Then", {40}, "Noon. Then"},
        {"repeated positions break once", NOON, NOON, {4, 4}, "Noon.\n\nThen we left."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, because the call can move the marks it holds.
        transforms::TransformResult fixes;
        EXPECT_EQ(transforms::add_pause_paragraphs(c.raw, c.transformed, fixes, c.positions, true, 0), c.expected);
    }
}

// Position 4 does break NOON in the table above, so here the false switch or the typed flag alone
// keeps the text whole.
TEST(PauseParagraphs, OffOrTypedLeavesTheTextAlone) {
    transforms::TransformResult fixes;
    std::vector<std::size_t> at = {4};
    EXPECT_EQ(transforms::add_pause_paragraphs(NOON, NOON, fixes, at, false, 0), NOON);
    EXPECT_EQ(transforms::add_pause_paragraphs(NOON, NOON, fixes, at, true, transforms::CAPTURE_TYPED), NOON);
}

TEST(PauseParagraphs, MarksMoveAndAMarkedSpanKeepsItsSpace) {
    std::vector<std::size_t> at = {4};
    transforms::TransformResult fixes;
    // The space at 5 becomes two line breaks, so what follows moves by one: 6 to 10 becomes 7 to
    // 11, and 14 to 18 becomes 15 to 19.
    fixes.marks = {{6, 10, 0}};           // "Then"
    fixes.snippet_marks = {{14, 18, 0, "left"}};
    // Added last though it comes first in the text: the shift must go by a mark's offsets, not its
    // place in the list.
    fixes.marks.push_back({0, 4, 1});     // "Noon": before the span, stays
    EXPECT_EQ(transforms::add_pause_paragraphs(NOON, NOON, fixes, at, true, 0), "Noon.\n\nThen we left.");
    EXPECT_EQ(fixes.marks[0], (transforms::CorrectionMark{7, 11, 0}));
    EXPECT_EQ(fixes.marks[1], (transforms::CorrectionMark{0, 4, 1}));
    EXPECT_EQ(fixes.snippet_marks[0].start, 15u);
    EXPECT_EQ(fixes.snippet_marks[0].end, 19u);

    transforms::TransformResult covered;
    covered.marks = {{4, 6, 0}};  // a dictionary replacement spans the space
    EXPECT_EQ(transforms::add_pause_paragraphs(NOON, NOON, covered, at, true, 0), NOON);
}

}  // namespace
}  // namespace zelmapp::worker_testing
