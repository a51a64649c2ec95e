// Moving the simulated clock under the real listen worker and the sim
// microphone's stream without outrunning them: time moves only once each of
// them sleeps on the clock, so no audio is skipped on a loaded machine.
#pragma once

#include <chrono>
#include <future>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "dictation/listen.h"
#include "platform/sim/platform.h"

namespace zelmapp::test_support {

// How many of the listen worker and the microphone's stream run, once every
// one of them is asleep on the sim clock; -1 when `bound` (real time) passed
// first.
inline int paced_threads_asleep(platform::sim::SimPlatform& sim, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;; std::this_thread::sleep_for(std::chrono::microseconds(100))) {
        // A thread on its way up may be one of them.
        if (sim.threads().starting() == 0) {
            auto ids = sim.threads().running_ids(audio::LISTEN_THREAD);
            for (auto id : sim.audio().clocked_stream_threads()) ids.push_back(id);
            bool asleep = true;
            for (auto id : ids) asleep = asleep && sim.clock().sleeping(id);
            if (asleep) return static_cast<int>(ids.size());
        }
        if (std::chrono::steady_clock::now() >= deadline) return -1;
    }
}

// Whether a thread named `name` runs and sleeps on the sim clock; waits in real time up to 20 s.
inline bool thread_asleep(platform::sim::SimPlatform& sim, const char* name) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        for (auto id : sim.threads().running_ids(name))
            if (sim.clock().sleeping(id)) return true;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return false;
}

// Runs `f` on another thread, moving simulated time in `step`s while the
// listen worker and its stream sleep, until `f` returns. Nothing else ages:
// a finishing thread's wait is the test's to move.
template <class F>
auto while_advancing(platform::sim::SimPlatform& sim, platform::Duration step, F&& f) {
    auto done = std::async(std::launch::async, std::forward<F>(f));
    while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        // `f` may be what the paced threads wait for, so the wait is short.
        const int paced = paced_threads_asleep(sim, std::chrono::seconds(1));
        if (done.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready) break;
        if (paced > 0) sim.clock().advance(step);
    }
    return done.get();
}

// Moves simulated time by `d` in `step`s, each once the listen worker and its stream wait.
inline void advance_paced(platform::sim::SimPlatform& sim, platform::Duration d, platform::Duration step) {
    for (platform::Duration t{}; t < d; t += step) {
        EXPECT_GE(paced_threads_asleep(sim, std::chrono::seconds(10)), 0) << "the listen worker or its stream never slept";
        sim.clock().advance(step);
    }
}

}  // namespace zelmapp::test_support
