// Fixtures of the history tests: the application on the simulated desktop in
// a temporary data folder, a log recorder, row builders and golden files.
#pragma once

#include <chrono>
#include <cstdlib>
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
#include "test_support.h"

#include "context/identity.h"
#include "history/persist.h"
#include "history/state.h"
#include "platform/sim/platform.h"
#include "settings/state.h"
#include "shell/app.h"
#include "shell/diag.h"
#include "shell/dispatch.h"
#include "shell/reply_log.h"
#include "shell/tasks.h"
#include "shell/registry.h"
#include "app/state_registration.h"
#include "updater/feed.h"

namespace zelmapp::history::testing {

namespace fs = std::filesystem;

using test_support::LogRecorder;
using test_support::TempDir;

using test_support::read_file;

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

// Polls `done` every millisecond until it holds or `limit` has passed.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = std::chrono::milliseconds(2000)) {
    for (auto waited = std::chrono::milliseconds(0); waited < limit; ++waited) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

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

// Page calls through the dispatcher, with a task runtime for background commands.
class Pages {
public:
    explicit Pages(TestApp& t) : t_(t), runtime_(t.sim.threads()) { t_.app().tasks = &runtime_; }
    ~Pages() { runtime_.shutdown(); }

    platform::Reply send(std::string name, nlohmann::json payload = nlohmann::json::object(),
                         std::string window = "main") {
        auto log = std::make_shared<testing_support::ReplyLog>();
        keep_.push_back(log);
        platform::CommandCall call{std::move(name), std::move(payload), std::move(window), log->responder()};
        EXPECT_TRUE(lib::dispatch_command(t_.app(), std::move(call)));
        // Generous: the 64 MiB playback cases copy a lot on a busy machine.
        EXPECT_TRUE(log->wait_for(1, std::chrono::seconds(60)));
        auto replies = log->replies();
        return replies.empty() ? platform::Reply{platform::Reply::Kind::Rejection, "\"no reply\"", {}}
                               : replies.front();
    }
    // The reply's JSON text for a success, "rejected: <text>" otherwise.
    std::string text(std::string name, nlohmann::json payload = nlohmann::json::object()) {
        auto r = send(std::move(name), std::move(payload));
        if (r.kind == platform::Reply::Kind::Rejection) return "rejected: " + nlohmann::json::parse(r.json).get<std::string>();
        return r.json;
    }

private:
    TestApp& t_;
    tasks::Runtime runtime_;
    std::vector<std::shared_ptr<testing_support::ReplyLog>> keep_;
};

}  // namespace zelmapp::history::testing
