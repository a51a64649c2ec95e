#include "dictation/chunk_worker.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "delivery/inject.h"
#include "delivery/state.h"
#include "delivery/verdict.h"
#include "recognition/transcribe.h"
#include "dictation/machine.h"
#include "dictation/state.h"
#include "shell/app.h"
#include "shell/diag.h"
#include "transforms/words.h"
#include "dictation/decode_step.h"
#include "delivery/failure.h"
#include "dictation/filing.h"
#include "dictation/inject_session.h"
#include "dictation/suppress.h"
#include "pill/pill.h"
#include "dictation/links.h"

namespace zelmapp::worker {
namespace {

constexpr std::string_view LOG = CHUNK_LOG;

// The settling hint of a session's previous delivery: do not wait after
// typing, wait after a paste, no hint when the capture is not this session's.
constexpr uint8_t HINT_NO_WAIT = 0;
constexpr uint8_t HINT_WAIT = 1;
constexpr uint8_t HINT_UNKNOWN = 2;

uint8_t break_count(transforms::SpokenBreak code) {
    switch (code) {
        case transforms::SpokenBreak::Line: return 1;
        case transforms::SpokenBreak::Paragraph: return 2;
        case transforms::SpokenBreak::None: break;
    }
    return 0;
}

bool ends_sentence(std::string_view text) {
    auto end = text.find_last_not_of(" \t\r\n\f\v");
    if (end == std::string_view::npos) return false;
    char c = text[end];
    return c == '.' || c == '!' || c == '?';
}

std::optional<transcribe::LoadedModel> current_model(App& app) {
    if (!app.state.contains<transcribe::Transcriber>()) return std::nullopt;
    return transcribe::loaded_model(app.get<transcribe::Transcriber>());
}

uint8_t settle_hint(App& app, uint64_t session_id) {
    auto& capture = app.get<CaptureApp>();
    std::lock_guard lock(capture.mu);
    if (!capture.capture || capture.capture->session_id != session_id) return HINT_UNKNOWN;
    return capture.capture->delivery == InjectMethod::Type ? HINT_NO_WAIT : HINT_WAIT;
}

void wait_for_previous_paste(App& app, uint64_t session_id) {
    auto waited = inject::await_paste_settled(app, settle_hint(app, session_id), session_id);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(waited).count();
    if (waited > platform::Duration::zero())
        ZLOG_INFO(LOG, "chunk (session {}): waited {} ms for the previous paste to be read", session_id, ms);
}

// After a delivery: a failed one leaves no seam to build on, and the breaks
// it ended with are remembered only when it arrived. A newer session's
// record is never overwritten.
void after_delivery(App& app, uint64_t session_id, bool delivered, std::optional<uint8_t> trailing_breaks) {
    if (!delivered) {
        auto& seam = app.get<SeamSilence>();
        std::lock_guard lock(seam.mu);
        if (seam.session_id == session_id) seam.armed = false;
    }
    auto& breaks = app.get<TrailingBreak>();
    std::lock_guard lock(breaks.mu);
    if (breaks.session_id && *breaks.session_id > session_id) return;
    breaks.session_id = session_id;
    breaks.line_breaks = delivered ? trailing_breaks : std::nullopt;
}

struct ChunkEnd {
    std::optional<DeliveryFailure> failure;
    std::optional<std::string> row_id;
};

void report(App& app, uint64_t session_id, const ChunkEnd& end) {
    if (!end.failure) return;
    const auto& failure = *end.failure;
    if (!failure_sentence(failure)) {
        if (failure.kind == DeliveryFailure::EmptyAfterTransforms)
            verdict::mark_cleanup_emptied(app.get<DeliveryVerdict>(), session_id);
        ZLOG_DEBUG(LOG, "chunk (session {}) delivered nothing: {}", session_id, failure_name(failure.kind));
        return;
    }
    auto filed = report_failure(app, session_id, failure, end.row_id);
    if (filed.card_without_row)
        ZLOG_WARN(LOG,
                  "chunk (session {}): text was withheld but no history row was filed, so there is nothing for a "
                  "recovery notice to point at",
                  session_id);
    if (shows_on_pill(failure.kind)) {
        app.get<DictationLinks>().pill_apply(app, pill::PillEvent::issue_raised(*filed.sentence, session_id));
        inject::emit_inject_error(app, session_id, *filed.sentence);
    }
}

// Steps up to the delivery; what the chunk leaves to report.
ChunkEnd transcribe_and_deliver(App& app, const audio::AudioChunk& chunk, std::vector<int16_t> samples) {
    const uint64_t sid = chunk.session_id;
    const uint64_t speech_ms = dictation_ms(samples.size(), chunk.trailing_silence_ms);
    if (samples.empty()) return {DeliveryFailure::NoAudio, std::nullopt};
    if (chunk.session_mode == audio::CHUNK_MODE_NONE) {
        ZLOG_ERROR(LOG, "chunk (session {}): audio with no session mode — dropping", sid);
        return {DeliveryFailure::NoAudio, std::nullopt};
    }
    auto model = current_model(app);
    if (!model || !model->decoder) {
        ZLOG_WARN(LOG, "chunk: Whisper context unavailable, dropping chunk");
        return {DeliveryFailure::ModelUnavailable, std::nullopt};
    }
    const bool live = chunk.session_mode == audio::CHUNK_MODE_LIVE;
    auto decoded = decode_for_session(app, *model, samples, sid, live);
    if (!decoded) {
        ZLOG_WARN(LOG, "chunk: transcribe failed: {}", decoded.error().message);
        return {DeliveryFailure::InferenceFailed, std::nullopt};
    }
    auto& step = *decoded;
    const auto& result = step.result;
    ZLOG_INFO(LOG, "chunk: {} chars in {} ms ({} samples in)", result.text.size(), step.elapsed_ms, samples.size());
    auto provenance =
        history_provenance(model->provenance, live ? DictationMode::Instant : DictationMode::Flow);

    SuppressInputs in;
    in.text = result.text;
    in.speech_verdict = static_cast<uint32_t>(result.outcome);  // the verdict numbers are the outcome's order
    in.speech_ms = result.speech_ms;
    in.multilingual = is_multilingual(step.language);
    in.prompt_word_lists = result.prompt.phrases;
    in.snapshot = &step.snapshot;
    in.capture_flags = step.capture_flags;
    in.pause_candidates = step.pauses;
    in.call_kind = transforms::CallKind::LiveChunk;
    auto outcome = suppress_or_transform(in);
    if (auto* skipped = std::get_if<Skipped>(&outcome)) {
        if (skipped->reason == SkipReason::Unheard)
            file_history(app, result.text, step.snapshot, step.capture_flags, step.elapsed_ms, provenance, sid,
                         std::move(samples));
        return {chunk_failure(*skipped), std::nullopt};
    }
    auto& kept = std::get<Transformed>(outcome);
    std::string text = std::move(kept.text);
    std::string heard = result.text;
    const uint32_t flags = step.capture_flags;
    const bool typed = (flags & FLAG_TYPED) != 0;
    const bool keeps_punctuation = (flags & FLAG_NO_PUNCTUATION) == 0;
    const auto leading = kept.result.leading_break;
    const auto trailing_code = kept.result.trailing_break;

    uint8_t already = 0;
    {
        auto& breaks = app.get<TrailingBreak>();
        std::lock_guard lock(breaks.mu);
        if (breaks.session_id == sid && breaks.line_breaks) already = *breaks.line_breaks;
    }

    bool seam_paragraph = false;
    {
        auto& continuation = app.get<ContinuationState>();
        auto& seam = app.get<SeamSilence>();
        std::scoped_lock lock(continuation.mu, seam.mu);
        bool late = false;
        bool previous_ended = true;
        if (continuation.ended_sentence != 2 && continuation.session_id) {
            if (*continuation.session_id > sid)
                late = true;
            else if (*continuation.session_id == sid)
                previous_ended = continuation.ended_sentence == 1;
        }
        if (!previous_ended && keeps_punctuation && already == 0 &&
            (leading == transforms::SpokenBreak::None || typed)) {
            text = transforms::lowercase_first_letter(text);
            heard = transforms::lowercase_first_letter(heard);
        }
        if (!typed && seam.armed && seam.session_id == sid && step.snapshot.spoken_punctuation && previous_ended) {
            uint64_t silence = static_cast<uint64_t>(result.leading_silence_ms) + seam.trailing_silence_ms;
            seam_paragraph = silence >= SEAM_PARAGRAPH_MS;
        }
        if (!late) {
            continuation.session_id = sid;
            continuation.ended_sentence = ends_sentence(text) ? 1 : 0;
            seam.armed = true;
            seam.session_id = sid;
            seam.trailing_silence_ms = chunk.trailing_silence_ms;
        }
    }
    const uint8_t room = already >= 2 ? 0 : static_cast<uint8_t>(2 - already);
    const uint8_t trailing = typed ? 0 : break_count(trailing_code);

    if (text.empty()) {
        uint8_t wanted = std::min<uint8_t>(2, static_cast<uint8_t>((seam_paragraph ? 2 : 0) + trailing));
        uint8_t give = std::min(wanted, room);
        if (give == 0) {
            ZLOG_INFO(LOG, "chunk (session {}): a spoken break with nothing to type for it", sid);
            return {};
        }
        if (is_session_cancelled(app, sid)) return {};
        wait_for_previous_paste(app, sid);
        auto delivered = deliver_for_session(app, sid, "", inject::BreakKind::None, inject::break_kind_of(give), "");
        bool ok = delivered.kind == DeliveryOutcome::Kind::Delivered;
        after_delivery(app, sid, ok, static_cast<uint8_t>(already + give));
        if (!ok) ZLOG_INFO(LOG, "chunk (session {}): the spoken break alone was not typed", sid);
        return {};
    }

    TranscriptFiling filing;
    filing.text = text;
    filing.decoder_text = heard;
    filing.result = &kept.result;
    filing.elapsed_ms = step.elapsed_ms;
    filing.provenance = provenance;
    filing.session_id = sid;
    filing.recording = std::move(samples);
    filing.dictation_ms = speech_ms;
    // A cancelled session's chunk is filed as not typed, and nothing of it
    // is counted or announced.
    auto filed = file_chunk(app, std::move(filing));
    if (filed.cancelled) return {};

    wait_for_previous_paste(app, sid);
    uint8_t lead_wanted = typed ? 0 : (seam_paragraph ? 2 : break_count(leading));
    uint8_t lead = std::min(lead_wanted, room);
    auto delivered =
        deliver_for_session(app, sid, text, inject::break_kind_of(lead), inject::break_kind_of(trailing), filed.row_id);
    if (delivered.kind == DeliveryOutcome::Kind::Cancelled) {
        // Cancelled while this chunk waited for the previous paste or for its
        // turn: the row was filed as if it would be typed, so it says otherwise now.
        verdict::file_outcome(app, ::zelmapp::SessionReport{::zelmapp::SessionReport::Outcome{filed.row_id, cancelled_chunk_outcome(sid)}});
    }
    bool ok = delivered.kind == DeliveryOutcome::Kind::Delivered;
    after_delivery(app, sid, ok, trailing > 0 ? std::optional<uint8_t>(trailing) : std::nullopt);
    return {failure_of(delivered), filed.row_id};
}

}  // namespace

void handle_chunk(App& app, audio::AudioChunk chunk) {
    verdict::drain_reports(app);
    const uint64_t sid = chunk.session_id;
    const bool end_marker = chunk.end_of_session == 1;
    std::vector<int16_t> samples = std::exchange(chunk.samples, {});
    report(app, sid, transcribe_and_deliver(app, chunk, std::move(samples)));
    // Dropping the chunk gives back its hold on the session's deliveries.
    { audio::AudioChunk done = std::move(chunk); }
    if (end_marker) verdict::mark_settled(app.get<DeliveryVerdict>(), sid);
}

void run_chunk_worker(App& app, audio::ChunkReceiver chunks) {
    for (;;) {
        audio::AudioChunk chunk;
        if (chunks.recv(chunk) != audio::RecvResult::Value) break;
        handle_chunk(app, std::move(chunk));
    }
    ZLOG_INFO("zelmapp_lib", "chunk worker: channel closed, exiting");
}

}  // namespace zelmapp::worker
