/*
 * Discards caption batches as they come; whatever a one-second wait returns, only Closed ends the
 * loop, and the model check answers no.
 */
#include "recognition/caption.h"

#include <chrono>

#include "shell/app.h"

namespace zelmapp::preview {

bool model_installed(App&) { return false; }

void run_caption_engine(App& app, std::shared_ptr<audio::SpscReceiver<audio::CaptionBatch>> batches, uint64_t) {
    audio::CaptionBatch batch;
    while (batches->recv_for(app.platform.clock, std::chrono::seconds(1), batch) != audio::RecvResult::Closed) {
    }
}

}  // namespace zelmapp::preview
