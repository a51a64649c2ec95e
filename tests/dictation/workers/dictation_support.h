// What the whole-dictation tests share, on the simulated desktop and on the
// Linux one: the speech model's stand-in with fixed words, the page hooks
// kept quiet, the Live chunk worker running where setup leaves it, and the
// user's choices of mode and method.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "dictation/chunk_queue.h"
#include "delivery/state.h"
#include "history/state.h"
#include "pill/state.h"
#include "recognition/transcribe.h"
#include "dictation/links.h"
#include "dictation/machine.h"
#include "dictation/state.h"
#include "shell/app.h"
#include "shell/registry.h"
#include "app/setup.h"
#include "dictation/chunk_worker.h"

namespace zelmapp::workers_testing {

inline constexpr const char* SPOKEN = "Please put this into the editor, and read it back to me.";

// The speech model's stand-in: the same words for any audio, heard as speech.
class FixedWords final : public transcribe::SpeechDecoder {
public:
    bool is_multilingual() const override { return false; }
    transcribe::DecodeAnswer transcribe(std::span<const int16_t> samples, const transcribe::LanguagePlan&,
                                        const transcribe::PrimingPrompt& prompt, bool, bool) const override {
        ++calls;
        transcribe::DecodeResult r;
        r.text = SPOKEN;
        r.prompt = prompt;
        r.outcome = transcribe::DecodeOutcome::Text;
        r.speech_ms = static_cast<uint32_t>(samples.size() / 16);
        r.speech_rms = 0.1;
        r.segments = {{static_cast<uint64_t>(r.text.size()), 0, static_cast<int64_t>(samples.size() / 16)}};
        return r;
    }
    mutable std::atomic<int> calls{0};
};

inline void use_decoder(Registry& registry, std::shared_ptr<const transcribe::SpeechDecoder> d) {
    if (!registry.contains<transcribe::Transcriber>()) registry.emplace<transcribe::Transcriber>();
    auto& transcriber = registry.get<transcribe::Transcriber>();
    std::lock_guard lock(transcriber.loaded->mu);
    transcriber.loaded->value = transcribe::LoadedModel{transcribe::ModelProvenance{}, std::move(d)};
}

// The pill, tray and caption have no pages here; the pill's revision still moves.
inline void quiet_page_hooks(App& app) {
    auto& h = app.get<DictationLinks>();
    h.pill_apply = [](App& a, const pill::PillEvent&) {
        auto& controller = a.get<PillController>();
        std::lock_guard lock(controller.mu);
        ++controller.revision;
    };
    h.tray_tooltip = [](App&, std::string_view) {};
    h.caption_engine = [](App&, auto, uint64_t) {};
    h.present_result = [](App&, uint64_t, StopReason, SessionOutcome) {};
}

// The Live chunk worker on a channel left where setup leaves it, so that the
// sessions find it as in the running program.
class ChunkWorkerRun {
public:
    ChunkWorkerRun(App& app, Registry& registry) {
        auto channel = audio::make_chunk_channel();
        auto& shared = registry.emplace<ChunkChannel>();
        {
            std::lock_guard lock(shared.mu);
            shared.sender.emplace(std::move(channel.sender));
        }
        thread_ = std::thread([&app, this, receiver = std::make_shared<audio::ChunkReceiver>(std::move(channel.receiver))] {
            worker::run_chunk_worker(app, std::move(*receiver));
            done_ = true;
        });
    }
    ~ChunkWorkerRun() {
        if (thread_.joinable()) thread_.join();
    }
    ChunkWorkerRun(const ChunkWorkerRun&) = delete;
    ChunkWorkerRun& operator=(const ChunkWorkerRun&) = delete;

    // The worker ends once every sending end is gone.
    void close(App& app) {
        auto& shared = app.get<ChunkChannel>();
        std::lock_guard lock(shared.mu);
        shared.sender.reset();
    }
    bool done() const { return done_.load(); }

private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

inline void set_mode(App& app, DictationMode mode) {
    auto& m = app.get<DictationModeState>();
    std::lock_guard lock(m.mu);
    m.mode = mode;
}

inline void set_method(App& app, InjectMethod method) {
    auto& s = app.get<InjectSettings>();
    std::lock_guard lock(s.method_mu);
    s.method = method;
}

inline std::size_t dictations_filed(App& app) {
    auto& h = app.get<History>();
    std::lock_guard lock(h.mu);
    std::size_t n = 0;
    for (const auto& row : h.rows) n += row->type == history::EntryKind::Transcription;
    return n;
}

}  // namespace zelmapp::workers_testing
