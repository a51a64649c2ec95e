#include "session/listen_seam.h"

#include "session/hooks_seam.h"
#include "session/machine.h"
#include "shell/app.h"
#include "shell/diag.h"

namespace zelmapp::audio {
namespace {

constexpr std::chrono::milliseconds STOP_POLL{20};
constexpr std::chrono::hours HANDOVER_WAIT{24};

std::vector<int16_t> end_session(ListenSession& session) {
    session.flags.stop->store(true);
    if (session.thread) {
        session.thread->join();
        session.thread.reset();
    }
    std::lock_guard lock(session.recording->mu);
    return std::move(session.recording->samples);
}

}  // namespace

ChunkSender chunk_sender(App&) {
    return ChunkSender{[](AudioChunk chunk) -> std::optional<AudioChunk> {
        if (auto& hook = seam::hooks().chunk_send) return hook(std::move(chunk));
        return chunk;
    }};
}

ListenSession::~ListenSession() {
    if (thread) (void)end_session(*this);
}

std::vector<int16_t> stop_listen_session(ListenSession& session) { return end_session(session); }

std::vector<int16_t> cancel_listen_session(ListenSession& session) {
    session.flags.cancel->store(true);
    return end_session(session);
}

void run_listen_worker(App& app, std::shared_ptr<ListenConfig> config) {
    if (auto& hook = seam::hooks().listen_worker) return hook(app, std::move(config));
    while (!config->flags.stop->load()) app.platform.clock.sleep_for(STOP_POLL);
}

HandoverSender::~HandoverSender() {
    std::lock_guard lock(slot_->mu);
    slot_->closed = true;
    slot_->cv.notify_all();
}

bool HandoverSender::send(std::shared_ptr<ListenConfig> config) {
    std::lock_guard lock(slot_->mu);
    if (slot_->receiver_gone) return false;
    slot_->config = std::move(config);
    slot_->cv.notify_all();
    return true;
}

void run_queued_dictation(App& app, std::shared_ptr<HandoverSlot> slot, std::optional<std::string>,
                          platform::MonoTime) {
    std::shared_ptr<ListenConfig> config;
    {
        std::unique_lock lock(slot->mu);
        while (!slot->config && !slot->closed)
            app.platform.clock.wait_until(lock, slot->cv, app.platform.clock.now() + HANDOVER_WAIT,
                                          [&] { return slot->config || slot->closed; });
        config = std::move(slot->config);
        slot->receiver_gone = true;
    }
    if (config) run_listen_worker(app, std::move(config));
}

void run_vad_meter(App& app, std::shared_ptr<SpscReceiver<MeterFrame>> frames, uint64_t session_id) {
    if (auto& hook = seam::hooks().vad_meter) return hook(app, std::move(frames), session_id);
    MeterFrame frame;
    while (frames->recv_for(app.platform.clock, std::chrono::seconds(1), frame) != RecvResult::Closed) {
    }
}

Status spawn_transition_helper(App& app, uint64_t session_id, AppState target, uint32_t trailing_silence_ms) {
    auto spawned = app.platform.threads.spawn(TRANSITION_THREAD, 0, [&app, session_id, target, trailing_silence_ms] {
        auto posted = app.platform.framework.post_to_main([&app, session_id, target, trailing_silence_ms] {
            std::lock_guard gate(app.get<StartGate>().mu);
            if (app.get<SessionId>().value.load() != session_id) return;
            if (!machine::try_transition(app, AppState::Listening, target, StopReason::Auto, trailing_silence_ms))
                machine::log_refusal(AppState::Listening, target);
        });
        if (!posted)
            ZLOG_ERROR("zelmapp_lib::audio", "audio: could not post the auto-stop of session {} ({})", session_id,
                       posted.error().code);
    });
    if (!spawned) return std::unexpected(spawned.error());
    return {};
}

}  // namespace zelmapp::audio
