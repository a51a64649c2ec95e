// The transforms grow with the text, not with its square: a tenfold longer
// text costs about tenfold. Each stage that once grew faster is timed at two
// lengths a factor of ten apart, the runs of the two interleaved and the
// quickest of each kept, so that a loaded machine slows both alike; a stage
// gone quadratic again costs fifty to a hundred times more, far above the
// bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>

#include "cost/growth_text.h"
#include "transforms/stages.h"
#include "transforms/transforms.h"

namespace zelmapp {
namespace {

using namespace transforms;

constexpr double TENFOLD_BOUND = 25.0;

double seconds(const std::function<void()>& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The quickest of a few runs of each, interleaved; the longer's over the shorter's.
double ratio(const std::function<void()>& shorter, const std::function<void()>& longer) {
    double s = 1e9, l = 1e9;
    for (int run = 0; run < 5; ++run) {
        s = std::min(s, seconds(shorter));
        l = std::min(l, seconds(longer));
    }
    return l / s;
}

struct Texts {
    std::string shorter, longer;
};

TEST(Growth, BacktrackListsAndTheDictionaryMarksAreLinearInTheText) {
    const TransformSnapshot snap = growth::snapshot();
    const auto triggers = default_backtrack_triggers();
    auto after_lists = [&](const std::string& text) {
        return apply_list_commands(apply_spoken_punctuation(text, snap.snippets, CallKind::Polished).text,
                                   snap.snippets, LISTS_NOT_TERMINAL);
    };
    struct Stage {
        const char* name;
        int words;  // the shorter text's
        std::function<std::function<void()>(const std::string&)> prepare;
    };
    const Stage stages[] = {
        {"backtrack", 2000,
         [&](const std::string& text) { return [&triggers, text] { (void)apply_backtrack(text, triggers); }; }},
        {"lists", 2000,
         [&](const std::string& text) {
             std::string spoken = apply_spoken_punctuation(text, snap.snippets, CallKind::Polished).text;
             return [&snap, spoken] { (void)apply_list_commands(spoken, snap.snippets, LISTS_NOT_TERMINAL); };
         }},
        // The alignment gives up past its edit bound, a little past 2,000 words.
        {"dictionary marks", 200,
         [&](const std::string& text) {
             auto d = apply_dictionary(text, snap.dictionary);
             std::string listed = after_lists(d.text);
             return [marks = d.marks, old = d.text, listed] { (void)move_marks(marks, old, listed); };
         }},
        {"pipeline", 2000,
         [&](const std::string& text) {
             return [&snap, text] { (void)run_pipeline(text, snap, 0, CallKind::Polished); };
         }},
    };
    for (const auto& stage : stages) {
        auto shorter = stage.prepare(growth::dictation(stage.words));
        auto longer = stage.prepare(growth::dictation(stage.words * 10));
        const double r = ratio(shorter, longer);
        EXPECT_LT(r, TENFOLD_BOUND) << stage.name << ": ten times the words cost " << r << " times as much";
    }
}

// The marks still move over a long text that the stages after the
// dictionary rewrite in many places, and where they land holds their words.
TEST(Growth, DictionaryMarksMoveAcrossAThousandWords) {
    const TransformSnapshot snap = growth::snapshot();
    const std::string text = growth::dictation(1000);
    auto d = apply_dictionary(text, snap.dictionary);
    ASSERT_GT(d.marks.size(), 50u);
    const std::string listed = apply_list_commands(
        apply_spoken_punctuation(d.text, snap.snippets, CallKind::Polished).text, snap.snippets, LISTS_NOT_TERMINAL);
    const auto moved = move_marks(d.marks, d.text, listed);
    ASSERT_GT(moved.size(), d.marks.size() * 9 / 10);
    // Marks keep their order, so each moved one is matched with the first
    // original after the last matched one with the same pair.
    std::size_t from = 0;
    for (const auto& m : moved) {
        while (from < d.marks.size() && d.marks[from].pair != m.pair) ++from;
        ASSERT_LT(from, d.marks.size());
        const auto& o = d.marks[from++];
        std::string was = d.text.substr(o.start, o.end - o.start), landed = listed.substr(m.start, m.end - m.start);
        for (auto* s : {&was, &landed}) std::transform(s->begin(), s->end(), s->begin(), ::tolower);
        EXPECT_EQ(landed, was) << "mark at " << m.start;
    }
}

}  // namespace
}  // namespace zelmapp
