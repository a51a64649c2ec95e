// The Polished worker: one thread per dictation that takes the whole
// recording to delivered text, then the session back to idle.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "recognition/transcribe.h"

namespace zelmapp {
struct App;
}

namespace zelmapp::worker {

inline constexpr const char* STT_THREAD = "zelmapp-stt";

void run_transcription(App& app, std::vector<int16_t> recording, std::optional<transcribe::LoadedModel> model,
                       uint64_t session_id);

}  // namespace zelmapp::worker
