// How long the pill takes on the Linux desktop from a change in the core to
// the page's word that it drew it: the whole program on a private X server
// with the pill pinned, then, 101 times, pill::apply of a change of keycaps on
// the main thread, timed from that call to the controller's receipt of the
// page's pill_rendered for the new revision. Prints the median (goal 16 ms).
//
//   cmake --build build --target pill_render_linux && build/pill_render_linux
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "main_window_drive.h"
#include "pill/pill.h"
#include "pill/state.h"
#include "shell/app.h"

using namespace zelmapp;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

int main() {
    // Stopped by hand before the process ends: the end skips destructors.
    std::optional<test_support::PrivateXServer> x;
    x.emplace("1280x800x24");
    if (!x->running()) {
        std::fprintf(stderr, "pill_render_linux: Xvfb could not be started\n");
        return 2;
    }
    test_support::use_private_display(*x);
    const fs::path data = test_support::private_data_folder("zelm-pill-bench");
    if (data.empty()) return 2;
    const fs::path root = data.parent_path().parent_path();
    test_support::write_current_settings(data, R"({"pill_always_on": true})");

    static auto* desktop = new platform::lnx::LinuxPlatform();  // outlives the core's late threads
    test_support::WebViewProbe probe(desktop->framework());
    auto& fw = desktop->framework();
    lib::StartupTrace trace;
    std::vector<double> runs;
    bool ready = false;

    auto drive = [&] {
        if (!test_support::wait_for_main_page(probe, fw)) return;
        App& app = *trace.app;
        for (int i = 0; i < 600 && probe.on_main([&] { return fw.web_view("overlay"); }) == nullptr; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!probe.wait_loaded("overlay")) return;
        if (probe.wait_for("overlay", "return document.getElementById('pill').dataset.face ?? null;", "\"rest\"") !=
            "\"rest\"")
            return;
        ready = true;
        std::this_thread::sleep_for(std::chrono::seconds(1));
        auto& controller = app.get<PillController>();
        const auto received = [&](uint64_t revision) {
            std::lock_guard lock(controller.mu);
            return controller.receipt && controller.receipt->second >= revision;
        };
        for (int i = 0; i < 101; ++i) {
            const auto [started, revision] = probe.on_main([&] {
                const auto at = Clock::now();
                const auto out = pill::apply(app, pill::PillEvent::set_keycaps(i % 2 == 1));
                return std::pair{at, out.snapshot ? out.snapshot->revision : uint64_t{0}};
            });
            const auto give_up = Clock::now() + std::chrono::seconds(5);
            while (!received(revision) && Clock::now() < give_up) std::this_thread::sleep_for(std::chrono::microseconds(100));
            if (!received(revision)) {
                std::fprintf(stderr, "pill_render_linux: revision %llu was never acknowledged\n",
                             static_cast<unsigned long long>(revision));
                runs.clear();
                return;
            }
            runs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };
    (void)test_support::run_with_driver(*desktop, drive, &trace);
    std::error_code ec;
    fs::remove_all(root, ec);
    if (!ready || runs.empty()) {
        std::fprintf(stderr, "pill_render_linux: the pill never came up or was not acknowledged\n");
        x.reset();
        std::_Exit(2);
    }
    std::sort(runs.begin(), runs.end());
    const double median = runs[runs.size() / 2];
    std::printf("pill::apply to pill_rendered on the Linux desktop: median %.2f ms, fastest %.2f, slowest %.2f over %zu runs (goal 16 ms)\n",
                median, runs.front(), runs.back(), runs.size());
    std::fflush(stdout);
    // The core's threads may outlive the loop; the process ends with them.
    x.reset();
    std::_Exit(median <= 16.0 ? 0 : 1);
}
