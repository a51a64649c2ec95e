// Fixtures of the delivery verdict, report, notice and row tests: the
// application on the simulated desktop over a temporary data folder, a log
// recorder, the tray and failure-window hooks counted, and page calls
// through the dispatcher.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "delivery/state.h"
#include "shell/surfaces.h"
#include "delivery/verdict.h"
#include "history/persist.h"
#include "history/support.h"
#include "log_recorder.h"
#include "history/state.h"
#include "platform/sim/platform.h"
#include "settings/state.h"
#include "shell/app.h"
#include "shell/diag.h"
#include "shell/dispatch.h"
#include "shell/registry.h"
#include "shell/reply_log.h"
#include "app/state_registration.h"
#include "shell/tasks.h"
#include "updater/feed.h"

namespace zelmapp::verdict_testing {

// The history tests' temporary folder serves here too.
using history::testing::TempDir;
using test_support::LogRecorder;

// Counts what the delivery code asked of the tray and the failure window.
struct SeamCounts {
    std::atomic<int> tray_refreshes{0};
    std::atomic<int> hides{0};
    std::atomic<int> refreshes{0};  // present with only_refresh
};

// Every state object registered; History kept in memory unless `persist`.
class VerdictTest : public ::testing::Test {
protected:
    void SetUp() override {
        lib::register_state(registry, updater::Feed::production());
        if (!registry.contains<SettingsSaveState>()) registry.emplace<SettingsSaveState>();
        app.tasks = &runtime;
        auto counts = seams;
        auto& surfaces = app.get<Surfaces>();
        surfaces.refresh_tray_menu = [counts](App&) { ++counts->tray_refreshes; };
        surfaces.hide_failure_window = [counts](App&) { ++counts->hides; };
        surfaces.present_failure_window = [counts](App&, bool only_refresh) {
            if (only_refresh) ++counts->refreshes;
        };
    }
    void TearDown() override {
        verdict::stop_activity_announcer(app);
        history::stop_saver(app);
        runtime.shutdown();
        sim.framework().set_emit_hook({});
    }

    History& history() { return app.get<History>(); }
    DeliveryVerdict& verdict() { return app.get<DeliveryVerdict>(); }

    // A heard transcript row with a known id, filed directly.
    // The returned row may be shaped further before anything else reads it.
    HistoryEntry& add_transcript(const std::string& id, const std::string& text = "the words") {
        auto row = std::make_shared<HistoryEntry>();
        row->id = id;
        row->text = text;
        HistoryEntry& shaped = *row;
        auto& h = history();
        std::lock_guard lock(h.mu);
        h.rows.push_back(std::move(row));
        return shaped;
    }
    std::vector<HistoryEntry> rows() {
        auto& h = history();
        std::lock_guard lock(h.mu);
        std::vector<HistoryEntry> copied;
        for (const auto& row : h.rows) copied.push_back(*row);
        return copied;
    }

    // A page call through the dispatcher; waits for the answer in real time.
    platform::Reply send(std::string name, nlohmann::json payload = nlohmann::json::object()) {
        auto log = std::make_shared<testing_support::ReplyLog>();
        replies.push_back(log);
        platform::CommandCall call{std::move(name), std::move(payload), "main", log->responder()};
        EXPECT_TRUE(lib::dispatch_command(app, std::move(call)));
        EXPECT_TRUE(log->wait_for(1));
        auto got = log->replies();
        return got.empty() ? platform::Reply{platform::Reply::Kind::Rejection, "\"no reply\"", {}} : got.front();
    }

    std::size_t events(const std::string& name) { return sim.framework().events_named(name).size(); }

    TempDir root;
    platform::sim::SimPlatform sim{root.path()};
    Registry registry;
    App app{sim.platform(), registry};
    tasks::Runtime runtime{sim.threads()};
    std::shared_ptr<SeamCounts> seams = std::make_shared<SeamCounts>();
    std::vector<std::shared_ptr<testing_support::ReplyLog>> replies;
};

// Polls `done` in real time, for threads of the core that end on their own.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace zelmapp::verdict_testing
