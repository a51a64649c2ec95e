// Fixtures of the setup tests: the whole application on the simulated
// desktop over a temporary data folder, with its context and task runtime,
// a log recorder, and file helpers.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "log_recorder.h"
#include "program_end_support.h"
#include "test_support.h"

#include "delivery/verdict.h"
#include "transforms/aim.h"
#include "context/identity.h"
#include "history/persist.h"
#include "pill/pill.h"
#include "platform/sim/platform.h"
#include "recognition/transcribe.h"
#include "settings/state.h"
#include "shell/app.h"
#include "shell/diag.h"
#include "shell/packaged.h"
#include "shell/registry.h"
#include "app/setup.h"
#include "app/state_registration.h"
#include "shell/tasks.h"

namespace zelmapp::setup_testing {

namespace fs = std::filesystem;

using test_support::LogRecorder;
using test_support::TempDir;

using test_support::read_file;

inline void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// The application over a fresh data folder. The context and the task
// runtime are real; threads started by setup are kept and joined at the end.
struct TestApp {
    TempDir root;
    platform::sim::SimPlatform sim{root.path()};
    AppContext context = lib::build_context();
    std::unique_ptr<Registry> registry = std::make_unique<Registry>();
    std::unique_ptr<tasks::Runtime> runtime;
    std::unique_ptr<App> app_;
    std::vector<std::unique_ptr<platform::ThreadHandle>> threads;

    TestApp() {
        packaged::reset_install_kind_for_tests();
        lib::register_state(*registry, updater::Feed::production());
        runtime = std::make_unique<tasks::Runtime>(sim.threads());
        app_ = std::make_unique<App>(App{sim.platform(), *registry, &context, runtime.get()});
    }
    // Ended as the program is (lib::run_on): every thread stopped and awaited,
    // then the state, then the App naming it. The pill's timers are detached
    // and sleep on the sim clock: they end before the state they use goes.
    ~TestApp() {
        finish();
        auto left = sim.settle_threads(std::chrono::seconds(30), std::chrono::seconds(1));
        EXPECT_TRUE(left.empty()) << "a thread outlived the end: " << left.front();
        if (left.empty()) registry.reset();
        else (void)registry.release();
    }

    App& app() { return *app_; }
    fs::path data_dir() const { return root.path() / std::string(APP_IDENTIFIER); }
    fs::path settings_file() const { return data_dir() / "settings.json"; }

    lib::SetupOptions options() {
        lib::SetupOptions o;
        o.open_log_file = false;
        o.threads = &threads;
        return o;
    }
    Status run_setup(const std::vector<std::string>& args = {}) { return lib::setup(app(), args, options()); }

    // Ends what setup started, then the task runtime.
    void finish() {
        if (finished_) return;
        finished_ = true;
        (void)test_support::end_as_the_program_does(sim, app(), threads);
        packaged::reset_install_kind_for_tests();
    }

private:
    bool finished_ = false;
};

}  // namespace zelmapp::setup_testing
