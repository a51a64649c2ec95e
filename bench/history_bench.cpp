// Loading and saving a 20,000-row history.json of realistic rows (about
// 8 MB), and how long the History lock is held to copy the rows for a save.
// The rows' own reader is held against the general strict reader building
// only its tree of the same text (BM_HistoryParse / BM_HistoryParseAsTree).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "base/strict_json.h"
#include "history/file_format.h"
#include "history/persist.h"
#include "history/store.h"
#include "history/views.h"
#include "platform/sim/platform.h"
#include "settings/state.h"
#include "shell/app.h"
#include "shell/registry.h"
#include "app/state_registration.h"
#include "updater/feed.h"

#include "../tools/history_rows.h"
#include "sim_app.h"

namespace zelmapp {
namespace {

namespace fs = std::filesystem;
constexpr int ROWS = 20000;

using fixtures::realistic_row;

struct Fixture : bench::SimApp {
    Fixture() : SimApp("zelm-history-bench") {
        app->get<PersistHistory>().enabled.store(true);
        auto& h = app->get<History>();
        h.unlimited = true;
        for (int i = 0; i < ROWS; ++i) history::push(h, realistic_row(i));
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_HistorySave(benchmark::State& state) {
    auto& f = fixture();
    auto path = *history::file_path(*f.app);
    fs::create_directories(path.parent_path());
    for (auto _ : state) {
        auto written = history::write_file(*f.app, path, f.app->get<History>(), history::WriteMode::Plain);
        benchmark::DoNotOptimize(written);
    }
    auto bytes = fs::file_size(path);
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_HistorySave)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_HistoryLoad(benchmark::State& state) {
    auto& f = fixture();
    auto path = *history::file_path(*f.app);
    if (!fs::exists(path)) {
        fs::create_directories(path.parent_path());
        (void)history::write_file(*f.app, path, f.app->get<History>(), history::WriteMode::Plain);
    }
    for (auto _ : state) {
        auto loaded = history::load_saved(f.app->platform.files, f.app->platform.system, path);
        if (loaded.rows.size() != ROWS) state.SkipWithError("the file did not load whole");
        benchmark::DoNotOptimize(loaded);
    }
    auto bytes = fs::file_size(path);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_HistoryLoad)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The copy a save takes under the History lock.
void BM_HistoryLockHeldForTheCopy(benchmark::State& state) {
    auto& h = fixture().app->get<History>();
    for (auto _ : state) {
        auto rows = history::snapshot_rows(h);
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_HistoryLockHeldForTheCopy)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// What the page's list costs the main thread: every row written anew (the
// first answer, and every answer before the rows' texts were kept) ...
void BM_HistoryViewsWrittenWhole(benchmark::State& state) {
    auto& h = fixture().app->get<History>();
    for (auto _ : state) {
        auto text = history::snapshot_views(h).dump();
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_HistoryViewsWrittenWhole)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// ... and the answer after a dictation added one row, the others' texts kept.
void BM_HistoryViewsAfterOneNewRow(benchmark::State& state) {
    auto& h = fixture().app->get<History>();
    (void)history::snapshot_views_text(h);
    int next = ROWS;
    for (auto _ : state) {
        state.PauseTiming();
        history::push(h, realistic_row(next++));
        {
            std::lock_guard lock(h.mu);
            history::drop_oldest(h);
        }
        state.ResumeTiming();
        auto text = history::snapshot_views_text(h);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_HistoryViewsAfterOneNewRow)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
}  // namespace zelmapp

namespace zelmapp {
namespace {

// The reader alone, over the file's text in memory.
void BM_HistoryParse(benchmark::State& state) {
    auto& f = fixture();
    std::string text = history::serialize_rows(history::snapshot_rows(f.app->get<History>()));
    for (auto _ : state) {
        auto parsed = history::parse_rows(text);
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_HistoryParse)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The program's general strict reader over the same text, building only its
// tree: what the rows' own reader must beat, since it builds the rows too.
void BM_HistoryParseAsTree(benchmark::State& state) {
    auto& f = fixture();
    std::string text = history::serialize_rows(history::snapshot_rows(f.app->get<History>()));
    for (auto _ : state) {
        auto parsed = strict_json::parse(text);
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_HistoryParseAsTree)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
}  // namespace zelmapp
