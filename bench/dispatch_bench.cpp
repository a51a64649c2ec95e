// The dispatcher's name matching: a page call's cost before any handler runs.
#include <benchmark/benchmark.h>

#include <string>

#include "shell/command_table.h"

namespace {

void BM_FindKnownCommand(benchmark::State& state) {
    // Built before the timed loop, so making the strings stays out of the figure.
    const std::string names[] = {"get_settings", "set_inject_mode", "cancel_preview_model_download", "get_history"};
    std::size_t i = 0;
    for (auto _ : state) {
        // The mask works as a modulo only because the array holds four names, a power of two: i =
        // 5 picks entry 1.
        benchmark::DoNotOptimize(zelmapp::commands::find_command(names[i++ & 3]));
    }
}
BENCHMARK(BM_FindKnownCommand);

void BM_FindUnknownCommand(benchmark::State& state) {
    // Mostly near misses of the names above: camel case, a trailing space, one extra letter.
    const std::string names[] = {"getSettings", "get_settings ", "x", "set_inject_modes"};
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(zelmapp::commands::find_command(names[i++ & 3]));
    }
}
BENCHMARK(BM_FindUnknownCommand);

}  // namespace
