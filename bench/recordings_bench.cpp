// The recordings questions the pages ask as the main window opens, over a
// History of 20,000 rows of which 16,000 have a clip on disk: how much room
// the recordings take (get_recordings_usage, asked twice at every start) and
// the listing History's chips are drawn from (get_history_recordings). Both
// run on the main thread, so every page's first answer waits behind them.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "context/identity.h"
#include "history/recordings.h"
#include "history/store.h"
#include "shell/dispatch.h"

#include "../tests/shell/reply_log.h"
#include "../tools/history_rows.h"
#include "sim_app.h"

namespace zelmapp {
namespace {

namespace fs = std::filesystem;
constexpr int ROWS = 20000;

struct Fixture : bench::SimApp {
    Fixture() : SimApp("zelm-recordings-bench") {
        auto& h = app->get<History>();
        h.unlimited = true;
        const fs::path store = *lib::data_dir(app->platform.system) / "recordings" / "history";
        fs::create_directories(store);
        for (int i = 0; i < ROWS; ++i) {
            auto row = fixtures::realistic_row(i);
            if (row.audio) {
                // A clip of a few seconds, its bytes not written (a sparse file).
                const int fd = ::open((store / (*row.audio + ".wav")).c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
                if (fd >= 0) {
                    (void)::ftruncate(fd, 44 + 32000 * (1 + i % 9));
                    ::close(fd);
                }
            }
            history::push(h, std::move(row));
        }
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// One call as the page makes it, to its answer.
void ask(benchmark::State& state, const char* command) {
    auto& f = fixture();
    std::size_t bytes = 0;
    for (auto _ : state) {
        testing_support::ReplyLog replies;
        lib::dispatch_command(*f.app, platform::CommandCall{command, nlohmann::json::object(), "main", replies.responder()});
        if (!replies.wait_for(1)) state.SkipWithError("no answer");
        bytes = replies.replies().front().json.size();
    }
    state.counters["reply_kB"] = static_cast<double>(bytes) / 1e3;
}

void BM_RecordingsUsage(benchmark::State& state) { ask(state, "get_recordings_usage"); }
BENCHMARK(BM_RecordingsUsage)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_HistoryRecordings(benchmark::State& state) { ask(state, "get_history_recordings"); }
BENCHMARK(BM_HistoryRecordings)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The walk of the folder both answers begin with.
void BM_ListStore(benchmark::State& state) {
    auto& f = fixture();
    const fs::path store = *lib::data_dir(f.app->platform.system) / "recordings" / "history";
    for (auto _ : state) {
        auto listed = recordings::list_store(f.app->platform.files, store);
        benchmark::DoNotOptimize(listed);
    }
}
BENCHMARK(BM_ListStore)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
}  // namespace zelmapp
