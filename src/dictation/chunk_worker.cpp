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
#include "shell/guarded_state.h"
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
    return with_state<CaptureApp>(app, [&](auto& c) {
        if (!c.capture || c.capture->session_id != session_id) return HINT_UNKNOWN;
        return c.capture->delivery == InjectMethod::Type ? HINT_NO_WAIT : HINT_WAIT;
    });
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

// What the suppression and the transforms are given of a decoded chunk.
SuppressInputs suppress_inputs(const DecodeStep& step) {
    const auto& result = step.result;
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
    return in;
}

// The line breaks the session's last delivered text ended with (0 when none are known).
uint8_t breaks_already_typed(App& app, uint64_t sid) {
    return with_state<TrailingBreak>(app, [&](auto& breaks) -> uint8_t {
        return breaks.session_id == sid && breaks.line_breaks ? *breaks.line_breaks : 0;
    });
}

// The kept text of a chunk, on its way to the target.
struct KeptChunk {
    std::string text;
    std::string heard;
    bool typed = false;
    transforms::SpokenBreak leading = transforms::SpokenBreak::None;
    transforms::SpokenBreak trailing = transforms::SpokenBreak::None;
    uint8_t already = 0;  // line breaks the previous delivery of the session ended with
};

// A chunk that continues a sentence the previous one left open starts in
// lower case; a long enough silence at the seam makes a paragraph. This chunk
// becomes the one the next compares with, unless a newer session's is there.
// Answers whether the seam makes a paragraph.
bool join_previous_chunk(App& app, const audio::AudioChunk& chunk, const DecodeStep& step, KeptChunk& k) {
    const uint64_t sid = chunk.session_id;
    const bool keeps_punctuation = (step.capture_flags & FLAG_NO_PUNCTUATION) == 0;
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
    if (!previous_ended && keeps_punctuation && k.already == 0 &&
        (k.leading == transforms::SpokenBreak::None || k.typed)) {
        k.text = transforms::lowercase_first_letter(k.text);
        k.heard = transforms::lowercase_first_letter(k.heard);
    }
    bool seam_paragraph = false;
    if (!k.typed && seam.armed && seam.session_id == sid && step.snapshot.spoken_punctuation && previous_ended) {
        uint64_t silence = static_cast<uint64_t>(step.result.leading_silence_ms) + seam.trailing_silence_ms;
        seam_paragraph = silence >= SEAM_PARAGRAPH_MS;
    }
    if (!late) {
        continuation.session_id = sid;
        continuation.ended_sentence = ends_sentence(k.text) ? 1 : 0;
        seam.armed = true;
        seam.session_id = sid;
        seam.trailing_silence_ms = chunk.trailing_silence_ms;
    }
    return seam_paragraph;
}

// A chunk whose words the transforms took away may still carry a spoken
// break: it is typed alone, within the room the previous breaks leave.
ChunkEnd deliver_break_alone(App& app, uint64_t sid, uint8_t already, uint8_t room, uint8_t wanted) {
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

// The chunk's text filed in History, then typed with the breaks it has room for.
ChunkEnd file_and_deliver(App& app, uint64_t sid, const std::string& text, TranscriptFiling filing, uint8_t lead,
                          uint8_t trailing) {
    // A cancelled session's chunk is filed as not typed, and nothing of it
    // is counted or announced.
    auto filed = file_chunk(app, std::move(filing));
    if (filed.cancelled) return {};

    wait_for_previous_paste(app, sid);
    auto delivered = deliver_for_session(app, sid, text, inject::break_kind_of(lead), inject::break_kind_of(trailing),
                                         filed.row_id);
    if (delivered.kind == DeliveryOutcome::Kind::Cancelled) {
        // Cancelled while this chunk waited for the previous paste or for its
        // turn: the row was filed as if it would be typed, so it says otherwise now.
        verdict::file_outcome(app, ::zelmapp::SessionReport{::zelmapp::SessionReport::Outcome{filed.row_id, cancelled_chunk_outcome(sid)}});
    }
    bool ok = delivered.kind == DeliveryOutcome::Kind::Delivered;
    after_delivery(app, sid, ok, trailing > 0 ? std::optional<uint8_t>(trailing) : std::nullopt);
    return {failure_of(delivered), filed.row_id};
}

// The decoded chunk after the suppression and the transforms: filed, typed,
// or only its spoken break typed.
ChunkEnd deliver_decoded(App& app, const audio::AudioChunk& chunk, DecodeStep& step, std::vector<int16_t> samples,
                         const history::Provenance& provenance) {
    const uint64_t sid = chunk.session_id;
    const auto& result = step.result;
    const uint64_t speech_ms = dictation_ms(samples.size(), chunk.trailing_silence_ms);
    auto outcome = suppress_or_transform(suppress_inputs(step));
    if (auto* skipped = std::get_if<Skipped>(&outcome)) {
        if (skipped->reason == SkipReason::Unheard)
            file_history(app, result.text, step.snapshot, step.capture_flags, step.elapsed_ms, provenance, sid,
                         std::move(samples));
        return {chunk_failure(*skipped), std::nullopt};
    }
    auto& kept = std::get<Transformed>(outcome);
    KeptChunk k;
    k.text = std::move(kept.text);
    k.heard = result.text;
    k.typed = (step.capture_flags & FLAG_TYPED) != 0;
    k.leading = kept.result.leading_break;
    k.trailing = kept.result.trailing_break;
    k.already = breaks_already_typed(app, sid);

    const bool seam_paragraph = join_previous_chunk(app, chunk, step, k);
    const uint8_t room = k.already >= 2 ? 0 : static_cast<uint8_t>(2 - k.already);
    const uint8_t trailing = k.typed ? 0 : break_count(k.trailing);

    if (k.text.empty()) {
        uint8_t wanted = std::min<uint8_t>(2, static_cast<uint8_t>((seam_paragraph ? 2 : 0) + trailing));
        return deliver_break_alone(app, sid, k.already, room, wanted);
    }

    TranscriptFiling filing;
    filing.text = k.text;
    filing.decoder_text = k.heard;
    filing.result = &kept.result;
    filing.elapsed_ms = step.elapsed_ms;
    filing.provenance = provenance;
    filing.session_id = sid;
    filing.recording = std::move(samples);
    filing.dictation_ms = speech_ms;
    uint8_t lead_wanted = k.typed ? 0 : (seam_paragraph ? 2 : break_count(k.leading));
    return file_and_deliver(app, sid, k.text, std::move(filing), std::min(lead_wanted, room), trailing);
}

// The chunk decoded and delivered; what it leaves to report.
ChunkEnd transcribe_and_deliver(App& app, const audio::AudioChunk& chunk, std::vector<int16_t> samples) {
    const uint64_t sid = chunk.session_id;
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
    auto decoded = decode_for_session(app, *model, samples, sid, live, chunk.frame_scores);
    if (!decoded) {
        ZLOG_WARN(LOG, "chunk: transcribe failed: {}", decoded.error().message);
        return {DeliveryFailure::InferenceFailed, std::nullopt};
    }
    auto& step = *decoded;
    ZLOG_INFO(LOG, "chunk: {} chars in {} ms ({} samples in)", step.result.text.size(), step.elapsed_ms,
              samples.size());
    auto provenance = history_provenance(model->provenance, live ? DictationMode::Instant : DictationMode::Flow);
    return deliver_decoded(app, chunk, step, std::move(samples), provenance);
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
