// The transforms grow with the text, not with its square: a tenfold longer
// text costs about tenfold. Each stage that once grew faster is timed at two
// lengths a factor of ten apart by the CPU time of this thread (time spent
// waiting for a core on a loaded machine does not count), the runs of the two
// interleaved and the quickest of each kept. The bound sits at the geometric
// middle between tenfold and a hundredfold, so either side has a margin of
// more than three times.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <functional>
#include <string>

#include "transforms/cost/growth_text.h"
#include "transforms/stages.h"
#include "transforms/transforms.h"

namespace zelmapp {
namespace {

using namespace transforms;

const double TENFOLD_BOUND = std::sqrt(10.0 * 100.0);

double cpu_now() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double seconds(const std::function<void()>& f) {
    const double start = cpu_now();
    f();
    return cpu_now() - start;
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
        // "no wait" in ordinary speech, before a joining word: each is read
        // to the end of its clause to see whether it repeats what came
        // before, never to the end of the text.
        {"backtrack over a \"no wait\" that is no take-back", 2000,
         [&](const std::string& text) {
             std::string said;
             while (said.size() < text.size()) said += "they said no wait at the clinic, so we went in. ";
             return [&triggers, said] { (void)apply_backtrack(said, triggers); };
         }},
        // Speech without clause marks (spoken punctuation not yet written
        // out): the words after a "no wait" before a joining word run to the
        // next clause mark, here to the end of the text, and only their
        // first and last few are compared.
        {"backtrack over \"no wait\"s without clause marks", 2000,
         [&](const std::string& text) {
             std::string said;
             while (said.size() < text.size()) said += "they said no wait at the clinic so we went in ";
             return [&triggers, said] { (void)apply_backtrack(said, triggers); };
         }},
        {"lists", 2000,
         [&](const std::string& text) {
             std::string spoken = apply_spoken_punctuation(text, snap.snippets, CallKind::Polished).text;
             return [&snap, spoken] { (void)apply_list_commands(spoken, snap.snippets, LISTS_NOT_TERMINAL); };
         }},
        // Ordinary speech with "one," (no list), and lead-ins whose
        // enumeration never reaches "two": each marker looks back to its
        // sentence's start and on for a second marker, never over the whole
        // text again.
        {"lists over enumeration words that start no list", 2000,
         [&](const std::string& text) {
             std::string said;
             while (said.size() < text.size())
                 said += "the first one, I think, was good; things to do: one, call mom and rest; things to buy one, milk ";
             return [&snap, said] { (void)apply_list_commands(said, snap.snippets, LISTS_NOT_TERMINAL); };
         }},
        // The alignment gives up past its edit bound, at about 1,850 words of
        // this text, so both lengths stay below it (DictionaryMarksDrop...
        // below shows where it gives up).
        {"dictionary marks", 100,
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
    ASSERT_GT(d.marks.size(), 30u);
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

// Past the edit bound the marks are dropped, not misplaced, and giving up
// costs no more than aligning a text below the bound.
TEST(Growth, DictionaryMarksDropPastTheEditBound) {
    const TransformSnapshot snap = growth::snapshot();
    auto moved = [&](int words) {
        auto d = apply_dictionary(growth::dictation(words), snap.dictionary);
        const std::string listed =
            apply_list_commands(apply_spoken_punctuation(d.text, snap.snippets, CallKind::Polished).text,
                                snap.snippets, LISTS_NOT_TERMINAL);
        EXPECT_FALSE(d.marks.empty());
        return [marks = d.marks, old = d.text, listed] { return move_marks(marks, old, listed); };
    };
    auto below = moved(1000), beyond = moved(10000);
    EXPECT_FALSE(below().empty());
    EXPECT_TRUE(beyond().empty());
    EXPECT_LT(ratio([&] { (void)below(); }, [&] { (void)beyond(); }), TENFOLD_BOUND);
}

}  // namespace
}  // namespace zelmapp
