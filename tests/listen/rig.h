// A simulated desktop with the state objects the listen worker touches.
#pragma once

#include <future>

#include "audio/delivery_seam.h"
#include "audio/listen.h"
#include "audio/session_seam.h"
#include "audio/state.h"
#include "delivery/state.h"
#include "listen/support.h"
#include "platform/sim/platform.h"
#include "session/state.h"
#include "settings/state.h"
#include "shell/app.h"
#include "shell/registry.h"

namespace zelmapp::listen_test {

using namespace std::chrono_literals;

struct SimRig {
    platform::sim::SimPlatform sim;
    Registry registry;
    App app{sim.platform(), registry};

    SimRig() {
        registry.emplace<StateHolder>();
        registry.emplace<SessionId>();
        registry.emplace<StartGate>();
        registry.emplace<SessionDictationMode>();
        registry.emplace<LastStopReason>();
        registry.emplace<SessionTrailingSilenceMs>();
        registry.emplace<DeliveryVerdict>();
        registry.emplace<PendingReports>();
        registry.emplace<AudioSession>();
        seam::reset_recorded();
    }

    // Makes session `id` the current, listening one.
    void open_session(uint64_t id, DictationMode mode) {
        app.get<SessionId>().value.store(id);
        {
            auto& s = app.get<StateHolder>();
            std::lock_guard l(s.mu);
            s.state = AppState::Listening;
        }
        {
            auto& m = app.get<SessionDictationMode>();
            std::lock_guard l(m.mu);
            m.mode = mode;
        }
        {
            auto& v = app.get<DeliveryVerdict>();
            std::lock_guard l(v.mu);
            v.session_id = id;
            v.pending = 0;
        }
        machine::open_flow_segment_latch(app, id);
    }
    AppState state() {
        auto& s = app.get<StateHolder>();
        std::lock_guard l(s.mu);
        return s.state;
    }
    uint32_t pending() {
        auto& v = app.get<DeliveryVerdict>();
        std::lock_guard l(v.mu);
        return v.pending;
    }

    // Runs `f` on another thread while simulated time moves in `step`s, each
    // step once `sleepers` threads (the worker and the stream) wait on the
    // clock; the clock stops once `f` returns.
    template <class F>
    auto run_while_advancing(F&& f, std::size_t sleepers = 2, platform::Duration step = 5ms) {
        auto done = std::async(std::launch::async, std::forward<F>(f));
        advance_until_ready(done, sleepers, step);
        return done.get();
    }
    template <class Future>
    void advance_until_ready(Future& done, std::size_t sleepers = 2, platform::Duration step = 5ms) {
        while (done.wait_for(0ms) != std::future_status::ready) {
            sim.clock().wait_for_sleepers(sleepers, 100ms);
            if (done.wait_for(0ms) == std::future_status::ready) break;
            sim.clock().advance(step);
        }
    }
    // Moves simulated time by `d` in steps, each once `sleepers` threads wait.
    void advance_paced(platform::Duration d, std::size_t sleepers = 2, platform::Duration step = 5ms) {
        for (platform::Duration t{}; t < d; t += step) {
            sim.clock().wait_for_sleepers(sleepers, 100ms);
            sim.clock().advance(step);
        }
    }
};

inline platform::sim::SimMic mic16k(const std::string& key, platform::sim::SimSignal signal) {
    platform::sim::SimMic m;
    m.key = key;
    m.name = "Mic " + key;
    m.id = "id-" + key;
    m.rate = 16000;
    m.block_frames = 160;
    m.signal = std::move(signal);
    return m;
}

// A 16 kHz mono signal made of stretches of a constant value (seconds, value / 32767).
inline platform::sim::SimSignal stretches(std::initializer_list<std::pair<double, int16_t>> parts) {
    platform::sim::SimSignal s;
    s.rate = 16000;
    s.channels = 1;
    for (auto [seconds, value] : parts)
        s.samples.insert(s.samples.end(), static_cast<std::size_t>(seconds * 16000 + 0.5),
                         static_cast<float>(value) / 32767.0f);
    return s;
}

// The scripted detector on real samples: speech when the frame's first sample is loud.
inline audio::FrameScorer level_scorer() {
    return [](std::span<const int16_t, audio::VAD_FRAME> f) { return f[0] >= SPEECH - 2 ? 0.9f : 0.1f; };
}

}  // namespace zelmapp::listen_test
