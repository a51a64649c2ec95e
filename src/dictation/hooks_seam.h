// The bodies of the seams (listen_seam.h, pill_seam.h, verdict_seam.h,
// worker_seam.h) that a test may replace with its fakes. An empty hook runs
// the seam's own least body. Process-wide; tests reset it between cases.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/caption_feed.h"
#include "audio/chunk_queue.h"
#include "dictation/pill_seam.h"
#include "dictation/verdict_seam.h"
#include "dictation/worker_seam.h"

namespace zelmapp::seam {

struct SessionHooks {
    std::function<void(App&, const pill::PillEvent&)> pill_apply;
    std::function<void(App&, std::string_view)> tray_tooltip;
    std::function<void(App&, std::shared_ptr<audio::SpscReceiver<audio::CaptionBatch>>, uint64_t)> caption_engine;
    std::function<bool(App&)> caption_model_installed;
    // Null: the channel of the chunk worker that setup started, if any.
    std::function<audio::ChunkSender(App&)> chunk_sender;
    std::function<void(App&, std::vector<int16_t>, std::optional<transcribe::LoadedModel>, uint64_t)> transcription;
    std::function<void(App&, uint64_t, StopReason, SessionOutcome)> present_result;
};

SessionHooks& hooks();
// Empties every hook.
void reset_hooks();

}  // namespace zelmapp::seam
