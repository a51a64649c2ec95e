// Load and save of a full settings.json on the simulated desktop's files
// (real files in a temporary folder), each beside a reference measured in
// the same run: the plain JSON parse of the same text for the load, and the
// shared safe write of the same bytes for the save. The saves run twice: as
// the program runs them, and with the disk flushes left out (real files, no
// fsync), which is the save's own work on the thread that asks for it.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "../tests/settings/records.h"
#include "context/identity.h"
#include "platform/posix_files.h"
#include "platform/sim/platform.h"
#include "settings/document.h"
#include "settings/save.h"
#include "settings/state.h"
#include "app/settings_snapshot.h"
#include "shell/registry.h"
#include "shell/safe_write.h"
#include "app/state_registration.h"

namespace {

using namespace zelmapp;
namespace fs = std::filesystem;

// Argument 0: every key set, a few entries per list (about 2.5 KB).
// Argument 1: a long-used profile, lists of dozens of entries (about 18 KB).
settings::PersistedSettings record_of_size(int64_t size) {
    auto s = settings::testing::full_record();
    if (size == 0) return s;
    for (int i = 0; i < 60; ++i)
        s.transforms.dictionary.push_back({"spoken " + std::to_string(i), "Written " + std::to_string(i)});
    for (int i = 0; i < 20; ++i) s.transforms.snippets.push_back({"snippet " + std::to_string(i), std::string(80, 'x')});
    for (int i = 0; i < 100; ++i) s.vocabulary.push_back("term" + std::to_string(i));
    for (int i = 0; i < 25; ++i) {
        s.prompts.custom.push_back({"id-" + std::to_string(i), "Prompt " + std::to_string(i), std::string(200, 'p')});
        s.prompt_order.push_back("id-" + std::to_string(i));
    }
    return s;
}

// The real files without their flushes to the disk.
class UnflushedFiles final : public platform::PosixFiles {
public:
    platform::FsStatus sync_file(const fs::path&) override { return {}; }
    platform::FsStatus sync_dir(const fs::path&) override { return {}; }
};

struct Fixture {
    fs::path root;
    std::unique_ptr<platform::sim::SimPlatform> sim;
    UnflushedFiles unflushed;
    std::unique_ptr<platform::Platform> without_flushes;
    Registry registry;
    std::unique_ptr<App> app;
    fs::path file;

    explicit Fixture(int64_t size, bool flush = true) {
        std::string pattern = (fs::temp_directory_path() / "zelm-settings-bench-XXXXXX").string();
        root = ::mkdtemp(pattern.data());
        sim = std::make_unique<platform::sim::SimPlatform>(root);
        lib::register_state(registry, updater::Feed::production());
        if (!registry.contains<SettingsSaveState>()) registry.emplace<SettingsSaveState>();
        platform::Platform p = sim->platform();
        if (!flush)
            without_flushes = std::make_unique<platform::Platform>(platform::Platform{
                p.desktop, p.keyboard, p.clipboard, p.focus, p.audio, p.framework, p.system, p.threads, p.clock, unflushed});
        app = std::make_unique<App>(App{without_flushes ? *without_flushes : sim->platform(), registry});
        settings::testing::fill_state(*app, record_of_size(size));
        file = root / std::string(APP_IDENTIFIER) / "settings.json";
        if (!settings::save_and_notify(*app)) std::abort();
    }
    ~Fixture() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

void BM_settings_load(benchmark::State& state) {
    Fixture f(state.range(0));
    for (auto _ : state) {
        auto read = settings::read_settings_file(f.app->platform.files, f.file);
        auto doc = settings::read_document(read);
        if (doc.outcome.kind != settings::SettingsLoadOutcome::Kind::Populated) state.SkipWithError("not populated");
        benchmark::DoNotOptimize(doc);
    }
    state.counters["bytes"] = static_cast<double>(fs::file_size(f.file));
}


void BM_reference_parse(benchmark::State& state) {
    Fixture f(state.range(0));
    for (auto _ : state) {
        auto text = f.app->platform.files.read_file(f.file);
        auto value = nlohmann::json::parse(*text);
        benchmark::DoNotOptimize(value);
    }
}

// Second argument 1: the save as the program runs it, taking the reading it
// kept of its own last write; 0: that reading dropped before every save, so
// each one reads and parses the file again (the cost before it was kept).
// Third argument 1: with the disk flushes; 0: without them.
void BM_settings_save(benchmark::State& state) {
    Fixture f(state.range(0), state.range(2) == 1);
    const bool keep = state.range(1) == 1;
    auto& shared = f.app->get<SettingsSaveState>();
    int n = 0;
    for (auto _ : state) {
        {
            auto& mic = f.app->get<SelectedMic>();
            std::lock_guard lock(mic.mu);
            mic.name = "Microphone " + std::to_string(++n);
        }
        if (!keep) {
            std::lock_guard lock(shared.save_mu);
            shared.known_file.reset();
        }
        if (!settings::save_and_notify(*f.app)) state.SkipWithError("save failed");
    }
    state.counters["bytes"] = static_cast<double>(fs::file_size(f.file));
}

void BM_reference_atomic_write(benchmark::State& state) {
    Fixture f(state.range(0), state.range(1) == 1);
    const std::string bytes = settings::to_pretty_json(settings::snapshot_from_state(*f.app));
    for (auto _ : state)
        if (!lib::atomic_write(*f.app, f.file, bytes)) state.SkipWithError("write failed");
}

// Both sizes, in microseconds, five repetitions reported by their median.
void configure(benchmark::internal::Benchmark* b) {
    b->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
}

BENCHMARK(BM_settings_load)->Apply(configure);
BENCHMARK(BM_reference_parse)->Apply(configure);
BENCHMARK(BM_settings_save)
    ->ArgsProduct({{0, 1}, {0, 1}, {1, 0}})
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_reference_atomic_write)
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
