// The pill's hot paths on the simulated desktop: one reduction that changes
// the snapshot and emits it, and one active pass of the hit-test keeper.
// Goals: under 20 µs and under 50 µs (median); the ratio of the two is the
// figure to compare across runs.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "app/state_registration.h"
#include "context/identity.h"
#include "pill/passthrough.h"
#include "pill/pill.h"
#include "pill/state.h"
#include "platform/sim/platform.h"
#include "shell/app.h"
#include "shell/registry.h"
#include "updater/feed.h"

namespace {

using namespace zelmapp;

// Builds a complete simulated app for one benchmark run: state is registered first, the app is
// made from the simulated platform and that registry, and the overlay window is added last. Each
// benchmark makes its own instance before its timed loop, so setup is not measured. Members are
// destroyed in reverse order, so the app goes before the registry and platform it was built from.
struct Bench {
    std::filesystem::path root = std::filesystem::temp_directory_path() / "zelm-pill-bench";
    platform::sim::SimPlatform sim{root};
    std::unique_ptr<Registry> registry = std::make_unique<Registry>();
    std::unique_ptr<App> app;

    Bench() {
        lib::register_state(*registry, updater::Feed::production());
        app = std::make_unique<App>(App{sim.platform(), *registry, nullptr, nullptr});
        platform::WindowSpec overlay;
        // The hit-test benchmark looks the window up by this label.
        overlay.label = "overlay";
        overlay.visible = false;
        overlay.width = 620;
        overlay.height = 252;
        (void)sim.framework().build_window(overlay);
    }
};

void BM_ApplyWithEmission(benchmark::State& state) {
    Bench b;
    pill::apply(*b.app, pill::PillEvent::session_opened(1, pill::SessionCutoff::Silence));
    const std::string issues[] = {"first sentence", "second sentence"};
    std::size_t i = 0;
    for (auto _ : state) {
        // The two texts alternate, so no issue repeats the one before it and each call has a
        // change to emit.
        pill::apply(*b.app, pill::PillEvent::issue_raised(issues[i++ & 1], 1));
        // At i = 1024, 2048 and so on, the recorded events are dropped with the clock stopped,
        // which bounds their growth without timing the cleanup.
        if ((i & 1023) == 0) {
            state.PauseTiming();
            b.sim.framework().clear_events();
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_ApplyWithEmission);

void BM_ActiveHitTestPass(benchmark::State& state) {
    Bench b;
    App& app = *b.app;
    const auto handle = b.sim.framework().native_handle("overlay");
    b.sim.desktop().stack(handle, {{0, 0, 620, 252}, platform::sim::SimDesktop::OWN_PID});
    pill::apply(app, pill::PillEvent::session_opened(1, pill::SessionCutoff::Silence));
    pill::apply(app, pill::PillEvent::renderer_synced("r"));
    // The revision is read after the two events above, so the acknowledgement names the current
    // snapshot.
    pill::apply(app, pill::PillEvent::rendered("r", pill::snapshot_revision(app)));
    passthrough::store_report(app.get<PillHitRegion>(), *passthrough::make_report("r", {{289, 78, 42, 40}}));
    passthrough::KeeperState k;
    std::size_t i = 0;
    for (auto _ : state) {
        // With the region at x 289 to 331 and y 78 to 118, x = 300 falls inside and x = 10
        // outside, so every pass sees the cursor cross the edge.
        b.sim.desktop().set_cursor((i++ & 1) ? 300.0 : 10.0, 90.0);
        benchmark::DoNotOptimize(passthrough::pass(app, k));
    }
}
BENCHMARK(BM_ActiveHitTestPass);

}  // namespace
