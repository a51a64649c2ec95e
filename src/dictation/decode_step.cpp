/*
 * Decodes one stretch of a session's audio and gathers in a DecodeStep what the delivery after it
 * needs. The language and the prompt are settled first because the decoder takes them as input;
 * the language gate and the pause breaks come afterwards because they read its result. A separate
 * helper translates the model's provenance into the form History stores.
 */
#include "dictation/decode_step.h"

#include <chrono>

#include "recognition/language.h"
#include "recognition/state.h"
#include "settings/state.h"
#include "shell/app.h"
#include "transforms/pause.h"

namespace zelmapp::worker {

Result<DecodeStep> decode_for_session(App& app, const transcribe::LoadedModel& model,
                                      std::span<const int16_t> samples, uint64_t session_id, bool live,
                                      const std::optional<std::vector<float>>& scores) {
    // Dereferenced without a test: the caller must have made sure the model has a decoder, as
    // transcribe_and_deliver does.
    const auto& decoder = *model.decoder;
    DecodeStep step;
    step.language = check_language(app, decoder, session_id);
    // The prompt, the timing decision and the caller's transforms all use this one snapshot, so
    // they agree on the settings.
    step.snapshot = transforms::take_snapshot(app.get<TransformState>());
    auto prompt = join_prompt_terms(collect_prompt_terms(step.snapshot));

    // Started after the language and prompt work, so elapsed_ms leaves that out.
    auto started = app.platform.clock.now();
    step.capture_flags = session_capture(app, session_id);
    const bool skip_times = timings_not_needed(step.snapshot, step.capture_flags);
    // A failed decode returns its error from here, so the gate below only sees figures of a
    // finished one. Frame scores, when the caller has them, select the scored variant.
    step.result = ZELM_TRY(scores ? decoder.transcribe_scored(samples, *scores, step.language, prompt, skip_times, live)
                                  : decoder.transcribe(samples, step.language, prompt, skip_times, live));

    language::detect_gate(app.get<KeptLanguage>(), session_id, step.language.code, step.result.detected_language,
                          language::SpeechFigures{step.result.speech_rms, step.result.speech_ms, samples.size()});
    step.elapsed_ms = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(app.platform.clock.now() - started).count());
    step.pauses = transforms::collect_pause_breaks(step.result.text, step.result.tokens, step.result.pauses);
    return step;
}

history::Provenance history_provenance(const transcribe::ModelProvenance& model, DictationMode mode) {
    history::Provenance out;
    out.mode = mode;
    switch (model.kind) {
        case transcribe::ModelProvenance::Kind::Embedded: out.model.kind = history::ModelProvenance::Kind::Embedded; break;
        case transcribe::ModelProvenance::Kind::Catalog:
            // Only a catalog model carries an id over; for the other kinds catalog_id keeps its
            // default.
            out.model.kind = history::ModelProvenance::Kind::Catalog;
            out.model.catalog_id = model.id;
            break;
        case transcribe::ModelProvenance::Kind::Unrecognized:
            out.model.kind = history::ModelProvenance::Kind::Unrecognized;
            break;
    }
    return out;
}

}  // namespace zelmapp::worker
