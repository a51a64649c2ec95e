// Fixtures of the delivery tests: the application on the simulated desktop,
// a Notepad-like target, a log recorder and what delivery files.
#pragma once

#include <cstdlib>
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/utf16.h"
#include "delivery/clipboard_state.h"
#include "delivery/inject.h"
#include "delivery/inject_internal.h"
#include "powermode/focus.h"
#include "delivery/links.h"
#include "log_recorder.h"
#include "platform/sim/platform.h"
#include "dictation/state.h"
#include "shell/app.h"
#include "shell/diag.h"
#include "shell/registry.h"
#include "app/state_registration.h"

namespace zelmapp::delivery_testing {

using namespace std::chrono_literals;
using platform::WindowId;
using platform::sim::SimEditControl;

// The logger of the test process: the inject module's debug lines (the
// restore's outcome) are wanted too.
inline void init_test_logger() {
    ::setenv(diag::FILTER_VARIABLE, "info,zelmapp_lib::inject=debug", 0);
    diag::init_logger();
}

// The group's recorder turns the test logger on, so the inject module's
// debug lines are recorded too.
class LogRecorder : public test_support::LogRecorder {
public:
    LogRecorder() { init_test_logger(); }
};

// What delivery filed through its links.
struct Filed {
    std::mutex mu;
    std::vector<std::string> error_rows;
    std::vector<worker::SessionReport> outcomes;
    std::vector<DeliveryNotice> notices;
    int guards_open = 0;
    int guards_taken = 0;

    int outcomes_of(uint64_t session) {
        std::lock_guard lock(mu);
        return static_cast<int>(std::ranges::count_if(outcomes, [&](const auto& r) { return r.session_id == session; }));
    }
    std::vector<std::string> rows() {
        std::lock_guard lock(mu);
        return error_rows;
    }
};

// Windows of the scripted desktop.
inline constexpr WindowId NOTEPAD = 100;
inline constexpr WindowId NOTEPAD_EDIT = 101;
inline constexpr WindowId OTHER = 200;
inline constexpr WindowId OTHER_EDIT = 201;
inline constexpr uint32_t NOTEPAD_PID = 1000;
inline constexpr uint32_t NOTEPAD_THREAD = 10;
inline constexpr uint32_t OTHER_PID = 2000;
inline constexpr uint32_t OTHER_THREAD = 20;

struct TestApp {
    platform::sim::SimPlatform sim;
    Registry registry;
    std::unique_ptr<App> app_ptr;
    std::shared_ptr<Filed> filed = std::make_shared<Filed>();

    TestApp() {
        init_test_logger();
        lib::register_state(registry, updater::Feed::production());
        app_ptr = std::make_unique<App>(App{sim.platform(), registry});
        auto f = filed;
        auto& h = app().get<DeliveryLinks>();
        h.file_error_row = [f](App&, uint64_t, std::string sentence) {
            std::lock_guard lock(f->mu);
            f->error_rows.push_back(std::move(sentence));
        };
        h.file_outcome = [f](App&, worker::SessionReport r) {
            std::lock_guard lock(f->mu);
            f->outcomes.push_back(std::move(r));
        };
        h.push_report = h.file_outcome;
        h.set_pending = [f](App&, DeliveryNotice n) {
            std::lock_guard lock(f->mu);
            f->notices.push_back(std::move(n));
        };
        // No report or notice thread may outlive the App.
        h.spawn_session_report = [](App&) {};
        h.announce = [](App&) -> Status { return {}; };
        h.touch_session = [f](App&, uint64_t) {
            {
                std::lock_guard lock(f->mu);
                ++f->guards_open;
                ++f->guards_taken;
            }
            return DeliveryHold([f] {
                std::lock_guard lock(f->mu);
                --f->guards_open;
            });
        };
        app().get<SessionId>().value = 7;
    }

    ~TestApp() {
        finish_restores();
        // The owner thread goes before the rest of the state.
        machinery().shutdown();
        app_ptr.reset();
    }

    App& app() { return *app_ptr; }
    ClipboardMachinery& machinery() { return app().get<ClipboardMachinery>(); }
    platform::sim::SimDesktop& desktop() { return sim.desktop(); }
    platform::sim::SimClipboard& clipboard() { return sim.clipboard(); }
    platform::sim::SimKeyboard& keyboard() { return sim.keyboard(); }
    platform::sim::SimClock& clock() { return sim.clock(); }

    // Waits, in real time, until the threads the clock does not drive have
    // caught up: the owner thread has answered every lane job (or sits on the
    // clock itself), and every restore thread and every program's paste
    // reader waits on the clock again. On a
    // loaded machine those threads can lag the test by milliseconds, and
    // moving the clock meanwhile would shift when their work lands.
    void settle(std::chrono::milliseconds real_limit = std::chrono::milliseconds(1000)) {
        auto give_up = std::chrono::steady_clock::now() + real_limit;
        auto& m = machinery();
        while (std::chrono::steady_clock::now() < give_up) {
            bool lane_busy;
            {
                std::lock_guard lock(m.queue_mu);
                lane_busy = !m.queue.empty();
            }
            {
                std::lock_guard lock(m.running_mu);
                lane_busy = lane_busy || m.running_since.has_value();
            }
            auto awake_allowed = static_cast<std::size_t>(std::max(0, m.restores_running.load())) + (lane_busy ? 1 : 0) +
                                 static_cast<std::size_t>(std::max(0, desktop().paste_readers_alive()));
            if (clock().sleepers() >= awake_allowed) return;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }

    // Moves the clock in small steps until every restore thread has ended.
    void finish_restores(platform::Duration limit = 10s) {
        auto start = clock().now();
        while (machinery().restores_running.load() > 0 && clock().now() - start < limit) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            settle();
            clock().advance(5ms);
        }
        std::vector<std::unique_ptr<platform::ThreadHandle>> threads;
        {
            std::lock_guard lock(machinery().restores_mu);
            threads.swap(machinery().restores);
        }
        for (auto& t : threads) t->join();
    }

    // Runs `f` on a thread of its own while the clock moves in steps of
    // `step`, and answers its value once it returns. The clock moves only
    // while at least `sleepers` threads wait on it (the worker among them),
    // so the worker never misses a moment.
    template <class F>
    auto drive(F f, platform::Duration step = 1ms, std::size_t sleepers = 1) {
        using R = std::invoke_result_t<F&>;
        std::optional<R> result;
        std::atomic<bool> done{false};
        std::thread worker([&] {
            result.emplace(f());
            done.store(true);
        });
        while (!done.load()) {
            // A real pause first: the owner thread answers lane jobs in real time.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            if (clock().sleepers() >= sleepers) {
                settle();
                clock().advance(step);
            }
        }
        worker.join();
        return std::move(*result);
    }

    // Moves the clock forward `d` in steps of `step`.
    void run_for(platform::Duration d, platform::Duration step = 1ms) {
        auto until = clock().now() + d;
        while (clock().now() < until) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            settle();
            clock().advance(std::min<platform::Duration>(step, until - clock().now()));
        }
    }

    // A window of another program with one edit control focused in it.
    void add_app(WindowId window, WindowId control, uint32_t pid, uint32_t thread, const std::string& image,
                 const std::string& control_class, SimEditControl edit = {}, bool caret = true) {
        desktop().add_window(window, {0, pid, "MainWindow"});
        desktop().add_window(control, {window, pid, control_class});
        desktop().set_image_path(pid, image);
        desktop().set_gui_thread(window, thread, {window, control, caret ? control : 0});
        desktop().set_gui_thread(control, thread, {window, control, caret ? control : 0});
        desktop().add_control(control, std::move(edit));
    }

    void notepad(SimEditControl edit = {}) {
        add_app(NOTEPAD, NOTEPAD_EDIT, NOTEPAD_PID, NOTEPAD_THREAD, "C:\\Windows\\notepad.exe", "RichEditD2DPT",
                std::move(edit));
        desktop().set_foreground(NOTEPAD);
    }

    inject::PasteContext paste_context(bool arm = false) {
        inject::PasteContext ctx;
        ctx.session_id = 7;
        ctx.row_id = "row-1";
        if (arm) {
            inject::ContentCheckArm a;
            a.target_program = "notepad.exe";
            a.target_probe = [this] { return desktop().foreground_window() == NOTEPAD; };
            ctx.arm = a;
        }
        return ctx;
    }
};

inline std::string utf8(const std::u16string& units) { return utf16::to_utf8(units); }

}  // namespace zelmapp::delivery_testing
