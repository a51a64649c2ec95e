// The pill's tests: the core's state on the simulated desktop with an
// overlay window, and the pill's own threads run out on the sim clock
// before the App goes.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/state_registration.h"
#include "context/identity.h"
#include "pill/pill.h"
#include "pill/state.h"
#include "platform/sim/platform.h"
#include "shell/app.h"
#include "shell/dispatch.h"
#include "shell/registry.h"
#include "shell/tasks.h"
#include "sim_pacing.h"
#include "test_support.h"
#include "updater/feed.h"

namespace zelmapp::pill_testing {

using namespace std::chrono_literals;
using pill::PillEvent;
using Kind = pill::PillEvent::Kind;

// Whether every thread named `name` has ended; waits in real time up to 10 s.
inline bool gone(platform::sim::SimPlatform& sim, const char* name) {
    // The naps are real time, so the sim clock need not move. A thread still being started counts
    // against the answer too, so one not yet listed under its name is not taken for one that has
    // ended.
    for (int i = 0; i < 10000; ++i) {
        if (sim.threads().running_ids(name).empty() && sim.threads().starting() == 0) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// Members are built top to bottom and destroyed in reverse: app_, built from the registry, the
// context and the runtime, goes before them, and the temporary folder goes last, after the
// platform that was given its path.
struct PillApp {
    test_support::TempDir root;
    platform::sim::SimPlatform sim{root.path()};
    AppContext context = lib::build_context();
    std::unique_ptr<Registry> registry = std::make_unique<Registry>();
    std::unique_ptr<tasks::Runtime> runtime;
    std::unique_ptr<App> app_;

    // The registry is filled before the App is made over it. The command handler captures this,
    // which stays good because a PillApp can be neither copied nor moved.
    PillApp() {
        lib::register_state(*registry, updater::Feed::production());
        runtime = std::make_unique<tasks::Runtime>(sim.threads());
        app_ = std::make_unique<App>(App{sim.platform(), *registry, &context, runtime.get()});
        platform::WindowSpec overlay;
        overlay.label = "overlay";
        overlay.page = "overlay.html";
        overlay.width = 620;
        overlay.height = 252;
        overlay.visible = false;
        overlay.centred = false;
        (void)fw().build_window(overlay);
        fw().set_command_handler([this](platform::CommandCall call) { return lib::dispatch_command(app(), std::move(call)); });
    }
    // Runs while every member still exists, so threads are wound down before the App they may use
    // is destroyed. ADD_FAILURE does not return, so end_loop still runs when a thread was left
    // over.
    ~PillApp() {
        runtime->shutdown();
        auto left = sim.settle_threads(std::chrono::seconds(30), std::chrono::seconds(1));
        if (!left.empty()) ADD_FAILURE() << "threads outlived the test: " << ::testing::PrintToString(left);
        fw().end_loop();
    }

    App& app() { return *app_; }
    platform::sim::SimFramework& fw() { return sim.framework(); }
    PillController& controller() { return app().get<PillController>(); }
    PillFields fields() {
        // The returned copy is made before the lock is released, so a test can read it without
        // holding mu.
        std::lock_guard lock(controller().mu);
        return controller();
    }
    pill::ReduceOutput reduce(const PillEvent& e) { return pill::reduce(app(), controller(), e); }
    pill::ReduceOutput apply(const PillEvent& e) { return pill::apply(app(), e); }
    uint64_t revision() { return pill::snapshot_revision(app()); }
    bool overlay_visible() { return fw().window("overlay")->visible; }
    // Plays the overlay page: syncs and acknowledges the current revision.
    void acknowledge(const std::string& renderer = "r1") {
        // revision() is read after the sync has been reduced, so if the sync moved the revision,
        // the acknowledgement still names the current one.
        reduce(PillEvent::renderer_synced(renderer));
        reduce(PillEvent::rendered(renderer, revision()));
    }
    platform::Reply call(const std::string& name, nlohmann::json args, const std::string& window = "overlay") {
        auto reply = fw().call(name, std::move(args), window).wait();
        // A missing reply fails the test without stopping it; the caller then goes on with a
        // default Reply.
        EXPECT_TRUE(reply.has_value()) << name;
        return reply.value_or(platform::Reply{});
    }
};

}  // namespace zelmapp::pill_testing
