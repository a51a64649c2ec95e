// The diagnostic summary of a full log: a 4 MiB text split into entries and
// walked from the newest until the 4000-byte budget is spent. Goal: under
// 10 ms median.
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "shell/diag_file.h"
#include "shell/diag_summary.h"

namespace {

std::string full_log() {
    std::string text(zelmapp::diag::STABLE_HEADER);
    for (int i = 0; text.size() < 4u * 1024 * 1024; ++i)
        text += fmt::format("\n[2026-01-01 00:{:02}:{:02}] INFO  zelmapp_lib::commands — history: entry {} saved with {} "
                            "words after the dictation ended\n",
                            (i / 60) % 60, i % 60, i, i % 97);
    return text;
}

void BM_SummaryOfAFullLog(benchmark::State& state) {
    const std::string text = full_log();
    zelmapp::diag::BuildFacts build;
    build.version = "1.0.3";
    build.os = "linux";
    build.arch = "x86_64";
    build.channel = "stable";
    zelmapp::diag::SystemFacts facts;
    facts.speech_model = "built-in English";
    for (auto _ : state) {
        auto out = zelmapp::diag::summary(std::string_view(text), build, facts);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_SummaryOfAFullLog)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
