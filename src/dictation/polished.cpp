// The Polished worker: the whole recording of one session to delivered text,
// filed in History first, then back to idle. Every path settles the session.

#include <mutex>

#include "base/utf8.h"
#include "delivery/failure.h"
#include "delivery/inject.h"
#include "delivery/notice.h"
#include "delivery/verdict.h"
#include "dictation/decode_step.h"
#include "dictation/filing.h"
#include "dictation/inject_session.h"
#include "dictation/machine.h"
#include "dictation/polished.h"
#include "dictation/state.h"
#include "dictation/suppress.h"
#include "history/new_entry.h"
#include "shell/app.h"
#include "shell/diag.h"
#include "shell/ending.h"
#include "shell/guarded_state.h"

namespace zelmapp::worker {
namespace {

constexpr std::string_view LOG = "zelmapp_lib::worker";
constexpr std::string_view MACHINE_LOG = "zelmapp_lib::machine";

constexpr std::string_view NO_AUDIO_SENTENCE =
    "No audio was captured — check that the right microphone is selected.";
constexpr std::string_view NO_MODEL_SENTENCE =
    "The speech model isn't loaded yet — wait for it to finish, then try again.";
constexpr std::string_view DECODE_FAILED_SENTENCE =
    "Transcription failed. A very long recording is the usual cause — try shorter sessions or Live mode.";

// The earlier paste of this session is not known to the Polished worker.
constexpr uint8_t NO_PASTE_HINT = 2;

void finish(App& app, uint64_t session_id) {
    // Settle before going idle: the idle entry can start a queued dictation, and this session's
    // verdict should be closed by then.
    verdict::mark_settled(app.get<DeliveryVerdict>(), session_id);
    machine::set_state(app, AppState::Idle);
}

// The listen worker already reported a silent microphone for this session.
bool settle_if_no_sound(App& app, uint64_t session_id) {
    auto& v = app.get<DeliveryVerdict>();
    {
        std::lock_guard lock(v.mu);
        // Both must match. A verdict of another session, or one of another severity, is left alone
        // and the caller files its own error row.
        if (v.session_id != session_id || v.severity != SessionOutcome::NoSound) return false;
        v.settled = true;
    }
    // Notified after the lock is released, so a woken waiter can take it at once.
    v.changed.notify_all();
    return true;
}

inject::BreakKind lead_break(transforms::SpokenBreak leading, uint32_t capture_flags) {
    // With this flag in the capture no leading break is sent, whatever was spoken.
    if (capture_flags & transforms::CAPTURE_TYPED) return inject::BreakKind::None;
    switch (leading) {
        case transforms::SpokenBreak::Line: return inject::BreakKind::Line;
        case transforms::SpokenBreak::Paragraph: return inject::BreakKind::Paragraph;
        case transforms::SpokenBreak::None: return inject::BreakKind::None;
    }
    return inject::BreakKind::None;
}

// The refusals the pill shows for the "Not typed" linger; the others go idle at once.
bool lingers(DeliveryFailure::Kind kind) {
    switch (kind) {
        case DeliveryFailure::PillInTheWay:
        case DeliveryFailure::OurWindowInTheWay:
        case DeliveryFailure::ShellInTheWay:
        case DeliveryFailure::NoTextField:
        case DeliveryFailure::InjectFailed:
        case DeliveryFailure::ClipboardBusy:
        case DeliveryFailure::KeysHeld: return true;
        // Any kind not listed, including one added later, goes idle without the linger.
        default: return false;
    }
}

uint32_t trailing_silence_ms(App& app) {
    // try_transition stored this before the thinking entry started the worker.
    return read_state(app, &SessionTrailingSilenceMs::ms);
}

// Steps from the decode to the delivery's outcome. False when the session
// was handed to the "Not typed" linger, which returns the machine to idle.
bool transcribe_and_deliver(App& app, std::vector<int16_t> recording, const std::optional<std::vector<float>>& scores,
                            const transcribe::LoadedModel& model, uint64_t session_id) {
    // Counted now because the recording is moved into the filing before its duration is worked
    // out.
    const std::size_t samples = recording.size();
    auto step = decode_for_session(app, model, recording, session_id, false, scores);
    // Checked before the ordinary failure: a decode stopped by the program's end would otherwise
    // be filed as a failed transcription. Here the recording itself is handed over for filing.
    if (!step && end_begun(app)) {
        // The end stopped the decode: what was said stays in History.
        ZLOG_INFO(LOG, "transcribe: stopped by the program's end ({}) — filing the recording", step.error().message);
        file_quit_mid_transcription(app, session_id, std::move(recording));
        return true;
    }
    if (!step) {
        ZLOG_ERROR(LOG, "transcribe failed: {}", step.error().message);
        // The row carries the fixed sentence; the decoder's own message goes to the log only.
        verdict::file_error_row(app, session_id, std::string(DECODE_FAILED_SENTENCE));
        return true;
    }
    const auto& result = step->result;
    ZLOG_INFO(LOG, "transcribe: {} chars in {} ms ({} samples in)", result.text.size(), step->elapsed_ms, samples);

    SuppressInputs in;
    in.text = result.text;
    in.speech_verdict = static_cast<uint32_t>(result.outcome);
    in.speech_ms = result.speech_ms;
    in.multilingual = is_multilingual(step->language);
    in.prompt_word_lists = result.prompt.phrases;
    // Points into step, as does result, so step has to outlive the inputs and everything below
    // that uses them.
    in.snapshot = &step->snapshot;
    in.capture_flags = step->capture_flags;
    in.pause_candidates = step->pauses;
    in.call_kind = transforms::CallKind::Polished;
    auto outcome = suppress_or_transform(in);

    const auto provenance = history_provenance(model.provenance, DictationMode::Flow);
    // Nothing is typed for a skipped text, but each reason still files a row, so the session does
    // not end without a trace. Every case then returns true, which lets the caller settle it.
    if (const auto* skip = std::get_if<Skipped>(&outcome)) {
        switch (skip->reason) {
            case SkipReason::NoSpeech:
            case SkipReason::Hallucination:
            case SkipReason::PromptEcho:
                verdict::file_session_row(app, session_id, verdict::Absence::ordinary());
                break;
            case SkipReason::EmptyAfterTransforms:
                // Speech was decoded but the transforms left nothing, so the row says so instead
                // of counting as an ordinary absence.
                verdict::file_session_row(app, session_id, verdict::Absence::actionable(verdict::CLEANUP_EMPTIED));
                break;
            case SkipReason::Unheard:
                // The only skip that keeps the decoded text and the recording; the session's row
                // follows once they are filed.
                file_history(app, result.text, step->snapshot, step->capture_flags, step->elapsed_ms, provenance,
                             session_id, std::move(recording));
                verdict::file_session_row(app, session_id, verdict::Absence::ordinary());
                break;
            case SkipReason::SilentModel:
                verdict::file_error_row(app, session_id, *failure_sentence(DeliveryFailure::silent_model(skip->speech_ms)));
                break;
        }
        return true;
    }

    auto& done = std::get<Transformed>(outcome);
    // The break travels beside the text and not in it, so History gets the text alone and the
    // delivery gets both.
    const inject::BreakKind lead = lead_break(done.result.leading_break, step->capture_flags);
    TranscriptFiling filing;
    filing.text = done.text;
    filing.decoder_text = result.text;
    // Points into outcome, which stays alive until the filing is done.
    filing.result = &done.result;
    filing.elapsed_ms = step->elapsed_ms;
    filing.provenance = provenance;
    filing.session_id = session_id;
    filing.recording = std::move(recording);
    filing.dictation_ms = dictation_ms(samples, trailing_silence_ms(app));
    // Filed before anything is typed, so a delivery that fails still leaves the text in History.
    // The row id lets the delivery and the failure report refer to that row.
    const std::string row_id = file_transcript(app, std::move(filing));

    ZLOG_DEBUG(MACHINE_LOG, "transcription: {} chars", utf8::count_chars(done.text));
    // Runs the typing entry on this worker's thread, possibly before the main thread has announced
    // thinking; announce_state then drops the late announcement.
    machine::set_state(app, AppState::Typing);
    inject::await_paste_settled(app, NO_PASTE_HINT, session_id);

    auto delivered = deliver_for_session(app, session_id, done.text, lead, inject::BreakKind::None, row_id);
    auto failure = failure_of(delivered);
    if (!failure) return true;
    auto report = report_failure(app, session_id, *failure, row_id);
    // The linger needs a fitting kind and a sentence to show. KeysHeld with a sentence lingers;
    // KeysHeld without one returns true and goes idle at once.
    if (!lingers(failure->kind) || !report.sentence) return true;
    machine::announce_and_finish(app, session_id, *report.sentence);
    // False keeps run_transcription from calling finish, which would set idle immediately and cut
    // the linger short.
    return false;
}

}  // namespace

void run_transcription(App& app, Recorded recorded, std::optional<transcribe::LoadedModel> model,
                       uint64_t session_id) {

    // Comes first, ahead of the look at the session's verdict below.
    verdict::drain_reports(app);
    // Tested before the model, so an empty recording is reported as missing audio even when no
    // model is loaded either.
    if (recorded.samples.empty()) {
        if (settle_if_no_sound(app, session_id)) {
            // Only the state is left to change: settle_if_no_sound has settled the verdict, and no
            // second row is filed for a silence already reported.
            machine::set_state(app, AppState::Idle);
            return;
        }
        verdict::file_error_row(app, session_id, std::string(NO_AUDIO_SENTENCE));
        return finish(app, session_id);
    }
    // A loaded model without a decoder is treated like no model at all; past this test the model
    // can be dereferenced.
    if (!model || !model->decoder) {
        ZLOG_WARN(LOG, "run_transcription: speech model unavailable (model load failed?)");
        verdict::file_error_row(app, session_id, std::string(NO_MODEL_SENTENCE));
        return finish(app, session_id);
    }
    // The samples are moved away while the scores are passed by reference, which holds because
    // recorded lives until this call returns.
    if (transcribe_and_deliver(app, std::move(recorded.samples), recorded.scores, *model, session_id))
        finish(app, session_id);
}

}  // namespace zelmapp::worker
