// Fixtures of the worker tests: the application on the simulated desktop in
// a temporary data folder, and a log recorder.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "history/persist.h"
#include "platform/sim/platform.h"
#include "settings/save.h"
#include "settings/state.h"
#include "shell/app.h"
#include "shell/diag.h"
#include "shell/registry.h"
#include "shell/state_registration.h"
#include "updater/feed.h"

namespace zelmapp::worker_testing {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "zelm-workers-XXXXXX").string();
        char* made = ::mkdtemp(pattern.data());
        path_ = made ? fs::path(made) : fs::temp_directory_path() / "zelm-workers-fallback";
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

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

class LogRecorder {
public:
    LogRecorder() {
        diag::init_logger();
        id_ = diag::add_sink([this](diag::Level level, std::string_view, std::string_view message) {
            std::lock_guard lock(mu_);
            lines_.push_back({level, std::string(message)});
        });
    }
    ~LogRecorder() { diag::remove_sink(id_); }
    bool has(diag::Level level, std::string_view message) const {
        std::lock_guard lock(mu_);
        for (const auto& l : lines_)
            if (l.first == level && l.second == message) return true;
        return false;
    }
    std::size_t count(std::string_view piece) const {
        std::lock_guard lock(mu_);
        std::size_t n = 0;
        for (const auto& l : lines_)
            if (l.second.find(piece) != std::string::npos) ++n;
        return n;
    }

private:
    mutable std::mutex mu_;
    std::vector<std::pair<diag::Level, std::string>> lines_;
    int id_ = 0;
};

}  // namespace zelmapp::worker_testing
