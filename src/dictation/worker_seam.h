// The transcription side that the session machine starts: the Polished
// worker (src/worker/polished.cpp), and the least of the live-caption engine
// with its model check until the live caption provides them. Tests replace
// the bodies through seam::hooks().
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "audio/spsc_channel.h"
#include "recognition/transcribe.h"
#include "audio/caption_feed.h"

namespace zelmapp {
struct App;
}

namespace zelmapp::worker {
inline constexpr const char* STT_THREAD = "zelmapp-stt";
// The Polished worker: the whole recording to delivered text, then back to idle.
void run_transcription(App& app, std::vector<int16_t> recording, std::optional<transcribe::LoadedModel> model,
                       uint64_t session_id);
}  // namespace zelmapp::worker

namespace zelmapp::preview {
inline constexpr const char* PREVIEW_THREAD = "zelmapp-preview";
// Whether the live-caption model's files are in the models folder.
bool model_installed(App& app);
void run_caption_engine(App& app, std::shared_ptr<audio::SpscReceiver<audio::CaptionBatch>> batches,
                        uint64_t session_id);
}  // namespace zelmapp::preview
