// The cost of one logged record on the caller's thread: formatting, the
// redaction test, the time stamp and the hand-over to the writer's queue.
// The writer thread does the file work meanwhile; each batch of 128 records
// is drained (untimed) so the queue never fills and nothing is dropped.
//
// Per-record latencies are taken one by one and reported as p50/p90/p99
// counters (nanoseconds). References measured in the same run: formatting
// the message alone, and a debug record that the default filter skips.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/posix_files.h"
#include "platform/posix_threads.h"
#include "platform/sim/clock.h"
#include "shell/diag.h"
#include "shell/diag_file.h"

using namespace zelmapp;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int BATCH = 128;

struct TempFolder {
    fs::path path;
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "zelmapp-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// The writer needs a clock for its time stamps and the flush deadline; the
// simulated one keeps them fixed, and the flush still returns as soon as the
// writer has caught up.
struct Rig {
    TempFolder folder;
    platform::sim::SimClock clock;
    platform::PosixFiles files;
    platform::PosixThreads threads;
};

void report(benchmark::State& state, std::vector<double>& ns, uint64_t dropped) {
    if (ns.empty()) return;
    std::sort(ns.begin(), ns.end());
    auto at = [&](double q) { return ns[static_cast<std::size_t>(q * static_cast<double>(ns.size() - 1))]; };
    state.counters["p50_ns"] = at(0.50);
    state.counters["p90_ns"] = at(0.90);
    state.counters["p99_ns"] = at(0.99);
    state.counters["dropped"] = static_cast<double>(dropped);
}

std::string message(int i) { return fmt::format("session {}: delivered {} characters by paste into the target", i, i * 7); }

// A record on its way into an open diagnostic file, as ZLOG_INFO makes it.
void BM_LoggedRecordToFile(benchmark::State& state) {
    Rig rig;
    diag::LogOptions options;
    options.clock = &rig.clock;
    options.salt_ready = [] { return true; };
    diag::DiagnosticLog log(options);
    log.open(rig.folder.path, rig.files, rig.threads, rig.clock);
    std::vector<double> ns;
    ns.reserve(1 << 20);
    int i = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        std::string text = message(i);
        log.log(diag::Record{diag::Level::Info, "zelmapp_lib::bench", "zelmapp_lib::bench", text});
        const auto t1 = Clock::now();
        if (ns.size() < ns.capacity()) ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
        if (++i % BATCH == 0) {
            state.PauseTiming();
            log.flush();
            state.ResumeTiming();
        }
    }
    log.flush();
    report(state, ns, log.dropped());
}
BENCHMARK(BM_LoggedRecordToFile)->Iterations(200 * BATCH);

// The same record through the process facade (filter, sink check, line, the
// queue), with the console off as in a windowed build.
void BM_ZlogInfoToFile(benchmark::State& state) {
    static Rig rig;  // the process log stays open for the rest of the run
    diag::open_log(rig.folder.path, rig.files, rig.threads, rig.clock);
    std::vector<double> ns;
    ns.reserve(1 << 20);
    int i = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        ZLOG_INFO("zelmapp_lib::bench", "session {}: delivered {} characters by paste into the target", i, i * 7);
        const auto t1 = Clock::now();
        if (ns.size() < ns.capacity()) ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
        if (++i % BATCH == 0) {
            state.PauseTiming();
            diag::flush();
            state.ResumeTiming();
        }
    }
    diag::flush();
    report(state, ns, diag::process_log().dropped());
}
BENCHMARK(BM_ZlogInfoToFile)->Iterations(200 * BATCH);

// Reference: only the formatting that any logging call pays.
void BM_FormatOnly(benchmark::State& state) {
    std::vector<double> ns;
    ns.reserve(1 << 20);
    int i = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        std::string text = message(i++);
        benchmark::DoNotOptimize(text);
        const auto t1 = Clock::now();
        if (ns.size() < ns.capacity()) ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
    }
    report(state, ns, 0);
}
BENCHMARK(BM_FormatOnly)->Iterations(200 * BATCH);

// Reference: a debug record under the default filter is never built.
void BM_FilteredOutDebug(benchmark::State& state) {
    int i = 0;
    for (auto _ : state) {
        ZLOG_DEBUG("zelmapp_lib::bench", "session {}: not built", i++);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FilteredOutDebug);

// With the console on (standard error; run with 2>/dev/null), as when one is attached.
void BM_ZlogInfoWithConsole(benchmark::State& state) {
    diag::init_logger();
    std::vector<double> ns;
    ns.reserve(1 << 20);
    int i = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        ZLOG_INFO("zelmapp_lib::bench", "session {}: delivered {} characters by paste into the target", i, i * 7);
        const auto t1 = Clock::now();
        if (ns.size() < ns.capacity()) ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
        if (++i % BATCH == 0) {
            state.PauseTiming();
            diag::flush();
            state.ResumeTiming();
        }
    }
    diag::flush();
    report(state, ns, diag::process_log().dropped());
}
BENCHMARK(BM_ZlogInfoWithConsole)->Iterations(200 * BATCH);

}  // namespace
