// The bodies of the seams (listen_seam.h, pill_seam.h, verdict_seam.h,
// worker_seam.h) that a test may replace with its fakes. An empty hook runs
// the seam's own least body. Process-wide; tests reset it between cases.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "session/listen_seam.h"
#include "session/pill_seam.h"
#include "session/verdict_seam.h"
#include "session/worker_seam.h"

namespace zelmapp::seam {

struct SessionHooks {
    std::function<void(App&, const pill::PillEvent&)> pill_apply;
    std::function<void(App&, std::string_view)> tray_tooltip;
    std::function<void(App&, std::shared_ptr<audio::ListenConfig>)> listen_worker;
    std::function<void(App&, std::shared_ptr<audio::SpscReceiver<audio::MeterFrame>>, uint64_t)> vad_meter;
    std::function<void(App&, std::shared_ptr<audio::SpscReceiver<audio::CaptionBatch>>, uint64_t)> caption_engine;
    std::function<bool(App&)> caption_model_installed;
    // Null: no chunk worker runs, every send is given back.
    std::function<std::optional<audio::AudioChunk>(audio::AudioChunk)> chunk_send;
    std::function<void(App&, std::vector<int16_t>, std::optional<transcribe::LoadedModel>, uint64_t)> transcription;
    std::function<void(App&, uint64_t, StopReason, verdict::SessionOutcome)> present_result;
    // History rows: an error row of severity problem (sentence, detail), a notice row.
    std::function<void(App&, uint64_t, const std::string&, const std::string&)> error_row;
    std::function<void(App&, uint64_t, const std::string&)> notice_row;
    std::function<void(App&, uint64_t, verdict::SessionOutcome, const std::vector<std::string>&)> report_rows;
};

SessionHooks& hooks();
// Empties every hook and forgets the verdict's extra marks.
void reset_hooks();

}  // namespace zelmapp::seam
