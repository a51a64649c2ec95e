// Fixtures of the history tests: the application on the simulated desktop in
// a temporary data folder, a log recorder, row builders and golden files.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "context/identity.h"
#include "history/persist.h"
#include "history/state.h"
#include "platform/sim/platform.h"
#include "settings/state.h"
#include "shell/app.h"
#include "shell/diag.h"
#include "shell/registry.h"
#include "shell/state_registration.h"
#include "updater/feed.h"

namespace zelmapp::history::testing {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "zelm-history-XXXXXX").string();
        char* made = ::mkdtemp(pattern.data());
        path_ = made ? fs::path(made) : fs::temp_directory_path() / "zelm-history-fallback";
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

// Every state object registered over a fresh temporary data root; restart()
// plays a new run of the program over the same files.
struct TestApp {
    TempDir root;
    platform::sim::SimPlatform sim{root.path()};

    explicit TestApp(bool persist = true) { restart(persist); }
    ~TestApp() {
        if (app_) stop_saver(*app_);
    }

    App& app() { return *app_; }
    History& history() { return app_->get<History>(); }

    void restart(bool persist = true) {
        if (app_) stop_saver(*app_);
        app_.reset();
        registry_ = std::make_unique<Registry>();
        lib::register_state(*registry_, updater::Feed::production());
        if (!registry_->contains<SettingsSaveState>()) registry_->emplace<SettingsSaveState>();
        app_ = std::make_unique<App>(App{sim.platform(), *registry_});
        app_->get<PersistHistory>().enabled.store(persist);
    }

    fs::path data_dir() const { return root.path() / std::string(APP_IDENTIFIER); }
    fs::path history_file() const { return data_dir() / "history.json"; }
    void write_history(const std::string& text) {
        fs::create_directories(data_dir());
        std::ofstream(history_file(), std::ios::binary) << text;
    }
    std::string read_history() const { return read_file(history_file()); }

private:
    std::unique_ptr<Registry> registry_;
    std::unique_ptr<App> app_;
};

class LogRecorder {
public:
    struct Line {
        diag::Level level;
        std::string message;
    };
    LogRecorder() {
        id_ = diag::add_sink([this](diag::Level level, std::string_view, std::string_view message) {
            std::lock_guard lock(mu_);
            lines_.push_back(Line{level, std::string(message)});
        });
    }
    ~LogRecorder() { diag::remove_sink(id_); }
    std::vector<Line> lines() const {
        std::lock_guard lock(mu_);
        return lines_;
    }
    bool has(diag::Level level, const std::string& message) const {
        for (const auto& line : lines())
            if (line.level == level && line.message == message) return true;
        return false;
    }
    std::size_t count(const std::string& piece) const {
        std::size_t n = 0;
        for (const auto& line : lines())
            if (line.message.find(piece) != std::string::npos) ++n;
        return n;
    }

private:
    mutable std::mutex mu_;
    std::vector<Line> lines_;
    int id_ = 0;
};

inline HistoryEntry row(std::string text, uint64_t ts = 1, std::optional<std::string> session = std::nullopt,
                        std::optional<std::string> name = std::nullopt) {
    HistoryEntry r;
    r.text = std::move(text);
    r.timestamp_ms = ts;
    r.session = std::move(session);
    r.name = std::move(name);
    r.id = "id-" + r.text;
    return r;
}

// Compares `actual` with tests/history/golden/<name>; ZELMAPP_UPDATE_GOLDEN=1 rewrites it.
inline void expect_golden(const std::string& name, const std::string& actual) {
    fs::path dir = fs::path(__FILE__).parent_path() / "golden";
    if (const char* source = std::getenv("ZELMAPP_SOURCE_DIR")) dir = fs::path(source) / "tests/history/golden";
    fs::path file = dir / name;
    if (const char* update = std::getenv("ZELMAPP_UPDATE_GOLDEN"); update && std::string(update) == "1") {
        fs::create_directories(dir);
        std::ofstream(file, std::ios::binary) << actual;
    }
    ASSERT_TRUE(fs::exists(file)) << "missing golden file " << file;
    EXPECT_EQ(read_file(file), actual) << "golden file " << name;
}

}  // namespace zelmapp::history::testing
