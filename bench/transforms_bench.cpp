// The whole transform pipeline with every stage on: a 200-word dictation,
// and a 20,000-word text made of a hundred of them, whose cost per word
// should match the short one's (the pipeline is linear in the text).
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

#include "transforms/cost/growth_text.h"
#include "transforms/transforms.h"

using namespace zelmapp;
using namespace zelmapp::transforms;

namespace {

// Twenty sentences of ten words each, with fillers, spoken commands, number
// words, dictionary words and a snippet trigger, as a dictation might carry.
const char* const SENTENCES[] = {
    "um so I talked to jon about the budget comma",
    "he said we need twenty five new chairs period",
    "uh the meeting is at three thirty question mark",
    "please send the report to jon and dave today",
    "it was, like, the best offer we had period",
    "we saw about ten thousand people at the fair",
    "new paragraph the second point is about github access",
    "hmm I think the price went up five percent",
    "remind me to call the kubernetes team on monday",
    "the first new line of the poem was lovely",
    "we have between five and ten days left comma",
    "the twenty first of May works for the launch",
    "er could you check the numbers in the sheet",
    "jon said the eleventh hour is not the time",
    "my address is on the form exclamation mark wow",
    "we hired one hundred and five people this year",
    "the deadline is in two thousand and twenty six",
    "ah and the review of the code is done",
    "let us talk about it tomorrow at nine period",
    "thanks again for your help with this sig okay",
};

std::string dictation(int repeats) {
    std::ostringstream out;
    for (int r = 0; r < repeats; ++r)
        for (const char* s : SENTENCES) out << s << ' ';
    return out.str();
}

void run(benchmark::State& state, int repeats) {
    const std::string text = dictation(repeats);
    const TransformSnapshot snap = growth::snapshot();
    for (auto _ : state) {
        auto result = run_pipeline(text, snap, 0, CallKind::Polished);
        benchmark::DoNotOptimize(result);
    }
    const double words = 200.0 * repeats;
    state.counters["words"] = words;
    state.counters["per_word"] =
        benchmark::Counter(words, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Pipeline200Words(benchmark::State& state) { run(state, 1); }
void BM_Pipeline20000Words(benchmark::State& state) { run(state, 100); }

}  // namespace

BENCHMARK(BM_Pipeline200Words)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Pipeline20000Words)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
