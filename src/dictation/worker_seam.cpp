/*
 * Hands live-caption calls to the hook when one is set; without it, no model is reported and
 * caption batches are read and dropped.
 */
#include "dictation/worker_seam.h"

#include "dictation/hooks_seam.h"
#include "shell/app.h"

namespace zelmapp::preview {

bool model_installed(App& app) {
    if (auto& hook = seam::hooks().caption_model_installed) return hook(app);
    return false;
}

void run_caption_engine(App& app, std::shared_ptr<audio::SpscReceiver<audio::CaptionBatch>> batches,
                        uint64_t session_id) {
    if (auto& hook = seam::hooks().caption_engine) return hook(app, std::move(batches), session_id);
    audio::CaptionBatch batch;
    // Only a closed channel ends this; a timeout waits again.
    while (batches->recv_for(app.platform.clock, std::chrono::seconds(1), batch) != audio::RecvResult::Closed) {
    }
}

}  // namespace zelmapp::preview
