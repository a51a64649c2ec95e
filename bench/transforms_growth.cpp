// How the transforms' cost grows with the text: the whole pipeline and the
// stages that once grew faster than their work (backtrack, lists, the
// dictionary marks' alignment), at 200 / 2,000 / 20,000 / 200,000 words.
// Each tenfold step should cost about tenfold. Three runs; prints the time
// per call at each size and the step ratios as min / median / max.
//   cmake --build build-bench --target transforms_growth && build-bench/bench/transforms_growth [stage]
// A stage's name as the only argument ("backtrack", "dictionary marks") runs that stage alone.
// Backtrack also prints its cost per word at lengths below its take-back cap.
// Backtrack takes back at most 64 times a text; past the 64th (here at
// about 6,400 words) the rest of the text is only tidied, so its cost there
// is the 64 take-backs' plus the tidy's ("backtrack's tidy" times that alone).
#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "transforms/cost/growth_text.h"
#include "transforms/stages.h"
#include "transforms/transforms.h"
#include "transforms/words.h"

using namespace zelmapp;
using namespace zelmapp::transforms;

namespace {

constexpr int SIZES[] = {200, 2000, 20000, 200000};
constexpr int RUNS = 3;

// Seconds per call, calling for at least 0.3 s (at least twice).
double per_call(const std::function<void()>& f) {
    using clock = std::chrono::steady_clock;
    int calls = 0;
    auto start = clock::now();
    double spent = 0;
    do {
        f();
        ++calls;
        spent = std::chrono::duration<double>(clock::now() - start).count();
    } while (spent < 0.3 || calls < 2);
    return spent / calls;
}

struct Stage {
    const char* name;
    std::function<std::function<void()>(const std::string&)> prepare;
};

void spread(const char* label, std::vector<double> v, double scale, const char* unit) {
    std::sort(v.begin(), v.end());
    std::printf("  %-22s min %10.3f  median %10.3f  max %10.3f %s\n", label, v.front() * scale, v[v.size() / 2] * scale,
                v.back() * scale, unit);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    const TransformSnapshot snap = growth::snapshot();
    const auto triggers = default_backtrack_triggers();
    const std::vector<Stage> stages = {
        {"pipeline",
         [&](const std::string& text) {
             return std::function<void()>([&snap, text] { (void)run_pipeline(text, snap, 0, CallKind::Polished); });
         }},
        {"backtrack",
         [&](const std::string& text) {
             std::printf("    (%u take-backs at %zu bytes)\n", apply_backtrack(text, triggers).applied, text.size());
             return std::function<void()>([&triggers, text] { (void)apply_backtrack(text, triggers); });
         }},
        // The spacing tidy that backtrack ends with, over the same text: the
        // whole of its work past the cap but for the 64 take-backs.
        {"backtrack's tidy",
         [&](const std::string& text) {
             return std::function<void()>([text] { (void)tidy_spacing(text); });
         }},
        // The same text with one take-back in 32 kept (the others said
        // without their cue words), so that even 200,000 words hold fewer
        // than the cap: the steps time the scan, which is linear, and the
        // take-backs, each of which moves the text after it.
        {"backtrack under its cap",
         [&](const std::string& text) {
             std::string sparse;
             std::size_t at = 0;
             for (int seen = 0;; ++seen) {
                 const std::size_t scratch = text.find("scratch that ", at);
                 const std::size_t wait = text.find("no wait ", at);
                 const std::size_t cue = std::min(scratch, wait);
                 if (cue == std::string::npos) break;
                 sparse.append(text, at, cue - at);
                 const std::size_t length = cue == scratch ? std::strlen("scratch that ") : std::strlen("no wait ");
                 if (seen % 32 == 0) sparse.append(text, cue, length);
                 at = cue + length;
             }
             sparse.append(text, at);
             std::printf("    (%u take-backs at %zu bytes)\n", apply_backtrack(sparse, triggers).applied, sparse.size());
             return std::function<void()>([&triggers, sparse] { (void)apply_backtrack(sparse, triggers); });
         }},
        // Speech without clause marks (spoken punctuation not yet written
        // out), at the same sizes: a take-back every 28 words, and then
        // "no wait"s that are no take-back before a joining word.
        {"backtrack without marks",
         [&](const std::string& text) {
             std::string said;
             for (int i = 1; said.size() < text.size(); ++i)
                 said += i % 3 == 0 ? "we moved on scratch that we went on " : "and then the talk went on and on for a while ";
             std::printf("    (%u take-backs)\n", apply_backtrack(said, triggers).applied);
             return std::function<void()>([&triggers, said] { (void)apply_backtrack(said, triggers); });
         }},
        {"no wait without marks",
         [&](const std::string& text) {
             std::string said;
             while (said.size() < text.size()) said += "they said no wait at the clinic so we went in ";
             return std::function<void()>([&triggers, said] { (void)apply_backtrack(said, triggers); });
         }},
        {"lists",
         [&](const std::string& text) {
             std::string spoken = apply_spoken_punctuation(text, snap.snippets, CallKind::Polished).text;
             return std::function<void()>(
                 [&snap, spoken] { (void)apply_list_commands(spoken, snap.snippets, LISTS_NOT_TERMINAL); });
         }},
        {"dictionary marks",
         [&](const std::string& text) {
             auto d = apply_dictionary(text, snap.dictionary);
             std::string spoken = apply_spoken_punctuation(d.text, snap.snippets, CallKind::Polished).text;
             std::string listed = apply_list_commands(spoken, snap.snippets, LISTS_NOT_TERMINAL);
             std::printf("    (%zu marks before the alignment, %zu after, at %zu bytes)\n", d.marks.size(),
                         move_marks(d.marks, d.text, listed).size(), text.size());
             return std::function<void()>(
                 [marks = d.marks, old = d.text, listed] { (void)move_marks(marks, old, listed); });
         }},
    };

    // Backtrack takes back at most 64 times per text; this text holds that
    // many by about 6,400 words, so the tenfold steps past it time a capped
    // number of take-backs and a tidy of the rest. Below the cap the cost
    // per word should stay flat.
    if (only.empty() || only == "backtrack") {
        std::printf("backtrack below its cap of 64 take-backs\n");
        for (int words : {200, 800, 1600, 3200, 6000}) {
            const std::string text = growth::dictation(words);
            const uint32_t applied = apply_backtrack(text, triggers).applied;
            std::vector<double> t;
            for (int r = 0; r < RUNS; ++r) t.push_back(per_call([&] { (void)apply_backtrack(text, triggers); }));
            char label[64];
            std::snprintf(label, sizeof label, "%d words, %u back", words, applied);
            spread(label, t, 1e6 / words, "us per word");
        }
    }

    for (const auto& stage : stages) {
        if (!only.empty() && only != stage.name) continue;
        std::printf("%s\n", stage.name);
        std::vector<std::vector<double>> times(std::size(SIZES));
        std::vector<std::function<void()>> calls;
        for (int words : SIZES) calls.push_back(stage.prepare(growth::dictation(words)));
        // Each run times every size in turn, so that a step's ratio within
        // a run compares times taken close together on a shared machine.
        for (int r = 0; r < RUNS; ++r)
            for (std::size_t s = 0; s < std::size(SIZES); ++s) times[s].push_back(per_call(calls[s]));
        for (std::size_t s = 0; s < std::size(SIZES); ++s) {
            char label[64];
            std::snprintf(label, sizeof label, "%d words", SIZES[s]);
            spread(label, times[s], 1e3, "ms");
        }
        for (std::size_t s = 1; s < std::size(SIZES); ++s) {
            std::vector<double> ratios;
            for (int r = 0; r < RUNS; ++r) ratios.push_back(times[s][r] / times[s - 1][r]);
            char label[64];
            std::snprintf(label, sizeof label, "%d -> %d", SIZES[s - 1], SIZES[s]);
            spread(label, ratios, 1.0, "x");
        }
    }
    return 0;
}
