// get_notes over a real folder of 5,000 notes of 1 KB each (the goal: a
// median of at most 100 ms), beside a plain read of the same files with the
// same two metadata queries per file, so the pad's own overhead shows as a
// ratio. BM_GetNotes is the command as a page calls it, reply text included;
// BM_LoadVault the read of the folder alone. The files are the program's own,
// not the simulated desktop's, which records every call it passes on.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/state_registration.h"
#include "context/identity.h"
#include "notes/zelmpad.h"
#include "platform/posix_files.h"
#include "platform/sim/platform.h"
#include "settings/state.h"
#include "shell/dispatch.h"
#include "shell/app.h"
#include "shell/registry.h"
#include "updater/feed.h"

namespace zelmapp {
namespace {

namespace fs = std::filesystem;
constexpr int NOTES = 5000;

struct Fixture {
    fs::path root = fs::temp_directory_path() / ("zelm-notes-bench-" + std::to_string(::getpid()));
    std::unique_ptr<platform::sim::SimPlatform> sim;
    platform::PosixFiles posix;
    std::unique_ptr<platform::Platform> real;
    std::unique_ptr<Registry> registry;
    std::unique_ptr<App> app;
    fs::path vault;

    Fixture() {
        sim = std::make_unique<platform::sim::SimPlatform>(root);
        registry = std::make_unique<Registry>();
        lib::register_state(*registry, updater::Feed::production());
        if (!registry->contains<SettingsSaveState>()) registry->emplace<SettingsSaveState>();
        platform::Platform p = sim->platform();
        real = std::make_unique<platform::Platform>(platform::Platform{
            p.desktop, p.keyboard, p.clipboard, p.focus, p.audio, p.framework, p.system, p.threads, p.clock, posix});
        app = std::make_unique<App>(App{*real, *registry});
        sim->framework().set_command_handler([this](platform::CommandCall call) { return lib::dispatch_command(*app, std::move(call)); });
        vault = root / std::string(APP_IDENTIFIER) / "notes";
        fs::create_directories(vault);
        const std::string line = "A line of a note, as people write them, with a few words more. ";
        std::string body;
        while (body.size() + line.size() <= 1024) body += line;
        body.resize(1023);
        body += '\n';
        for (int i = 0; i < NOTES; ++i) std::ofstream(vault / ("Note " + std::to_string(i) + ".md")) << body;
    }
    ~Fixture() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_GetNotes(benchmark::State& state) {
    auto& f = fixture();
    std::optional<platform::sim::PendingReply> last;
    for (auto _ : state) {
        last = f.sim->framework().call("get_notes", nlohmann::json::object(), "notes");
        if (!last->ready()) {
            state.SkipWithError("get_notes was not answered");
            break;
        }
    }
    // Read once, outside the timing: reading a reply copies it.
    if (auto reply = last ? last->get() : std::nullopt; reply && reply->kind == platform::Reply::Kind::Success)
        state.counters["reply_bytes"] = double(reply->json.size());
    else
        state.SkipWithError("get_notes was refused");
}
BENCHMARK(BM_GetNotes)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true)->UseRealTime();

void BM_LoadVault(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto listing = zelmpad::load_vault(*f.app);
        if (listing.notes.size() != NOTES) state.SkipWithError("not every note was listed");
        benchmark::DoNotOptimize(listing);
    }
}
BENCHMARK(BM_LoadVault)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true)->UseRealTime();

// The reference: open, stat, read, stat, close for every file of the folder.
void BM_PlainRead(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        std::size_t bytes = 0;
        for (const auto& entry : fs::directory_iterator(f.vault)) {
            int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
            if (fd < 0) continue;
            struct stat st{};
            ::fstat(fd, &st);
            char buffer[4096];
            ssize_t n = 0;
            while ((n = ::read(fd, buffer, sizeof buffer)) > 0) bytes += static_cast<std::size_t>(n);
            ::fstat(fd, &st);
            ::close(fd);
        }
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true)->UseRealTime();

}  // namespace
}  // namespace zelmapp
