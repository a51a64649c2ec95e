// The start-up path on the simulated desktop over a full data folder: a
// long-used settings.json, stats.json, a history of 200 rows and the log
// salt. Two timings of the same run: the start-up load alone, and the whole
// setup step (which contains the load); their difference is the rest of
// setup. Each iteration starts from a fresh application over the same files.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "../tests/settings/records.h"
#include "context/identity.h"
#include "history/file_format.h"
#include "history/persist.h"
#include "history/stats.h"
#include "platform/sim/platform.h"
#include "recognition/transcribe.h"
#include "settings/record.h"
#include "shell/app.h"
#include "shell/packaged.h"
#include "shell/registry.h"
#include "app/setup.h"
#include "app/startup_load.h"
#include "app/state_registration.h"
#include "shell/tasks.h"

namespace {

using namespace zelmapp;
namespace fs = std::filesystem;

// Times two start-up calls against files on disk. DataFolder writes the input files under a
// temporary root and deletes them when it goes; Run builds a simulated platform, registry, runtime
// and application over that root. Each benchmark makes one DataFolder before its loop and one Run
// per iteration, with the clock paused while a Run is built or torn down, so only the call under
// test is counted. The folder must outlive every Run, which the nesting of the scopes ensures.
void write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

struct DataFolder {
    fs::path root;
    DataFolder() {
        // mkdtemp overwrites the six X characters in place and creates the folder, so it needs a
        // writable buffer and gives each DataFolder a root of its own.
        std::string pattern = (fs::temp_directory_path() / "zelm-setup-bench-XXXXXX").string();
        root = ::mkdtemp(pattern.data());
        fs::path data = root / std::string(APP_IDENTIFIER);
        auto s = settings::testing::full_record();
        for (int i = 0; i < 60; ++i)
            s.transforms.dictionary.push_back({"spoken " + std::to_string(i), "Written " + std::to_string(i)});
        for (int i = 0; i < 100; ++i) s.vocabulary.push_back("term" + std::to_string(i));
        for (int i = 0; i < 25; ++i)
            s.prompts.custom.push_back({"id-" + std::to_string(i), "Prompt " + std::to_string(i), std::string(200, 'p')});
        s.persist_history = true;
        write(data / "settings.json", settings::to_pretty_json(s));
        StatsData stats;
        stats.total_words = 123456;
        // Days below ten get a leading zero: d = 5 gives the key 2026-02-05. Stopping at 28 keeps
        // every key a real date.
        for (int d = 1; d <= 28; ++d) stats.per_day["2026-02-" + std::string(d < 10 ? "0" : "") + std::to_string(d)] = 100;
        write(data / "stats.json", stats::serialize(stats));
        std::vector<HistoryEntry> rows(200);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            rows[i].text = "a dictated sentence of ordinary length, number " + std::to_string(i);
            // One millisecond a row, so all 200 timestamps differ and rise with the index.
            rows[i].timestamp_ms = 1700000000000 + i;
        }
        write(data / "history.json", history::serialize_rows(rows));
        write(data / "log-salt.bin", std::string(16, '\x05'));
    }
    ~DataFolder() {
        std::error_code ec;
        // The error_code form does not throw on a file system error, which matters in a
        // destructor, where an escaping exception would end the process.
        fs::remove_all(root, ec);
    }
};

// Members are destroyed in reverse order, so the application goes before the runtime, registry and
// context it was given, and the simulator goes last. The application is given the address of
// context, so a Run must stay where it was built.
struct Run {
    std::unique_ptr<platform::sim::SimPlatform> sim;
    AppContext context = lib::build_context();
    Registry registry;
    std::unique_ptr<tasks::Runtime> runtime;
    std::unique_ptr<App> app;
    std::vector<std::unique_ptr<platform::ThreadHandle>> threads;

    explicit Run(const fs::path& root) : sim(std::make_unique<platform::sim::SimPlatform>(root)) {
        packaged::reset_install_kind_for_tests();
        lib::register_state(registry, updater::Feed::production());
        runtime = std::make_unique<tasks::Runtime>(sim->threads());
        app = std::make_unique<App>(App{sim->platform(), registry, &context, runtime.get()});
    }
    ~Run() {
        // end_setup needs the application and the thread handles, both still alive here, and the
        // runtime is shut down only after it. This also runs after BM_StartupLoad, where the list
        // of threads is empty.
        lib::end_setup(*app, threads);
        runtime->shutdown();
    }
};

void BM_StartupLoad(benchmark::State& state) {
    DataFolder folder;
    for (auto _ : state) {
        state.PauseTiming();
        auto run = std::make_unique<Run>(folder.root);
        state.ResumeTiming();
        auto loaded = lib::load_startup_state(*run->app);
        benchmark::DoNotOptimize(loaded);
        state.PauseTiming();
        run.reset();
        state.ResumeTiming();
    }
}

void BM_Setup(benchmark::State& state) {
    DataFolder folder;
    for (auto _ : state) {
        state.PauseTiming();
        auto run = std::make_unique<Run>(folder.root);
        lib::SetupOptions options;
        options.open_log_file = false;
        // The same vector that ~Run later passes to end_setup.
        options.threads = &run->threads;
        state.ResumeTiming();
        auto done = lib::setup(*run->app, {}, options);
        benchmark::DoNotOptimize(done);
        state.PauseTiming();
        run.reset();
        state.ResumeTiming();
    }
}

// The library calls the function once per repetition, so this makes 100 timed loads over 5
// separate folders. Real time also counts waits on files and on other threads, which the CPU time
// of the benchmark's thread would miss.
BENCHMARK(BM_StartupLoad)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20)->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Setup)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20)->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
