// The backtrack and list-command stages together on a 200-word dictation
// with three take-backs and a spoken list, and on a 20,000-word text made of
// a hundred of them. The take-back passes are capped at 64 a text, so the
// long text's cost should grow with its length, not with its triggers.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "transforms/stages.h"
#include "transforms/transforms.h"

using namespace zelmapp::transforms;

namespace {

const char* const DICTATION =
    "so I talked to Jon about the budget for next year and he said we need 25 new chairs. "
    "The meeting is at 3 pm scratch that 4 pm in the large room on the second floor. "
    "Please send the report to Alice and Bob before Friday, no wait, before Thursday morning. "
    "We also need to order supplies for the team, so here is the list. "
    "numbered list paper for the printers next item pens and markers next item coffee for the kitchen "
    "next item two new whiteboards for the meeting rooms next item cables for the projector. "
    "Then we talked about hiring and he thinks we can hire three people this quarter. "
    "I want a red car for the trip scratch that blue car. "
    "The rest of the plan is simple: we finish the draft, we review it together, and we send it out. "
    "Let me know if anything changes and I will update the plan and the budget as soon as I can, "
    "because the board wants to see it by the end of the month and they will ask about the chairs again. "
    "After that we can look at the office move, which is planned for the spring, and decide who packs "
    "which boxes and when the movers come, so that nobody loses a whole day of work over it.";

std::string repeated(std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) {
        if (i) text += ' ';
        text += DICTATION;
    }
    return text;
}

void run_stages(benchmark::State& state, const std::string& text) {
    const auto triggers = default_backtrack_triggers();
    for (auto _ : state) {
        auto taken = apply_backtrack(text, triggers);
        auto listed = apply_list_commands(taken.text, {}, LISTS_NOT_TERMINAL);
        benchmark::DoNotOptimize(listed);
    }
    state.counters["words"] = static_cast<double>(std::count(text.begin(), text.end(), ' ') + 1);
}

void BM_BacktrackAndLists_200Words(benchmark::State& state) { run_stages(state, repeated(1)); }
void BM_BacktrackAndLists_20000Words(benchmark::State& state) { run_stages(state, repeated(100)); }

}  // namespace

BENCHMARK(BM_BacktrackAndLists_200Words)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_BacktrackAndLists_20000Words)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
