// A simulated desktop with the state objects the listen worker touches.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "dictation/listen.h"
#include "audio/state.h"
#include "delivery/state.h"
#include "delivery/verdict.h"
#include "history/state.h"
#include "dictation/listen/support.h"
#include "platform/sim/platform.h"
#include "dictation/links.h"
#include "dictation/machine.h"
#include "dictation/state.h"
#include "settings/state.h"
#include "shell/app.h"
#include "shell/registry.h"
#include "app/state_registration.h"
#include "updater/feed.h"

namespace zelmapp::listen_test {

using namespace std::chrono_literals;

struct SimRig {
    platform::sim::SimPlatform sim;
    Registry registry;
    App app{sim.platform(), registry};

    // Set once the thinking entry has handed a recording to the Polished worker.
    std::shared_ptr<std::atomic<bool>> transcribing = std::make_shared<std::atomic<bool>>(false);

    SimRig() {
        lib::register_state(registry, updater::Feed::production());
        // The report rows stay queued where the tests read them.
        sim.threads().refuse(std::string(verdict::REPORT_THREAD));
        auto& links = app.get<DictationLinks>();
        links.transcription = [real = links.transcription, seen = transcribing](
                                  App& a, worker::Recorded r, std::optional<transcribe::LoadedModel> model, uint64_t id) {
            seen->store(true);
            real(a, std::move(r), std::move(model), id);
        };
    }
    // The session's finishing threads use the App: they end before it goes.
    ~SimRig() {
        const auto left = sim.settle_threads();
        if (!left.empty()) ADD_FAILURE() << "threads outlived the test: " << ::testing::PrintToString(left);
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
        verdict::open_session(app.get<DeliveryVerdict>(), id);
        hand_segments_to(id);
    }
    // Points the segment hand-off at session `id`, with no stop decided.
    void hand_segments_to(uint64_t id) {
        auto& h = app.get<SegmentHandoff>();
        std::lock_guard l(h.mu);
        h.session_id = id;
        h.stop_decided = false;
        h.segment_sent = false;
    }
    // The report rows queued for History, oldest first.
    struct Reported {
        std::string sentence;
        bool notice = false;
    };
    std::vector<Reported> reported() {
        auto& r = app.get<PendingReports>();
        std::lock_guard l(r.mu);
        std::vector<Reported> out;
        for (auto& report : r.reports)
            if (auto* row = std::get_if<SessionReport::Row>(&report.value))
                out.push_back({row->entry.text, row->entry.severity == history::RowSeverity::Notice});
        return out;
    }
    // The texts of the error rows filed in History directly.
    std::vector<std::string> history_errors() {
        auto& h = app.get<History>();
        std::lock_guard l(h.mu);
        std::vector<std::string> out;
        for (auto& row : h.rows) out.push_back(row->text);
        return out;
    }
    DeliveryVerdict& verdict() { return app.get<DeliveryVerdict>(); }
    SessionOutcome severity() {
        std::lock_guard l(verdict().mu);
        return verdict().severity;
    }
    bool audio_lost() {
        std::lock_guard l(verdict().mu);
        return verdict().audio_lost;
    }
    bool settled() {
        std::lock_guard l(verdict().mu);
        return verdict().settled;
    }
    AppState state() {
        auto& s = app.get<StateHolder>();
        std::lock_guard l(s.mu);
        return s.state;
    }
    // Whether the machine entered thinking at some point. What follows it
    // here (no transcriber) may already have run, and an empty recording's
    // worker can be back at idle before thinking was announced, so the
    // worker's start counts as well (it runs on a thread of its own).
    bool went_thinking() {
        for (const auto& e : sim.framework().events_named("zelmapp://state"))
            if (e.payload["state"] == "thinking") return true;
        const auto bound = std::chrono::steady_clock::now() + 10s;
        while (!transcribing->load() && std::chrono::steady_clock::now() < bound)
            std::this_thread::sleep_for(1ms);
        return transcribing->load();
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
            // The threads reach their sleep, or `f` returns; a loaded machine may take a while.
            const auto bound = std::chrono::steady_clock::now() + 10s;
            while (!sim.clock().wait_for_sleepers(sleepers, 1ms) && done.wait_for(0ms) != std::future_status::ready &&
                   std::chrono::steady_clock::now() < bound) {
            }
            if (done.wait_for(0ms) == std::future_status::ready) break;
            sim.clock().advance(step);
        }
    }
    // Moves simulated time by `d` in steps, each once `sleepers` threads wait.
    void advance_paced(platform::Duration d, std::size_t sleepers = 2, platform::Duration step = 5ms) {
        for (platform::Duration t{}; t < d; t += step) {
            EXPECT_TRUE(sim.clock().wait_for_sleepers(sleepers, 10s)) << "the worker or its stream never slept";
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
