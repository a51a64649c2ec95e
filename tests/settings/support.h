// Fixtures of the settings tests: an application on the simulated desktop in
// a temporary data folder, a log recorder and the golden files.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log_recorder.h"
#include "test_support.h"

#include "context/identity.h"
#include "platform/sim/platform.h"
#include "records.h"
#include "settings/state.h"
#include "shell/app.h"
#include "shell/diag.h"
#include "shell/registry.h"
#include "app/state_registration.h"

namespace zelmapp::settings::testing {

namespace fs = std::filesystem;

using test_support::LogRecorder;
using test_support::TempDir;

// The application with every state object registered, on the simulated
// desktop whose data root is a fresh temporary folder. restart() plays a new
// run of the program over the same folder: fresh state, same files.
struct TestApp {
    TempDir root;
    platform::sim::SimPlatform sim{root.path()};

    TestApp() { restart(); }

    App& app() { return *app_; }

    void restart() {
        app_.reset();
        registry_ = std::make_unique<Registry>();
        lib::register_state(*registry_, updater::Feed::production());
        if (!registry_->contains<SettingsSaveState>()) registry_->emplace<SettingsSaveState>();
        app_ = std::make_unique<App>(App{sim.platform(), *registry_});
    }

    fs::path data_dir() const { return root.path() / std::string(APP_IDENTIFIER); }
    fs::path settings_file() const { return data_dir() / "settings.json"; }

    void write_settings(const std::string& text) {
        fs::create_directories(data_dir());
        std::ofstream(settings_file(), std::ios::binary) << text;
    }
    std::string read_settings() const { return read_file(settings_file()); }

    static std::string read_file(const fs::path& path) { return test_support::read_file(path); }

    // Names in the data folder ending in ".bak.json", sorted.
    std::vector<std::string> backups() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(data_dir(), ec)) {
            auto name = entry.path().filename().string();
            if (name.ends_with(".bak.json")) names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::unique_ptr<Registry> registry_;
    std::unique_ptr<App> app_;
};

// Compares `actual` with tests/settings/golden/<name>; ZELMAPP_UPDATE_GOLDEN=1 rewrites it.
inline fs::path golden_path(const std::string& name) {
    fs::path dir = fs::path(__FILE__).parent_path() / "golden";
    if (const char* source = std::getenv("ZELMAPP_SOURCE_DIR")) dir = fs::path(source) / "tests/settings/golden";
    return dir / name;
}

inline void expect_golden(const std::string& name, const std::string& actual) {
    fs::path file = golden_path(name);
    fs::path dir = file.parent_path();
    if (const char* update = std::getenv("ZELMAPP_UPDATE_GOLDEN"); update && std::string(update) == "1") {
        fs::create_directories(dir);
        std::ofstream(file, std::ios::binary) << actual;
    }
    ASSERT_TRUE(fs::exists(file)) << "missing golden file " << file;
    EXPECT_EQ(TestApp::read_file(file), actual) << "golden file " << name;
}

}  // namespace zelmapp::settings::testing
