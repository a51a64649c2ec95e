// Fixtures of the recognition tests: an application on the simulated desktop
// in a temporary data folder, a log recorder, generated models and scripted
// speech detectors.
#pragma once

#include <chrono>
#include <cmath>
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

#include "../../tools/test_model_writer.h"
#include "context/identity.h"
#include "platform/sim/platform.h"
#include "recognition/transcribe.h"
#include "settings/state.h"
#include "shell/app.h"
#include "shell/diag.h"
#include "shell/dispatch.h"
#include "shell/registry.h"
#include "app/state_registration.h"

namespace zelmapp::recognition_test {

namespace fs = std::filesystem;

using test_support::LogRecorder;
using test_support::TempDir;

inline void write_bytes(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}
inline std::string read_bytes(const fs::path& path) { return test_support::read_file(path); }

struct TestApp {
    TempDir root;
    platform::sim::SimPlatform sim{root.path()};
    Registry registry;
    App app{sim.platform(), registry};

    TestApp() {
        lib::register_state(registry, updater::Feed::production());
        if (!registry.contains<SettingsSaveState>()) registry.emplace<SettingsSaveState>();
        if (!registry.contains<transcribe::Transcriber>()) registry.emplace<transcribe::Transcriber>();
        sim.framework().set_command_handler([this](platform::CommandCall call) { return lib::dispatch_command(app, std::move(call)); });
    }
    ~TestApp() {
        // Let detached load threads finish before the platform goes: each
        // holds a share of the status cell until it ends.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (registry.contains<transcribe::Transcriber>() && transcriber().status.use_count() > 1 &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    fs::path data_dir() const { return root.path() / std::string(APP_IDENTIFIER); }
    fs::path models_dir() const { return data_dir() / "models"; }
    transcribe::Transcriber& transcriber() { return registry.get<transcribe::Transcriber>(); }

    // Waits until `n` model-ready events went out (or the time is up).
    std::size_t wait_events(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            auto count = sim.framework().events_named("zelmapp://model-ready").size();
            if (count >= n) return count;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return sim.framework().events_named("zelmapp://model-ready").size();
    }

    // Waits until the status cell is settled (or the time is up).
    std::optional<transcribe::ModelReadyPayload> wait_settled(std::chrono::milliseconds limit) {
        auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (!registry.contains<transcribe::Transcriber>()) return std::nullopt;
            if (auto s = transcribe::model_status(transcriber())) return s;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return std::nullopt;
    }
};

// A detector that answers a fixed pattern: frame k is speech when pattern(k).
class ScriptedScorer final : public transcribe::FrameScorer {
public:
    explicit ScriptedScorer(std::function<bool(std::size_t)> speech) : speech_(std::move(speech)) {}
    float score(std::span<const int16_t, 256>) override { return speech_(frame_++) ? 0.9f : 0.1f; }

private:
    std::function<bool(std::size_t)> speech_;
    std::size_t frame_ = 0;
};

inline transcribe::ScorerFactory scripted(std::function<bool(std::size_t)> speech) {
    return [speech]() -> Result<std::unique_ptr<transcribe::FrameScorer>> {
        return std::make_unique<ScriptedScorer>(speech);
    };
}
inline transcribe::ScorerFactory all_speech() {
    return scripted([](std::size_t) { return true; });
}

// The process's speech library; a test fails when it is missing.
inline const transcribe::WhisperApi& api() {
    auto opened = transcribe::whisper_api();
    EXPECT_TRUE(opened.has_value()) << (opened ? "" : opened.error().message);
    return **opened;
}

// A tiny generated model, written once per test process.
inline const std::vector<unsigned char>& tiny_model(bool multilingual = false) {
    static std::vector<unsigned char> english = [] { return test_model::write(test_model::Shape{}); }();
    static std::vector<unsigned char> multi = [] {
        test_model::Shape s;
        s.n_vocab = 51865;
        return test_model::write(s);
    }();
    return multilingual ? multi : english;
}
inline std::string_view as_text(const std::vector<unsigned char>& b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}
inline std::span<const std::byte> as_bytes(const std::vector<unsigned char>& b) {
    return {reinterpret_cast<const std::byte*>(b.data()), b.size()};
}

// 16 kHz audio: a tone with some noise, loud enough to be "speech".
inline std::vector<int16_t> tone(std::size_t samples, double amplitude = 3000) {
    std::vector<int16_t> out(samples);
    uint32_t seed = 7;
    for (std::size_t i = 0; i < samples; ++i) {
        seed = seed * 1664525u + 1013904223u;
        double noise = double(int32_t(seed >> 16) - 32768) / 32768.0 * 0.1;
        out[i] = int16_t(amplitude * (std::sin(double(i) * 2 * 3.14159265 * 220 / 16000) + noise));
    }
    return out;
}

}  // namespace zelmapp::recognition_test
