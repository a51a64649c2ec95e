// One paste on the simulated desktop, from the save of the user's clipboard
// to the release of the chord: the lane round trips to the clipboard owner
// thread are real, the fixed pauses (the chord's steps, the settle after the
// write) are skipped by a clock that jumps over every sleep. The target reads
// the text as soon as the chord lands; the restore runs between pastes, off
// the clock. Reports the median of the pastes as "median_us".
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "delivery/clipboard_state.h"
#include "delivery/inject.h"
#include "delivery/links.h"
#include "platform/sim/platform.h"
#include "dictation/state.h"
#include "shell/app.h"
#include "shell/registry.h"
#include "app/state_registration.h"
#include "updater/feed.h"

namespace zelmapp {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// Real time, except that every sleep returns at once and moves the clock
// past its deadline. A wait whose predicate does not come true within
// 50 ms of real time is treated as a fixed pause too.
class SkippingClock final : public platform::Clock {
public:
    platform::MonoTime now() const override { return Steady::now() + skipped(); }
    platform::WallTime wall_now() const override { return std::chrono::system_clock::now() + skipped(); }
    void sleep_until(platform::MonoTime deadline) override { skip_to(deadline); }
    bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv, platform::MonoTime deadline,
                    const std::function<bool()>& pred) override {
        const auto real_cap = Steady::now() + 50ms;
        while (!pred()) {
            if (now() >= deadline) return false;
            if (Steady::now() >= real_cap) {
                skip_to(deadline);
                return pred();
            }
            cv.wait_until(lock, std::min(real_cap, deadline - skipped()));
        }
        return true;
    }

private:
    Steady::duration skipped() const { return Steady::duration(offset_.load()); }
    void skip_to(platform::MonoTime deadline) {
        auto ahead = deadline - now();
        if (ahead > Steady::duration::zero()) offset_.fetch_add(ahead.count());
    }
    std::atomic<Steady::rep> offset_{0};
};

constexpr platform::WindowId NOTEPAD = 100;
constexpr platform::WindowId NOTEPAD_EDIT = 101;
constexpr uint32_t NOTEPAD_PID = 1000;

void BM_PasteOnSim(benchmark::State& state) {
    platform::sim::SimPlatform sim;
    SkippingClock clock;
    platform::Platform platform{sim.desktop(),   sim.keyboard(), sim.clipboard(), sim.focus(), sim.audio(),
                                sim.framework(), sim.system(),   sim.threads(),   clock,       sim.files()};
    Registry registry;
    lib::register_state(registry, updater::Feed::production());
    auto app = std::make_unique<App>(App{platform, registry});
    auto& hooks = app->get<DeliveryLinks>();
    hooks.file_error_row = [](App&, uint64_t, std::string) {};
    hooks.file_outcome = [](App&, worker::SessionReport) {};
    hooks.push_report = hooks.file_outcome;
    hooks.set_pending = [](App&, DeliveryNotice) {};
    // No report or notice thread may outlive the App.
    hooks.spawn_session_report = [](App&) {};
    hooks.announce = [](App&) -> Status { return {}; };
    hooks.touch_session = [](App&, uint64_t) { return DeliveryHold([] {}); };
    app->get<SessionId>().value = 7;

    auto& desktop = sim.desktop();
    desktop.add_window(NOTEPAD, {0, NOTEPAD_PID, "MainWindow"});
    desktop.add_window(NOTEPAD_EDIT, {NOTEPAD, NOTEPAD_PID, "RichEditD2DPT"});
    desktop.set_image_path(NOTEPAD_PID, "C:\\Windows\\notepad.exe");
    desktop.set_gui_thread(NOTEPAD, 10, {NOTEPAD, NOTEPAD_EDIT, NOTEPAD_EDIT});
    desktop.set_gui_thread(NOTEPAD_EDIT, 10, {NOTEPAD, NOTEPAD_EDIT, NOTEPAD_EDIT});
    desktop.add_control(NOTEPAD_EDIT, platform::sim::SimEditControl{});
    desktop.set_foreground(NOTEPAD);
    desktop.set_paste_reader(NOTEPAD, platform::sim::SimPasteReader{0ms, 1, NOTEPAD_PID, NOTEPAD});

    inject::PasteContext ctx;
    ctx.session_id = 7;
    ctx.row_id = "row-1";
    auto& machinery = app->get<ClipboardMachinery>();
    std::vector<double> micros;
    for (auto _ : state) {
        state.PauseTiming();
        sim.clipboard().copy_from_other_app("mine");
        state.ResumeTiming();
        auto start = Steady::now();
        auto outcome = inject::paste_text(*app, "hello world", [] { return true; }, ctx);
        micros.push_back(std::chrono::duration<double, std::micro>(Steady::now() - start).count());
        benchmark::DoNotOptimize(outcome);
        state.PauseTiming();
        if (!(outcome == inject::SendOutcome{})) state.SkipWithError("the paste failed");
        // The restore goes on its own thread; the next paste starts after it.
        auto give_up = Steady::now() + 10s;
        while ((machinery.restores_running.load() > 0 || sim.clipboard().contents() != "mine") && Steady::now() < give_up)
            std::this_thread::sleep_for(20us);
        state.ResumeTiming();
    }
    std::ranges::sort(micros);
    if (!micros.empty()) state.counters["median_us"] = micros[micros.size() / 2];

    std::vector<std::unique_ptr<platform::ThreadHandle>> restores;
    {
        std::lock_guard lock(machinery.restores_mu);
        restores.swap(machinery.restores);
    }
    for (auto& t : restores) t->join();
    if (machinery.owner_window) machinery.owner_window->quit();
    if (machinery.owner_thread) machinery.owner_thread->join();
    machinery.owner_thread.reset();
    machinery.owner_window.reset();
    app.reset();
}
// Each paste leaves a finished reader thread on the simulated desktop until it stops: keep the count modest.
BENCHMARK(BM_PasteOnSim)->Iterations(400)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zelmapp
