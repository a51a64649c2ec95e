// Whether the program's end has begun. From that moment nothing more is typed
// or pasted into another program, work that can stop early (a model
// download) does, and a thread pausing here wakes at once; the end itself is
// ordered in app/program_end.h.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/clock.h"
#include "shell/app.h"

namespace zelmapp {

struct ProgramEnd {
    std::atomic<bool> begun{false};
    std::mutex mu;
    std::condition_variable_any cv;
};

// Any thread. False where the state was built without ProgramEnd (a test's
// own small registry).
inline bool end_begun(const App& app) {
    return app.state.contains<ProgramEnd>() && app.get<ProgramEnd>().begun.load();
}

// Marks the end begun and wakes every thread pausing in end_pause. Idempotent.
inline void mark_end_begun(App& app) {
    auto& end = app.get<ProgramEnd>();
    {
        std::lock_guard lock(end.mu);
        end.begun.store(true);
    }
    end.cv.notify_all();
}

// Waits `d` on the platform's clock, less when the end begins meanwhile;
// false once the end has begun. Never on the main thread.
inline bool end_pause(App& app, platform::Duration d) {
    if (!app.state.contains<ProgramEnd>()) {
        app.platform.clock.sleep_for(d);
        return true;
    }
    auto& end = app.get<ProgramEnd>();
    std::unique_lock lock(end.mu);
    auto& clock = app.platform.clock;
    clock.wait_until(lock, end.cv, clock.now() + d, [&] { return end.begun.load(); });
    return !end.begun.load();
}

}  // namespace zelmapp
