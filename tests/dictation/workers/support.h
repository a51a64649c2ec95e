// Fixtures of the worker tests: the application on the simulated desktop in
// a temporary data folder. The temporary folder and file reading are the
// history tests' own.
#pragma once

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "history/persist.h"
#include "history/support.h"
#include "log_recorder.h"
#include "program_end_support.h"
#include "platform/sim/platform.h"
#include "settings/state.h"
#include "shell/app.h"
#include "shell/registry.h"
#include "app/state_registration.h"
#include "updater/feed.h"

namespace zelmapp::worker_testing {

namespace fs = std::filesystem;
using test_support::LogRecorder;
using history::testing::read_file;
using history::testing::TempDir;

// Built and ended as the program is (lib::run_on): the platform, then the
// state, then the App naming both; at the end every thread is stopped and
// awaited before the state goes, and the App goes last.
struct TestApp {
    TempDir root;
    platform::sim::SimPlatform sim{root.path()};
    std::unique_ptr<Registry> registry = std::make_unique<Registry>();
    App app_handle{sim.platform(), *registry};

    TestApp() {
        lib::register_state(*registry, updater::Feed::production());
        if (!registry->contains<SettingsSaveState>()) registry->emplace<SettingsSaveState>();
        app().get<PersistHistory>().enabled.store(false);
    }
    ~TestApp() {
        std::vector<std::unique_ptr<platform::ThreadHandle>> none;
        auto left = test_support::end_as_the_program_does(sim, app(), none);
        EXPECT_TRUE(left.empty()) << "a thread outlived the end: " << left.front();
        // A thread still running keeps the state it uses.
        if (left.empty()) registry.reset();
        else (void)registry.release();
    }
    App& app() { return app_handle; }
};

}  // namespace zelmapp::worker_testing
