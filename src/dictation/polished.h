// The Polished worker: one thread per dictation that takes the whole
// recording to delivered text, then the session back to idle.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "recognition/transcribe.h"

namespace zelmapp {
struct App;
}

namespace zelmapp::worker {

inline constexpr const char* STT_THREAD = "zelmapp-stt";

// A session's whole recording on its way to its decode, with the scores a
// fresh speech detector gave its whole frames when the listen worker kept
// them (none: the decode scores the audio itself).
struct Recorded {
    std::vector<int16_t> samples;
    std::optional<std::vector<float>> scores;
    Recorded() = default;
    Recorded(std::vector<int16_t> s, std::optional<std::vector<float>> sc = std::nullopt)
        : samples(std::move(s)), scores(std::move(sc)) {}
};

void run_transcription(App& app, Recorded recording, std::optional<transcribe::LoadedModel> model,
                       uint64_t session_id);

}  // namespace zelmapp::worker
