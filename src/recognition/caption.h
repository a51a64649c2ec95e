// The live-caption engine that a dictation starts beside its listen worker,
// with the check for its model. Until the streaming model is built, no model
// is installed and the engine only drains its batches.
#pragma once

#include <cstdint>
#include <memory>

#include "audio/caption_feed.h"
#include "audio/spsc_channel.h"

namespace zelmapp {
struct App;
}

namespace zelmapp::preview {

inline constexpr const char* PREVIEW_THREAD = "zelmapp-preview";

// Whether the live-caption model's files are in the models folder.
bool model_installed(App& app);
void run_caption_engine(App& app, std::shared_ptr<audio::SpscReceiver<audio::CaptionBatch>> batches,
                        uint64_t session_id);

}  // namespace zelmapp::preview
