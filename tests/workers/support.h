// Fixtures of the worker tests: the application on the simulated desktop in
// a temporary data folder. The temporary folder and file reading are the
// history tests' own.
#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "history/persist.h"
#include "history/support.h"
#include "log_recorder.h"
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

struct TestApp {
    TempDir root;
    platform::sim::SimPlatform sim{root.path()};
    Registry registry;
    std::unique_ptr<App> app_ptr;

    TestApp() {
        lib::register_state(registry, updater::Feed::production());
        if (!registry.contains<SettingsSaveState>()) registry.emplace<SettingsSaveState>();
        app_ptr = std::make_unique<App>(App{sim.platform(), registry});
        app().get<PersistHistory>().enabled.store(false);
    }
    ~TestApp() { history::stop_saver(app()); }
    App& app() { return *app_ptr; }
};

}  // namespace zelmapp::worker_testing
