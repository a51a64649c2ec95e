// Helpers of the listen-worker tests: log recording with the audio target at
// debug level, scripted frame hooks, and a simulated-desktop rig.
#pragma once

#include <stdlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "audio/listen_frames.h"
#include "log_recorder.h"
#include "platform/sim/clock.h"

namespace zelmapp::listen_test {

// The debug lines of the auto-stop are part of what these tests check.
inline const bool debug_logging = [] {
    ::setenv("ZELMAPP_LOG", "warn,zelmapp_lib::audio=debug,zelmapp_lib::preview=info", 0);
    diag::init_logger();
    return true;
}();

using test_support::LogRecorder;

inline bool has_line(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}
inline int count_prefix(const std::vector<std::string>& lines, const std::string& prefix) {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

// Audio the scripted detector reads: a frame whose first sample is at least
// SPEECH counts as speech (score 0.9), any other as silence (0.1).
inline constexpr int16_t SPEECH = 1000;
inline constexpr int16_t QUIET = 5;

struct SentChunk {
    uint64_t start = 0, end = 0;  // absolute sample positions
    uint32_t trailing_ms = 0;
    uint8_t mode = 0;
    std::vector<int16_t> samples;
    std::optional<std::vector<float>> scores;
};

// Scripted hooks: time moves 16 ms per scored frame.
struct ScriptHooks : audio::FrameHooks {
    audio::ListenFrames* frames = nullptr;
    platform::MonoTime t = platform::sim::SimClock::kStart;
    std::vector<uint8_t> phases;
    int meters = 0;
    mic_mute::MuteReading mute = mic_mute::MuteReading::Unknown;
    bool pill = false;
    std::vector<SentChunk> chunks;
    bool latch = true;
    int latch_asked = 0;
    int watchers_started = 0, watchers_stopped = 0;
    bool changed = false;

    float score(std::span<const int16_t, audio::VAD_FRAME> f) override {
        t += std::chrono::milliseconds(16);
        return f[0] >= SPEECH ? 0.9f : 0.1f;
    }
    platform::MonoTime now() override { return t; }
    void set_phase(uint8_t p) override { phases.push_back(p); }
    void meter(float, bool) override { ++meters; }
    mic_mute::MuteReading mute_reading() override { return mute; }
    bool pill_pressed() override { return pill; }
    void send_chunk(std::vector<int16_t> samples, uint32_t trailing, uint8_t mode,
                    std::optional<std::vector<float>> scores) override {
        const uint64_t start = frames->absolute(frames->cut);
        const uint64_t end = start + samples.size();
        chunks.push_back({start, end, trailing, mode, std::move(samples), std::move(scores)});
    }
    bool ask_latch() override {
        ++latch_asked;
        return latch;
    }
    void start_hold_watcher() override { ++watchers_started; }
    void stop_hold_watcher() override { ++watchers_stopped; }
    bool hold_changed() override { return changed; }
};

// Feeds frames in packets of four, as the worker does: append, analyse, release.
struct Feeder {
    audio::ListenFrames& f;
    bool ended = false;
    uint64_t frames_fed = 0;
    // Feeds `n` frames of `value`; stops at a decision that ends the loop.
    void feed(uint64_t n, int16_t value) {
        while (n > 0 && !ended) {
            const uint64_t k = std::min<uint64_t>(n, 4);
            f.recording.insert(f.recording.end(), k * 256, value);
            frames_fed += k;
            n -= k;
            if (f.analyse()) {
                ended = true;
                return;
            }
            f.release();
        }
    }
    void seconds(double s, int16_t value) { feed(static_cast<uint64_t>(s * 62.5 + 0.5), value); }
    // Frames analysed so far (the frame that ended the loop included).
    uint64_t analysed() const { return (f.released + f.analysis) / 256; }
};

}  // namespace zelmapp::listen_test
