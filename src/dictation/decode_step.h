// The part of a transcription both workers share: from the finished audio to
// the decoder's answer, with everything gathered for it (language, cleanup
// settings, priming prompt, capture flags) and what follows straight after
// (the language bookkeeping, the elapsed time, the pause candidates). The
// callers log their own lines and file their own errors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "recognition/decode.h"
#include "recognition/transcribe.h"
#include "transforms/transforms.h"
#include "dictation/request.h"

namespace zelmapp {
struct App;
}

namespace zelmapp::worker {

struct DecodeStep {
    LanguageChoice language;
    transforms::TransformSnapshot snapshot;
    uint32_t capture_flags = NO_CAPTURE_FLAGS;
    transcribe::DecodeResult result;
    std::vector<std::size_t> pauses;  // transforms::collect_pause_breaks over the result
    uint64_t elapsed_ms = 0;          // whole ms from just before the decode to after the language bookkeeping
};

// Decodes `samples` for `session_id`; `live` marks one Live chunk; `scores`
// are a fresh detector's scores of the samples' whole frames when the listen
// worker kept them. The error is the decoder's own: its code says what failed
// (transcribe::decode_code for the whisper decoder) and its message is the
// sentence the log shows.
Result<DecodeStep> decode_for_session(App& app, const transcribe::LoadedModel& model,
                                      std::span<const int16_t> samples, uint64_t session_id, bool live,
                                      const std::optional<std::vector<float>>& scores = std::nullopt);

}  // namespace zelmapp::worker

#include "history/entry.h"

namespace zelmapp::worker {
// How History names the model that made a row.
history::Provenance history_provenance(const transcribe::ModelProvenance& model, DictationMode mode);
}  // namespace zelmapp::worker
