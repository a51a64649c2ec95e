// What a dictation reaches outside the session machine: the pill and the
// tray it keeps informed, the live caption and the transcription it starts,
// the chunk worker it feeds and the result it presents. Each member starts as
// the real one; a test hands over its own fakes on its App before a session
// starts. Only read once set.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/caption_feed.h"
#include "audio/spsc_channel.h"
#include "delivery/links.h"
#include "dictation/chunk_queue.h"
#include "dictation/inject_session.h"
#include "dictation/polished.h"
#include "dictation/state.h"
#include "pill/pill.h"
#include "recognition/transcribe.h"

namespace zelmapp {

struct App;

struct DictationLinks {
    std::function<void(App&, const pill::PillEvent&)> pill_apply;
    std::function<void(App&, std::string_view)> tray_tooltip;
    std::function<void(App&, std::shared_ptr<audio::SpscReceiver<audio::CaptionBatch>>, uint64_t session_id)>
        caption_engine;
    std::function<bool(App&)> caption_model_installed;
    std::function<audio::ChunkSender(App&)> chunk_sender;
    std::function<void(App&, worker::Recorded, std::optional<transcribe::LoadedModel>, uint64_t session_id)>
        transcription;
    // The delivery of one session's text; the workers call it through deliver_for_session.
    std::function<worker::DeliveryOutcome(App&, uint64_t session_id, const std::string& text, inject::BreakKind lead,
                                          inject::BreakKind trailing, const std::string& row_id)>
        deliver;
    // Where the delivery's diagnosis reports and notes go: the diagnostic
    // log's queue. Always called with SessionGate released.
    std::function<void(std::string entry)> report;
    // Main thread, once a session has finished: its result on the pill and
    // in the failure window. Until the pill shows results this does nothing.
    std::function<void(App&, uint64_t session_id, StopReason, SessionOutcome)> present_result;

    // The real ones.
    static DictationLinks real();
};

// Hands delivery the session machine's answers about the session being delivered.
void link_delivery(DeliveryLinks& links);

}  // namespace zelmapp
