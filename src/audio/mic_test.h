// The microphone test: a worker zelmapp-mic-test opens the stored microphone
// and sends zelmapp://mic-level about every 45 ms with the loudness of what
// it heard, without recording, detecting speech or transcribing.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace zelmapp {
struct App;
}

namespace zelmapp::audio {

inline constexpr const char* MIC_LEVEL_EVENT = "zelmapp://mic-level";
inline constexpr const char* MIC_TEST_THREAD = "zelmapp-mic-test";

// The root-mean-square level of `samples`, capped at 1; 0 for none.
float mic_level(std::span<const float> samples);

// Stops any held test, then starts a worker on the stored microphone. Main
// thread. Trouble opening the microphone is reported by a level of -1.
void start_mic_test(App& app);

// Stops the held test, if any, and waits for its worker to end (at most one
// 50 ms wait and the closing of the stream). Also run when a dictation opens.
void stop_mic_test(App& app);

// The worker's body.
void run_mic_test(App& app, std::shared_ptr<std::atomic<bool>> stop, std::optional<std::string> stored_name);

}  // namespace zelmapp::audio
